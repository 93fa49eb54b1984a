#!/usr/bin/env bash
# Walks the app with the keyboard alone under Xvfb while Orca listens, on a fresh account, and
# writes what Orca would speak for each focus, in order (Orca's speech generator, from its debug
# log; speech itself stays off), plus screenshots the key script takes.
#
#   tools/screen-reader-walk.sh <tessary binary> <out folder> <key script>
#
# The key script is sourced with $OUT set and these helpers: `step <keys…>` presses keys through
# the X server and waits; `shot <name>` saves a screenshot; `spokenLast` gives what Orca shows
# for the focus now; `stepAndWait <keys…>` presses and waits until Orca has shown what came of
# it and gone quiet (a busy machine's Orca takes keys late); `tabUntil <pattern> [presses]
# [key]` presses Tab (or the key) until what Orca shows matches; `waitForLog <pattern>
# <seconds>` waits for a line of Orca's log; `focusWindow <title pattern>` gives a window the
# focus, as a window manager would when a sheet or dialog closes (the virtual display has none).
# Targets never reached are listed in $OUT/walk.log; a key script that sets stopAtMiss=1 presses
# no further key after one (they would land elsewhere). tools/keys/ holds the walks.
# TESSARY_BRIDGE_IMAGE_UPSTREAM, when set, reaches the app (its upscaling worker reads it).
# WALK_WM=openbox runs that window manager on the display: windows get the keyboard as a desktop
# gives it, the walk forces no focus (`focusWindow` only waits) and `activeWindow` names the
# window the manager has active, so a walk sees where the keyboard really went after a dialog.
# WALK_DISPLAY chooses the virtual display; unset, Xvfb takes a free one (-displayfd), so walks
# and other virtual displays run side by side.
# WALK_FIXTURE_HOME names a folder (with config/ and data/ as XDG lays them out) copied into the
# fresh home first; the app then runs as a user's does, on those files, without the test harness.
# WALK_HARNESS=0 (or a WALK_FIXTURE_HOME) starts the app as on a real new account instead of
# under the test harness: the first-run sheet shows, and the keys typed in are kept in the
# session's own keyring (gnome-keyring, unlocked). TESSARY_BRIDGE_PORT, TESSARY_DICTATION_INPUT and
# QT_QPA_PLATFORMTHEME (a desktop's platform theme), when set, reach the app; RUNWARE_KEY reaches
# the key script.
set -euo pipefail
binary=$(realpath "$1") out=$(realpath -m "$2") keys=$(realpath "$3")
rm -rf "$out"; mkdir -p "$out"
home=$(mktemp -d); trap 'rm -rf "$home"' EXIT
mkdir -p "$home"/{config,data,cache}; mkdir -m 700 -p "$home/runtime"
harness=${WALK_HARNESS:-1}
if [ -n "${WALK_FIXTURE_HOME:-}" ]; then cp -a "$WALK_FIXTURE_HOME"/. "$home"/; harness=0; fi
# Orca refuses to start beside another Orca of the same user, and --replace kills every other
# one: a process namespace of its own (where the walk may make one) keeps walks apart.
isolate=()
if unshare --pid --fork --mount-proc true 2>/dev/null; then isolate=(unshare --pid --fork --mount-proc); fi
"${isolate[@]}" env -i PATH="$PATH" HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
  XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/runtime" LANG=C.UTF-8 LC_ALL=C.UTF-8 \
  OUT="$out" BIN="$binary" KEYS="$keys" WALK_DISPLAY="${WALK_DISPLAY:-}" WALK_WM="${WALK_WM:-}" WALK_HARNESS="$harness" HOME_FOLDER="$home" \
  ${TESSARY_BRIDGE_IMAGE_UPSTREAM:+TESSARY_BRIDGE_IMAGE_UPSTREAM="$TESSARY_BRIDGE_IMAGE_UPSTREAM"} \
  ${TESSARY_BRIDGE_PORT:+TESSARY_BRIDGE_PORT="$TESSARY_BRIDGE_PORT"} ${QT_QPA_PLATFORMTHEME:+QT_QPA_PLATFORMTHEME="$QT_QPA_PLATFORMTHEME"} \
  ${TESSARY_DICTATION_INPUT:+TESSARY_DICTATION_INPUT="$TESSARY_DICTATION_INPUT"} ${QT_SCALE_FACTOR:+QT_SCALE_FACTOR="$QT_SCALE_FACTOR"} ${QT_LOGGING_RULES:+QT_LOGGING_RULES="$QT_LOGGING_RULES"} ${RUNWARE_KEY:+RUNWARE_KEY="$RUNWARE_KEY"} \
  dbus-run-session -- bash -c '
    if [ -n "$WALK_DISPLAY" ]; then
      Xvfb "$WALK_DISPLAY" -screen 0 1440x900x24 >/dev/null 2>&1 & xvfb=$!
    else
      Xvfb -displayfd 3 -screen 0 1440x900x24 3>"$HOME_FOLDER/display" >/dev/null 2>&1 & xvfb=$!
      for _ in $(seq 100); do [ -s "$HOME_FOLDER/display" ] && break; sleep 0.1; done
      WALK_DISPLAY=":$(head -1 "$HOME_FOLDER/display")"
    fi
    export DISPLAY=$WALK_DISPLAY QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
    wm=
    if [ -n "$WALK_WM" ]; then
      sleep 0.5; "$WALK_WM" > "$OUT/wm.log" 2>&1 & wm=$!
    fi
    if [ "$WALK_HARNESS" = 1 ]; then
      export TESSARY_TEST_HARNESS=1 TESSARY_HARNESS_ONBOARDING_COMPLETED=1
    else
      printf walk | gnome-keyring-daemon --login >/dev/null 2>&1
      eval "$(gnome-keyring-daemon --start --components=secrets 2>/dev/null)"
    fi
    sleep 1
    "$BIN" > "$OUT/app.log" 2>&1 & app=$!
    sleep 4
    # Keys sent without the app (a display that did not start) would reach another walk.
    if ! kill -0 $app 2>/dev/null; then
      echo "the app did not start on $WALK_DISPLAY (see app.log)" >> "$OUT/walk.log"
      kill $xvfb 2>/dev/null; exit 1
    fi
    # Orca writes its log through a buffer; key scripts read it as they go, so a line at a time.
    mkdir -p "$OUT/orca-python"
    printf "%s\n" "import builtins" "_open = builtins.open" \
      "def _lines(file, mode=\"r\", buffering=-1, *args, **kwargs):" \
      "    return _open(file, mode, 1 if str(file).endswith(\"orca.log\") else buffering, *args, **kwargs)" \
      "builtins.open = _lines" > "$OUT/orca-python/sitecustomize.py"
    PYTHONPATH="$OUT/orca-python" orca --replace --user-prefs "$OUT/orca-prefs" --disable speech \
      --debug-file "$OUT/orca.log" > "$OUT/orca.out" 2>&1 & orca=$!
    for i in $(seq 90); do grep -q "Startup complete" "$OUT/orca.log" 2>/dev/null && break; sleep 1; done
    window=$(xdotool search --sync --onlyvisible --name Tessary | head -1)
    [ -n "$wm" ] || xdotool windowfocus --sync "$window"
    sleep 2
    walkStopped() { [ -n "${stopAtMiss:-}" ] && [ -n "${walkMissed:-}" ]; }
    step() {
      walkStopped && return 1
      xdotool key --delay 150 "$@"; sleep 1
    }
    shot() { ffmpeg -loglevel error -y -f x11grab -video_size 1440x900 -i "$DISPLAY" -frames:v 1 "$OUT/$1.png"; }
    # An announcement leaves the braille line empty: the focus is the last line with text.
    spokenLast() { grep -ao "BRAILLE: Line 0: .*focusOffset" "$OUT/orca.log" | grep -av "Line 0: '' focusOffset" | tail -1; }
    brailleLines() {
      local count
      count=$(grep -ac "BRAILLE: Line 0:" "$OUT/orca.log" 2>/dev/null)
      echo "${count:-0}"
    }
    stepAndWait() {
      local before wait last now
      walkStopped && return 1
      before=$(brailleLines)
      step "$@"
      for wait in $(seq 1 25); do
        [ "$(brailleLines)" -gt "$before" ] && break
        sleep 0.2
      done
      last=$(brailleLines)
      for wait in $(seq 1 10); do
        sleep 0.6
        now=$(brailleLines)
        [ "$now" = "$last" ] && break
        last=$now
      done
    }
    tabUntil() {
      local press
      walkStopped && return 1
      spokenLast | grep -q -- "$1" && return 0
      for press in $(seq 1 "${2:-40}"); do
        stepAndWait "${3:-Tab}"
        spokenLast | grep -q -- "$1" && return 0
      done
      echo "not reached: $1" >> "$OUT/walk.log"
      walkMissed=1
      return 1
    }
    waitForLog() {
      local wait
      for wait in $(seq 1 "$2"); do
        grep -q -- "$1" "$OUT/orca.log" && return 0
        sleep 1
      done
      echo "not seen: $1" >> "$OUT/walk.log"
      return 1
    }
    # The name of the window the window manager has active ("none" when it has none).
    activeWindow() {
      local id
      id=$(xprop -root _NET_ACTIVE_WINDOW 2>/dev/null | grep -o "0x[0-9a-f]*" | head -1)
      if [ -z "$id" ] || [ "$((id))" = 0 ]; then echo none; else xdotool getwindowname "$((id))" 2>/dev/null || echo none; fi
    }
    focusWindow() {
      local found
      if [ -n "$wm" ]; then sleep 0.5; return 0; fi
      found=$(xdotool search --onlyvisible --name "$1" | tail -1)
      [ -n "$found" ] && xdotool windowfocus --sync "$found"
      sleep 0.5
    }
    source "$KEYS"
    sleep 2
    kill $orca $app $wm 2>/dev/null || true; sleep 1; kill $xvfb 2>/dev/null || true
    # Xvfb removes its lock as it ends; the namespace would kill it before it could.
    wait $xvfb 2>/dev/null || true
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
