#!/usr/bin/env bash
# Signs a Windows program (Authenticode, SHA-256) with osslsigncode: the program before it is
# packed, the uninstaller and the setup program (called by makensis, see installer.nsi).
# Usage: windows/sign.sh CERTIFICATE KEY FILE [SIGNED_FILE]
#   CERTIFICATE: the certificate chain in PEM (the maker's certificate first); KEY: its
#   private key in PEM. Without SIGNED_FILE the file is signed in place.
#   QV7_SIGN_PASSWORD_FILE: a file holding the key's password, when it has one.
#   QV7_SIGN_TIMESTAMP: the address of an RFC 3161 time-stamp service, so that the signature
#   stays valid after the certificate expires (a release needs one; a test build does not).
set -euo pipefail
cert=$1 key=$2 in=$3 out=${4:-$3}
options=(-certs "$cert" -key "$key" -h sha256 -n "QV7 Render Engine")
[ -z "${QV7_SIGN_PASSWORD_FILE:-}" ] || options+=(-readpass "$QV7_SIGN_PASSWORD_FILE")
[ -z "${QV7_SIGN_TIMESTAMP:-}" ] || options+=(-ts "$QV7_SIGN_TIMESTAMP")
mkdir -p "$(dirname "$out")"
tmp=$(mktemp "$(dirname "$out")/.signing.XXXXXX")
trap 'rm -f "$tmp"' EXIT
# osslsigncode writes a new file; an earlier one of the same name would be refused.
rm -f "$tmp"
osslsigncode sign "${options[@]}" -in "$in" -out "$tmp" >/dev/null
mv -f "$tmp" "$out"
