#!/usr/bin/env bash
# Runs a Windows test program under wine beside a Linux HTTPS server (https_test_server.py) with
# certificates made for this run: an authority and a certificate it issued for DNS:localhost
# (wine checks an IP address name as a mismatch, so the server is addressed as localhost), and
# another authority. The program learns them from TESSARY_TEST_HTTPS_BASE,
# TESSARY_TEST_CA_BUNDLE and TESSARY_TEST_OTHER_CA (Windows paths).
#   with_https_server.sh <program.exe> [args...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
make_authority() {
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/$1.key" -out "$work/$1.pem" -days 2 -subj "/CN=$2" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}
make_authority ca "Tessary Test Authority"
make_authority other "Another Test Authority"
openssl req -newkey rsa:2048 -nodes -keyout "$work/server.key" -out "$work/server.csr" -subj "/CN=localhost" 2>/dev/null
printf 'subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' > "$work/server.ext"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial \
  -out "$work/server.pem" -days 2 -extfile "$work/server.ext" 2>/dev/null

python3 "$here/https_test_server.py" "$work/server.pem" "$work/server.key" > "$work/port" &
server_pid=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(head -1 "$work/port")
[ -n "$port" ] || { echo "with_https_server.sh: the server did not start" >&2; exit 1; }

export TESSARY_TEST_HTTPS_BASE="https://localhost:$port"
export TESSARY_TEST_CA_BUNDLE="Z:${work//\//\\}\\ca.pem"
export TESSARY_TEST_OTHER_CA="Z:${work//\//\\}\\other.pem"
export WINEDEBUG=${WINEDEBUG:--all}
wine "$@"
