# A new user's first local render and upscale, keyboard only (run by tools/image-walk.sh): the
# first-run sheet's local set-up installs and starts the bridge before the stand-in image
# server; then Images, a prompt, a local model, two images, two more batches queued, the
# running one stopped, the others rendered; an upscale from the studio's results and one
# from the Gallery; the lightbox.
source "$(dirname "$KEYS")/walk-helpers.sh"

# The first-run sheet: run models on this computer, install the bridge.
focusOn "Welcome to Tessary"
moveTo "Run models on this computer"
step space
shot 01-set-up
moveTo "Install"
step space
sleep 1
shot 02-install-confirmation
moveTo "Install Runtime" 4 shift+Tab
step space
sleep 8
focusOn "Welcome to Tessary"
shot 03-set-up-done
moveTo "Continue with Local Models"
step space
sleep 2

# Images: the prompt has the focus.
openImages
shot 04-studio
xdotool type --delay 60 "A lighthouse on a cliff at dusk"
moveTo "Image model"
step space
sleep 1
shot 05-model-picker
moveTo "dreamshaper-8"
step Return
sleep 1
moveTo "Image count"
step ctrl+a
step 2
shot 06-ready
step ctrl+Return
sleep 4
shot 07-preview
# Two more batches while the first renders, then the running one is stopped.
step ctrl+Return
step ctrl+Return
shot 08-queued
step ctrl+period
heard "Image generation cancelled"
sleep 1
shot 09-stopped
heard "Image generation complete" 90 1
heard "Image generation complete" 90 2
sleep 2
shot 10-results

# The results grid: select the current image, upscale it 2x (the menu is above the grid).
moveTo "Generated image"
step space
shot 11-selected
moveTo "Upscale Selected" 6 shift+Tab
step space
moveTo "menu item | 2×" 2 Down
shot 12-upscale-menu
step Return
heard "Upscaled copy added to the gallery" 60 1
shot 13-upscaled-in-studio

# The Gallery: a grid of every image; select one, upscale it 4x, open it in the lightbox.
moveTo "push button | Gallery\]" 8 shift+Tab
step space
sleep 2
shot 14-gallery
moveTo "list item | Image"
step Right
step space
moveTo "Upscale Selected" 8 shift+Tab
step space
moveTo "menu item | 4×" 3 Down
step Return
heard "Upscaled copy added to the gallery" 60 2
shot 15-upscaled-in-gallery
moveTo "list item | Image"
step Return
sleep 2
shot 16-lightbox
step Right
sleep 1
shot 17-lightbox-next
step Escape
sleep 1
