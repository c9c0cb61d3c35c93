#!/usr/bin/env bash
# The rows of a log loaded into a local ClickHouse server (the test's configuration, on
# loopback) and the report's queries answered, each timed: the JSON export alone (to a file),
# the engine's insert of that file alone, the two piped (botsift-cli --ndjson - | curl), and
# sql/clickhouse/report.sql and daily.sql; three runs each, their median.
# Usage: bench/clickhouse.sh BUILD_DIR [LOG]   (without LOG: a 1 GiB log from the generator)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "$1" && pwd)"
work="$(mktemp -d)"
server=
trap '[ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null; rm -rf "$work"' EXIT
log="${2:-}"
if [ -z "$log" ]; then
  log="$work/big.log"
  "$build/tools/genlog/botsift-genlog" --size 1G --bytes -o "$log"
fi
source "$root/tests/engine/clickhouse/server.sh"
insert="$url?query=INSERT%20INTO%20botsift_rows%20FORMAT%20JSONEachRow"
fresh() { curl -sSf "$url" --data-binary "DROP TABLE IF EXISTS botsift_rows"; curl -sSf "$url" --data-binary @"$root/sql/clickhouse/schema.sql"; }
seconds() { local start end; start=$(date +%s.%N); "$@" > /dev/null || return 1; end=$(date +%s.%N); awk "BEGIN { printf \"%.3f\", $end - $start }"; }
# curl streams what it sends (no copy of it in memory), in chunks.
post() { curl -sSf -X POST -H 'Transfer-Encoding: chunked' -T "$1" "$insert"; }
median() { printf '%s\n' "$@" | sort -n | sed -n 2p; }
export_s=(); insert_s=(); piped_s=(); report_s=(); daily_s=()
for run in 1 2 3; do
  export_s+=("$(seconds "$build/botsift-cli" --ndjson "$work/rows.ndjson" "$log")")
  fresh
  insert_s+=("$(seconds post "$work/rows.ndjson")")
  fresh
  piped_s+=("$(seconds bash -c "'$build/botsift-cli' --ndjson - '$log' | curl -sSf -X POST -H 'Transfer-Encoding: chunked' -T - '$insert'")")
  report_s+=("$(seconds curl -sSf "$url" --data-binary @"$root/sql/clickhouse/report.sql")")
  daily_s+=("$(seconds curl -sSf "$url" --data-binary @"$root/sql/clickhouse/daily.sql")")
done
rows=$(curl -sSf "$url" --data-binary "SELECT count() FROM botsift_rows")
echo "clickhouse rows=$rows json_bytes=$(stat -c %s "$work/rows.ndjson") export=$(median "${export_s[@]}") insert=$(median "${insert_s[@]}") piped=$(median "${piped_s[@]}") report_query=$(median "${report_s[@]}") daily_query=$(median "${daily_s[@]}")"
