# A fresh account's first-run sheet (run with WALK_HARNESS=0, RUNWARE_KEY set): a Runware key
# saved and Runware enabled through its data-sharing alert; Orca's log holds what it read of the
# sheet as the alert closed.
source "$(dirname "$KEYS")/walk-helpers.sh"
stopAtMiss=1
enterRunwareKey
enableRunware
sleep 3
tabUntil "Enable Runware check box'" 8 shift+Tab
