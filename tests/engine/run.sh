#!/usr/bin/env bash
# The rows botsift-cli writes as newline-delimited JSON, loaded into a real engine (DuckDB,
# whose npm package carries it) and checked against the report of the same run.
# Usage: tests/engine/run.sh BUILD_DIR   (the build with botsift-cli and botsift-genlog)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "$1" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$here/package.json" "$here/package-lock.json" "$here/check.mjs" "$work/"
(cd "$work" && npm ci --no-audit --no-fund --loglevel=error)
# Two days' logs of a site with crawlers, failures, times and bytes, in a folder.
mkdir "$work/logs"
"$build/tools/genlog/botsift-genlog" --requests 20000 --seed 3 --urls 500 --bytes -o "$work/logs/u_ex240102.log"
"$build/tools/genlog/botsift-genlog" --requests 15000 --seed 4 --urls 500 --days 2 -o "$work/logs/u_ex240101.log"
"$build/botsift-cli" --ndjson "$work/rows.ndjson" --report "$work/report.csv" --html "$work/page.html" "$work/logs"
(cd "$work" && BOTSIFT_LOGS="u_ex240101.log u_ex240102.log" node check.mjs rows.ndjson report.csv "$here/../../sql/duckdb" "$work")
# The repository's report queries, figure by figure.
/usr/bin/python3 "$here/compare.py" DuckDB "$work/report.csv" "$work/types.tsv" "$work/daily.tsv" "$work/page.html"
