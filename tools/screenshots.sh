#!/usr/bin/env bash
# Screenshots of Tessary under a virtual X server (xvfb-run), using the app's own test
# harness, so nothing of your settings, keyring or data is read or written:
#   main-window-empty.png                the main window on the chat destination, no conversations
#   main-window-conversation.png         the same with fixture conversations, the first one active
#   main-window-inspector.png            the same with the research column shown
#   settings-accessibility-text-100.png  the Settings window at its Accessibility tab, text size 100 %
#   settings-accessibility-text-200.png  the same at text size 200 %
#   chat-{light,dark}-text-{100,200}-{start,newest}.png
#                                        a conversation with a heading, a list, a table, code, a
#                                        tool row and a reply being streamed, from its start and at
#                                        its newest message, in the light and the dark palette at
#                                        text size 100 % and 200 %
#   settings-tools-first-open.png        the Settings window at its Research tools tab, as first opened
#   settings-tools-{light,dark}-text-{100,200}.png
#                                        the same with a gateway typed, its host confirmed and
#                                        Weather allowed, in both palettes at both text sizes
#   settings-providers-{light,dark}-text-{100,200}.png
#                                        the Providers tab with a key saved and the OpenAI-compatible
#                                        row on plain HTTP with a key typed, status lines shown
#   settings-about-{light,dark}-text-{100,200}.png   the About tab
#   settings-providers-consent.png       the data-sharing consent alert
#   settings-privacy-{light,dark}-text-{100,200}.png     the Privacy tab
#   masked-images-{light,dark}-text-{100,200}.png        two masked images, one still blurred with
#                                        its Reveal button, one revealed (half-private mode)
#   prompt-library-popover-{light,dark}-text-{100,200}.png
#                                        the composer's prompt library with three saved prompts
#   covered-main-window-{light,dark}-text-100.png        the main window covered while another
#                                        application is in front (half-private mode)
#   composer-dictating-start.png, composer-dictating-{light,dark}-text-{100,200}.png
#                                        the chat composer as dictation starts and while it
#                                        listens (live preview), fed from a recording
#                                        of pocketsphinx-testdata (TESSARY_DICTATION_INPUT)
#   speech-{light,dark}-text-{100,200}.png   the Speech destination with a draft
#   stories-{empty,search,setup-preset,setup-custom,setup-explicit}-{light,dark}-text-{100,200}.png
#                                        the Stories destination with an empty library, then four
#                                        stories with a search, and the set-up sheet with a preset
#                                        tone, "Custom…" and "Explicit (NSFW)"
#   images-{idle,waiting,preview,hold,stopped,results-queue,writing-aids,rewriting,local-setup}-{light,dark}-text-{100,200}.png
#                                        the image studio: idle with a cloud model, waiting for the
#                                        renderer, a live preview with its progress, a queue hold
#                                        counting down, a stopped batch, results with two batches
#                                        waiting, the writing aids (a writer, an enhanced prompt
#                                        with its undo, two references, a described picture and a
#                                        tracked cloud task), a remix being written, and a local
#                                        model whose bridge must be started
#   stories-read-{streaming,error,finished,tracking}-{light,dark}-text-{100,200}.png
#                                        the Read pane: a turn streaming from tools/narrator-stand-in.py
#                                        (held halfway), a turn that failed with Retry Scene, a story
#                                        that has ended, and a tracked cloud illustration
#   story-sheet-{import-continuable,import-read-only,title}-{light,dark}-text-{100,200}.png
#                                        the import preview of a continuable playthrough and of a
#                                        read-only story file, and the title sheet
#   stories-{character-protagonist,character-cast,character-cast-guard,special}-{light,dark}-text-{100,200}.png
#                                        the character editor for the protagonist and for a cast
#                                        member with a portrait (and at its Guard topics), and the
#                                        Special editor
#   stories-{cast-wide,cast-narrow,character-narrow-masked,ledger-wide,ledger-narrow}-{light,dark}-text-{100,200}.png
#                                        the Cast pane with a character chosen beside the list and
#                                        the list alone, a character with a portrait masked in
#                                        half-private mode, and the Ledger pane, in a wide and a
#                                        narrow window
#   gallery-{grid,list,selecting,rendering,empty,upscaling}-{light,dark}-text-{100,200}.png
#                                        the Gallery destination with twelve pictures as a grid and
#                                        as a list, three selected, while a batch renders, and empty
#   onboarding-{welcome,local,provider,workspace,confirmation}-{light,dark}-text-{100,200}.png
#                                        the first-run sheet's pages on a fresh account, and the
#                                        confirmation of the local bridge's installation
#   model-browser-{light,dark}-text-{100,200}.png
#                                        the model browser over the curated catalogue, with the
#                                        providers that need attention
#   model-browser-search-{light,dark}-text-{100,200}.png
#                                        the model browser searching Runware for "flux" (results, a
#                                        blocked preview model, one already listed), an empty HF
#                                        Inference search and the Hub's missing runtime
#   settings-generation-{light,dark}-text-{100,200}.png  the Settings Generation tab
#   settings-runware-search-no-key-light-text-100.png   the Runware search sheet without a saved key
#   settings-runware-search-{light,dark}-text-{100,200}.png
#                                        the same with a key saved, finding three models for "flux"
#                                        (the preview one blocked), answered by the harness
#   research-{light,dark}-text-{100,200}.png
#                                        the inspector beside a conversation with weather, search,
#                                        paper, link and failed results, every card open
#   runtime-panel-{offline,partial,ready,working}-light-text-{100,200}.png
#                                        the sidebar's local runtime panel in each summary state,
#                                        the services played by tools/runtime-stand-in.py
#   runtime-panel-ready-dark-text-{100,200}.png  the same, ready, in the dark palette
#   runtime-details-light-text-{100,200}.png     its runtime details popover, models opened
#   settings-local-{light,dark}-text-{100,200}.png         the Settings Local tab
#   settings-local-storage-{light,dark}-text-{100,200}.png its model storage section
#   cleanup-{section,sheet-measuring,sheet-measured,confirming,sheet-done}-{light,dark}-text-{100,200}.png
#                                        the local data cleanup: its section in the Local tab, and its
#                                        sheet measuring a fixture folder, measured (space shared by the
#                                        download cache and the runtimes), confirming, and done with a
#                                        failure (the harness's Trash refuses)
#   set-up-{before,working}-light-text-100.png, set-up-{checklist,panel}-{light,dark}-text-{100,200}.png,
#   set-up-details-light-text-{100,200}.png
#                                        a new user's Set Up Local Runtime from the first-run sheet
#                                        with the stand-in Ollama and image server on loopback
#
# Usage: tools/screenshots.sh [output folder]   (default: build/screenshots)
# A scene group that fails is reported and the rest still run; the script then exits with 1.
# Uses build/release/src/App/Executable/tessary-screenshots, the program with the scenes (make
# build-release-tests, or its target alone), or the binary in $TESSARY_BINARY.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$here/build/screenshots}
binary=${TESSARY_BINARY:-$here/build/release/src/App/Executable/tessary-screenshots}
fixture=$here/tools/screenshots-conversations.json

