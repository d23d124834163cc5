#!/usr/bin/env bash
# Fetches cpp-httplib's full single header from Debian's source package into
# DEST/include/httplib.h (Debian's -dev package has only the split header).
set -euo pipefail
dest=$(realpath -m "${1:?usage: fetch-httplib-source.sh DEST}")
"$(dirname "$0")/fetch-debian-source.sh" "$dest" cpp-httplib
mkdir -p "$dest/include"
header=$(find "$dest/src" -maxdepth 2 -name httplib.h -path '*cpp-httplib-*' | head -n 1)
[[ -n $header ]] || { echo "no httplib.h in Debian's cpp-httplib source" >&2; exit 1; }
cp "$header" "$dest/include/httplib.h"
