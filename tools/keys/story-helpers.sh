# Helpers for the story walks, sourced by them, over those of tools/screen-reader-walk.sh.
keys=$(dirname "$KEYS")

# Once a focus is not reached, no further key is pressed: the next ones would land elsewhere.
stopAtMiss=1

# Types a text, then waits for Orca to read it all before the next key.
typed() {
  walkStopped && return 1
  xdotool type --delay 80 "$1"
  sleep 5
}

# From the workspace list to Stories, from its end: the arrows move through the list, Return
# opens the row reached and leaves the focus on it.
to_stories() {
  tabUntil "Chat list item" 50
  step End
  tabUntil "Stories list item" 6 Up
  step Return
  sleep 2
}

# Imports the walk's playthrough: the importer, its preview read, then Import Copy.
import_playthrough() {
  cp "$keys/harbour-lights.story.json" "$HOME/"
  tabUntil "Import Story" 50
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
  tabUntil "Story Actions" 50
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
  tabUntil "Hair" 50
  step ctrl+a
  typed "Copper red, cut short"
  tabUntil "Choose portrait" 50
  step space
  sleep 2
  typed "$HOME/face.png"
  step Return
  sleep 3
  shot "$1-portrait"
}
