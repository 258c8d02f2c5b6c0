#!/usr/bin/env bash
# A throwaway code-signing certificate for the checks: self-signed, valid for two days, made
# afresh on each call. Signatures made with it prove the signing steps work; no system
# trusts it. Usage: windows/make-test-certificate.sh FOLDER  (writes cert.pem and key.pem)
set -euo pipefail
folder=$1
mkdir -p "$folder"
rm -f "$folder/cert.pem" "$folder/key.pem"
openssl req -x509 -newkey rsa:3072 -sha256 -nodes -days 2 -subj "/CN=QV7 Audio (prueba)/O=QV7 Audio" \
  -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
  -addext "basicConstraints=critical,CA:FALSE" \
  -keyout "$folder/key.pem" -out "$folder/cert.pem" 2>/dev/null
chmod 600 "$folder/key.pem"
