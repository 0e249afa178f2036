#!/usr/bin/env bash
# Regenerates the seeds of rar_fuzz with the rar tool: RAR 5 (the rar tool no longer writes RAR 4,
# so one small RAR 4 archive is written from its layout at the end),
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
# RAR 4, written from its block layout (stored entries): a file and a Unix
# symbolic link, whose target is its data.
python3 - "$out/rar4-link.rar" <<'PY'
import struct, sys, zlib
def block(body):
    return struct.pack('<H', zlib.crc32(body) & 0xFFFF) + body
def entry(name, data, attr):
    n = name.encode()
    h = struct.pack('<BHHIIBIIBBHI', 0x74, 0x8000, 32 + len(n), len(data), len(data), 3,
                    zlib.crc32(data), 0x5CCF0000, 20, 0x30, len(n), attr) + n
    return block(h) + data
out = b'Rar!\x1a\x07\x00' + block(struct.pack('<BHH', 0x73, 0, 13) + bytes(6))
out += entry('a.txt', b'hello\n', 0o100644) + entry('link', b'a.txt', 0o120777)
out += block(struct.pack('<BHH', 0x7B, 0x4000, 7))
open(sys.argv[1], 'wb').write(out)
PY
