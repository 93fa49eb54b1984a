# The main window at rest while Orca runs, on a fresh account (run with WALK_HARNESS=0): the
# first-run sheet closed, then ten minutes without a key (tools/keys/rest-measure.sh).
sleep 2
focusWindow "Welcome to Tessary"
tabUntil "Continue to Workspace" 12
stepAndWait space
focusWindow "Tessary"
shot idle-start
source "$(dirname "$KEYS")/rest-measure.sh"
shot idle-end
