#!/usr/bin/env bash
# Regenerates the seeds of cpio_fuzz, ar_fuzz, rpm_fuzz, iso_fuzz,
# squashfs_fuzz and lha_fuzz with the standard tools (small on purpose: the
# fuzzer mutates them). Run from the repository root.
set -euo pipefail
root=$PWD
src=$(mktemp -d "${TMPDIR:-/tmp}/morvane_seeds_XXXXXX")
trap 'rm -rf "$src"' EXIT
cd "$src"
mkdir -p d/e
printf 'hello hello hello\n' > d/a.txt
printf 'x' > d/e/b
ln -s a.txt d/link
out() { mkdir -p "$root/fuzz/seeds/$1"; cat > "$root/fuzz/seeds/$1/$2"; }

find d | sort | cpio -o -H newc --quiet | out cpio_fuzz newc
find d | sort | cpio -o -H crc --quiet | out cpio_fuzz crc

printf 'int f(void) { return 1; }\n' > f.c && cc -c f.c -o f.o
cp d/a.txt a_member_name_over_sixteen.txt
ar rcs gnu.a f.o d/e/b a_member_name_over_sixteen.txt && out ar_fuzz gnu < gnu.a
bsdtar --format arbsd -cf bsd.a d/a.txt a_member_name_over_sixteen.txt && out ar_fuzz bsd < bsd.a
