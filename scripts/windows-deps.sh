#!/usr/bin/env bash
# Builds the libraries the Windows programs link statically and Debian packages for Linux only:
# c-ares, the DNS resolver of the crawler check, and minizip, zlib's zip reader (zlib itself is
# Debian's libz-mingw-w64-dev). The source package of the version Linux uses comes from
# Debian's source archive, with Debian's patches applied, and is cross-built with mingw-w64
# into PREFIX (default: build-deps/mingw). A library already there is not built again.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
prefix="${1:-$root/build-deps/mingw}"
if [ -f "$prefix/lib/libcares.a" ] && [ -f "$prefix/lib/libminizip.a" ]; then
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
apt-get "${apt_options[@]}" -qq update

# Fetches the source of Debian's package $1 at the version of the installed package $2 into
# $work/$1, and prints the folder it unpacked.
fetch_source() {
  local version
  version="$(dpkg-query -W -f='${source:Version}' "$2")"
  rm -rf "${work:?}/$1"
  mkdir -p "$work/$1"
  (cd "$work/$1" && apt-get "${apt_options[@]}" -qq source "$1=$version" >&2)
  find "$work/$1" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | head -n 1
}

if [ ! -f "$prefix/lib/libcares.a" ]; then
  source_dir="$(fetch_source c-ares libc-ares-dev)"
  # One of Debian's patches uses INADDRSZ, which only the POSIX headers define.
  cmake -S "$source_dir" -B "$work/c-ares-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
        -DCMAKE_C_FLAGS="-DINADDRSZ=4" -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DCARES_STATIC=ON -DCARES_SHARED=OFF -DCARES_BUILD_TOOLS=OFF -DCARES_BUILD_TESTS=OFF
  cmake --build "$work/c-ares-build"
  cmake --install "$work/c-ares-build"
fi

if [ ! -f "$prefix/lib/libminizip.a" ]; then
  # Only the reading half, and without its Windows file functions: the program gives its own.
  source_dir="$(fetch_source minizip libminizip-dev)"
  objects="$work/minizip-build"
  rm -rf "$objects"
  mkdir -p "$objects" "$prefix/lib" "$prefix/include/minizip"
  for unit in ioapi unzip; do
    x86_64-w64-mingw32-gcc-posix -O2 -c "$source_dir/$unit.c" -o "$objects/$unit.o"
  done
  x86_64-w64-mingw32-ar rcs "$prefix/lib/libminizip.a" "$objects/ioapi.o" "$objects/unzip.o"
  cp "$source_dir/ioapi.h" "$source_dir/unzip.h" "$prefix/include/minizip/"
fi
