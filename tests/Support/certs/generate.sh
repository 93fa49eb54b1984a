#!/bin/sh
# Regenerates the test certificate authority and the loopback server certificates.
# Test use only: the CA is trusted solely through QSslConfiguration inside tests.
# The committed files were made once with this script; rerun only to replace them.
# With leaf names as arguments (e.g. `generate.sh research`), only those leaves are issued
# again, from the CA already here.
set -eu
cd "$(dirname "$0")"
days=36500

issue() { # name subject-alt-names common-name
    openssl ecparam -name prime256v1 -genkey -noout -out "$1-key.pem"
    openssl req -new -key "$1-key.pem" -subj "/O=Tessary Tests/CN=$3" -out "$1.csr"
    printf 'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\nsubjectAltName=%s\n' "$2" > "$1.ext"
    openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca-key.pem -CAcreateserial -sha256 -days "$days" \
        -extfile "$1.ext" -out "$1.pem"
    rm -f "$1.csr" "$1.ext"
}

leaf() { # name
    case "$1" in
    # The loopback server's own certificate: valid for every loopback name.
    server) issue server "IP:127.0.0.1,IP:::1,DNS:localhost" localhost ;;
    # Signed by the test CA but for a name no test connects to.
    wrong-host) issue wrong-host "DNS:wrong-host.invalid" wrong-host.invalid ;;
    # The stand-ins of the research services and the web-search gateway, reached through
    # connections pinned to loopback under these names.
    research) issue research "DNS:gateway.test,DNS:weather.test,DNS:wiki.test,DNS:arxiv.test" gateway.test ;;
    *) echo "unknown leaf: $1" >&2; exit 1 ;;
    esac
}

if [ "$#" -gt 0 ]; then
    for name in "$@"; do leaf "$name"; done
    rm -f ca.srl
    exit 0
fi

openssl ecparam -name prime256v1 -genkey -noout -out ca-key.pem
openssl req -x509 -new -key ca-key.pem -sha256 -days "$days" -subj "/O=Tessary Tests/CN=Tessary Test CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" -out ca.pem

leaf server
leaf wrong-host
leaf research

# Valid for loopback but signed by nobody the client trusts.
openssl ecparam -name prime256v1 -genkey -noout -out untrusted-key.pem
openssl req -x509 -new -key untrusted-key.pem -sha256 -days "$days" -subj "/O=Tessary Tests/CN=localhost" \
    -addext "subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost" -out untrusted.pem

rm -f ca.srl
