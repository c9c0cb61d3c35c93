#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: the whole program with warnings
# as errors, its JSON export loaded into DuckDB and into a ClickHouse server with the report's
# queries checked in both, and its report's page opened in Chromium; the core and its tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, and under ThreadSanitizer; the fuzz target
# over the reader for a minute; and the Windows programs, cross-built, with their tests under
# wine. Any failure or sanitizer report fails the run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"

echo "== Release build, every test"
cmake -S "$root" -B "$root/build-test" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBOTSIFT_WERROR=ON
cmake --build "$root/build-test"
(cd "$root/build-test" && ctest --output-on-failure --timeout 600 -j2)

echo "== The JSON export loaded into a real engine (DuckDB)"
"$root/tests/engine/run.sh" "$root/build-test"

echo "== The rows and the report's queries in a ClickHouse server"
"$root/tests/engine/clickhouse.sh" "$root/build-test"

echo "== The report's page in a real browser (Chromium)"
"$root/tests/page/run.sh" "$root/build-test"

echo "== The core under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S "$root" -B "$root/build-sanitize" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DBOTSIFT_WITH_UI=OFF -DBOTSIFT_SANITIZE=ON -DBOTSIFT_WERROR=ON -DBOTSIFT_STRESS_SECONDS=55
cmake --build "$root/build-sanitize"
(cd "$root/build-sanitize" && ctest --output-on-failure --timeout 600 -j2)

echo "== The core under ThreadSanitizer"
cmake -S "$root" -B "$root/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DBOTSIFT_WITH_UI=OFF -DBOTSIFT_TSAN=ON -DBOTSIFT_WERROR=ON -DBOTSIFT_STRESS_SECONDS=55
cmake --build "$root/build-tsan"
(cd "$root/build-tsan" && TSAN_OPTIONS="halt_on_error=1" ctest --output-on-failure --timeout 900 -j2)

echo "== Fuzzing the reader for 60 seconds"
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-fuzz" -G Ninja \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBOTSIFT_WITH_UI=OFF -DBOTSIFT_FUZZ=ON -DBOTSIFT_WERROR=ON
cmake --build "$root/build-fuzz" --target fuzz_reader
corpus="$(mktemp -d)"
export WINEPREFIX="$(mktemp -d)"
trap 'wineserver -k 2>/dev/null || true; rm -rf "$corpus" "$WINEPREFIX"' EXIT
"$root/build-fuzz/tests/fuzz/fuzz_reader" -max_total_time=60 -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$root/build-fuzz/" \
      "$corpus" "$root/tests/fuzz/corpus"
echo "fuzz: 1 passed, 0 failed"

echo "== The Windows programs, cross-built, their tests under wine"
cmake -S "$root" -B "$root/build-windows-test" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DBOTSIFT_WERROR=ON \
      -DCMAKE_CROSSCOMPILING_EMULATOR=wine
cmake --build "$root/build-windows-test"
# A throw-away prefix; no browser engine or .NET to fetch; Chinese glyphs from the installed
# CJK font wherever the window asks for Tahoma or the dialog font.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=d"
xvfb-run -a wineboot -i
wine regedit "$root/tests/win/fontlink.reg"
# Wine draws the windows' frames itself, as Windows does: with no window manager on the
# display, a click on a caption's close button then reaches the window.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N /f
wineserver -w
(cd "$root/build-windows-test" &&
    xvfb-run -a -s "-screen 0 1280x800x24" ctest --output-on-failure --timeout 600)
echo "== The Windows window laid out at 144 DPI"
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f
wineserver -w
(cd "$root/build-windows-test" && LC_ALL=zh_CN.UTF-8 xvfb-run -a -s "-screen 0 1920x1200x24" \
    wine tests/win/window_tests.exe --gtest_filter='*StandWhereTheDesign*')
echo "windows-dpi: 1 passed, 0 failed"