if [ ! -x "$binary" ]; then
  echo "No screenshot program at $binary; run 'cmake --build build/release --target tessary-screenshots'" \
    "or set TESSARY_BINARY." >&2
  exit 1
fi
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing (Debian package xvfb)." >&2; exit 1; }
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The scene groups that failed: the others still run, and the script fails at the end.
failed=()

# One harness run with its own empty home; extra environment in "$@". ONBOARDING=1 starts it
# as a first start, with the onboarding sheet. A run that fails is reported and recorded.
run() {
  local shots=$1; shift
  local status=0
  local completed=TESSARY_HARNESS_ONBOARDING_COMPLETED=1
  [ "${ONBOARDING:-}" = 1 ] && completed=TESSARY_HARNESS_ONBOARDING_COMPLETED=0
  local home=$work/home-$(basename "$shots")
  mkdir -p "$home"/{config,data,cache} "$shots"
  mkdir -m 700 -p "$home/runtime"
  env -i PATH="$PATH" HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
      XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/runtime" LANG=C.UTF-8 LC_ALL=C.UTF-8 \
      ${ASAN_OPTIONS:+ASAN_OPTIONS="$ASAN_OPTIONS"} QT_QPA_PLATFORM=xcb TESSARY_TEST_HARNESS=1 "$completed" \
      TESSARY_HARNESS_SCREENSHOTS="$shots" "$@" \
      xvfb-run -a -s "-screen 0 1440x900x24" timeout 60 "$binary" || status=$?
  if [ "$status" -ne 0 ]; then
    local why="exit status $status"
    [ "$status" -eq 124 ] && why="timed out after 60 s"
    echo "screenshots: the $(basename "$shots") scenes failed ($why)" >&2
    failed+=("$(basename "$shots")")
  fi
}

