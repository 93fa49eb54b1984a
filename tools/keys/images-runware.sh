# A new user's first cloud render, keyboard only (run by tools/image-walk.sh): the first-run
# sheet's provider page saves the Runware key ($RUNWARE_KEY) in the keyring, allows data
# sharing, enables Runware and tests the connection; then Images, a Runware model, a prompt the
# service refuses (the error is said), a prompt it draws (progress and completion are said), the
# result in the studio and in the Gallery.
source "$(dirname "$KEYS")/walk-helpers.sh"

# The first-run sheet: connect a provider, Runware, its key.
focusOn "Welcome to Tessary"
moveTo "Connect a provider"
step space
moveTo "combo box |" 8 shift+Tab
step alt+Down
moveTo "list item | Runware" 14 Down
step Return
moveTo "password text | Runware credential" 4
xdotool type --delay 60 "$RUNWARE_KEY"
moveTo "push button | Save"
step space
sleep 2
shot r01-key-saved
moveTo "check box | Enable Runware" 8 shift+Tab
step space
heard "Allow data sharing with Runware"
moveTo "push button | Allow and Enable" 3
step space
sleep 1
focusOn "Welcome to Tessary"
moveTo "push button | Test Connection"
step space
heard "Connected. Found"
shot r02-connected
moveTo "push button | Continue to Workspace"
step space
sleep 2

# Images: a Runware model.
openImages
moveTo "text | Image prompt"
xdotool type --delay 60 "Please refuse this lighthouse"
moveTo "Image model"
step space
sleep 1
moveTo "FLUX.1 Schnell"
step Return
sleep 1
shot r03-model
# The service refuses the first prompt; the error is said and shown.
step ctrl+Return
heard "Image generation failed"
sleep 1
shot r04-refused
# A prompt it draws.
moveTo "text | Image prompt" 40 shift+Tab
step ctrl+a
xdotool type --delay 60 "A lighthouse at dusk over a calm sea"
step ctrl+Return
sleep 2
shot r05-waiting
heard "Image generation complete" 90
sleep 1
shot r06-result
moveTo "push button | Gallery\]" 12 shift+Tab
step space
sleep 2
moveTo "list item | Image"
shot r07-gallery
step Return
sleep 2
shot r08-lightbox
step Escape
sleep 1
