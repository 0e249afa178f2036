#!/usr/bin/env bash
# Regenerates the seed archives of sevenzip_fuzz with 7zz (small on purpose:
# the fuzzer mutates them). Run from the repository root.
set -euo pipefail
out=fuzz/seeds/sevenzip_fuzz
src=$(mktemp -d "${TMPDIR:-/tmp}/morvane_seeds_XXXXXX")
trap 'rm -rf "$src"' EXIT
mkdir -p "$src/d/e" "$out"
printf 'hello hello hello\n' > "$src/d/a.txt"
head -c 600 /usr/bin/7zz > "$src/x.bin"
: > "$src/empty"
cd "$src"
make() { rm -f "$OLDPWD/$out/$1.7z"; 7zz a -bd -bso0 "$OLDPWD/$out/$1.7z" . "${@:2}"; }
make lzma2 -m0=LZMA2 -mhc=off
make lzma -m0=LZMA -ms=off
make bcj2 -mf=BCJ2
make deflate -m0=Deflate
make bzip2 -m0=BZip2
make delta -m0=Delta:2 -m1=LZMA2
make aes -ppw -mhe=on -m0=Copy
