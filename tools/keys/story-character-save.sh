# A character's edit saved with the keyboard alone (best with WALK_WM=openbox, where nothing
# forces the focus): the imported playthrough's Cast pane, Mara Vale's hair changed, Save Changes;
# then Space, which must press what the keyboard is on after the save (her Edit button, not the
# toolbar's Half-private switch). walk.log marks each step at its line of Orca's log.
source "$(dirname "$KEYS")/story-helpers.sh"
mark() { echo "=== $1 (orca.log line $(wc -l < "$OUT/orca.log"))" >> "$OUT/walk.log"; }

to_stories
import_playthrough save
tabUntil "page tab" 50
step Right
sleep 2
tabUntil "Mara Vale" 50
step space
sleep 2
tabUntil "Edit Mara Vale" 10
step space
sleep 3
tabUntil "Hair" 50
step ctrl+a
typed "Copper red, cut short"
tabUntil "Save Changes" 50
mark "Save Changes"
step space
sleep 5
mark "after the save; Tab"
stepAndWait Tab
mark "end"
