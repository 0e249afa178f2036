#!/usr/bin/env bash
# The console program against tar + zstd, as a new user would run both, in
# one run: a many-file tree and one large file, written (level fast, with a
# password) and extracted; the tree also against restic backup and restore
# when restic is installed. Prints seconds and peak memory of each command,
# and our speed as a ratio of the other tool's (> 1: we are faster).
#
# Usage: bench/vault_speed.sh TREE LARGE_FILE [MORVANE] [ROUNDS]
#   TREE        a folder of many files (e.g. copies of /usr/include, /usr/share/doc)
#   LARGE_FILE  one file of a gigabyte or more
#   MORVANE     the console program of a release build, default build/release/cli/morvane
#   ROUNDS      each command runs this many times and its fastest run counts (default 3)
# Not run by CI: it takes minutes and wants an otherwise idle machine.
set -euo pipefail
tree=$(cd "${1:?usage: $0 TREE LARGE_FILE [MORVANE] [ROUNDS]}" && pwd)
big=$(realpath "${2:?usage: $0 TREE LARGE_FILE [MORVANE] [ROUNDS]}")
morvane=$(realpath "${3:-build/release/cli/morvane}")
rounds=${4:-3}
for t in tar zstd /usr/bin/time cmp; do command -v "$t" >/dev/null || { echo "missing $t" >&2; exit 1; }; done
[[ -x $morvane ]] || { echo "missing $morvane: run make build" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/morvane_speed_XXXXXX")
trap 'rm -rf "$work"' EXIT
export MRVN_PW=benchmark-password
tar -cf - -C "$(dirname "$tree")" "$(basename "$tree")" >/dev/null  # warm the page cache
cat "$big" >/dev/null

# best NAME CMD: runs CMD `rounds` times (after CLEAN, if set), keeps the
# fastest wall time in SECS and the largest peak resident set in MB.
best() {
  local name=$1 cmd=$2 s kb
  SECS=; MB=0
  for ((i = 0; i < rounds; i++)); do
    [[ -n ${CLEAN:-} ]] && bash -c "$CLEAN"
    sync
    /usr/bin/time -f "%e %M" -o "$work/time" bash -c "$cmd" >/dev/null 2>"$work/err" ||
      { echo "$name failed:" >&2; cat "$work/err" >&2; exit 1; }
    read -r s kb <"$work/time"
    [[ -z $SECS ]] || (($(echo "$s < $SECS" | bc -l))) && SECS=$s
    ((kb / 1024 > MB)) && MB=$((kb / 1024))
  done
  printf '  %-38s %7.2f s %7d MB peak\n' "$name" "$SECS" "$MB"
}
ratio() { echo "scale=2; $1 / $2" | bc -l; }

pw="--password-stdin"
feed="printf '%s\n' \"\$MRVN_PW\" |"
echo "tree: $tree, $(du -sh --apparent-size "$tree" | cut -f1), $(find "$tree" -type f | wc -l) files; large file: $(du -h --apparent-size "$big" | cut -f1); $(nproc) cores"

# compare TITLE CLEAN REF_NAME REF_CMD OUR_NAME OUR_CMD: both, then our speed
# as a ratio of the reference's. CLEAN runs before each round of either;
# REF_CLEAN and OUR_CLEAN, when set, replace it for one side.
compare() {
  echo "$1"
  CLEAN=${REF_CLEAN:-$2} best "$3" "$4"
  local ref=$SECS
  CLEAN=${OUR_CLEAN:-$2} best "$5" "$6"
  echo "  speed ratio: $(ratio "$ref" "$SECS") x $3"
}
parent=$(dirname "$tree") base=$(basename "$tree")
fresh_x="rm -rf '$work/x' && mkdir '$work/x'"

# Each write starts with no output file: freeing the last round's output is
# not the work being measured.
REF_CLEAN="rm -f '$work/t.tar.zst'" OUR_CLEAN="rm -f '$work/t.mrvn'" compare "many files, write" : \
  "tar | zstd -T0 -1" "tar -cf - -C '$parent' '$base' | zstd -q -f -T0 -1 -o '$work/t.tar.zst'" \
  "morvane compress -l fast (password)" "$feed '$morvane' compress -l fast $pw -o '$work/t.mrvn' '$tree'"
compare "many files, extract" "$fresh_x" \
  "zstd -dc | tar -x" "zstd -dc '$work/t.tar.zst' | tar -xf - -C '$work/x'" \
  "morvane extract (password)" "$feed '$morvane' extract $pw -o '$work/x' '$work/t.mrvn'"
# A vault holds regular files only: compare those (tar also restores empty folders).
sums() { (cd "$1" && find . -type f -print0 | sort -z | xargs -0 -r cksum); }
[[ "$(sums "$tree")" == "$(sums "$work/x/$base")" ]] && echo "  extracted files identical" || echo "  EXTRACTED FILES DIFFER"
rm -rf "$work/x"

if command -v restic >/dev/null; then
  # restic as a new user runs it: a fresh repository (made untimed), default
  # settings, the same password.
  export RESTIC_PASSWORD=$MRVN_PW RESTIC_REPOSITORY=$work/repo RESTIC_CACHE_DIR=$work/restic-cache
  fresh_repo="rm -rf '$work/repo' && restic init -q"
  REF_CLEAN=$fresh_repo OUR_CLEAN="rm -f '$work/t.mrvn'" compare "many files, write" : \
    "restic backup" "restic backup -q '$tree'" \
    "morvane compress -l fast (password)" "$feed '$morvane' compress -l fast $pw -o '$work/t.mrvn' '$tree'"
  compare "many files, extract" "$fresh_x" \
    "restic restore" "restic restore -q latest --target '$work/x'" \
    "morvane extract (password)" "$feed '$morvane' extract $pw -o '$work/x' '$work/t.mrvn'"
  rm -rf "$work/x" "$work/repo" "$work/restic-cache"
fi
rm -f "$work/t.tar.zst" "$work/t.mrvn"

REF_CLEAN="rm -f '$work/b.zst'" OUR_CLEAN="rm -f '$work/b.mrvn'" compare "one large file, write" : \
  "zstd -T0 -1" "zstd -q -f -T0 -1 '$big' -o '$work/b.zst'" \
  "morvane compress -l fast (password)" "$feed '$morvane' compress -l fast $pw -o '$work/b.mrvn' '$big'"
# A vault is on the disk when the command ends (synced before it takes its
# name); zstd leaves its output in the page cache. The same, made durable:
ours=$SECS
CLEAN="rm -f '$work/b.zst'" best "zstd -T0 -1, then sync of its output" "zstd -q -f -T0 -1 '$big' -o '$work/b.zst' && sync '$work/b.zst'"
echo "  speed ratio: $(ratio "$SECS" "$ours") x zstd -T0 -1 with sync"
compare "one large file, extract" "$fresh_x" \
  "zstd -d -T0" "zstd -q -d -T0 -f '$work/b.zst' -o '$work/x/ref.out'" \
  "morvane extract (password)" "$feed '$morvane' extract $pw -o '$work/x' '$work/b.mrvn'"
cmp -s "$big" "$work/x/$(basename "$big")" && echo "  extracted file identical" || echo "  EXTRACTED FILE DIFFERS"
