# A playthrough imported from the Stories workspace, keyboard only: the preview's controls by
# Tab (each written to the walk log), then Import Copy with Space.
source "$(dirname "$KEYS")/story-helpers.sh"
cp "$keys/harbour-lights.story.json" "$HOME/"
to_stories
sleep 2
tabUntil "Import Story" 50
step space
sleep 2
typed "$HOME/harbour-lights.story.json"
step Return
sleep 4
for press in 1 2 3; do
  stepAndWait Tab
  echo "Tab $press: $(spokenLast)" >> "$OUT/walk.log"
done
tabUntil "Import Copy" 6
stepAndWait space
sleep 5
