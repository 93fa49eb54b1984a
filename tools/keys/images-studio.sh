# From the start: Tab to the workspace list, Down to Images, Return, then Tab through the studio.
for i in $(seq 1 30); do step Tab; spokenLast | grep -q "Chat list item" && break; done
step Down
step Return
sleep 2
shot images
for i in $(seq 1 24); do step Tab; done
shot images-after-walk
