# The window at rest while Orca runs after a visit of every workspace, on a fresh account (run
# with WALK_HARNESS=0): the first-run sheet closed; Images, Video, Gallery, Stories and Speech
# opened from the sidebar in turn, each given the keyboard for a few Tab presses; Settings opened,
# each of its tabs shown, closed; then ten minutes without a key (tools/keys/rest-measure.sh).
# $OUT/visits.txt has the resident memory after each visit.
sleep 2
focusWindow "Welcome to Tessary"
tabUntil "Continue to Workspace" 12
stepAndWait space
focusWindow "Tessary"
resident() { awk '/^VmRSS/ { print $2 }' "/proc/$app/status"; }
echo "start $(resident)" > "$OUT/visits.txt"
tabUntil "Chat list item" 50
for place in Images Video Gallery Stories Speech; do
  tabUntil "$place list item" 8 Down
  stepAndWait Return
  sleep 2
  # Into the workspace and back to the list.
  for _ in 1 2 3 4 5; do stepAndWait Tab; done
  shot "visit-$place"
  tabUntil "$place list item" 60
  echo "$place $(resident)" >> "$OUT/visits.txt"
done
stepAndWait ctrl+comma
sleep 2
for _ in 1 2 3 4 5 6; do stepAndWait ctrl+Tab; done
shot visit-settings
stepAndWait Escape
focusWindow "Tessary"
echo "Settings $(resident)" >> "$OUT/visits.txt"
shot idle-start
source "$(dirname "$KEYS")/rest-measure.sh"
echo "rested $(resident)" >> "$OUT/visits.txt"
shot idle-end
