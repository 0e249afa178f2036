#!/usr/bin/env python3
"""Moves what every layer uses out of engine/ into base/ (morvane::base).

Run from anywhere inside the checkout: `scripts/rename-base.py`. It is
idempotent: after merging a branch that still names the old places
(`engine/io.h`, `vault::File`, an unqualified `load_le32` outside base/),
run it again and it rewrites just those.

What it does:
  1. `git mv` the files below from engine/ to base/ (skipped once done);
  2. in every C++ file: includes of the moved headers point at base/;
     `vault::<moved name>` becomes `base::<moved name>`; the little-endian
     helpers, which lived in `morvane` itself, are called as `base::`;
  3. in the moved files, namespace morvane::vault (and le.h's morvane)
     becomes morvane::base;
  4. code that stays in namespace morvane::vault and names a moved thing
     unqualified gets a using-declaration for it after its namespace opens
     (files that say `using namespace morvane::vault;` also get
     `using namespace morvane::base;`);
  5. the build files and docs name the new places;
  6. includes of engine/chunker.h (split into cut_search.h, chunk_store.h
     and writer_state.h) name writer_state.h.
"""
import os
import re
import subprocess
import sys

ROOT = subprocess.run(["git", "rev-parse", "--show-toplevel"], capture_output=True, text=True,
                      check=True).stdout.strip()
os.chdir(ROOT)

STEMS = ["io", "utf8", "paths", "output", "name_plan", "le", "crew", "hash", "error", "error_kind", "test_support",
         "delete_guard"]
MOVED_HEADERS = [s for s in STEMS]

# Every name the moved headers declare that code elsewhere uses.
NAMES = [
    # io.h
    "InputStream", "OutputStream", "MemoryReader", "VectorWriter", "FileReader", "FileWriter", "AtomicFile",
    "File", "sync_folder", "make_private_temp_dir", "fill_random", "secure_wipe",
    # error.h
    "IoKind", "io_kind_name", "IoError", "io_kind_from_errno", "ArchiveErrorKind", "ArchiveError",
    "archive_error_kind_name", "throw_errno", "kCompressionCancelled", "kExtractionCancelled", "stop_if_cancelled",
    # error_kind.h
    "ErrorKind", "error_kind_name", "error_kind", "KindedError", "kVerificationCancelled", "kListingCancelled",
    "kTestCancelled",
    # utf8.h, paths.h
    "utf8_lossy", "utf8_sequence_length", "trim_white_space", "sanitize_entry_path", "derived_folder_name",
    # output.h, name_plan.h
    "ExistingFilePolicy", "ExistingFile", "FolderHandle", "OutputFile", "OutputFolder", "Placement", "NamePlan",
    "numbered_name", "would_be_saved_as", "ReportedNames",
    # crew.h, hash.h
    "CrewGroup", "Crew", "kDigestSize", "Blake3Digest", "Blake3Hasher", "blake3",
    # delete_guard.h
    "deletion_refusal", "deletion_target", "mount_root_at", "is_mount_root", "home_folder",
]
LE = [f"{op}_le{bits}" for op in ("load", "store", "put") for bits in (16, 32, 64)]
# engine/chunker.h was split into the cut search, the chunk store and the
# writer state; the last includes the other two.
SPLIT_HEADERS = {"engine/chunker.h": "engine/writer_state.h"}
TESTING_NAMES = ["ScratchFolder", "random_bytes", "text_bytes"]
NAME_RE = "|".join(sorted(NAMES + LE, key=len, reverse=True))


def git_files(*patterns):
    out = subprocess.run(["git", "ls-files", "--", *patterns], capture_output=True, text=True, check=True).stdout
    return [f for f in out.split("\n") if f and not f.startswith(("third_party/", "build/")) and os.path.exists(f)]


def move_files():
    os.makedirs("base", exist_ok=True)
    for stem in STEMS:
        for suffix in (".h", ".cpp", "_test.cpp", "_fuzz.cpp", "_bench.cpp"):
            src, dst = f"engine/{stem}{suffix}", f"base/{stem}{suffix}"
            if os.path.exists(src) and not os.path.exists(dst):
                subprocess.run(["git", "mv", src, dst], check=True)


def code_only(text):
    """The text with comments and string literals blanked (good enough to find names)."""
    text = re.sub(r'"(?:\\.|[^"\\\n])*"', '""', text)
    text = re.sub(r"//[^\n]*", "", text)
    return re.sub(r"/\*.*?\*/", "", text, flags=re.S)


