#!/usr/bin/env bash
# The console program on every crafted archive in the folders given, under a 4 GiB address-space
# limit: each list and test ends (within its time) with 0 or 1, never a crash.
set -u
program=$1
shift
failed=0
for folder; do
  for f in "$folder"/*; do
    for command in list test; do
      (ulimit -v 4194304; timeout 300 "$program" "$command" "$f" >/dev/null 2>&1)
      rc=$?
      if ((rc != 0 && rc != 1)); then
        echo "$command $(basename "$f"): exit $rc"
        failed=1
      fi
    done
  done
done
exit $failed
