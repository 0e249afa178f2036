#!/usr/bin/env bash
# Runs the real window program twice under Xvfb with a fresh profile: the
# first run stores a value in local storage, takes a screenshot and checks
# the bridge, events, dialogs and addresses; the second must find the value
# again. Web addresses go to a stand-in browser that writes them to a file.
set -euo pipefail
smoke=$1
shot=$2
profile=$(mktemp -d /tmp/morvane-smoke.XXXXXX)
trap 'rm -rf "$profile"' EXIT
export XDG_DATA_HOME=$profile/data XDG_CACHE_HOME=$profile/cache XDG_CONFIG_HOME=$profile/config
export NO_AT_BRIDGE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1 LIBGL_ALWAYS_SOFTWARE=1 GTK_USE_PORTAL=0
export ASAN_OPTIONS=detect_leaks=0

opened=$profile/opened.txt
mkdir -p "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME"
cat > "$profile/browser" <<SCRIPT
#!/bin/sh
printf '%s\n' "\$1" >> "$opened"
SCRIPT
chmod +x "$profile/browser"
cat > "$XDG_DATA_HOME/applications/morvane-smoke-browser.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Smoke test browser
Exec=$profile/browser %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;
NoDisplay=true
DESKTOP
cat > "$XDG_CONFIG_HOME/mimeapps.list" <<LIST
[Default Applications]
x-scheme-handler/http=morvane-smoke-browser.desktop
x-scheme-handler/https=morvane-smoke-browser.desktop
LIST

token=$(od -An -N8 -tx8 /dev/urandom | tr -d ' ')
xvfb-run -a -s "-screen 0 1400x900x24" "$smoke" --screenshot "$shot" --store "$token" --opened "$opened" \
  -- --extract-here "/tmp/a b.zip"
# The second start opens an archive given on the command line.
archive="$profile/sample archive.zip"
printf 'PK\005\006\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0' > "$archive"
xvfb-run -a -s "-screen 0 1400x900x24" "$smoke" --expect-stored "$token" -- "$archive"

# A folder goes into a vault through the compress dialog and comes out again
# through the extract page; the tree must come back byte for byte.
trip=$profile/trip
mkdir -p "$trip/data/sub/deeper" "$trip/data/with space"
printf 'alpha\n%.0s' $(seq 1 5000) > "$trip/data/a.txt"
head -c 1048576 /dev/urandom > "$trip/data/sub/noise.bin"
: > "$trip/data/sub/deeper/empty.txt"
printf 'caf\xc3\xa9\n' > "$trip/data/with space/"$'caf\xc3\xa9.txt'
xvfb-run -a -s "-screen 0 1400x900x24" "$smoke" --round-trip "$trip"
diff -r "$trip/data" "$trip/out/data"
echo "ok   the folder extracted from the vault matches the original byte for byte"
