# A fresh account's first keys (run with WALK_HARNESS=0 and WALK_WM=openbox): the first-run
# sheet's Continue to Workspace, then the app menu with Alt+T twice; the walk log says what
# Orca showed for each.
source "$(dirname "$KEYS")/walk-helpers.sh"
focusWindow "Welcome to Tessary"
tabUntil "Continue to Workspace" 12
stepAndWait space
sleep 2
echo "active: $(activeWindow); focus: $(spokenLast)" >> "$OUT/walk.log"
for press in first second; do
  stepAndWait alt+t
  sleep 2
  echo "$press Alt+T: $(spokenLast)" >> "$OUT/walk.log"
  stepAndWait Escape
  sleep 1
done
