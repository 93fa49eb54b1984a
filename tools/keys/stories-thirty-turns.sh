# A long story, keyboard only, on a fresh account (run with WALK_HARNESS=0; TESSARY_BRIDGE_PORT
# names a free port): the OpenAI-compatible provider pointed at the narrator stand-in, a story
# begun without illustrations and played for 30 turns (choices, and every fifth turn an action
# typed and sent with Return), then the last turn undone, a branch made from the Story Actions
# menu, the playthrough exported and imported again. Then 10 minutes at rest, measured as
# tools/keys/idle-at-rest.sh does. Each turn's readings go to $OUT/turns.txt.
source "$(dirname "$KEYS")/story-helpers.sh"
source "$(dirname "$KEYS")/story-setup-steps.sh"
tools=$(cd "$(dirname "$KEYS")/.." && pwd)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
PACE=${PACE:-0.03} python3 "$tools/narrator-stand-in.py" "$port" 2>"$OUT/narrator.log" &
narrator=$!
trap 'kill $narrator 2>/dev/null' EXIT
resident() { awk '/^VmRSS/ { print $2 }' "/proc/$app/status"; }

# The first-run sheet: straight to the workspace.
sleep 2
focusWindow "Welcome to Tessary"
tabUntil "Continue to Workspace" 12
stepAndWait space
focusWindow "Tessary"

# Settings › Providers › Custom OpenAI-compatible: enable, allow, the address, test.
open_settings
enableProvider "Custom OpenAI-compatible"
tabUntil "base URL"
xdotool type --delay 40 "http://127.0.0.1:$port/v1"
stepAndWait Tab
stepAndWait space
tabUntil "Test Connection"
stepAndWait space
sleep 2
stepAndWait Escape
focusWindow "Tessary"

# Stories: a new story without illustrations.
to_stories
tabUntil "Create a Story"
stepAndWait space
sleep 1
focusWindow "^Create a Story$"
fill_story_setup
tabUntil "Illustrate scenes"
stepAndWait space
tabUntil "Begin Story"
stepAndWait space
sleep 2
focusWindow "Tessary"
waitForLog "Scene 1\." 90
sleep 3
shot scene-01

# 29 more turns. Where the focus is when a turn ends is noted, then the next action is reached
# from there (no key at all when the focus is already on it).
echo "turn presses-to-act focus-after-turn resident_kB" > "$OUT/turns.txt"
for turn in $(seq 2 30); do
  before=$(brailleLines)
  after=$(spokenLast | sed -E "s/.*Line 0: '(.*)' focusOffset.*/\1/")
  if [ $((turn % 5)) = 0 ]; then
    presses=0
    until spokenLast | grep -q "Your action"; do
      stepAndWait Tab; presses=$((presses + 1)); [ $presses -ge 80 ] && break
    done
    xdotool type --delay 30 "Light the lantern and look down the shaft"
    stepAndWait Return
  else
    presses=0
    until spokenLast | grep -q "1\. .*push button"; do
      stepAndWait Tab; presses=$((presses + 1)); [ $presses -ge 80 ] && break
    done
    stepAndWait space
  fi
  echo "$turn $presses \"$after\" $(resident)" >> "$OUT/turns.txt"
  waitForLog "Scene $turn\." 90
  sleep 3
  [ "$turn" = 4 ] || [ "$turn" = 30 ] && shot "scene-$turn"
done
echo "end - \"$(spokenLast | sed -E "s/.*Line 0: '(.*)' focusOffset.*/\1/")\" $(resident)" >> "$OUT/turns.txt"

# Undo the last turn: from the focus, the presses it takes to reach the button are counted.
presses=0
until spokenLast | grep -q "Undo Last Turn"; do
  stepAndWait Tab; presses=$((presses + 1)); [ $presses -ge 100 ] && break
done
echo "undo reached after $presses presses" >> "$OUT/turns.txt"
stepAndWait space
sleep 3
shot undone

# A branch from the latest scene, through the Story Actions menu.
tabUntil "Story Actions" 50
stepAndWait space
sleep 1
shot actions-menu
tabUntil "Branch from Here" 8 Down
stepAndWait Return
sleep 1
focusWindow "^Branch from scene"
shot branch-sheet
stepAndWait Return
sleep 3
focusWindow "Tessary"
shot branched

# Export the playthrough, then import it.
tabUntil "Story Actions" 50
stepAndWait space
sleep 1
tabUntil "Export Playthrough" 8 Down
stepAndWait Return
sleep 2
focusWindow "^Export Playthrough$"
shot export-panel
step ctrl+a
typed "$HOME/harbour-export.story.json"
stepAndWait Return
sleep 3
focusWindow "Tessary"
shot exported
tabUntil "Import Story" 60
stepAndWait space
sleep 2
focusWindow "^Import Story$"
typed "$HOME/harbour-export.story.json"
stepAndWait Return
sleep 4
shot import-preview
stepAndWait Return
sleep 4
focusWindow "Tessary"
shot imported
echo "after the walk: $(resident) kB" >> "$OUT/turns.txt"

# The walk passes no variable of its caller on; the minutes at rest are set here.
IDLE_MINUTES=10
source "$(dirname "$KEYS")/rest-measure.sh"
echo "keyEventError lines in the whole walk: $(grep -c keyEventError "$OUT/app.log" || true)" >> "$OUT/idle.txt"
