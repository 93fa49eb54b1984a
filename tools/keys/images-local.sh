# A new user's first local render and upscale, keyboard only (run by tools/image-walk.sh): the
# first-run sheet's local set-up installs and starts the bridge before the stand-in image
# server; then Images, a prompt, a local model, two images, two more batches queued, the
# running one stopped, the others rendered; an upscale from the studio's results and one
# from the Gallery; the lightbox. Xvfb has no window manager, so the walk gives the focus
# to a window that comes up, as one would.
focusOn() { xdotool windowfocus --sync "$(xdotool search --onlyvisible --name "$1" | tail -1)"; sleep 1; }
brailleLines() { grep -c "BRAILLE: Line 0:" "$OUT/orca.log"; }
# What Orca showed and said since the last press: the object that has the focus now.
focused() { tail -n +"$pressedAt" "$OUT/orca.log" | grep -o "BRAILLE: Line 0: '[^']*\|SPEECH OUTPUT: '[^']*"; }
# Presses keys, then waits until Orca has shown what has the focus now (it can lag behind).
press() {
  local before last now
  pressedAt=$(($(wc -l <"$OUT/orca.log") + 1))
  before=$(brailleLines)
  xdotool key --delay 150 "$@"
  for _ in $(seq 40); do sleep 0.2; [ "$(brailleLines)" -gt "$before" ] && break; done
  last=$(brailleLines)
  for _ in $(seq 8); do sleep 1; now=$(brailleLines); [ "$now" = "$last" ] && break; last=$now; done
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
moveTo "Chat list item"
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
moveTo "Generated images"
step space
shot 11-selected
moveTo "Upscale Selected" 6 shift+Tab
step space
sleep 1
shot 12-upscale-menu
step Return
sleep 6
shot 13-upscaled-in-studio

# The Gallery: a grid of every image; select one, upscale it 4x, open it in the lightbox.
moveTo "Gallery push button" 8 shift+Tab
step space
sleep 2
shot 14-gallery
moveTo "Generated images"
step Right
step space
moveTo "Upscale Selected" 8 shift+Tab
step space
sleep 1
step Down
step Return
sleep 8
shot 15-upscaled-in-gallery
moveTo "Generated images"
step Return
sleep 2
shot 16-lightbox
step Right
sleep 1
shot 17-lightbox-next
step Escape
sleep 1
