# tools/keys/orca-walk.sh for Video alone at 200 % text (the clip player's controls and text
# follow the size); run it with the dark palette as tools/keys/orca-walk-200.sh says.
textSteps=8
parts="video"
source "$(dirname "$KEYS")/orca-walk.sh"
