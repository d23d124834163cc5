#!/usr/bin/env bash
# Signs a Windows program in place with Authenticode (Debian's osslsigncode),
# then checks the signature it made. Usage: scripts/sign-windows.sh FILE.exe
#   SIGN_CERT       the code-signing certificate, PEM, with its chain
#   SIGN_KEY        its private key, PEM
#   SIGN_PASS_FILE  optional: a file holding the key's passphrase
#   SIGN_TIMESTAMP  optional: an RFC 3161 time-stamp server, so the signature
#                   outlives the certificate
#   SIGN_CA         optional: the roots the check trusts (default: the system's)
set -euo pipefail
file=${1:?usage: sign-windows.sh FILE.exe}
say() { echo "sign-windows: $*" >&2; }
for v in SIGN_CERT SIGN_KEY; do
  [[ -f ${!v:-} ]] || { say "$v must name a file (got '${!v:-}')"; exit 1; }
done

signing=$file.signing
trap 'rm -f "$signing"' EXIT
args=(sign -certs "$SIGN_CERT" -key "$SIGN_KEY" -h sha256 -n "Vesk Quorvane" -in "$file" -out "$signing")
[[ -z ${SIGN_PASS_FILE:-} ]] || args+=(-readpass "$SIGN_PASS_FILE")
[[ -z ${SIGN_TIMESTAMP:-} ]] || args+=(-ts "$SIGN_TIMESTAMP")
if ! out=$(osslsigncode "${args[@]}" 2>&1); then
  say "cannot sign $file with $SIGN_CERT and $SIGN_KEY (do they belong together?):"
  echo "$out" >&2
  exit 1
fi
check=(verify -in "$signing")
[[ -z ${SIGN_CA:-} ]] || check+=(-CAfile "$SIGN_CA")
if ! out=$(osslsigncode "${check[@]}" 2>&1); then
  say "the signature of $file does not verify (is SIGN_CA the root of SIGN_CERT?):"
  echo "$out" >&2
  exit 1
fi
mv "$signing" "$file"
