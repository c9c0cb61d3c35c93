#!/usr/bin/env bash
# Installs what is missing, builds Botsift and starts it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" --target Botsift
exec "$root/build/Botsift" "$@"
