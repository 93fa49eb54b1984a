# Helpers for key scripts that follow Orca (sourced by them; tools/screen-reader-walk.sh sets
# $OUT and `step`). Xvfb has no window manager: focusOn gives a window that came up the focus.
focusOn() { xdotool windowfocus --sync "$(xdotool search --onlyvisible --name "$1" | tail -1)"; sleep 1; }
# What Orca holds as the focus, as "[role | name]"; Orca can lag behind the keys.
focused() { grep -o "locusOfFocus: \[[^]]*\]" "$OUT/orca.log" | tail -1; }
# Presses keys, then waits until Orca's focus has moved and settled.
press() {
  local before last now
  before=$(focused)
  xdotool key --delay 150 "$@"
  for _ in $(seq 25); do sleep 0.2; [ "$(focused)" != "$before" ] && break; done
  last=$(focused)
  for _ in $(seq 8); do sleep 1; now=$(focused); [ "$now" = "$last" ] && break; last=$now; done
}
# Presses a key (Tab unless given) until the focus reads as the pattern (none if it already does).
moveTo() {
  focused | grep -q -- "$1" && return 0
  for _ in $(seq "${2:-40}"); do
    press "${3:-Tab}"
    focused | grep -q -- "$1" && return 0
  done
  echo "never reached: $1" >>"$OUT/walk-problems.txt"
}
# Waits until Orca has said something matching the pattern (that many times, once unless given).
heard() {
  for _ in $(seq "${2:-60}"); do
    [ "$(grep -c "SPEECH OUTPUT: '.*$1" "$OUT/orca.log")" -ge "${3:-1}" ] && return 0
    sleep 1
  done
  echo "never heard: $1 (${3:-1})" >>"$OUT/walk-problems.txt"
}

# From the main window, the Images destination through the sidebar; its prompt takes the focus.
openImages() {
  focusOn "— Tessary"
  moveTo "list item | Chat\]"
  step Down
  step Return
  sleep 2
}
