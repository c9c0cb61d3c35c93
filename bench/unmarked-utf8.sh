#!/usr/bin/env bash
# What reading a UTF-8 log without a marker costs: the same log of Chinese URLs with the
# marker and without it, each analysed RUNS times in turn; prints each run and the medians.
#   bench/unmarked-utf8.sh BUILD_DIR ASCII_LOG [RUNS]
# ASCII_LOG is a log of gen-iis-log; "GET /" becomes "GET /新闻/" in every line.
set -euo pipefail
build="$1"
source_log="$2"
runs="${3:-7}"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
sed 's#GET /#GET /新闻/#' "$source_log" > "$dir/unmarked.log"
{ printf '\xEF\xBB\xBF'; cat "$dir/unmarked.log"; } > "$dir/marked.log"
for ((i = 0; i < runs; ++i)); do
    for kind in marked unmarked; do
        seconds=$("$build/bench/botsift-bench" "$dir/$kind.log" | sed 's/.*seconds=\([0-9.]*\).*/\1/')
        echo "$kind $seconds"
    done
done | tee "$dir/times" >&2
for kind in marked unmarked; do
    median=$(awk -v k="$kind" '$1 == k { print $2 }' "$dir/times" | sort -n |
             awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
    echo "$kind median_seconds=$median"
done
