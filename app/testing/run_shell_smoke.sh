#!/usr/bin/env bash
# Runs the real window program twice under Xvfb with a fresh profile: the
# first run stores a value in local storage and takes a screenshot, the
# second must find the value again.
set -euo pipefail
smoke=$1
shot=$2
profile=$(mktemp -d /tmp/morvane-smoke.XXXXXX)
trap 'rm -rf "$profile"' EXIT
export XDG_DATA_HOME=$profile/data XDG_CACHE_HOME=$profile/cache XDG_CONFIG_HOME=$profile/config
export NO_AT_BRIDGE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1 LIBGL_ALWAYS_SOFTWARE=1
export ASAN_OPTIONS=detect_leaks=0
token=$(od -An -N8 -tx8 /dev/urandom | tr -d ' ')
xvfb-run -a -s "-screen 0 1400x900x24" "$smoke" --screenshot "$shot" --store "$token"
xvfb-run -a -s "-screen 0 1400x900x24" "$smoke" --expect-stored "$token"
