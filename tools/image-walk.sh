#!/usr/bin/env bash
# A try-out of the shipped app's images against stand-ins, with the app's own addresses: the
# app runs in a private network and mount namespace (run as root) where the hosts file names
# Runware's API host as 127.0.0.1 and its image host as a public address on the loopback
# device, and where the system certificate folder also trusts the test certificate authority
# (tests/Support/certs), which signs the Runware stand-in's certificate for those names. The
# stand-in image server answers at the default address the bridge asks (127.0.0.1:7860).
# Nothing leaves the namespace, and two walks never meet.
#
#   tools/image-walk.sh <build folder> <out folder> <key script>
#   e.g. WALK_DISPLAY=:81 tools/image-walk.sh build/asan /tmp/walk tools/keys/images-local.sh
#        (a local render, a stop, upscales) or tools/keys/images-runware.sh (a cloud render)
#
# The build folder holds the stand-in programs (a test tree, e.g. build/asan); the app is
# build/release's, or $TESSARY_BINARY. The walk itself is tools/screen-reader-walk.sh on a fresh
# account, as a new user (no test harness), with a keyring on the walk's own session bus; the key
# script also sees $RUNWARE_KEY, the key the stand-in accepts. IMAGE_STEP_MS sets how long the
# image server takes per step (default 400).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
stand_ins=$(realpath "$1") out=$(realpath -m "$2") keys=$(realpath "$3")
binary=${TESSARY_BINARY:-$here/build/release/src/App/Executable/tessary}

if [ -z "${TESSARY_IMAGE_WALK_INSIDE:-}" ]; then
  [ "$(id -u)" = 0 ] || { echo "The namespace needs root." >&2; exit 1; }
  exec env TESSARY_IMAGE_WALK_INSIDE=1 unshare --mount --net --propagation private -- "$0" "$@"
fi

image_address=93.184.216.34
work=$(mktemp -d)
cleanup() { kill ${pids:-} 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
ip link set lo up
ip addr add "$image_address/32" dev lo

printf '127.0.0.1 localhost\n::1 localhost\n127.0.0.1 api.runware.ai\n%s im.runware.ai\n' "$image_address" \
  >"$work/hosts"
mount --bind "$work/hosts" /etc/hosts

# A certificate for Runware's names from the test authority, and the system folder with that
# authority added (as a file, in the bundle and under its hash, so every way of reading it sees it).
certs=$here/tests/Support/certs
openssl ecparam -name prime256v1 -genkey -noout -out "$work/runware-key.pem"
openssl req -new -key "$work/runware-key.pem" -subj "/O=Tessary Tests/CN=api.runware.ai" -out "$work/runware.csr"
printf 'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\nsubjectAltName=DNS:api.runware.ai,DNS:im.runware.ai\n' \
  >"$work/runware.ext"
openssl x509 -req -in "$work/runware.csr" -CA "$certs/ca.pem" -CAkey "$certs/ca-key.pem" -CAserial "$work/ca.srl" \
  -CAcreateserial -sha256 -days 2 -extfile "$work/runware.ext" -out "$work/runware.pem" 2>/dev/null
cp -a /etc/ssl/certs "$work/system-certs"
cp "$certs/ca.pem" "$work/system-certs/tessary-test-ca.pem"
cat "$certs/ca.pem" >>"$work/system-certs/ca-certificates.crt"
openssl rehash "$work/system-certs" 2>/dev/null
mount --bind "$work/system-certs" /etc/ssl/certs

listening_port() { # waits for "LISTENING <port>" in the file $1
  local tries=0
  until grep -q '^LISTENING ' "$1" 2>/dev/null; do
    tries=$((tries + 1)); [ "$tries" -lt 300 ] || { cat "$1" >&2; return 1; }; sleep 0.1
  done
}
"$stand_ins/tests/Providers/Runware/stand-in-runware" 443 "$work/runware.pem" "$work/runware-key.pem" \
  "https://im.runware.ai/image/" >"$work/runware.log" 2>&1 &
pids="$!"
"$stand_ins/tests/Local/StandInImageServer/stand-in-image-server" 7860 "${IMAGE_STEP_MS:-400}" \
  >"$work/image-server.log" 2>&1 &
pids="$pids $!"
listening_port "$work/runware.log"
listening_port "$work/image-server.log"

RUNWARE_KEY=rw-test-key WALK_AS_NEW_USER=1 "$here/tools/screen-reader-walk.sh" "$binary" "$out" "$keys"
cp "$work/runware.log" "$work/image-server.log" "$out/"
