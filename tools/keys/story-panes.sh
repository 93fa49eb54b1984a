# A new user's Cast, Ledger and Special with the keyboard alone, on an imported playthrough:
# the cast searched, a character opened and edited with a portrait that half-private mode then
# masks until revealed; the ledger narrowed to one kind and a scene opened from a row; the
# Special set up and used in the next turn, narrated by story-narrator.py here through the
# OpenAI-compatible provider.
source "$(dirname "$KEYS")/story-helpers.sh"
ffmpeg -loglevel error -y -f lavfi -i color=c=0x8a5a3c:s=256x320 -frames:v 1 "$HOME/face.png"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 "$keys/story-narrator.py" "$port" 2> "$OUT/narrator.log" &
narrator=$!

# The narrator: the OpenAI-compatible provider at the stand-in's address, allowed and enabled.
step ctrl+comma
sleep 3
until_focus Tab "Custom OpenAI-compatible provider"
step space
until_focus Tab "base URL"
typed "http://127.0.0.1:$port/v1"
step Tab
step space
sleep 2
until_focus shift+Tab "Enable Custom OpenAI-compatible"
step space
sleep 3
shot provider-consent
until_focus shift+Tab "Allow and Enable"
step space
sleep 3
shot provider-enabled
# Set aside, as a user would move the window.
xdotool windowmove "$(xdotool search --onlyvisible --name '^Settings$' | head -1)" 1100 0
refocus

to_stories
import_playthrough panes

# The Cast: searched by a profile value, Mara opened, her hair and portrait edited.
until_focus Tab "page tab"
step Right
sleep 2
shot cast
until_focus Tab "Search cast"
typed "copper"
shot cast-search
until_focus Tab "Mara Vale"
edit_hair_and_portrait character
until_focus Tab "Save Changes"
step space
sleep 5
shot cast-edited

# Half-private mode masks her portrait until it is revealed here.
until_focus shift+Tab "Half-private"
step space
sleep 2
until_focus Tab "Reveal hidden image"
shot portrait-masked
step space
sleep 2
shot portrait-revealed
until_focus shift+Tab "Half-private"
step space
sleep 2

# The Ledger: one kind, then a scene opened from its row.
until_focus shift+Tab "page tab"
step Right
sleep 2
shot ledger
until_focus Tab "Kind"
step Down
sleep 2
shot ledger-kind
until_focus Tab "Open source scene"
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
until_focus Tab "Track future setup edits"
step space
step Return
sleep 4
until_focus Tab "Gust of Wind"
shot special-ready
step space
sleep 10
shot special-used
kill "$narrator" 2>/dev/null
