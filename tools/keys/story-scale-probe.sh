#!/usr/bin/env bash
# The Stories workspace at a user's scale, timed from outside in wall time: a 1,000-scene story
# with 200 stored pictures (bench write-stored-story) on the real on-disk library of a fresh
# home, the app pinned to the given cores under openbox on its own Xvfb, and for each action
# the summary line of ui-stall-probe (shared/tools beside the checkout) over the seconds it
# runs: Stories shown the first time, the long story selected (from the short one beside it),
# and a character edit saved from the Cast pane. The actions are clicks at the places the
# window shows them at 1440 by 880.
#
#   tools/keys/story-scale-probe.sh <tessary> <write-stored-story> <display :NN> <cores> [runs]
#
# e.g. tools/keys/story-scale-probe.sh build/release/src/App/Executable/tessary \
#        build/bench/bench/Stories/Workspace/write-stored-story :72 2,3 3
set -euo pipefail
tessary=$(realpath "$1") writer=$(realpath "$2") display=$3 cores=$4 runs=${5:-3}
probe=$(cd "$(dirname "$0")/../../.." && pwd)/shared/tools/ui-stall-probe.sh
work=$(mktemp -d); trap 'kill $app $wm $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT
app= wm= xvfb=
export DISPLAY=$display
Xvfb "$display" -screen 0 1440x900x24 -nolisten tcp >/dev/null 2>&1 & xvfb=$!
sleep 1
openbox >/dev/null 2>&1 & wm=$!
sleep 1
inHome() {
  env -i PATH="$PATH" HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data" \
    XDG_CACHE_HOME="$work/home/cache" XDG_RUNTIME_DIR="$work/home/runtime" LANG=C.UTF-8 LC_ALL=C.UTF-8 \
    DISPLAY="$display" DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent "$@"
}
start() {
  inHome QT_QPA_PLATFORM=xcb taskset -c "$cores" "$tessary" >"$work/app.log" 2>&1 & app=$!
  sleep 6
  window=$(xdotool search --onlyvisible --pid "$app" | head -1)
  xdotool windowmove "$window" 0 0 windowsize "$window" 1440 880
  sleep 2
}
stop() { kill "$app"; wait "$app" 2>/dev/null || true; }
# act <name> <seconds> <xdotool arguments…>: the probe's summary over the action.
act() {
  local name=$1 seconds=$2; shift 2
  taskset -c "$cores" "$probe" --window "$window" --seconds "$seconds" > "$work/probe.txt" 2>&1 & local p=$!
  sleep 0.7
  xdotool "$@"
  wait $p
  echo "$name: $(grep '^pings' "$work/probe.txt")"
}

# The home: past the first-run sheet once, then the story written into it.
mkdir -p "$work/pristine"/{config,data,cache,runtime}; chmod 700 "$work/pristine/runtime"
cp -a "$work/pristine" "$work/home"
start
xdotool mousemove 842 69 click 1; sleep 2
stop
inHome QT_QPA_PLATFORM=offscreen taskset -c "$cores" "$writer" 1000 200
rm -rf "$work/pristine"; cp -a "$work/home" "$work/pristine"

for run in $(seq "$runs"); do
  rm -rf "$work/home"; cp -a "$work/pristine" "$work/home"
  start
  act "run $run, first show of Stories" 5 mousemove 52 187 click 1
  act "run $run, the short story" 4 mousemove 311 181 click 1 >/dev/null
  act "run $run, selecting the long story" 5 mousemove 311 124 click 1
  xdotool mousemove 974 114 click 1; sleep 2  # Cast
  xdotool mousemove 601 388 click 1; sleep 2  # Mara
  xdotool mousemove 1333 298 click 1; sleep 2.5  # her editor
  xdotool type --delay 30 "Keeper $run"; sleep 0.5
  act "run $run, character edit saved" 5 mousemove 957 712 click 1
  stop
done
