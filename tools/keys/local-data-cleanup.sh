# A new user removes their conversations and stories: Settings, the Local tab, "Clean Up Local
# Data…", Conversations and Stories ticked, the confirmation read and confirmed, the summary;
# then the chat list and the story library in the main window. Run with the fixture home:
#   WALK_FIXTURE_HOME=tools/fixtures/local-data-cleanup-home tools/screen-reader-walk.sh \
#     <tessary> <out> tools/keys/local-data-cleanup.sh
# $HOME_FOLDER is the walk's home: what is left of the data is listed in $OUT/files-*.txt.
find "$HOME_FOLDER/data" -type f | sed "s|$HOME_FOLDER/||" | sort > "$OUT/files-before.txt"
shot main-before
# The story library: Tab to the workspace list, up to Chat, down to Stories, Return.
stories() {
  for i in $(seq 1 30); do step Tab; spokenLast | grep -q "list item" && break; done
  # The arrows move through the list: End to Speech, the last, Up to Stories; Return opens it.
  step End
  step Up
  step Return
  sleep 3
}
stories
shot stories-before
step ctrl+comma
sleep 2
# The tab bar has the focus: Right to Generation, then to Local.
step Right
step Right
sleep 1
shot settings-local
for i in $(seq 1 80); do step Tab; spokenLast | grep -q "Clean Up Local Data" && break; done
step Return
sleep 3
shot sheet-open
# The sheet opens on its first choice, Generated images: down to Conversations (the sixth)
# and Stories, ticking each with Space.
for i in 1 2 3 4 5; do step Tab; done
step space
step Tab
step space
shot sheet-chosen
# Prompt library, Settings (the folders' buttons are dim: none of them is made yet), Select
# Everything, Restore Defaults, Done, Remove Selected.
for i in 1 2 3 4 5 6; do step Tab; done
step Return
sleep 2
shot confirmation
# The destructive choice is not the default: Shift+Tab to it from Cancel.
step shift+Tab
spokenLast
step Return
sleep 4
shot sheet-done
# Escape closes the sheet (back on its button), then Settings.
step Escape
spokenLast
step Escape
sleep 2
# Without a window manager nothing gives the main window the focus back.
xdotool windowfocus --sync "$window"
sleep 1
# The Stories destination shows the library, the sidebar the conversations; then the chat.
shot stories-after
for i in $(seq 1 30); do step Tab; spokenLast | grep -q "list item" && break; done
step Home
sleep 3
shot chat-after
find "$HOME_FOLDER/data" -type f | sed "s|$HOME_FOLDER/||" | sort > "$OUT/files-after.txt"
