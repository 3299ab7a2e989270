#!/usr/bin/env bash
# Makes a throw-away certificate authority and certificates for TLS tests:
#   make_test_ca.sh DIR
# DIR/ca.crt           the test authority (tests trust it through a test hook)
# DIR/server.{crt,key} localhost and 127.0.0.1, signed by the authority
# DIR/wrong.{crt,key}  signed by the authority for another name
# DIR/self.{crt,key}   self-signed, trusted by nobody
set -euo pipefail
d=$1
mkdir -p "$d"
cd "$d"
q() { "$@" >/dev/null 2>&1; }
q openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Tamsolix Test CA" \
  -keyout ca.key -out ca.crt \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
leaf() {
  local name=$1 san=$2
  q openssl req -newkey rsa:2048 -nodes -subj "/CN=$name" -keyout "$name.key" -out "$name.csr"
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$san" \
    > "$name.ext"
  q openssl x509 -req -in "$name.csr" -CA ca.crt -CAkey ca.key -CAcreateserial -days 3650 \
    -extfile "$name.ext" -out "$name.crt"
}
leaf server "DNS:localhost,IP:127.0.0.1,IP:127.0.0.2"
leaf wrong "DNS:wrong.example"
q openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=localhost" \
  -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" -keyout self.key -out self.crt
