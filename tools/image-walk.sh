#!/usr/bin/env bash
# A try-out of the shipped app's images against stand-ins, with the app's own addresses: the
# walk runs inside tools/with-runware-stand-in.sh (Runware's hosts are the Runware stand-in
# there; run as root), and the stand-in image server answers in the same namespace at the
# address the bridge asks by default (127.0.0.1:7860). Nothing leaves the namespace, and two
# walks never meet.
#
#   tools/image-walk.sh <build folder> <out folder> <key script>
#   e.g. WALK_DISPLAY=:81 tools/image-walk.sh build/asan /tmp/walk tools/keys/images-local.sh
#        (a local render, a stop, upscales) or tools/keys/images-runware.sh (a cloud render)
#
# The build folder holds the stand-in programs (a test tree, e.g. build/asan); the app is
# build/release's, or $TESSARY_BINARY. The walk itself is tools/screen-reader-walk.sh on a fresh
# account, as a new user (WALK_HARNESS=0); the key script also sees $RUNWARE_KEY, the key the
# stand-in accepts. IMAGE_STEP_MS sets how long the image server takes per step (default 400).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
stand_ins=$(realpath "$1") out=$(realpath -m "$2") keys=$(realpath "$3")
binary=${TESSARY_BINARY:-$here/build/release/src/App/Executable/tessary}

if [ -z "${TESSARY_IMAGE_WALK_INSIDE:-}" ]; then
  exec "$here/tools/with-runware-stand-in.sh" "$stand_ins/tests/Support/StandInRunware/stand-in-runware" \
    env TESSARY_IMAGE_WALK_INSIDE=1 TESSARY_BINARY="$binary" "$0" "$stand_ins" "$out" "$keys"
fi

log=$(mktemp)
"$stand_ins/tests/Local/StandInImageServer/stand-in-image-server" 7860 "${IMAGE_STEP_MS:-400}" >"$log" 2>&1 &
server=$!
trap 'kill $server 2>/dev/null || true; rm -f "$log"' EXIT
for _ in $(seq 300); do grep -q '^LISTENING ' "$log" && break; sleep 0.1; done
grep -q '^LISTENING ' "$log" || { cat "$log" >&2; exit 1; }

status=0
RUNWARE_KEY=rw-test-key WALK_HARNESS=0 "$here/tools/screen-reader-walk.sh" "$binary" "$out" "$keys" || status=$?
cp "$log" "$out/image-server.log"
exit $status
