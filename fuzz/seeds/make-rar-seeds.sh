#!/usr/bin/env bash
# Regenerates the seeds of rar_fuzz with the rar tool: RAR 5 (the rar tool no longer writes RAR 4),
# stored and compressed, encrypted data and encrypted headers (password
# "pw", the one the target gives), a link and a folder. Small on purpose.
# Run from the repository root.
set -euo pipefail
root=$PWD
src=$(mktemp -d "${TMPDIR:-/tmp}/morvane_seeds_XXXXXX")
trap 'rm -rf "$src"' EXIT
out=$root/fuzz/seeds/rar_fuzz
mkdir -p "$src/d/e" "$out"
cd "$src"
printf 'hello hello hello hello\n' > d/a.txt
printf 'x' > d/e/b
ln -s a.txt d/link
rar a -idq -r -ol -m3 "$out/rar5.rar" d
rar a -idq -r -ol -m0 "$out/rar5-store.rar" d
rar a -idq -r -ppw "$out/rar5-pw.rar" d/a.txt
rar a -idq -r -hppw "$out/rar5-hp.rar" d/a.txt
