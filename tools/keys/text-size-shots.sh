# The workspaces the keyboard walks go through, at 100 % and at 200 % text, on a fresh account
# (run with WALK_HARNESS=0): Video, Gallery and Stories, each as a screenshot; the text size
# from Ctrl+Plus, as a user sets it; the Story Actions-less empty story library at both sizes.
sleep 2
focusWindow "Welcome to Tessary"
tabUntil "Continue to Workspace" 12
stepAndWait space
focusWindow "Tessary"
shots() {
  tabUntil "Chat list item" 50
  for place in Video Gallery Stories; do
    tabUntil "$place list item" 6 Down
    sleep 2
    shot "$1-$place"
  done
  tabUntil "Chat list item" 6 Home
}
shots 100
for _ in 1 2 3 4 5 6 7 8; do step ctrl+plus; done
sleep 2
shots 200
