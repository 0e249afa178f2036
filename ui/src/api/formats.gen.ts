// The format catalogue's names as the front end uses them. Generated from
// the rows of formats/ by the test Catalogue.FrontEndViewIsCurrent (run it
// with MORVANE_WRITE_GENERATED=1 to write this file again); not edited by
// hand.
export type FormatUse = "associated" | "picker" | "archive_name" | "widened" | "icon" | "badge" | "output_name" | "short_output" | "refused_output" | "edited" | "subtitled";

export type BadgeIcon = "vault" | "tar" | "zip" | "compressed" | "7z";

// The vault's kind (what detection falls back to), and the kind of a split
// set's first volume (read by the kind of the joined set).
export const VAULT_FORMAT = "mrvn";
export const SPLIT_FORMAT = "split001";

export interface FormatName {
  name: string;
  uses: readonly FormatUse[];
  type_text?: string;
  picker_rank?: number;
  association?: { rank: number; label: string; on_by_default: boolean; mime: string };
}

export interface FormatRow {
  kind: string;
  family: string;
  badge?: { color: string; icon: BadgeIcon };
  subtitle?: { plain: string; encrypted: string };
  written_with?: string;
  encrypts?: boolean;
  button?: { rank: number; badge: string; icon: string };
  pitch?: { tag: string; look: string; text: string };
  names: readonly FormatName[];
}

