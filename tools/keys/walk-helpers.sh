# Helpers for the image walks (sourced by them; tools/screen-reader-walk.sh sets $OUT and its own
# helpers, which these build on). A pattern that ends in "'" matches the end of what Orca shows
# for the focus, so a dialog's description never matches in its place.
# Waits until Orca has said something matching the pattern (that many times, once unless given).
heard() {
  for _ in $(seq "${2:-60}"); do
    [ "$(grep -ac "SPEECH OUTPUT: '.*$1" "$OUT/orca.log")" -ge "${3:-1}" ] && return 0
    sleep 1
  done
  echo "never heard: $1 (${3:-1})" >>"$OUT/walk.log"
}

# Types text unless the walk has stopped at a miss (it would land elsewhere).
typeText() {
  walkStopped && return 1
  xdotool type --delay "${2:-60}" "$1"
}

# On the first-run sheet: connect a provider, Runware, and save its key ($RUNWARE_KEY).
enterRunwareKey() {
  focusWindow "Welcome to Tessary"
  tabUntil "Connect a provider push button'"
  step space
  tabUntil "Provider .*combo box'" 8 shift+Tab
  step alt+Down
  tabUntil "Runware list item'" 14 Down
  step Return
  # The closed list gives the focus back to no window on a display without a window manager.
  focusWindow "Welcome to Tessary"
  # The focus lands on the key field, or at times on the sheet's default button first.
  tabUntil "frame Runware credential " 10
  typeText "$RUNWARE_KEY"
  tabUntil "Save push button'"
  step space
  sleep 2
}

# On the first-run sheet, after the key: enable Runware, allowing data sharing with it.
enableRunware() {
  tabUntil "Enable Runware check box'" 8 shift+Tab
  step space
  heard "Allow data sharing with Runware"
  tabUntil "Allow and Enable push button'" 3
  step space
  sleep 1
  focusWindow "Welcome to Tessary"
}

# From the main window, the Images destination through the sidebar; its prompt takes the focus.
openImages() {
  focusWindow "— Tessary"
  tabUntil "Chat list item'"
  step Down
  step Return
  sleep 2
}
