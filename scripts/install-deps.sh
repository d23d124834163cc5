#!/usr/bin/env bash
# Installs what the project needs to build, test and run its demo, and only
# what is missing: Debian packages with apt-get, page-test tools with npm ci.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config
  ccache  # worktrees of the same sources share their objects
  libfmt-dev nlohmann-json3-dev libcpp-httplib-dev libcurl4-openssl-dev libssl-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libgtest-dev libgmock-dev
  libzstd-dev  # chunks travel compressed
  chromium xvfb xauth openbox xdotool x11-utils imagemagick
  binutils-mingw-w64-x86-64 libxml2-utils desktop-file-utils curl iproute2
  aria2  # bench/download.sh compares the patcher with it
  nginx-light  # bench/resume_kills.sh serves the client with it
  fonts-wine libfontconfig-dev  # the page's Tahoma-metric body face in the window
  dpkg-dev  # make package: dpkg-shlibdeps
  openssl  # tests make their own certificate authority
  zlib1g-dev  # tests: the Windows tests' misbehaving peer sends gzip
  clang-format-14  # make test checks the layout of every C++ file
  # The Windows build: the cross compiler, Wine for its tests, GoogleTest's
  # source (dpkg-dev, above, unpacks cpp-httplib's Debian source package).
  g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 googletest
  libz-mingw-w64-dev  # the Windows build undoes gzip replies itself
  nsis  # make package-windows: the installer
  osslsigncode  # make package-windows SIGN_CERT=... SIGN_KEY=...: Authenticode
  clang-14 libclang-rt-14-dev  # the fuzz targets (libFuzzer)
)
command -v node >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends "${missing[@]}"
fi

# Page tests drive Debian's chromium; nothing may download a browser.
if [[ -f package-lock.json ]]; then
  stamp=node_modules/.package-lock.json
  if [[ ! -f $stamp || package-lock.json -nt $stamp ]]; then
    PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund
  fi
fi