def rewrite(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    orig = text
    in_base = path.startswith("base/")

    # 2. includes, qualified names, the little-endian helpers
    text = re.sub(r'#include "engine/(' + "|".join(MOVED_HEADERS) + r')\.h"', r'#include "base/\1.h"', text)
    for old, new in SPLIT_HEADERS.items():
        text = text.replace(f'#include "{old}"', f'#include "{new}"')
    text = re.sub(r"\bvault::(" + "|".join(NAMES) + r")\b", r"base::\1", text)
    text = re.sub(r"\bvault::testing::(ScratchFolder|random_bytes|text_bytes)\b", r"base::testing::\1", text)
    text = re.sub(r"\bmorvane::(" + "|".join(LE) + r")\b", r"morvane::base::\1", text)
    if not in_base:
        text = re.sub(r"(?<![\w:.>])(" + "|".join(LE) + r")(?=\s*[<(])", r"base::\1", text)
    # a forward declaration of a moved class
    text = re.sub(r"namespace morvane::vault \{\n((?:class|struct) (?:" + "|".join(NAMES) + r");\n)\}",
                  r"namespace morvane::base {\n\1}", text)

    # 3. the moved files' own namespace
    if in_base:
        text = text.replace("namespace morvane::vault", "namespace morvane::base")
        if path == "base/le.h":
            text = re.sub(r"^namespace morvane \{$", "namespace morvane::base {", text, flags=re.M)
            text = text.replace("}  // namespace morvane\n", "}  // namespace morvane::base\n")

    # 4. unqualified uses in code that stays in the vault's namespace
    if not in_base:
        text = add_using_declarations(text)

    if text != orig:
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return True
    return False


def add_using_declarations(text):
    if re.search(r"^using namespace morvane::vault;$", text, flags=re.M) and \
            not re.search(r"^using namespace morvane::base;$", text, flags=re.M):
        return re.sub(r"^(using namespace morvane::vault;)$", r"\1\nusing namespace morvane::base;", text, count=1,
                      flags=re.M)
    opening = re.search(r"^namespace morvane::vault(::testing)? \{\n", text, flags=re.M)
    if not opening:
        return text
    body = code_only(text[opening.end():])
    body = re.sub(r"^#include[^\n]*", "", body, flags=re.M)
    used = set(re.findall(r"(?<![\w:.>~])(" + "|".join(NAMES) + r")\b", body))
    used -= set(re.findall(r"^using base::(\w+);$", text, flags=re.M))
    # Names the file declares itself in the vault's namespace stay its own.
    used = {n for n in used if not re.search(r"(?:class|struct|enum class|using) " + n + r"\b(?!::)[^;]*[{=]",
                                              text)}
    decls = "".join(f"using base::{n};\n" for n in sorted(used))
    # The shared test helpers stay reachable as vault::testing's own.
    if opening.group(1) and '#include "base/test_support.h"' in text:
        decls += "".join(f"using base::testing::{n};\n" for n in TESTING_NAMES
                         if f"using base::testing::{n};" not in text)
    # io.h gave the vault's namespace its `fs`.
    if re.search(r"(?<![\w:])fs::", body) and not re.search(r"namespace fs = std::filesystem;", text):
        decls = "namespace fs = std::filesystem;\n" + decls
    if not decls:
        return text
    return text[:opening.end()] + "\n" + decls + text[opening.end():]


def rewrite_build_files():
    edits = {
        "CMakeLists.txt": [("set(MORVANE_LAYERS engine formats)", "set(MORVANE_LAYERS base engine formats)"),
                           ("set(MORVANE_LAYERS engine formats cli app bench)",
                            "set(MORVANE_LAYERS base engine formats cli app bench)")],
        "cli/CMakeLists.txt": [("set(ubsan_libs blake3 morvane_engine", "set(ubsan_libs blake3 morvane_base morvane_engine")],
        "sfx/CMakeLists.txt": [("${MORVANE_ROOT}/engine/paths.cpp", "${MORVANE_ROOT}/base/paths.cpp"),
                               ("${MORVANE_ROOT}/engine/name_plan.cpp", "${MORVANE_ROOT}/base/name_plan.cpp"),
                               ("${MORVANE_ROOT}/engine/utf8.cpp", "${MORVANE_ROOT}/base/utf8.cpp")],
        "engine/CMakeLists.txt": [("target_link_libraries(morvane_engine PUBLIC blake3 Threads::Threads)",
                                   "target_link_libraries(morvane_engine PUBLIC morvane_base Threads::Threads)")],
    }
    for path, pairs in edits.items():
        with open(path) as f:
            text = f.read()
        for old, new in pairs:
            if new not in text:
                text = text.replace(old, new)
        with open(path, "w") as f:
            f.write(text)
    if not os.path.exists("base/CMakeLists.txt"):
        with open("base/CMakeLists.txt", "w") as f:
            f.write("""# What every layer uses: streams and files, errors, UTF-8, entry paths, safe
# output, the thread crew and hashing. It knows nothing above it.
pkg_check_modules(BASE_DEPS REQUIRED IMPORTED_TARGET GLOBAL libsodium)

morvane_layer(morvane_base ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(morvane_base PUBLIC blake3 Threads::Threads)
# libsodium stays shared: see engine/CMakeLists.txt.
morvane_link_deps(morvane_base PkgConfig::BASE_DEPS SHARED sodium)
""")
        subprocess.run(["git", "add", "base/CMakeLists.txt"], check=True)
    for doc in git_files("*.md"):
        with open(doc) as f:
            text = f.read()
        new = re.sub(r"\bengine/(" + "|".join(STEMS) + r")\.(h|cpp)\b", r"base/\1.\2", text)
        new = re.sub(r"\bvault::(" + "|".join(NAMES) + r")\b", r"base::\1", new)
        if new != text:
            with open(doc, "w") as f:
                f.write(new)


def main():
    move_files()
    changed = [p for p in git_files("*.cpp", "*.h", "*.cc", "*.hpp") if rewrite(p)]
    rewrite_build_files()
    print(f"{len(changed)} C++ files rewritten", file=sys.stderr)


if __name__ == "__main__":
    main()
