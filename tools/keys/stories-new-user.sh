# A new user's first story, keyboard only: point the OpenAI-compatible provider at the narrator
# stand-in in Settings, open Stories, "Create a Story" with a premise put back from the prompt
# library and the stand-in's model as narrator, Begin Story and let the opening stream, then
# rename the story from its menu and delete it after confirming.
tools=$(cd "$(dirname "$KEYS")/.." && pwd)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 "$tools/narrator-stand-in.py" "$port" &
narrator=$!
trap 'kill $narrator 2>/dev/null' EXIT
# Settings › Providers › Custom OpenAI-compatible: enable, allow, the address, test. (A busy
# machine's screen reader can let a key go: the shortcut is pressed until Settings is there.)
for attempt in 1 2 3; do
  stepAndWait ctrl+comma
  sleep 1
  xdotool search --onlyvisible --name "^Settings$" >/dev/null && break
done
focusWindow "^Settings$"
tabUntil "Custom OpenAI-compatible provider settings"
stepAndWait space
stepAndWait Tab
stepAndWait space
sleep 1
shot settings-consent
stepAndWait shift+Tab
stepAndWait space
focusWindow "^Settings$"
tabUntil "base URL"
xdotool type --delay 40 "http://127.0.0.1:$port/v1"
stepAndWait Tab
stepAndWait space
tabUntil "Test Connection"
stepAndWait space
sleep 2
shot settings-connected
stepAndWait Escape
focusWindow "Tessary"

# The destinations list, then Stories.
tabUntil "list item"
stepAndWait End
tabUntil "Stories" 6 Up
sleep 1
shot stories-empty

# Create a Story.
tabUntil "Create a Story"
stepAndWait space
sleep 1
shot setup-open
xdotool type --delay 40 "The Lighthouse"
stepAndWait Tab
xdotool type --delay 20 "A keeper hears knocking from below the rocks every night at eleven."
# Save the premise in the prompt library, clear it, and put it back from there.
stepAndWait Tab
stepAndWait space
sleep 1
xdotool type --delay 40 "Knocking below"
stepAndWait Tab
stepAndWait space
shot prompt-saved
stepAndWait Escape
stepAndWait shift+Tab
stepAndWait ctrl+a Delete
stepAndWait Tab
stepAndWait space
sleep 1
stepAndWait Tab
shot prompt-library
stepAndWait space
focusWindow "^Create a Story$"
shot setup-premise-from-library
# The narrator: the stand-in's model from the browser.
tabUntil "Story narrator model"
stepAndWait space
sleep 1
xdotool type --delay 40 "storyteller"
tabUntil "storyteller 8b"
stepAndWait space
focusWindow "^Create a Story$"
# No image model is set up: illustrations off.
tabUntil "Illustrate scenes"
stepAndWait space
shot setup-filled
tabUntil "Begin Story"
stepAndWait space
sleep 3
focusWindow "Tessary"
shot opening-streaming
sleep 14
shot opening-done

# Rename from the story's menu, then delete after confirming.
tabUntil "1 scene" 30 shift+Tab
stepAndWait Menu
tabUntil "Rename" 3 Down
stepAndWait Return
sleep 1
shot rename-sheet
xdotool type --delay 40 "Lantern Bay"
stepAndWait Return
sleep 1
focusWindow "Tessary"
shot renamed
tabUntil "Lantern Bay" 30 shift+Tab
stepAndWait Delete
sleep 1
shot delete-confirmation
stepAndWait shift+Tab
stepAndWait space
sleep 1
focusWindow "Tessary"
shot deleted
