#!/usr/bin/env bash
# Runs a command (a try-out of the release app) where Runware's hosts are the tests' Runware
# stand-in, without changing any address in the app and without weakening its checks: a private
# mount and network namespace (root only) in which
#   - api.runware.ai, im.runware.ai and vm.runware.ai name 100.0.0.1, a public address held by the loopback
#     device (a blocked private one would be refused by the picture download, as it should);
#   - a TLS front on port 443 there presents a certificate for these names, issued for the
#     occasion by the committed test authority, and passes each connection on to
#     stand-in-runware (tests/Support/StandInRunware) over TLS;
#   - the test authority is added to a copy of the system's certificate folder, mounted over
#     /etc/ssl/certs, which Qt reads like any other trusted authority.
# Nothing outside the namespace sees any of it. Runware accepts the key "rw-test-key" only.
# RUNWARE_LOG, when set, names a file for the stand-in's log of requests.
#
#   tools/with-runware-stand-in.sh <stand-in-runware program> <command> [arguments…]
set -euo pipefail
[ "$(id -u)" = 0 ] || { echo "Needs root: it makes a mount and network namespace." >&2; exit 1; }
here=$(cd "$(dirname "$0")/.." && pwd)
stand_in=$(realpath "$1"); shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
certs=$here/tests/Support/certs

# A certificate for Runware's two hosts from the test authority.
openssl ecparam -name prime256v1 -genkey -noout -out "$work/runware-key.pem" 2>/dev/null
openssl req -new -key "$work/runware-key.pem" -subj "/O=Tessary Tests/CN=api.runware.ai" -out "$work/runware.csr"
printf 'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\nsubjectAltName=DNS:api.runware.ai,DNS:im.runware.ai,DNS:vm.runware.ai\n' \
  > "$work/runware.ext"
openssl x509 -req -in "$work/runware.csr" -CA "$certs/ca.pem" -CAkey "$certs/ca-key.pem" -CAcreateserial \
  -CAserial "$work/ca.srl" -sha256 -days 2 -extfile "$work/runware.ext" -out "$work/runware.pem" 2>/dev/null

# The system's authorities and the test one.
cp -a /etc/ssl/certs "$work/certs"
cp "$certs/ca.pem" "$work/certs/tessary-test-ca.pem"
cat "$certs/ca.pem" >> "$work/certs/ca-certificates.crt"
openssl rehash "$work/certs" 2>/dev/null || c_rehash "$work/certs" >/dev/null
cp /etc/hosts "$work/hosts"
printf '100.0.0.1 api.runware.ai im.runware.ai vm.runware.ai\n' >> "$work/hosts"

WORK=$work STAND_IN=$stand_in CERTS=$certs unshare --mount --net bash -c '
  set -euo pipefail
  ip link set lo up
  ip addr add 100.0.0.1/32 dev lo
  mount --bind "$WORK/hosts" /etc/hosts
  mount --bind "$WORK/certs" /etc/ssl/certs
  QT_QPA_PLATFORM=offscreen "$STAND_IN" https://im.runware.ai/image/ https://vm.runware.ai/video/ > "$WORK/stand-in.out" 2> "${RUNWARE_LOG:-$WORK/stand-in.log}" &
  stand_in=$!
  for i in $(seq 100); do grep -q "^LISTENING" "$WORK/stand-in.out" && break; sleep 0.1; done
  port=$(sed -n "s/^LISTENING \([0-9]*\).*/\1/p" "$WORK/stand-in.out")
  python3 - "$WORK/runware.pem" "$WORK/runware-key.pem" "$CERTS/ca.pem" "$port" > "$WORK/front.out" <<"PY" &
import asyncio, ssl, sys
certificate, key, authority, port = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
front = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
front.load_cert_chain(certificate, key)
back = ssl.create_default_context(cafile=authority)
async def pipe(reader, writer):
    try:
        while data := await reader.read(65536):
            writer.write(data)
            await writer.drain()
    except (OSError, ssl.SSLError):
        pass
    finally:
        writer.close()
async def handle(client_reader, client_writer):
    try:
        reader, writer = await asyncio.open_connection("127.0.0.1", port, ssl=back, server_hostname="127.0.0.1")
    except (OSError, ssl.SSLError):
        client_writer.close()
        return
    await asyncio.gather(pipe(client_reader, writer), pipe(reader, client_writer))
async def main():
    server = await asyncio.start_server(handle, "100.0.0.1", 443, ssl=front)
    print("LISTENING", flush=True)
    async with server:
        await server.serve_forever()
asyncio.run(main())
PY
  front=$!
  # The command starts once the front listens, however long Python takes to start.
  for i in $(seq 100); do grep -q "^LISTENING" "$WORK/front.out" && break; sleep 0.1; done
  status=0
  "$@" || status=$?
  kill $front $stand_in 2>/dev/null || true
  echo "Runware stand-in requests:" >&2
  cat "${RUNWARE_LOG:-$WORK/stand-in.log}" >&2
  exit $status
' with-runware-stand-in "$@"