# Copies a group's pictures (what its globs matched) to the output folder; a group that made
# none is recorded as failed.
keep() {
  local group=$1 picture; shift
  local pictures=()
  for picture in "$@"; do [ -f "$picture" ] && pictures+=("$picture"); done
  if [ "${#pictures[@]}" -eq 0 ]; then
    echo "screenshots: no pictures from the $group scenes" >&2
    failed+=("$group")
    return
  fi
  cp "${pictures[@]}" "$out/"
}

# Copies one picture under another name, recorded as failed when it is missing.
keep_as() {
  local group=$1 picture=$2 name=$3
  if [ ! -f "$picture" ]; then
    echo "screenshots: no $(basename "$picture") from the $group scenes" >&2
    failed+=("$group")
    return
  fi
  cp "$picture" "$out/$name"
}

run "$work/empty"
run "$work/conversation" TESSARY_HARNESS_CONVERSATIONS="$fixture"
run "$work/chat" TESSARY_HARNESS_CONVERSATIONS="$here/tools/screenshots-chat.json" TESSARY_HARNESS_SCENES=chat
run "$work/tools" TESSARY_HARNESS_SCENES=tools
run "$work/providers" TESSARY_HARNESS_SCENES=providers
run "$work/privacy" TESSARY_HARNESS_SCENES=privacy
recording=/usr/share/pocketsphinx/test/data/goforward.raw
if [ -f "$recording" ]; then
  run "$work/speech" TESSARY_HARNESS_SCENES=speech TESSARY_DICTATION_INPUT="$recording"
else
  run "$work/speech" TESSARY_HARNESS_SCENES=speech
fi
run "$work/images" TESSARY_HARNESS_SCENES=images
run "$work/stories" TESSARY_HARNESS_SCENES=stories
narrator_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 "$here/tools/narrator-stand-in.py" "$narrator_port" "$work/narrator-state" &
narrator=$!
run "$work/story-read" TESSARY_HARNESS_SCENES=story-read TESSARY_HARNESS_NARRATOR_URL="http://127.0.0.1:$narrator_port/v1" \
  TESSARY_HARNESS_NARRATOR_STATE="$work/narrator-state"
kill "$narrator" 2>/dev/null || true
run "$work/story-tracking" TESSARY_HARNESS_SCENES=story-tracking
run "$work/story-sheets" TESSARY_HARNESS_SCENES=story-sheets
run "$work/story-editors" TESSARY_HARNESS_SCENES=story-editors
run "$work/story-panes" TESSARY_HARNESS_SCENES=story-panes
run "$work/gallery" TESSARY_HARNESS_SCENES=gallery
ONBOARDING=1 run "$work/onboarding" TESSARY_HARNESS_SCENES=onboarding
run "$work/image-search" TESSARY_HARNESS_SCENES=image-search
# The local services: one stand-in for the bridge and Ollama, its state chosen by the scenes;
# an image generator in the harness's runtime folder counts the image runtime as installed.
runtime_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 "$here/tools/runtime-stand-in.py" "$runtime_port" "$work/runtime-state" &
stand_in=$!
trap 'kill "$stand_in" 2>/dev/null; rm -rf "$work"' EXIT
generator=$work/home-runtime/data/Tessary/Runtimes/environments/image/bin/mflux-generate-flux2
mkdir -p "$(dirname "$generator")" && printf '#!/bin/sh\n' >"$generator" && chmod +x "$generator"
run "$work/runtime" TESSARY_HARNESS_SCENES=runtime TESSARY_HARNESS_RUNTIME_STATE="$work/runtime-state" \
  TESSARY_BRIDGE_PORT="$runtime_port" OLLAMA_HOST="127.0.0.1:$runtime_port"
