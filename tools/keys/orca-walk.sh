# Every workspace with the keyboard alone, as a new user meets it (run by tools/image-walk.sh,
# with WALK_WM=openbox so that nothing forces the focus): the first-run sheet (Runware's key,
# its data sharing, a connection test), Settings (the narrator stand-in as the OpenAI-compatible
# server), Chat (a message sent and answered, the conversation list, a rename), Images (a Runware
# render), the Gallery (a tile selected, Save…, Upscale Selected), Video (Choose Image…, a clip,
# its player), Stories (a story with illustrations, a choice turn) and Settings walked by Tab.
# walk.log marks each step at its line of Orca's log, with the active window; $OUT/steps.txt
# then holds what Orca said between the marks. Set textSteps (Ctrl+Plus presses on the sheet)
# and parts (which workspaces) before sourcing it; tools/keys/orca-walk-200.sh does.
source "$(dirname "$KEYS")/walk-helpers.sh"
source "$(dirname "$KEYS")/story-setup-steps.sh"
tools=$(cd "$(dirname "$KEYS")/.." && pwd)
parts=${parts:-"chat images gallery video stories settings"}
mark() { echo "=== $1 (orca.log line $(wc -l < "$OUT/orca.log"); active: $(activeWindow))" >> "$OUT/walk.log"; }
want() { [[ " $parts " == *" $1 "* ]]; }
# The destinations list from wherever the focus is, then the named row opened with Return.
destination() {
  tabUntil "\(Chat\|Images\|Gallery\|Video\|Stories\|Speech\) list item'" 60
  step Home
  tabUntil "$1 list item'" 8 Down
  step Return
  sleep 2
}

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
PACE=0.05 python3 "$tools/narrator-stand-in.py" "$port" &
narrator=$!
trap 'kill $narrator 2>/dev/null' EXIT

sleep 2
mark "first-run sheet shown"
for _ in $(seq "${textSteps:-0}"); do step ctrl+plus; done
sleep 2
shot 01-first-run
mark "first-run sheet: Tab through it"
for _ in 1 2 3 4 5; do stepAndWait Tab; done
mark "first-run: connect a provider, Runware key"
enterRunwareKey
shot 02-key-saved
mark "first-run: enable Runware (consent)"
enableRunware
shot 03-enabled
mark "first-run: test connection"
tabUntil "Test Connection push button'"
step space
heard "Connected. Found" 20
shot 04-connected
mark "first-run: continue to workspace"
tabUntil "Continue to Workspace push button'" 20
step space
sleep 3
mark "main window"

# Settings: the narrator stand-in as the OpenAI-compatible server (for Chat and Stories).
mark "settings: open with Ctrl+Comma"
for attempt in 1 2 3; do
  stepAndWait ctrl+comma
  sleep 1
  xdotool search --onlyvisible --name "^Settings$" >/dev/null && break
done
tabUntil "Custom OpenAI-compatible provider settings" 60
stepAndWait space
stepAndWait Tab
stepAndWait space
sleep 1
mark "settings: custom provider consent"
stepAndWait shift+Tab
stepAndWait space
tabUntil "base URL"
xdotool type --delay 40 "http://127.0.0.1:$port/v1"
stepAndWait Tab
stepAndWait space
tabUntil "Test Connection"
mark "settings: test connection"
stepAndWait space
sleep 3
shot 05-settings-connected
stepAndWait Escape
sleep 1
mark "settings closed"

if want chat; then
  mark "chat: to the composer"
  destination Chat
  tabUntil "Message Pimbrel" 30
  shot 06-chat
  mark "chat: type and send"
  typeText "Tell me about the harbour"
  step Return
  sleep 8
  shot 07-chat-answered
  mark "chat: the conversation list"
  # Tab lands on the list itself; Down reaches the conversation's row.
  tabUntil "frame list'" 40 shift+Tab
  stepAndWait Down
  shot 08-conversations
  mark "chat: the row's menu, rename"
  step shift+F10
  sleep 1
  tabUntil "Rename Conversation" 3 Down
  step Return
  sleep 2
  mark "chat: rename sheet"
  step ctrl+a
  typeText "Harbour questions"
  shot 09-rename-sheet
  step Return
  sleep 2
  mark "chat: renamed"
  stepAndWait Tab
  stepAndWait shift+Tab
  shot 10-renamed
fi

if want images; then
  mark "images: open"
  destination Images
  tabUntil "Image prompt" 30
  typeText "A lighthouse at dusk over a calm sea"
  tabUntil "Image model, .*push button'"
  step space
  sleep 1
  tabUntil "FLUX.1 Schnell.*push button'"
  step Return
  sleep 1
  mark "images: generate"
  step ctrl+Return
  heard "Image generation complete" 60
  sleep 2
  shot 11-images-result
fi

