# Helpers for the story walks, sourced by them (tools/screen-reader-walk.sh sets $OUT and $KEYS).
keys=$(dirname "$KEYS")

# Once a focus is not reached, no further key is pressed: the next ones would land elsewhere.
eval "walk_$(declare -f step)"
step() {
  [ -z "${walk_failed:-}" ] && walk_step "$@"
}

# The focus Orca last showed on its braille line (an announcement leaves the line empty).
focusLast() {
  grep -a "BRAILLE: Line 0: '" "$OUT/orca.log" | grep -av "BRAILLE: Line 0: ''" | tail -1
}

# Presses a key until the focus Orca reports matches a pattern (the focus may already be there).
until_focus() {
  local key=$1 pattern=$2 tries=${3:-50}
  [ -n "${walk_failed:-}" ] && return 1
  focusLast | grep -q -- "$pattern" && return 0
  local seen
  for _ in $(seq "$tries"); do
    seen=$(grep -ac "BRAILLE: Line 0:" "$OUT/orca.log")
    step "$key"
    # Orca may take a while to present the new focus.
    for _ in 1 2 3 4 5 6 7 8; do
      [ "$(grep -ac "BRAILLE: Line 0:" "$OUT/orca.log")" -gt "$seen" ] && break
      sleep 0.5
    done
    focusLast | grep -q -- "$pattern" && return 0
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

# Another window of the app to the front, as Alt+Tab does on a desktop (the walk's bare X server
# has no window manager to do it).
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
}

# Opens an item of the Story Actions menu, counted from its top.
story_action() {
  until_focus Tab "Story Actions"
  step space
  for _ in $(seq "$1"); do step Down; done
  step Return
  sleep 3
}

# From a focused cast row: the detail, then the editor with a new hair and a portrait picked.
# Leaves the editor open on its portrait rows.
edit_hair_and_portrait() {
  step space
  sleep 2
  shot "$1-detail"
  step space
  sleep 3
  shot "$1-sheet"
  until_focus Tab "Hair"
  step ctrl+a
  typed "Copper red, cut short"
  until_focus Tab "Choose portrait"
  step space
  sleep 2
  typed "$HOME/face.png"
  step Return
  sleep 3
  shot "$1-portrait"
}
