#!/usr/bin/env bash
# Makes the local stack's update-signing key pair and its TLS certificate authority, once per
# folder: the local build trusts exactly these (its update key and CA settings point here), and
# nothing of them is kept in the repository.
# Usage: keys.sh FOLDER
set -euo pipefail
dir=${1:?usage: keys.sh FOLDER}
mkdir -p "$dir"
cd "$dir"
if [ ! -s update.pub ] || [ ! -s update.sec ]; then
  command -v minisign >/dev/null || { echo "minisign is missing (Debian package minisign)" >&2; exit 1; }
  rm -f update.pub update.sec
  minisign -G -W -f -p update.pub -s update.sec >/dev/null
fi
if [ ! -s ca.pem ] || [ ! -s server.pem ] || [ ! -s server.key ]; then
  openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 3650 \
    -subj "/CN=Tesmors local stack CA" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj "/CN=127.0.0.1" 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' > server.ext
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 3650 \
    -extfile server.ext 2>/dev/null
  rm -f server.csr server.ext ca.srl
fi
chmod 600 update.sec ca.key server.key
