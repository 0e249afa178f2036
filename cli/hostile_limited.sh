#!/usr/bin/env bash
# The console program on every crafted archive in the folders given, with its memory limited to
# 4 GiB: each list and test ends (within its time) with 0 or 1, never a crash.
#
#   hostile_limited.sh <program> <sanitized: 1 or 0> <folder>...
#
# A program built with AddressSanitizer cannot start under an address-space limit (its shadow
# memory reserves terabytes), so there the sanitizer's allocator holds the limit instead: an
# allocation past 4 GiB, or any once the process holds 4 GiB, fails as it would under `ulimit -v`,
# and a process past 6 GiB is stopped with an exit status of its own.
set -u
program=$1
sanitized=$2
shift 2
export ASAN_OPTIONS="allocator_may_return_null=1:max_allocation_size_mb=4096:soft_rss_limit_mb=4096:hard_rss_limit_mb=6144:detect_leaks=0:exitcode=86"
export UBSAN_OPTIONS="halt_on_error=1:exitcode=87"
failed=0
for folder; do
  for f in "$folder"/*; do
    for command in list test; do
      if [[ $sanitized == 1 ]]; then
        timeout 300 "$program" "$command" "$f" >/dev/null 2>&1
      else
        (ulimit -v 4194304; timeout 300 "$program" "$command" "$f" >/dev/null 2>&1)
      fi
      rc=$?
      if ((rc != 0 && rc != 1)); then
        echo "$command $(basename "$f"): exit $rc"
        failed=1
      fi
    done
  done
done
exit $failed
