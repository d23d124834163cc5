#!/usr/bin/env bash
# The Windows part of `make test`: builds the Windows launcher and its tests
# with mingw-w64 and runs them under Wine in the build's own prefix. Says so
# plainly, and succeeds, when this machine cannot run them.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:?windows build folder}
linux=${2:?linux build folder}
missing=()
command -v x86_64-w64-mingw32-g++-posix >/dev/null || missing+=(g++-mingw-w64-x86-64-posix)
command -v wine >/dev/null || missing+=(wine)
if ((${#missing[@]})); then
  echo "SKIPPED: the Windows tests need ${missing[*]} (scripts/install-deps.sh installs them)"
  exit 0
fi
scripts/windows-build.sh "$out" "$linux"
prefix=$(realpath "$out")/wineprefix
status=0
(cd "$out" && ctest --output-on-failure -j 1) || status=$?
# Only our own prefix's server, which would otherwise linger for a while.
WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
exit $status
