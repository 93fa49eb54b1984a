# A new user's first local render and upscale, keyboard only (run by tools/image-walk.sh): the
# first-run sheet's local set-up installs and starts the bridge before the stand-in image
# server; then Images, a prompt, a local model, two images, two more batches queued, the
# running one stopped, the others rendered; an upscale from the studio's results and one
# from the Gallery; the lightbox. Xvfb has no window manager, so the walk gives the focus
# to a window that comes up, as one would.
focusOn() { xdotool windowfocus --sync "$(xdotool search --onlyvisible --name "$1" | tail -1)"; sleep 1; }
# What Orca holds as the focus, as "[role | name]"; Orca can lag behind the keys.
focused() { grep -o "locusOfFocus: \[[^]]*\]" "$OUT/orca.log" | tail -1; }
# Presses keys, then waits until Orca's focus has moved and settled.
press() {
  local before last now
  before=$(focused)
  xdotool key --delay 150 "$@"
  for _ in $(seq 25); do sleep 0.2; [ "$(focused)" != "$before" ] && break; done
  last=$(focused)
  for _ in $(seq 8); do sleep 1; now=$(focused); [ "$now" = "$last" ] && break; last=$now; done
}
# Presses a key (Tab unless given) until the focus reads as the pattern.
moveTo() {
  for _ in $(seq "${2:-40}"); do
    press "${3:-Tab}"
    focused | grep -q -- "$1" && return 0
  done
  echo "never reached: $1" >>"$OUT/walk-problems.txt"
}
# Waits until Orca has said something matching the pattern (that many times, once unless given).
heard() {
  for _ in $(seq "${2:-60}"); do
    [ "$(grep -c "SPEECH OUTPUT: '.*$1" "$OUT/orca.log")" -ge "${3:-1}" ] && return 0
    sleep 1
  done
  echo "never heard: $1 (${3:-1})" >>"$OUT/walk-problems.txt"
}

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
focusOn "— Tessary"
moveTo "list item | Chat\]"
step Down
step Return
sleep 2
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
sleep 1
shot 12-upscale-menu
step Return
heard "Upscaled copy added to the gallery" 60 1
shot 13-upscaled-in-studio

# The Gallery: a grid of every image; select one, upscale it 4x, open it in the lightbox.
moveTo "push button | Gallery\]" 8 shift+Tab
step space
sleep 2
shot 14-gallery
moveTo "Generated image"
step Right
step space
moveTo "Upscale Selected" 8 shift+Tab
step space
sleep 1
step Down
step Return
heard "Upscaled copy added to the gallery" 60 2
shot 15-upscaled-in-gallery
moveTo "Generated image"
step Return
sleep 2
shot 16-lightbox
step Right
sleep 1
shot 17-lightbox-next
step Escape
sleep 1