run "$work/research" TESSARY_HARNESS_CONVERSATIONS="$here/tools/screenshots-research.json" TESSARY_HARNESS_SCENES=research
run "$work/cleanup" TESSARY_HARNESS_SCENES=cleanup

# A new user's local set-up with the stand-in Ollama (one model pulled) and the stand-in image
# server on loopback, when they are built beside the binary: Set Up Local Runtime installs and
# starts the real bridge, which is stopped again afterwards.
stand_ins=${TESSARY_STAND_INS:-$(cd "$(dirname "$binary")/../../.." && pwd)/tests/Local}
ollama_program=$stand_ins/StandInOllama/stand-in-ollama
image_program=$stand_ins/StandInImageServer/stand-in-image-server
listening_port() { # waits for "LISTENING <port>" in the file $1
  local tries=0
  until grep -q '^LISTENING ' "$1" 2>/dev/null; do
    tries=$((tries + 1)); [ "$tries" -lt 300 ] || return 1; sleep 0.1
  done
  sed -n 's/^LISTENING \([0-9]*\).*/\1/p' "$1" | head -n 1
}
if [ -x "$ollama_program" ] && [ -x "$image_program" ]; then
  mkdir -p "$work/ollama-models"
  OLLAMA_MODELS="$work/ollama-models" "$ollama_program" pull granite3.3:2b >/dev/null
  OLLAMA_HOST=127.0.0.1:0 OLLAMA_MODELS="$work/ollama-models" "$ollama_program" serve >"$work/ollama.out" 2>&1 &
  ollama=$!
  "$image_program" 0 >"$work/image.out" 2>&1 &
  image=$!
  trap 'kill "$stand_in" "$ollama" "$image" 2>/dev/null; rm -rf "$work"' EXIT
  ollama_port=$(listening_port "$work/ollama.out")
  image_port=$(listening_port "$work/image.out")
  bridge_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  ONBOARDING=1 run "$work/set-up" TESSARY_HARNESS_SCENES=set-up OLLAMA_HOST="127.0.0.1:$ollama_port" \
    TESSARY_BRIDGE_IMAGE_UPSTREAM="http://127.0.0.1:$image_port" TESSARY_BRIDGE_PORT="$bridge_port"
  bridge_pid=$(cat "$work/home-set-up/data/Tessary/Runtimes/run/bridge.pid" 2>/dev/null || true)
  [ -n "$bridge_pid" ] && kill "$bridge_pid" 2>/dev/null || true
  keep set-up "$work"/set-up/*.png
else
  echo "screenshots: the set-up scenes skipped: no stand-in programs under $stand_ins" >&2
fi

keep_as empty "$work/empty/main-window.png" main-window-empty.png
keep_as conversation "$work/conversation/main-window.png" main-window-conversation.png
keep_as conversation "$work/conversation/main-window-inspector.png" main-window-inspector.png
keep empty "$work"/empty/settings-accessibility-text-*.png
keep chat "$work"/chat/chat-*.png
keep tools "$work"/tools/settings-tools-*.png
keep providers "$work"/providers/settings-*.png
keep privacy "$work"/privacy/*.png
keep speech "$work"/speech/*.png
keep images "$work"/images/images-*.png
keep stories "$work"/stories/stories-*.png
keep story-read "$work"/story-read/stories-read-*.png
keep story-tracking "$work"/story-tracking/stories-read-*.png
keep story-sheets "$work"/story-sheets/story-sheet-*.png
keep story-editors "$work"/story-editors/stories-*.png
keep story-panes "$work"/story-panes/stories-*.png
keep gallery "$work"/gallery/gallery-*.png
keep research "$work"/research/research-*.png
keep onboarding "$work"/onboarding/onboarding-*.png "$work"/onboarding/model-browser-*.png
keep runtime "$work"/runtime/*.png
keep image-search "$work"/image-search/*.png
keep cleanup "$work"/cleanup/cleanup-*.png
echo "Screenshots in $out:"
ls -1 "$out"
if [ "${#failed[@]}" -gt 0 ]; then
  # A group counted twice (its run failed and it made no pictures) is named once.
  echo "screenshots: failed scene groups: $(printf '%s\n' "${failed[@]}" | sort -u | tr '\n' ' ')" >&2
  exit 1
fi
