#!/usr/bin/env bash
# Vault write and extraction against tar + zstd on the same folder, in one run.
# Prints wall time, throughput and peak memory, and our figures as ratios
# (throughput ratio > 1: we are faster; memory ratio < 1: we use less).
#
# Usage: bench/vault_vs_tar_zstd.sh DIR [BUILD_DIR]
#   DIR        a real folder tree (several GB for the memory figure)
#   BUILD_DIR  a release build (make build), default build/release
# The data is read once before timing so every run starts from the page cache.
set -euo pipefail
src=${1:?usage: $0 DIR [BUILD_DIR]}
build=${2:-build/release}
tool=$build/bench/morvane_vault_bench
[[ -x $tool ]] || { echo "missing $tool: run make build" >&2; exit 1; }
for t in tar zstd b3sum bc /usr/bin/time; do command -v "$t" >/dev/null || { echo "missing $t" >&2; exit 1; }; done

work=$(mktemp -d "${TMPDIR:-/tmp}/morvane_bench_XXXXXX")
trap 'rm -rf "$work"' EXIT
src=$(cd "$src" && pwd)
bytes=$(du -sb --apparent-size "$src" | cut -f1)
tar -cf - -C "$(dirname "$src")" "$(basename "$src")" >/dev/null  # warm the cache

# run NAME CMD...: sets SECS and KB (peak resident set) of the command
run() {
  local name=$1; shift
  /usr/bin/time -f "%e %M" -o "$work/time" bash -c "$*" >/dev/null
  read -r SECS KB <"$work/time"
  printf '%-34s %8.2f s %9.1f MB/s %8.1f MB peak\n' "$name" "$SECS" \
    "$(echo "$bytes / 1048576 / $SECS" | bc -l)" "$(echo "$KB / 1024" | bc -l)"
}
ratio() { echo "scale=2; $1 / $2" | bc -l; }

echo "data: $src, $((bytes / 1048576)) MB, $(nproc) cores"
parent=$(dirname "$src"); base=$(basename "$src")

for lvl in "fast 1" "balanced 10"; do
  set -- $lvl
  run "tar | zstd -T0 -$2" "tar -cf - -C '$parent' '$base' | zstd -q -T0 -$2 -o '$work/ref.tar.zst'"
  ref_s=$SECS; ref_kb=$KB
  ref_size=$(stat -c %s "$work/ref.tar.zst")
  run "vault write ($1)" "'$tool' write '$src' '$work/v.mrvn' $1"
  size=$(stat -c %s "$work/v.mrvn")
  echo "  $1: throughput ratio vault/tar+zstd = $(ratio "$ref_s" "$SECS"), peak memory ratio = $(ratio "$KB" "$ref_kb"), size ratio = $(ratio "$size" "$ref_size")"
  if [[ $1 == fast ]]; then
    rm -rf "$work/x1" "$work/x2"; mkdir -p "$work/x1" "$work/x2"
    run "zstd -dc | tar -x" "zstd -dc '$work/ref.tar.zst' | tar -xf - -C '$work/x1'"
    ref_s=$SECS; ref_kb=$KB
    run "vault extract" "'$tool' extract '$work/v.mrvn' '$work/x2'"
    echo "  extract: throughput ratio vault/zstd+tar = $(ratio "$ref_s" "$SECS"), peak memory ratio = $(ratio "$KB" "$ref_kb")"
    # A vault stores regular files only: compare those (tar also restores links).
    sums() { (cd "$1" && find . -type f -print0 | sort -z | xargs -0 -r b3sum); }
    if [[ "$(sums "$work/x1/$base")" == "$(sums "$work/x2/$base")" ]]; then echo "  regular files identical"; else echo "  EXTRACTED FILES DIFFER"; fi
    rm -rf "$work/x1" "$work/x2"
  fi
  rm -f "$work/v.mrvn" "$work/ref.tar.zst"
done
