// The 42 extensions the window program can be the default handler of, in
// the order the settings list them.
export const FILE_ASSOCIATION_ROWS: [string, string][] = [
  ["mrvn", "Morvane Secure Vault"],
  ["zip", "Standard ZIP Archive"],
  ["7z", "7-Zip Archive"],
  ["rar", "RAR Archive"],
  ["tar", "TAR Archive / Tarball"],
  ["tgz", "GZip Tarball"],
  ["tbz2", "BZip2 Tarball"],
  ["tbz", "BZip2 Tarball (Short)"],
  ["txz", "XZ Tarball"],
  ["tbr", "Brotli Tarball"],
  ["tzst", "Zstandard Tarball"],
  ["gz", "GZIP Compressed File"],
  ["bz2", "BZIP2 Compressed File"],
  ["xz", "XZ Compressed File"],
  ["lzma", "Raw LZMA Stream"],
  ["br", "Brotli Compressed File"],
  ["zst", "Zstandard Compressed File"],
  ["lz4", "LZ4 Compressed Frame"],
  ["iso", "ISO 9660 Disc Image"],
  ["cab", "Windows Cabinet"],
  ["deb", "Debian Linux Package"],
  ["rpm", "Red Hat / Fedora Package"],
  ["ar", "Unix Archive"],
  ["dmg", "Apple Disk Image"],
  ["squashfs", "SquashFS Linux Image"],
  ["sqfs", "SquashFS Compressed Image"],
  ["snap", "Ubuntu Snap SquashFS"],
  ["cpio", "CPIO Unix Archive"],
  ["lzh", "LZH Compressed Archive"],
  ["lha", "LHA Compressed Archive"],
  ["msi", "Windows Installer (Inspect)"],
  ["001", "Split Archive Volume 1"],
  ["z01", "Split ZIP Volume 1"],
  ["jar", "Java Archive (JAR)"],
  ["apk", "Android Package (APK)"],
  ["epub", "EPUB eBook Container"],
  ["xpi", "Firefox Extension"],
  ["whl", "Python Wheel Package"],
  ["nupkg", "NuGet Package"],
  ["cbz", "Comic Book ZIP"],
  ["cbr", "Comic Book RAR"],
  ["vsix", "VS Code Extension"],
];

export type AssociationMap = Record<string, boolean>;

export function default_associations(): AssociationMap {
  return Object.fromEntries(FILE_ASSOCIATION_ROWS.map(([k]) => [k, k === "mrvn" || k === "zip"]));
}

export function all_associations(value: boolean): AssociationMap {
  return Object.fromEntries(FILE_ASSOCIATION_ROWS.map(([k]) => [k, value]));
}

// The answer laid over the map key by key; keys it lacks keep their value.
export function merge_associations(map: AssociationMap, answer: unknown): AssociationMap {
  if (typeof answer !== "object" || answer === null || Array.isArray(answer)) return map;
  const out = { ...map };
  for (const [k, v] of Object.entries(answer as Record<string, unknown>)) if (typeof v === "boolean") out[k] = v;
  return out;
}

export function checked_count(map: AssociationMap): number {
  return FILE_ASSOCIATION_ROWS.filter(([k]) => map[k]).length;
}

export interface LanguageRow {
  code: string;
  name: string;
  nativeName: string;
}

export function filter_languages<T extends LanguageRow>(languages: T[], search: string): T[] {
  const q = search.trim().toLowerCase();
  if (q === "") return languages;
  return languages.filter(
    (l) =>
      l.name.toLowerCase().includes(q) || l.nativeName.toLowerCase().includes(q) || l.code.toLowerCase().includes(q),
  );
}
