#!/usr/bin/env bash
# The report's page of a month of logs: 30 daily files from the generator (50,000 requests
# each, sc-bytes and time-taken), timed by botsift-bench --page.
# Usage: bench/page.sh BUILD_DIR [REQUESTS_A_DAY]
set -euo pipefail
build="$(cd "$1" && pwd)"
requests="${2:-50000}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/logs"
for day in $(seq 0 29); do
  "$build/tools/genlog/botsift-genlog" --requests "$requests" --first-day "$day" --seed $((day + 1)) --bytes \
      -o "$work/logs/$(printf 'u_ex2401%02d.log' $((day + 1)))"
done
"$build/bench/botsift-bench" --page "$work/page.html" "$work/logs"
