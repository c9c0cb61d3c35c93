#!/usr/bin/env bash
# Cross-builds the Windows programs with mingw-w64: build-windows/win/Botsift.exe (one static
# program: copy it to the server and run it), build-windows/botsift-cli.exe (the console
# program) and build-windows/bench/botsift-bench.exe.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build-windows" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DBOTSIFT_WERROR=ON \
      -DCMAKE_CROSSCOMPILING_EMULATOR=wine "$@"
cmake --build "$root/build-windows"
