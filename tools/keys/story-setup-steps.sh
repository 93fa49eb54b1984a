# The steps the story walks share to set a story up, sourced by them (over the helpers of
# tools/screen-reader-walk.sh); nothing runs when it is sourced.

# Opens Settings with its shortcut, trying again while the window has not taken the key yet.
open_settings() {
  for attempt in 1 2 3; do
    stepAndWait ctrl+comma
    sleep 1
    xdotool search --onlyvisible --name "^Settings$" >/dev/null && break
  done
  focusWindow "^Settings$"
}

# Enables a provider in Settings › Providers and allows its data sharing.
enableProvider() {
  tabUntil "$1 provider settings" 60
  stepAndWait space
  stepAndWait Tab
  stepAndWait space
  sleep 1
  stepAndWait shift+Tab
  stepAndWait space
  focusWindow "^Settings$"
}

# Settings: the narrator stand-in on port $1 as the OpenAI-compatible server, tested, and
# Runware's key saved. Settings stays open.
set_up_narrator_and_runware() {
  open_settings
  enableProvider "Custom OpenAI-compatible"
  tabUntil "base URL"
  xdotool type --delay 40 "http://127.0.0.1:$1/v1"
  stepAndWait Tab
  stepAndWait space
  tabUntil "Test Connection"
  stepAndWait space
  sleep 2
  tabUntil "Runware provider settings" 60 shift+Tab
  enableProvider "Runware"
  tabUntil "Runware credential"
  xdotool type --delay 40 "rw-test-key"
  tabUntil "Save" 3
  stepAndWait space
}

# In the Create a Story sheet: the title, the premise and the narrator stand-in's model.
fill_story_setup() {
  xdotool type --delay 40 "Harbour Lights"
  stepAndWait Tab
  xdotool type --delay 20 "A lighthouse keeper hears knocking from below the rocks."
  tabUntil "Story narrator model"
  stepAndWait space
  sleep 1
  xdotool type --delay 40 "storyteller"
  tabUntil "storyteller 8b"
  stepAndWait space
  focusWindow "^Create a Story$"
}

# In the Create a Story sheet: illustrations by Runware's FLUX model.
choose_runware_illustrations() {
  tabUntil "Story image model"
  stepAndWait space
  sleep 1
  xdotool type --delay 40 "flux"
  tabUntil "Runware" 12
  stepAndWait space
  focusWindow "^Create a Story$"
}
