#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Botsift need.
# Does nothing when every package is already installed.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev llvm
  g++-mingw-w64-x86-64-posix wine wine64
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev
  qt6-webengine-dev qt6-webengine-dev-tools qt6-charts-dev qt6-translations-l10n
  fonts-wqy-microhei
  xvfb xauth imagemagick xdotool openbox
  libc-ares-dev dnsmasq-base dpkg-dev
  chromium python3-html5lib clickhouse-server curl
  zlib1g-dev libminizip-dev libz-mingw-w64-dev
)

# Node.js and npm, for the check of the JSON export in a real engine: Debian's, unless the
# machine has its own.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
