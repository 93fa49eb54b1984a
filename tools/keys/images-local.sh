# A new user's first local render and upscale, keyboard only (run by tools/image-walk.sh): the
# first-run sheet's local set-up installs and starts the bridge before the stand-in image
# server, and the rest is set up later (no Ollama here); then Images, a prompt, a local model,
# two images, two more batches queued, the running one stopped, the others rendered; an
# upscale from the studio's results and one from the Gallery, its prompt filter, a tile's
# Save…; the lightbox.
source "$(dirname "$KEYS")/walk-helpers.sh"
# Keys pressed after a focus not reached would land elsewhere.
stopAtMiss=1

# The first-run sheet: run models on this computer, install the bridge.
focusWindow "Welcome to Tessary"
tabUntil "Run models on this computer push button'"
step space
shot 01-set-up
tabUntil "Install, Local bridge push button'"
step space
sleep 1
shot 02-install-confirmation
tabUntil "Install Runtime push button'" 4 shift+Tab
step space
sleep 8
focusWindow "Welcome to Tessary"
shot 03-set-up-done
# Without Ollama and a chat model the sheet offers no local continuation: set up the rest later.
tabUntil "Set Up Later push button'"
step space
sleep 2

# Images: the prompt takes the focus only where nothing else has it, so Tab to it.
openImages
shot 04-studio
tabUntil "Image prompt"
typeText "A lighthouse on a cliff at dusk"
tabUntil "Image model, .*push button'"
step space
sleep 1
shot 05-model-picker
tabUntil "dreamshaper-8.*push button'"
step Return
sleep 1
# Orca shows a spin button by its value alone: the count comes two stops after the size.
tabUntil "× [0-9]* combo box'"
stepAndWait Tab
stepAndWait Tab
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
tabUntil "Generated image .*list item'"
step space
shot 11-selected
tabUntil "Upscale Selected push button'" 6 shift+Tab
step space
tabUntil "application 2×'" 2 Down
shot 12-upscale-menu
step Return
heard "Upscaled copy added to the gallery" 60 1
shot 13-upscaled-in-studio

# The Gallery: a grid of every image; select one, upscale it 4x, open it in the lightbox.
tabUntil "Gallery push button'" 8 shift+Tab
step space
sleep 2
shot 14-gallery
# The prompt filter: every image here shows a lighthouse.
tabUntil "Filter by prompt"
typeText "lighthouse"
sleep 2
shot 14b-filtered
tabUntil "Image [0-9]* of .*list item'"
step Right
step space
tabUntil "Upscale Selected push button'" 8 shift+Tab
step space
tabUntil "application 4×'" 3 Down
step Return
heard "Upscaled copy added to the gallery" 60 2
shot 15-upscaled-in-gallery
# A tile's Save… from its menu, into the walk's folder.
tabUntil "Image [0-9]* of .*list item'"
step shift+F10
tabUntil "application Save…'" 6 Down
step Return
sleep 2
focusWindow "Save Image"
shot 15b-save-dialog
step ctrl+a
typeText "$OUT/saved-lighthouse.png" 30
step Return
sleep 2
focusWindow "— Tessary"
shot 15c-saved
tabUntil "Image [0-9]* of .*list item'"
step Return
sleep 2
shot 16-lightbox
step Right
sleep 1
shot 17-lightbox-next
step Escape
sleep 1
