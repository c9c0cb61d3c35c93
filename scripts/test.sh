#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors and runs every test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build-test" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBOTSIFT_WERROR=ON
cmake --build "$root/build-test"
cd "$root/build-test"
ctest --output-on-failure --timeout 600 -j2
