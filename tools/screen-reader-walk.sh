#!/usr/bin/env bash
# Walks the app with the keyboard alone under Xvfb while Orca listens, on a fresh account, and
# writes what Orca would speak for each focus, in order (Orca's speech generator, from its debug
# log; speech itself stays off), plus screenshots the key script takes.
#
#   tools/screen-reader-walk.sh <tessary binary> <out folder> <key script>
#
# The key script is sourced with $OUT set and two helpers: `step <keys…>` presses keys through
# the X server and waits, `shot <name>` saves a screenshot. tools/keys/ holds the walks.
# TESSARY_BRIDGE_IMAGE_UPSTREAM, when set, reaches the app (its upscaling worker reads it).
# WALK_DISPLAY chooses the virtual display (:77 unless set), so two walks can run side by side.
# WALK_HARNESS=0 starts the app as on a real new account instead of under the test harness: the
# first-run sheet shows, and the keys typed in are kept in the session's own keyring
# (gnome-keyring, unlocked). TESSARY_BRIDGE_PORT, when set, reaches the app.
set -euo pipefail
binary=$(realpath "$1") out=$(realpath -m "$2") keys=$(realpath "$3")
rm -rf "$out"; mkdir -p "$out"
home=$(mktemp -d); trap 'rm -rf "$home"' EXIT
mkdir -p "$home"/{config,data,cache}; mkdir -m 700 -p "$home/runtime"
# Orca refuses to start beside another Orca of the same user, and --replace kills every other
# one: a process namespace of its own (where the walk may make one) keeps walks apart.
isolate=()
if unshare --pid --fork --mount-proc true 2>/dev/null; then isolate=(unshare --pid --fork --mount-proc); fi
"${isolate[@]}" env -i PATH="$PATH" HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
  XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/runtime" LANG=C.UTF-8 LC_ALL=C.UTF-8 \
  OUT="$out" BIN="$binary" KEYS="$keys" WALK_DISPLAY="${WALK_DISPLAY:-:77}" WALK_HARNESS="${WALK_HARNESS:-1}" \
  ${TESSARY_BRIDGE_IMAGE_UPSTREAM:+TESSARY_BRIDGE_IMAGE_UPSTREAM="$TESSARY_BRIDGE_IMAGE_UPSTREAM"} \
  ${TESSARY_BRIDGE_PORT:+TESSARY_BRIDGE_PORT="$TESSARY_BRIDGE_PORT"} \
  dbus-run-session -- bash -c '
    Xvfb "$WALK_DISPLAY" -screen 0 1440x900x24 >/dev/null 2>&1 & xvfb=$!
    export DISPLAY=$WALK_DISPLAY QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
    if [ "$WALK_HARNESS" = 1 ]; then
      export TESSARY_TEST_HARNESS=1 TESSARY_HARNESS_ONBOARDING_COMPLETED=1
    else
      printf walk | gnome-keyring-daemon --login >/dev/null 2>&1
      eval "$(gnome-keyring-daemon --start --components=secrets 2>/dev/null)"
    fi
    sleep 1
    "$BIN" > "$OUT/app.log" 2>&1 & app=$!
    sleep 4
    orca --replace --user-prefs "$OUT/orca-prefs" --disable speech --debug-file "$OUT/orca.log" \
      > "$OUT/orca.out" 2>&1 & orca=$!
    for i in $(seq 90); do grep -q "Startup complete" "$OUT/orca.log" 2>/dev/null && break; sleep 1; done
    window=$(xdotool search --sync --onlyvisible --name Tessary | head -1)
    xdotool windowfocus --sync "$window"
    sleep 2
    step() { xdotool key --delay 150 "$@"; sleep 1; }
    shot() { ffmpeg -loglevel error -y -f x11grab -video_size 1440x900 -i "$DISPLAY" -frames:v 1 "$OUT/$1.png"; }
    spokenLast() { grep -o "BRAILLE: Line 0: .[^\x27]*" "$OUT/orca.log" | tail -1; }
    source "$KEYS"
    sleep 2
    kill $orca $app 2>/dev/null || true; sleep 1; kill $xvfb 2>/dev/null || true
  '
python3 - "$out/orca.log" > "$out/spoken.txt" <<'PY'
import re, sys
log = open(sys.argv[1], encoding="utf-8", errors="replace").read()
for block in re.findall(r"SPEECH GENERATOR: Results: \n((?:\s+'.*'\s*\n)+)", log):
    parts = [p for p in re.findall(r"'(.*)'", block) if p != "PAUSE" and not p.startswith("{")]
    if parts:
        print(" | ".join(parts))
PY
echo "$(wc -l < "$out/spoken.txt") focus readings in $out/spoken.txt"
