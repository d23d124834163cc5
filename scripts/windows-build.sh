#!/usr/bin/env bash
# Configures and builds the Windows cross build. Usage:
# windows-build.sh WINDOWS_BUILD LINUX_BUILD [TARGET...]
# CMAKE_ARGS in the environment go to CMake as they do for the Linux build.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:?windows build folder}
linux=${2:?linux build folder}
shift 2
cmake -S . -B "$out" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DVESK_LINUX_BUILD="$(realpath -m "$linux")" ${CMAKE_ARGS:-} >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$out" -j "${JOBS:-$(nproc)}" "${targets[@]}"
