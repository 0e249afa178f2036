#!/usr/bin/env bash
# Regenerates the seeds of tar_fuzz and streams_fuzz with GNU tar, bsdtar and
# the stream tools (small on purpose: the fuzzer mutates them). Each seed
# starts with the selector byte the target reads first. Run from the
# repository root.
set -euo pipefail
root=$PWD
src=$(mktemp -d "${TMPDIR:-/tmp}/morvane_seeds_XXXXXX")
trap 'rm -rf "$src"' EXIT
mkdir -p "$src/d/e" fuzz/seeds/tar_fuzz fuzz/seeds/streams_fuzz
cd "$src"
printf 'hello hello hello\n' > d/a.txt
printf 'x' > "d/e/$(printf 'n%.0s' {1..120})"
ln -s a.txt d/link
truncate -s 20000 d/sparse && printf 'abc' | dd of=d/sparse bs=1 seek=15000 conv=notrunc status=none
seed() { { printf "\\x$(printf %02x "$2")"; cat; } > "$root/$1"; }
tar --format=gnu -cSf gnu.tar d
tar --format=ustar -cf ustar.tar d/a.txt d/link
bsdtar --format=pax -cf pax.tar d
seed fuzz/seeds/tar_fuzz/gnu 0 < gnu.tar
seed fuzz/seeds/tar_fuzz/ustar 0 < ustar.tar
seed fuzz/seeds/tar_fuzz/pax 0 < pax.tar
gzip -c ustar.tar | seed fuzz/seeds/tar_fuzz/ustar_gz 1
xz -c ustar.tar | seed fuzz/seeds/tar_fuzz/ustar_xz 3
zstd -q -c ustar.tar | seed fuzz/seeds/tar_fuzz/ustar_zst 6
# streams_fuzz: selector = stream kind (gz bz2 xz lzma br zst lz4).
gzip -c d/a.txt | seed fuzz/seeds/streams_fuzz/gz 0
bzip2 -c d/a.txt | seed fuzz/seeds/streams_fuzz/bz2 1
xz -c d/a.txt | seed fuzz/seeds/streams_fuzz/xz 2
xz --format=lzma -c d/a.txt | seed fuzz/seeds/streams_fuzz/lzma 3
brotli -c d/a.txt | seed fuzz/seeds/streams_fuzz/br 4
zstd -q --check -c d/a.txt | seed fuzz/seeds/streams_fuzz/zst 5
lz4 -q -c d/a.txt | seed fuzz/seeds/streams_fuzz/lz4 6
