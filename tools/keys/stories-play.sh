# Playing a story, keyboard only, on a fresh account (run with WALK_HARNESS=0 inside
# tools/with-runware-stand-in.sh, the local bridge on TESSARY_BRIDGE_PORT): the narrator
# stand-in and Runware set up in Settings, a story begun with illustrations, its opening read as
# it streams and illustrated in the cloud; a choice taken; an action typed and sent with Return,
# stopped halfway and retried; the last turn undone; the scene illustrated again and opened in
# the viewer; the scene spoken by the bridge.
tools=$(cd "$(dirname "$KEYS")/.." && pwd)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# Turns take a few seconds; the typed action's turn takes minutes, so that it can be stopped.
PACE=0.15 SLOW_WORD=lantern SLOW_PACE=1.5 python3 "$tools/narrator-stand-in.py" "$port" &
narrator=$!
trap 'kill $narrator 2>/dev/null' EXIT
source "$(dirname "$KEYS")/story-setup-steps.sh"

# The first-run sheet: straight to the workspace.
sleep 2
focusWindow "Welcome to Tessary"
shot first-run
tabUntil "Continue to Workspace" 12
stepAndWait space
focusWindow "Tessary"

# Settings: the narrator stand-in as the OpenAI-compatible server, and Runware's key.
set_up_narrator_and_runware "$port"
sleep 2
shot settings-runware
stepAndWait Escape
focusWindow "Tessary"

# Stories, and a story with illustrations.
tabUntil "list item"
stepAndWait End
tabUntil "Stories" 6 Up
tabUntil "Create a Story"
stepAndWait space
sleep 1
focusWindow "^Create a Story$"
fill_story_setup
choose_runware_illustrations
shot setup-illustrated
tabUntil "Begin Story"
stepAndWait space
sleep 4
focusWindow "Tessary"
shot opening-streaming
waitForLog "Scene 1\." 90
shot opening-done
waitForLog "Illustrating scene" 30
sleep 12
# The picture in its card: Tab brings it into view.
tabUntil "Scene illustration" 40
shot opening-picture

# A choice, with the keyboard.
tabUntil "1\. Read the log" 40
stepAndWait space
sleep 3
shot choice-streaming
waitForLog "Scene 2\." 90
sleep 10
shot choice-done

# An action typed and sent with Return, stopped halfway, then retried.
tabUntil "Your action" 40
xdotool type --delay 40 "Light the lantern and look down the shaft"
stepAndWait Return
sleep 3
shot action-streaming
tabUntil "Stop push button" 40 shift+Tab
stepAndWait space
sleep 3
shot action-stopped
tabUntil "Retry Scene" 40
stepAndWait space
waitForLog "Scene 3\." 120
sleep 10
shot action-retried

# Undo the last turn.
tabUntil "Undo Last Turn" 40 shift+Tab
stepAndWait space
sleep 3
shot undone

# Illustrate the scene again, see it, and open it in the viewer.
tabUntil "Replace Illustration" 40
stepAndWait space
sleep 15
tabUntil "Scene illustration" 10 shift+Tab
shot illustrated
stepAndWait space
sleep 2
shot viewer
stepAndWait Escape
focusWindow "Tessary"

# Speak the scene through the bridge.
tabUntil "Speak Scene" 40 shift+Tab
stepAndWait space
sleep 6
shot speaking
sleep 10
