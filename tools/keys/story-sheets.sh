# A new user's story sheets with the keyboard alone: a playthrough imported after its preview,
# exported again, renamed, branched from its second scene under a new title, and a character's
# hair, Guard topics and portrait edited.
source "$(dirname "$KEYS")/story-helpers.sh"
ffmpeg -loglevel error -y -f lavfi -i color=c=0x8a5a3c:s=256x320 -frames:v 1 "$HOME/face.png"

to_stories
shot stories
import_playthrough sheets

# Export it again, under a name of our own.
story_action 3
shot export-panel
step ctrl+a
typed "$HOME/Exported.story.json"
step Return
sleep 4
ls -l "$HOME/Exported.story.json" > "$OUT/exported.txt" 2>&1

# Rename it.
story_action 2
shot rename-sheet
typed "Harbour Lights at Eleven"
step Return
sleep 4

# Branch from its second scene under a new title.
tabUntil "Branch from scene 2" 50
step space
sleep 3
shot branch-sheet
typed "The Cistern Path"
step Return
sleep 5
shot branched

# Mara's hair, a Guard topic and a portrait, from the Cast pane.
tabUntil "page tab" 50
step Right
sleep 2
tabUntil "Mara Vale" 50
edit_hair_and_portrait character
tabUntil "New Guard topic" 50
typed "Trust"
step Tab
step space
sleep 2
shot character-guard
tabUntil "Save Changes" 50
step space
sleep 5
shot character-saved
tabUntil "Edit Mara Vale" 50
shot cast-after-edit
