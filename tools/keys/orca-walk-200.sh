# tools/keys/orca-walk.sh at 200 % text (eight Ctrl+Plus on the first-run sheet, as a user sets
# it): the first-run sheet, one chat, an image for the Gallery, the Gallery and a story. Run it
# with a dark desktop palette (QT_QPA_PLATFORMTHEME=gtk3 and a WALK_FIXTURE_HOME whose
# config/gtk-3.0/settings.ini prefers the dark theme) for the 200 % dark set-up.
textSteps=8
parts="chat images gallery stories"
source "$(dirname "$KEYS")/orca-walk.sh"
