# A new user's first Runware video, keyboard only (run by tools/image-walk.sh): the first-run
# sheet saves the Runware key ($RUNWARE_KEY) and enables Runware; then Video, a starting image
# chosen in the file dialog, a motion prompt the service refuses (its message is shown), one it
# animates, the clip in the Gallery's videos, played.
source "$(dirname "$KEYS")/walk-helpers.sh"
# Keys pressed after a focus not reached would land elsewhere.
stopAtMiss=1

# A starting image: a harbour at dawn, drawn here so the walk needs no file of its own.
python3 - "$OUT/harbour.png" <<'PY'
import math, struct, sys, zlib
w, h = 640, 360
rows = []
for y in range(h):
    row = bytearray([0])
    for x in range(w):
        if y < h * 0.55:
            t = y / (h * 0.55)
            pixel = (int(250 - 60 * t), int(170 + 30 * t), int(120 + 100 * t))
        else:
            t = (y - h * 0.55) / (h * 0.45)
            pixel = (int(40 + 20 * math.sin(x / 17.0)), int(80 + 30 * t), int(140 + 40 * t))
        for boat in (120, 300, 480):
            if abs(x - boat) < 40 and h * 0.55 - 18 < y < h * 0.55 + 6:
                pixel = (90, 50, 30)
            if abs(x - boat - 5) < 2 and h * 0.55 - 70 < y < h * 0.55 - 18:
                pixel = (240, 240, 230)
        row += bytes(pixel)
    rows.append(bytes(row))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(png)
PY

# The first-run sheet: connect a provider, Runware, its key.
enterRunwareKey
enableRunware
focusWindow "Welcome to Tessary"
tabUntil "Continue to Workspace push button'"
step space
sleep 2

# Video, through the sidebar: Return on its row opens it. The window fills the screen, so the
# status and the error below the shot show.
focusWindow "— Tessary"
xdotool windowsize "$(xdotool search --onlyvisible --name "— Tessary" | tail -1)" 1440 900
sleep 1
tabUntil "Chat list item'"
tabUntil "Video list item'" 3 Down
step Return
sleep 2
shot v01-video
# The starting image, from the file dialog: its name field takes the path.
tabUntil "Choose.*push button'"
step space
sleep 2
focusWindow "Choose Starting Image"
typeText "$OUT/harbour.png" 30
step Return
sleep 3
focusWindow "— Tessary"
shot v02-image-chosen

# A motion prompt the service refuses: Runware's own message is shown.
tabUntil "Video motion prompt"
step ctrl+a
typeText "Please refuse to animate this harbour"
tabUntil "Make Video.*push button'"
step space
sleep 1
tabUntil "Generate Video push button'" 6
step space
sleep 4
focusWindow "— Tessary"
shot v03-refused

# A prompt it animates.
tabUntil "Video motion prompt" 40 shift+Tab
step ctrl+a
typeText "The boats sway gently as the sun rises"
tabUntil "Make Video.*push button'"
step space
sleep 1
tabUntil "Generate Video push button'" 6
step space
sleep 2
shot v04-generating
heard "Video ready in Gallery" 25
sleep 2
focusWindow "— Tessary"
shot v05-ready

# The Gallery's videos: the new clip, played.
tabUntil "Video list item'" 40 shift+Tab
tabUntil "Gallery list item'" 2 Down
step Return
sleep 2
tabUntil "page tab list'" 20
tabUntil "Videos.*page tab'" 3 Right
sleep 2
shot v06-gallery-videos
tabUntil "Play .*push button'" 20
step space
sleep 3
shot v07-clip
tabUntil "^.*Play push button'" 10
step space
sleep 1.5
shot v08-playing
sleep 1.5
shot v09-played
step Escape
sleep 1
