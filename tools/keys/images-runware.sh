# A new user's first cloud render, keyboard only (run by tools/image-walk.sh): the first-run
# sheet's provider page saves the Runware key ($RUNWARE_KEY) in the keyring, allows data
# sharing, enables Runware and tests the connection; then Images, a Runware model, a prompt the
# service refuses (the error is said), a prompt it draws (progress and completion are said), the
# result in the studio and in the Gallery.
source "$(dirname "$KEYS")/walk-helpers.sh"
# Keys pressed after a focus not reached would land elsewhere.
stopAtMiss=1

# The first-run sheet: connect a provider, Runware, its key.
enterRunwareKey
shot r01-key-saved
enableRunware
tabUntil "Test Connection push button'"
step space
heard "Connected. Found"
shot r02-connected
tabUntil "Continue to Workspace push button'"
step space
sleep 2

# Images: a Runware model.
openImages
tabUntil "Image prompt"
xdotool type --delay 60 "Please refuse this lighthouse"
tabUntil "Image model, .*push button'"
step space
sleep 1
tabUntil "FLUX.1 Schnell.*push button'"
step Return
sleep 1
shot r03-model
# The service refuses the first prompt; the error is said and shown.
step ctrl+Return
heard "Image generation failed"
sleep 1
shot r04-refused
# A prompt it draws.
tabUntil "Image prompt" 40 shift+Tab
step ctrl+a
xdotool type --delay 60 "A lighthouse at dusk over a calm sea"
step ctrl+Return
sleep 2
shot r05-waiting
heard "Image generation complete" 90
sleep 1
shot r06-result
tabUntil "Gallery push button'" 12 shift+Tab
step space
sleep 2
tabUntil "Image [0-9]* of .*list item'"
shot r07-gallery
step Return
sleep 2
shot r08-lightbox
step Escape
sleep 1
