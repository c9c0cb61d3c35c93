#!/usr/bin/env bash
# Inserts the JSON rows that come on standard input into ClickHouse as they come: what arrives
# within a second (or 10,000 rows) goes in one INSERT, so that rows show in the table a second
# or so after IIS writes them. (One long INSERT would show them only at its end.)
# Usage: botsift-cli --follow --site web-01 --ndjson - LOG|FOLDER | insert-live.sh [URL] [TABLE]
#   URL defaults to http://127.0.0.1:8123/, TABLE to botsift_rows.
set -uo pipefail
url="${1:-http://127.0.0.1:8123/}"
table="${2:-botsift_rows}"
while IFS= read -r row; do
  batch="$row"$'\n'
  for ((n = 1; n < 10000; ++n)); do
    IFS= read -r -t 1 row || break
    batch+="$row"$'\n'
  done
  printf '%s' "$batch" |
      curl -sS --data-binary @- "${url}?query=INSERT%20INTO%20${table}%20FORMAT%20JSONEachRow" ||
      echo "insert-live.sh: $(printf '%s' "$batch" | wc -l) rows not inserted" >&2
done
