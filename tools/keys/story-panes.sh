# A new user's Cast, Ledger and Special with the keyboard alone, on an imported playthrough:
# the cast searched, a character opened and edited with a portrait that half-private mode then
# masks until revealed; the ledger narrowed to one kind and a scene opened from a row; the
# Special set up and used in the next turn, narrated by tools/narrator-stand-in.py through the
# OpenAI-compatible provider.
source "$(dirname "$KEYS")/story-helpers.sh"
ffmpeg -loglevel error -y -f lavfi -i color=c=0x8a5a3c:s=256x320 -frames:v 1 "$HOME/face.png"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
PACE=0.02 python3 "$(dirname "$keys")/narrator-stand-in.py" "$port" 2> "$OUT/narrator.log" &
narrator=$!

# The narrator: the OpenAI-compatible provider at the stand-in's address, allowed and enabled.
step ctrl+comma
sleep 3
tabUntil "Custom OpenAI-compatible provider" 50
step space
tabUntil "base URL" 50
typed "http://127.0.0.1:$port/v1"
step Tab
step space
sleep 2
tabUntil "Enable Custom OpenAI-compatible" 50 shift+Tab
step space
sleep 3
shot provider-consent
tabUntil "Allow and Enable" 50 shift+Tab
step space
sleep 3
shot provider-enabled
# Set aside, as a user would move the window.
xdotool windowmove "$(xdotool search --onlyvisible --name '^Settings$' | head -1)" 1100 0
focusWindow " — Tessary$"

to_stories
import_playthrough panes

# The Cast: searched by a profile value, Mara opened, her hair and portrait edited.
tabUntil "page tab" 50
step Right
sleep 2
shot cast
tabUntil "Search cast" 50
typed "copper"
shot cast-search
tabUntil "Mara Vale" 50
edit_hair_and_portrait character
tabUntil "Save Changes" 50
step space
sleep 5
shot cast-edited

# Half-private mode masks her portrait until it is revealed here.
tabUntil "Half-private" 50 shift+Tab
step space
sleep 2
tabUntil "Reveal hidden image" 50
shot portrait-masked
step space
sleep 2
shot portrait-revealed
tabUntil "Half-private" 50 shift+Tab
step space
sleep 2

# The Ledger: one kind, then a scene opened from its row.
tabUntil "page tab" 50 shift+Tab
step Right
sleep 2
shot ledger
tabUntil "Kind" 50
step Down
sleep 2
shot ledger-kind
tabUntil "Open source scene" 50
step space
sleep 3
shot ledger-opened-scene

# The Special, set up on this legacy run and used in the next turn.
story_action 1
shot special-sheet
typed "Gust of Wind"
step Tab
typed "Knock someone off balance for a moment."
step Tab
typed "3"
step Tab
step ctrl+a
typed "2"
tabUntil "Track future setup edits" 50
step space
step Return
sleep 4
tabUntil "Gust of Wind" 50
shot special-ready
step space
sleep 10
shot special-used
kill "$narrator" 2>/dev/null
