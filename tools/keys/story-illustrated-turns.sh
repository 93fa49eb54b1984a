# A choice turn and a typed turn of a story with illustrations, keyboard only (run inside
# tools/with-runware-stand-in.sh, best with WALK_WM=openbox, where nothing forces the focus):
# the narrator stand-in and Runware set up in Settings, a story begun with illustrations, then a
# choice taken and an action typed and sent with Return, each turn's scene illustrated. walk.log
# marks each step at its line of Orca's log, and says where the keyboard was once the turn's
# picture had landed (the new first choice, or the action field).
source "$(dirname "$KEYS")/story-helpers.sh"
source "$(dirname "$KEYS")/story-setup-steps.sh"
tools=$(cd "$(dirname "$KEYS")/.." && pwd)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
PACE=0.05 python3 "$tools/narrator-stand-in.py" "$port" 2>"$OUT/narrator.log" &
narrator=$!
trap 'kill $narrator 2>/dev/null' EXIT
mark() { echo "=== $1 (orca.log line $(wc -l < "$OUT/orca.log"))" >> "$OUT/walk.log"; }
focused() { spokenLast | sed -E "s/.*Line 0: '(.*)' focusOffset.*/\1/"; }

sleep 2
if [ "$WALK_HARNESS" != 1 ]; then
  focusWindow "Welcome to Tessary"
  tabUntil "Continue to Workspace" 12
  stepAndWait space
  focusWindow "Tessary"
fi

set_up_narrator_and_runware "$port"
sleep 2
stepAndWait Escape
focusWindow "Tessary"

to_stories
tabUntil "Create a Story"
stepAndWait space
sleep 1
focusWindow "^Create a Story$"
fill_story_setup
choose_runware_illustrations
tabUntil "Begin Story"
mark "Begin Story"
stepAndWait space
sleep 4
focusWindow "Tessary"
waitForLog "Scene 1\." 90
sleep 15
echo "after the opening and its picture, the focus: $(focused)" >> "$OUT/walk.log"

tabUntil "1\. Read the log" 40
mark "choice turn"
stepAndWait space
waitForLog "Scene 2\." 90
sleep 15
mark "choice turn's picture landed"
echo "after the choice turn and its picture, the focus: $(focused)" >> "$OUT/walk.log"

tabUntil "Your action" 60
xdotool type --delay 40 "Look down the shaft"
mark "typed turn"
stepAndWait Return
waitForLog "Scene 3\." 120
sleep 15
mark "typed turn's picture landed"
echo "after the typed turn and its picture, the focus: $(focused)" >> "$OUT/walk.log"
xdotool type --delay 80 "xy"
sleep 3
mark "end"
