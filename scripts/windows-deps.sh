#!/usr/bin/env bash
# Builds the libraries the Windows programs link statically and Debian packages for Linux only:
# c-ares, the DNS resolver of the crawler check. The source package of the version Linux uses
# comes from Debian's source archive, with Debian's patches applied, and is cross-built with
# mingw-w64 into PREFIX (default: build-deps/mingw). Nothing is done when it is there already.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
prefix="${1:-$root/build-deps/mingw}"
if [ -f "$prefix/lib/libcares.a" ]; then
  exit 0
fi
"$root/scripts/setup.sh"

work="$prefix/src"
mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/apt/sources.list.d"
# The project's own source list, outside /etc/apt: the machine's lists stay as they are.
cat > "$work/apt/sources.list" <<LIST
deb-src http://deb.debian.org/debian bookworm main
deb-src http://deb.debian.org/debian-security bookworm-security main
LIST
apt_options=(-o "Dir::Etc::SourceList=$work/apt/sources.list"
             -o "Dir::Etc::SourceParts=$work/apt/sources.list.d"
             -o "Dir::State::Lists=$work/apt/lists"
             -o "Dir::Cache=$work/apt/cache"
             -o "APT::Sandbox::User=root")
version="$(dpkg-query -W -f='${source:Version}' libc-ares-dev)"
apt-get "${apt_options[@]}" -qq update
rm -rf "$work/c-ares"
mkdir -p "$work/c-ares"
(cd "$work/c-ares" && apt-get "${apt_options[@]}" -qq source "c-ares=$version")
source_dir="$(find "$work/c-ares" -mindepth 1 -maxdepth 1 -type d -name 'c-ares-*' | head -n 1)"

# One of Debian's patches uses INADDRSZ, which only the POSIX headers define.
cmake -S "$source_dir" -B "$work/c-ares-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
      -DCMAKE_C_FLAGS="-DINADDRSZ=4" -DCMAKE_INSTALL_PREFIX="$prefix" \
      -DCARES_STATIC=ON -DCARES_SHARED=OFF -DCARES_BUILD_TOOLS=OFF -DCARES_BUILD_TESTS=OFF
cmake --build "$work/c-ares-build"
cmake --install "$work/c-ares-build"
