# The Video page's starting image from the file dialog, chosen and then cancelled, keyboard only
# (run by tools/screen-reader-walk.sh, best with WALK_WM=openbox so that nothing forces the focus
# back): after each dialog the main window is active again and Tab speaks its controls.
# walk.log names the active window after each dialog.
source "$(dirname "$KEYS")/walk-helpers.sh"
stopAtMiss=1
# A heading in walk.log at this point of Orca's log, with the active window.
mark() { echo "=== $1 (orca.log line $(wc -l < "$OUT/orca.log"); active: $(activeWindow))" >> "$OUT/walk.log"; }

python3 - "$OUT/still.png" <<'PY'
import struct, sys, zlib
w, h = 64, 36
rows = b"".join(b"\0" + b"".join(bytes((40 + x, 90, 160)) for x in range(w)) for _ in range(h))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(png)
PY

mark "at start"
focusWindow "— Tessary"
tabUntil "Chat list item'"
tabUntil "Video list item'" 3 Down
step Return
sleep 2

# Chosen: the name field takes the path.
tabUntil "Choose.*push button'"
mark "choose image"
step space
sleep 2
mark "dialog open"
typeText "$OUT/still.png" 30
step Return
sleep 3
mark "after choosing; Tab three times"
for _ in 1 2 3; do stepAndWait Tab; done
mark "after the Tabs"

# Cancelled: Escape closes the dialog.
stopAtMiss=
tabUntil "Change Image.*push button'" 20 shift+Tab
mark "change image, to cancel"
step space
sleep 2
mark "dialog open"
step Escape
sleep 3
mark "after cancelling; Tab three times"
for _ in 1 2 3; do stepAndWait Tab; done
mark "after the Tabs"