export const FORMAT_ROWS: readonly FormatRow[] = [
  {
    kind: "mrvn",
    family: "vault",
    badge: { color: "#2563eb", icon: "vault" },
    subtitle: { plain: "Morvane Archive Container", encrypted: "Morvane Secure Vault (Encrypted)" },
    encrypts: true,
    button: { rank: 1, badge: "Vault", icon: "🔐" },
    pitch: { tag: "NEXT-GEN VAULT", look: "mrvn", text: "**30% tighter compression** with **autonomous self-healing** that automatically repairs damaged files if your drive degrades, locked by **XChaCha20-Poly1305 encryption**." },
    names: [
      { name: "mrvn", uses: ["associated", "picker", "archive_name", "icon", "badge", "output_name", "subtitled"], type_text: "Morvane Vault", picker_rank: 2, association: { rank: 1, label: "Morvane Secure Vault", on_by_default: true, mime: "application/x-morvane-vault" } },
    ],
  },
  {
    kind: "tar.gz",
    family: "tar",
    badge: { color: "#78716c", icon: "tar" },
    subtitle: { plain: "Tarball Archive", encrypted: "Tarball Archive" },
    written_with: "gzip (Deflate), level 6",
    names: [
      { name: "tar.gz", uses: ["archive_name", "widened", "icon", "badge", "output_name", "subtitled"], type_text: "GZIP Compressed" },
      { name: "tgz", uses: ["associated", "picker", "archive_name", "widened", "icon", "badge", "short_output", "subtitled"], type_text: "GZIP Compressed", picker_rank: 12, association: { rank: 6, label: "GZip Tarball", on_by_default: false, mime: "application/x-compressed-tar" } },
    ],
  },
  {
    kind: "tar.bz2",
    family: "tar",
    badge: { color: "#78716c", icon: "tar" },
    written_with: "bzip2, level 6",
    names: [
      { name: "tar.bz2", uses: ["archive_name", "widened", "icon", "badge", "output_name"], type_text: "BZIP2 Compressed" },
      { name: "tbz2", uses: ["associated", "picker", "archive_name", "widened", "icon", "badge", "short_output"], type_text: "BZIP2 Compressed", picker_rank: 13, association: { rank: 7, label: "BZip2 Tarball", on_by_default: false, mime: "application/x-bzip-compressed-tar" } },
      { name: "tbz", uses: ["associated", "archive_name", "short_output"], association: { rank: 8, label: "BZip2 Tarball (Short)", on_by_default: false, mime: "application/x-bzip-compressed-tar" } },
    ],
  },
  {
    kind: "tar.xz",
    family: "tar",
    badge: { color: "#78716c", icon: "tar" },
    written_with: "xz (LZMA2), preset 6",
    names: [
      { name: "tar.xz", uses: ["archive_name", "widened", "icon", "badge", "output_name"], type_text: "XZ Compressed" },
      { name: "txz", uses: ["associated", "picker", "archive_name", "widened", "icon", "badge", "short_output"], type_text: "XZ Compressed", picker_rank: 14, association: { rank: 9, label: "XZ Tarball", on_by_default: false, mime: "application/x-xz-compressed-tar" } },
    ],
  },
  {
    kind: "tar.br",
    family: "tar",
    written_with: "Brotli, quality 9",
    button: { rank: 4, badge: "Brotli", icon: "📦" },
    pitch: { tag: "BROTLI STREAM", look: "zip", text: "**High-Density Brotli:** Modern web-grade compression ideal for source trees, text, and assets." },
    names: [
      { name: "tar.br", uses: ["archive_name", "widened", "icon", "output_name"], type_text: "Brotli Compressed" },
      { name: "tbr", uses: ["associated", "picker", "archive_name", "widened", "icon", "short_output"], type_text: "Brotli Compressed", picker_rank: 15, association: { rank: 10, label: "Brotli Tarball", on_by_default: false, mime: "application/x-morvane-brotli-compressed-tar" } },
    ],
  },
  {
    kind: "tar.zst",
    family: "tar",
    written_with: "Zstandard, level 6",
    button: { rank: 5, badge: "Zstd", icon: "📦" },
    pitch: { tag: "ZSTANDARD", look: "zip", text: "**Ultra-Fast Zstd:** Multi-platform Linux/macOS standard combining high compression with blazing decompression speed." },
    names: [
      { name: "tar.zst", uses: ["archive_name", "widened", "icon", "output_name"], type_text: "Zstandard Compressed" },
      { name: "tzst", uses: ["associated", "picker", "archive_name", "widened", "icon", "short_output"], type_text: "Zstandard Compressed", picker_rank: 16, association: { rank: 11, label: "Zstandard Tarball", on_by_default: false, mime: "application/x-zstd-compressed-tar" } },
    ],
  },
  {
    kind: "tar.lz4",
    family: "tar",
    written_with: "LZ4, default level",
    names: [
      { name: "tar.lz4", uses: ["archive_name", "widened", "icon", "output_name"], type_text: "LZ4 Compressed" },
    ],
  },
  {
    kind: "zip",
    family: "zip",
    badge: { color: "#0891b2", icon: "zip" },
    subtitle: { plain: "Universal ZIP Archive", encrypted: "Universal ZIP (Encrypted)" },
    written_with: "Deflate, level 9 (already compressed files such as .jpg or .zip are stored)",
    encrypts: true,
    button: { rank: 2, badge: "Universal", icon: "🗜️" },
    pitch: { tag: "UNIVERSAL", look: "zip", text: "**Universal Compatibility:** Opens natively on all Windows, macOS, iPhone, and Android devices without installing any software." },
    names: [
      { name: "zip", uses: ["associated", "picker", "archive_name", "icon", "badge", "output_name", "edited", "subtitled"], type_text: "ZIP Archive", picker_rank: 1, association: { rank: 2, label: "Standard ZIP Archive", on_by_default: true, mime: "application/zip" } },
      { name: "jar", uses: ["associated", "picker", "archive_name", "icon"], type_text: "Java Archive", picker_rank: 24, association: { rank: 34, label: "Java Archive (JAR)", on_by_default: false, mime: "application/x-java-archive" } },
      { name: "war", uses: ["archive_name"], type_text: "Java Archive" },
      { name: "ear", uses: ["archive_name"], type_text: "Java Archive" },
      { name: "apk", uses: ["associated", "picker", "archive_name", "icon"], type_text: "Android Package", picker_rank: 25, association: { rank: 35, label: "Android Package (APK)", on_by_default: false, mime: "application/vnd.android.package-archive" } },
      { name: "aab", uses: ["archive_name"], type_text: "Android Package" },
      { name: "ipa", uses: ["archive_name"] },
      { name: "xpi", uses: ["associated", "picker", "archive_name", "icon"], type_text: "Extension Package", picker_rank: 27, association: { rank: 37, label: "Firefox Extension", on_by_default: false, mime: "application/x-xpinstall" } },
      { name: "crx", uses: ["archive_name"], type_text: "Extension Package" },
      { name: "whl", uses: ["associated", "picker", "archive_name", "icon"], type_text: "Python Wheel", picker_rank: 28, association: { rank: 38, label: "Python Wheel Package", on_by_default: false, mime: "application/x-morvane-wheel" } },
      { name: "cbz", uses: ["associated", "picker", "archive_name", "icon"], type_text: "Comic Book Archive", picker_rank: 30, association: { rank: 40, label: "Comic Book ZIP", on_by_default: false, mime: "application/vnd.comicbook+zip" } },
      { name: "vsix", uses: ["associated", "picker", "archive_name", "icon"], type_text: "Extension Package", picker_rank: 32, association: { rank: 42, label: "VS Code Extension", on_by_default: false, mime: "application/x-morvane-vsix" } },
      { name: "epub", uses: ["associated", "picker", "archive_name", "icon"], type_text: "EPUB eBook", picker_rank: 26, association: { rank: 36, label: "EPUB eBook Container", on_by_default: false, mime: "application/epub+zip" } },
      { name: "nupkg", uses: ["associated", "picker", "archive_name", "icon"], type_text: "NuGet Package", picker_rank: 29, association: { rank: 39, label: "NuGet Package", on_by_default: false, mime: "application/x-morvane-nupkg" } },
    ],
  },
  {
    kind: "gz",
    family: "compressed",
    badge: { color: "#dc2626", icon: "compressed" },
    written_with: "gzip (Deflate), level 6",
    names: [
      { name: "gz", uses: ["associated", "picker", "archive_name", "icon", "badge", "output_name"], type_text: "GZIP Compressed", picker_rank: 6, association: { rank: 12, label: "GZIP Compressed File", on_by_default: false, mime: "application/gzip" } },
      { name: "gzip", uses: ["archive_name"] },
    ],
  },
  {
    kind: "xz",
    family: "compressed",
    badge: { color: "#dc2626", icon: "compressed" },
    written_with: "xz (LZMA2), preset 6",
    names: [
      { name: "xz", uses: ["associated", "picker", "archive_name", "icon", "badge", "output_name"], type_text: "XZ Compressed", picker_rank: 8, association: { rank: 14, label: "XZ Compressed File", on_by_default: false, mime: "application/x-xz" } },
    ],
  },
  {
    kind: "tar",
    family: "tar",
    badge: { color: "#78716c", icon: "tar" },
    subtitle: { plain: "Tarball Archive", encrypted: "Tarball Archive" },
    written_with: "No compression",
    names: [
      { name: "tar", uses: ["associated", "picker", "archive_name", "icon", "badge", "output_name", "subtitled"], type_text: "TAR Archive", picker_rank: 5, association: { rank: 5, label: "TAR Archive / Tarball", on_by_default: false, mime: "application/x-tar" } },
      { name: "cbt", uses: ["archive_name", "icon"], type_text: "Comic Book Archive" },
    ],
  },
  {
    kind: "rar",
    family: "rar",
    badge: { color: "#9333ea", icon: "compressed" },
    subtitle: { plain: "RAR Archive", encrypted: "RAR Archive (Encrypted)" },
    names: [
      { name: "rar", uses: ["associated", "picker", "archive_name", "icon", "badge", "output_name", "refused_output", "subtitled"], type_text: "RAR Archive", picker_rank: 4, association: { rank: 4, label: "RAR Archive", on_by_default: false, mime: "application/vnd.rar" } },
      { name: "cbr", uses: ["associated", "picker", "archive_name", "icon"], type_text: "Comic Book Archive", picker_rank: 31, association: { rank: 41, label: "Comic Book RAR", on_by_default: false, mime: "application/vnd.comicbook-rar" } },
    ],
  },
  {
    kind: "bz2",
    family: "compressed",
    badge: { color: "#dc2626", icon: "compressed" },
    written_with: "bzip2, level 6",
    names: [
      { name: "bz2", uses: ["associated", "picker", "archive_name", "icon", "badge", "output_name"], type_text: "BZIP2 Compressed", picker_rank: 7, association: { rank: 13, label: "BZIP2 Compressed File", on_by_default: false, mime: "application/x-bzip" } },
      { name: "bzip2", uses: ["archive_name"] },
    ],
  },
  {
    kind: "7z",
    family: "7z",
    badge: { color: "#7c3aed", icon: "7z" },
    subtitle: { plain: "7-Zip Archive", encrypted: "7-Zip Archive (Encrypted)" },
    written_with: "LZMA2, level 6 (8 MB dictionary)",
    button: { rank: 3, badge: "High Ratio", icon: "📦" },
    pitch: { tag: "MAX ARCHIVE", look: "7z", text: "**Extreme LZMA2 Ratio:** Compresses large files and source code into the smallest possible file footprint." },
    names: [
      { name: "7z", uses: ["associated", "picker", "archive_name", "icon", "badge", "output_name", "subtitled"], type_text: "7-Zip Archive", picker_rank: 3, association: { rank: 3, label: "7-Zip Archive", on_by_default: false, mime: "application/x-7z-compressed" } },
      { name: "cb7", uses: ["archive_name", "icon"], type_text: "Comic Book Archive" },
    ],
  },
  {
    kind: "br",
    family: "compressed",
    written_with: "Brotli, quality 9",
    pitch: { tag: "BROTLI STREAM", look: "zip", text: "**High-Density Brotli:** Modern web-grade compression ideal for source trees, text, and assets." },
    names: [
      { name: "br", uses: ["associated", "picker", "archive_name", "icon", "output_name"], type_text: "Brotli Compressed", picker_rank: 9, association: { rank: 16, label: "Brotli Compressed File", on_by_default: false, mime: "application/x-morvane-brotli" } },
    ],
  },
  {
    kind: "zst",
    family: "compressed",
    written_with: "Zstandard, level 6",
    pitch: { tag: "ZSTANDARD", look: "zip", text: "**Ultra-Fast Zstd:** Multi-platform Linux/macOS standard combining high compression with blazing decompression speed." },
    names: [
      { name: "zst", uses: ["associated", "picker", "archive_name", "icon", "output_name"], type_text: "Zstandard Compressed", picker_rank: 10, association: { rank: 17, label: "Zstandard Compressed File", on_by_default: false, mime: "application/zstd" } },
    ],
  },
  {
    kind: "lz4",
    family: "compressed",
    written_with: "LZ4, default level",
    names: [
      { name: "lz4", uses: ["associated", "picker", "archive_name", "icon", "output_name"], type_text: "LZ4 Compressed", picker_rank: 11, association: { rank: 18, label: "LZ4 Compressed Frame", on_by_default: false, mime: "application/x-lz4" } },
    ],
  },
  {
    kind: "lzma",
    family: "compressed",
    names: [
      { name: "lzma", uses: ["associated", "archive_name"], association: { rank: 15, label: "Raw LZMA Stream", on_by_default: false, mime: "application/x-lzma" } },
    ],
  },
  {
    kind: "cpio",
    family: "package",
    names: [
      { name: "cpio", uses: ["associated", "picker", "archive_name", "icon"], type_text: "CPIO Archive", picker_rank: 22, association: { rank: 28, label: "CPIO Unix Archive", on_by_default: false, mime: "application/x-cpio" } },
    ],
  },
  {
    kind: "iso",
    family: "disc",
    badge: { color: "#ea580c", icon: "compressed" },
    names: [
      { name: "iso", uses: ["associated", "picker", "archive_name", "icon", "badge"], type_text: "Disc Image (ISO)", picker_rank: 20, association: { rank: 19, label: "ISO 9660 Disc Image", on_by_default: false, mime: "application/x-cd-image" } },
    ],
  },
  {
    kind: "deb",
    family: "package",
    badge: { color: "#dc2626", icon: "compressed" },
    names: [
      { name: "deb", uses: ["associated", "picker", "archive_name", "icon", "badge"], type_text: "Debian Package", picker_rank: 18, association: { rank: 21, label: "Debian Linux Package", on_by_default: false, mime: "application/vnd.debian.binary-package" } },
    ],
  },
  {
    kind: "ar",
    family: "package",
    badge: { color: "#78716c", icon: "compressed" },
    names: [
      { name: "a", uses: ["icon"] },
      { name: "ar", uses: ["associated", "picker", "archive_name", "icon", "badge"], picker_rank: 19, association: { rank: 23, label: "Unix Archive", on_by_default: false, mime: "application/x-archive" } },
    ],
  },
  {
    kind: "rpm",
    family: "package",
    names: [
      { name: "rpm", uses: ["associated", "archive_name"], type_text: "RPM Package", association: { rank: 22, label: "Red Hat / Fedora Package", on_by_default: false, mime: "application/x-rpm" } },
    ],
  },
  {
    kind: "squashfs",
    family: "disc",
    names: [
      { name: "squashfs", uses: ["associated", "archive_name", "icon"], association: { rank: 25, label: "SquashFS Linux Image", on_by_default: false, mime: "application/vnd.squashfs" } },
      { name: "sqfs", uses: ["associated", "archive_name", "icon"], association: { rank: 26, label: "SquashFS Compressed Image", on_by_default: false, mime: "application/vnd.squashfs" } },
      { name: "snap", uses: ["associated", "archive_name", "icon"], association: { rank: 27, label: "Ubuntu Snap SquashFS", on_by_default: false, mime: "application/vnd.snap" } },
    ],
  },
  {
    kind: "lzh",
    family: "compressed",
    names: [
      { name: "lzh", uses: ["associated", "archive_name"], association: { rank: 29, label: "LZH Compressed Archive", on_by_default: false, mime: "application/x-lha" } },
      { name: "lha", uses: ["associated", "archive_name"], association: { rank: 30, label: "LHA Compressed Archive", on_by_default: false, mime: "application/x-lha" } },
    ],
  },
  {
    kind: "cab",
    family: "compressed",
    badge: { color: "#ca8a04", icon: "compressed" },
    names: [
      { name: "cab", uses: ["associated", "picker", "archive_name", "icon", "badge"], type_text: "Windows Cabinet", picker_rank: 17, association: { rank: 20, label: "Windows Cabinet", on_by_default: false, mime: "application/vnd.ms-cab-compressed" } },
    ],
  },
  {
    kind: "msi",
    family: "package",
    names: [
      { name: "msi", uses: ["associated", "picker", "archive_name"], type_text: "Windows Installer", picker_rank: 23, association: { rank: 31, label: "Windows Installer (Inspect)", on_by_default: false, mime: "application/x-msi" } },
    ],
  },
  {
    kind: "dmg",
    family: "disc",
    badge: { color: "#0284c7", icon: "compressed" },
    names: [
      { name: "dmg", uses: ["associated", "picker", "archive_name", "icon", "badge"], type_text: "Apple Disk Image", picker_rank: 21, association: { rank: 24, label: "Apple Disk Image", on_by_default: false, mime: "application/x-apple-diskimage" } },
    ],
  },
  {
    kind: "split001",
    family: "",
    names: [
      { name: "001", uses: ["associated", "picker", "archive_name"], picker_rank: 33, association: { rank: 32, label: "Split Archive Volume 1", on_by_default: false, mime: "application/x-morvane-split-volume" } },
      { name: "z01", uses: ["associated", "picker", "archive_name"], picker_rank: 34, association: { rank: 33, label: "Split ZIP Volume 1", on_by_default: false, mime: "application/x-morvane-split-zip" } },
    ],
  },
];