if want gallery; then
  mark "gallery: open"
  destination Gallery
  shot 12-gallery
  tabUntil "Image [0-9]* of .*list item'" 30
  mark "gallery: select the tile"
  stepAndWait space
  shot 13-gallery-selected
  mark "gallery: tile menu, Save…"
  step shift+F10
  tabUntil "application Save…'" 6 Down
  step Return
  sleep 2
  mark "gallery: save dialog open"
  step ctrl+a
  typeText "$OUT/saved-lighthouse.png" 30
  step Return
  sleep 3
  mark "gallery: after saving, Tab twice"
  stepAndWait Tab
  stepAndWait shift+Tab
  shot 14-gallery-saved
  mark "gallery: Upscale Selected"
  tabUntil "Image [0-9]* of .*list item'" 30
  tabUntil "Upscale Selected push button'" 8 shift+Tab
  step space
  sleep 1
  stepAndWait Down
  step Return
  sleep 6
  mark "gallery: after upscale"
  shot 15-gallery-upscale
  stepAndWait Escape
fi

if want video; then
  python3 - "$OUT/harbour.png" <<'PY'
import struct, sys, zlib
w, h = 320, 180
rows = b"".join(b"\0" + b"".join(bytes((40 + x % 200, 90, 160)) for x in range(w)) for _ in range(h))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(png)
PY
  mark "video: open"
  destination Video
  shot 16-video
  tabUntil "Choose.*push button'" 30
  mark "video: Choose Image…"
  step space
  sleep 2
  mark "video: dialog open"
  typeText "$OUT/harbour.png" 30
  step Return
  sleep 3
  mark "video: after choosing, Tab three times (no forced focus)"
  for _ in 1 2 3; do stepAndWait Tab; done
  shot 17-video-image
  mark "video: motion prompt, Make Video"
  tabUntil "Video motion prompt" 40
  step ctrl+a
  typeText "The boats sway gently"
  tabUntil "Make Video.*push button'"
  step space
  sleep 1
  tabUntil "Generate Video push button'" 6
  step space
  heard "Video ready in Gallery" 40
  sleep 2
  mark "video: the clip in the Gallery"
  destination Gallery
  tabUntil "page tab list'" 20
  tabUntil "Videos.*page tab'" 3 Right
  sleep 2
  tabUntil "Play .*push button'" 20
  step space
  sleep 3
  mark "video: player open; Space plays"
  step space
  tabUntil "Playback position" 6
  sleep 3
  mark "video: seek Right"
  stepAndWait Right
  mark "video: Tab to the volume"
  tabUntil "Volume" 4
  shot 18-player
  step Escape
  sleep 1
fi

if want stories; then
  mark "stories: open"
  destination Stories
  tabUntil "Create a Story" 30
  stepAndWait space
  sleep 1
  mark "stories: setup sheet"
  fill_story_setup
  choose_runware_illustrations
  shot 19-story-setup
  mark "stories: Begin Story"
  tabUntil "Begin Story"
  stepAndWait space
  waitForLog "Scene 1\." 90
  sleep 12
  shot 20-story-opening
  mark "stories: first choice"
  tabUntil "1\. " 40
  stepAndWait space
  waitForLog "Scene 2\." 90
  sleep 10
  mark "stories: after turn 2 and its illustration, where the focus is"
  stepAndWait Tab
  shot 21-story-turn2
  mark "stories: second choice"
  tabUntil "1\. " 40
  stepAndWait space
  waitForLog "Scene 3\." 90
  sleep 10
  mark "stories: after turn 3"
  stepAndWait Tab
  shot 22-story-turn3
fi

if want settings; then
  mark "settings: walk by Tab"
  stepAndWait ctrl+comma
  sleep 2
  for _ in $(seq 30); do stepAndWait Tab; done
  shot 23-settings
  step Escape
  sleep 1
fi
mark "end"
# What Orca said between the marks (a line it spoke may run over several lines of its log),
# less the keys it echoed.
python3 - "$OUT" <<'PY'
import re, sys
out = sys.argv[1]
log = open(out + "/orca.log", encoding="utf-8", errors="replace").read().split("\n")
marks = [(int(m.group(2)), f"{m.group(1)} [{m.group(3)}]") for m in
         (re.match(r"=== (.*) \(orca.log line (\d+); active: (.*)\)", l) for l in open(out + "/walk.log")) if m]
keys = {"tab", "space", "shift tab", "down", "up", "right", "left", "return", "escape", "home", "end",
        "left shift", "left control", "left alt", "f10", "delete", "slash", "dash", "dot", "colon"}
def spoken(lines):
    i = 0
    while i < len(lines):
        m = re.search(r"SPEECH OUTPUT: '(.*)", lines[i])
        if m:
            text = m.group(1)
            while not re.search(r"'\s*\{'established", text) and i + 1 < len(lines):
                i += 1
                text += " " + lines[i].strip()
            text = re.sub(r"'\s*\{'established.*", "", text).strip()
            if text.lower() not in keys and len(text) > 1:
                yield text
        i += 1
with open(out + "/steps.txt", "w") as steps:
    for n, (line, name) in enumerate(marks):
        end = marks[n + 1][0] if n + 1 < len(marks) else len(log)
        steps.write(f"### {name}\n")
        for text in spoken(log[line:end]):
            steps.write(f"  {text}\n")
PY
