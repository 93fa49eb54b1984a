# What the clip player says (run by tools/image-walk.sh, best with WALK_WM=openbox): the video
# walk makes and plays a clip, then the clip is opened again, played, and the seek bar reached
# while it plays (it says nothing as the clip moves on), moved a second on (it says where), and
# the volume reached (on a display without a sound device it says why it does nothing).
# walk.log marks each step at its line of Orca's log.
source "$(dirname "$KEYS")/video-runware.sh"
mark() { echo "=== $1 (orca.log line $(wc -l < "$OUT/orca.log"))" >> "$OUT/walk.log"; }

tabUntil "Play .*push button'" 20
step space
sleep 3
mark "clip sheet open; Space plays"
step space
tabUntil "Playback position" 6
mark "on the seek bar while the clip plays; 3 seconds"
sleep 3
mark "Right"
stepAndWait Right
mark "Tab to the volume"
tabUntil "Volume" 4
mark "Right on the volume"
stepAndWait Right
mark "end"
step Escape
sleep 1
