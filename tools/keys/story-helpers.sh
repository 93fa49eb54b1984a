# Helpers for the story walks, sourced by them (tools/screen-reader-walk.sh sets $OUT and $KEYS).
keys=$(dirname "$KEYS")

# Once a focus is not reached, no further key is pressed: the next ones would land elsewhere.
eval "walk_$(declare -f step)"
step() {
  [ -z "${walk_failed:-}" ] && walk_step "$@"
}

# Presses a key until the focus Orca reports matches a pattern (the focus may already be there).
until_focus() {
  local key=$1 pattern=$2 tries=${3:-30}
  [ -n "${walk_failed:-}" ] && return 1
  spokenLast | grep -q -- "$pattern" && return 0
  local seen
  for _ in $(seq "$tries"); do
    seen=$(grep -ac "BRAILLE: Line 0:" "$OUT/orca.log")
    step "$key"
    # Orca may take a while to present the new focus.
    for _ in 1 2 3 4 5 6 7 8; do
      [ "$(grep -ac "BRAILLE: Line 0:" "$OUT/orca.log")" -gt "$seen" ] && break
      sleep 0.5
    done
    spokenLast | grep -q -- "$pattern" && return 0
  done
  echo "never reached: $pattern" >> "$OUT/walk-errors.txt"
  walk_failed=1
  return 1
}

# Types a text, then waits for Orca to read it all before the next key.
typed() {
  [ -n "${walk_failed:-}" ] && return 1
  xdotool type --delay 80 "$1"
  sleep 5
}

# The focus back in the main window after a sheet or a panel closes; a window manager does this
# on a desktop, the bare X server of the walk does not.
refocus() {
  [ -n "${walk_failed:-}" ] && return 1
  xdotool windowfocus --sync "$(xdotool search --onlyvisible --name "${1:- — Tessary$}" | head -1)"
  sleep 2
}

# From the workspace list to Stories: each destination takes the focus when the list moves to it.
to_stories() {
  until_focus Tab "Chat list item"
  for destination in Images Video Gallery; do
    step Down
    sleep 2
    until_focus shift+Tab "$destination list item"
  done
  step Down
  sleep 2
}

# Imports the walk's playthrough: the importer, its preview read, then Import Copy.
import_playthrough() {
  cp "$keys/harbour-lights.story.json" "$HOME/"
  until_focus Tab "Import Story"
  step space
  sleep 2
  typed "$HOME/harbour-lights.story.json"
  step Return
  sleep 4
  shot "$1-preview"
  step Return
  sleep 5
  shot "$1-imported"
  refocus
}

# Opens an item of the Story Actions menu, counted from its top.
story_action() {
  until_focus Tab "Story Actions"
  step space
  for _ in $(seq "$1"); do step Down; done
  step Return
  sleep 3
}
