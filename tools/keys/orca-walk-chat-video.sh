# tools/keys/orca-walk.sh for Chat (a message, the conversation list, a rename) and Video (Choose
# Image…, the form, a clip and its player) alone, at 100 % text.
parts="chat video"
source "$(dirname "$KEYS")/orca-walk.sh"
