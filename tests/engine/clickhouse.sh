#!/usr/bin/env bash
# The rows botsift-cli writes as JSON lines, piped over HTTP into Debian's ClickHouse server
# (a server of the test's own on loopback, at free high ports, its data in a temporary folder,
# stopped after), and the report's queries (sql/clickhouse/) checked figure by figure against
# botsift-cli --report on the same logs, the crawlers checked against the tests' DNS server.
# Usage: tests/engine/clickhouse.sh BUILD_DIR   (the build with botsift-cli and botsift-genlog)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
[ -n "${BOTSIFT_DNS_SERVERS:-}" ] || exec "$here/../dns/with-dns-server.sh" bash "$0" "$@"
sql="$(cd "$here/../../sql/clickhouse" && pwd)"
build="$(cd "$1" && pwd)"
work="$(mktemp -d)"
export XDG_CACHE_HOME="$work/cache"  # the verdicts' cache, the test's own
server=
trap '[ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null; rm -rf "$work"' EXIT
python=/usr/bin/python3

source "$here/clickhouse/server.sh"
query() { curl -sSf "$url?default_format=TSVWithNames" --data-binary "@$1"; }

# Two servers' logs: their rows share one table, told apart by --site.
mkdir -p "$work/web1" "$work/web2"
"$build/tools/genlog/botsift-genlog" --requests 20000 --seed 5 --urls 800 --days 2 --bytes -o "$work/web1/u_ex240101.log"
"$build/tools/genlog/botsift-genlog" --requests 9000 --seed 6 --urls 300 --first-day 1 -o "$work/web2/u_ex240102.log"
# and a log without time-taken and sc-bytes: a crawler only it has (its line has no costs), and
# crawlers the DNS server finds genuine (192.0.2.1, 192.0.2.2) and fake (192.0.2.5).
{
  printf '#Software: Microsoft Internet Information Services 10.0\r\n#Version: 1.0\r\n'
  printf '#Date: 2024-01-02 00:00:00\r\n#Fields: date time cs-uri-stem c-ip cs(User-Agent) sc-status\r\n'
  printf '2024-01-02 10:00:00 /a 5.6.7.8 SemrushBot/7 200\r\n2024-01-02 10:00:01 /b 5.6.7.8 SemrushBot/7 404\r\n'
  printf '2024-01-02 10:00:02 /a 192.0.2.1 Baiduspider 200\r\n2024-01-02 10:00:03 /a 192.0.2.2 Googlebot 200\r\n'
  printf '2024-01-02 10:00:04 /b 192.0.2.5 Googlebot 200\r\n2024-01-02 10:00:05 /c 192.0.2.5 Googlebot 404\r\n'
} > "$work/web2/u_ex240103.log"
query "$sql/schema.sql"
for site in web1 web2; do
  "$build/botsift-cli" --verify --site "$site" --ndjson - "$work/$site" |
      curl -sSf -X POST -H 'Transfer-Encoding: chunked' -T - "$url?query=INSERT%20INTO%20botsift_rows%20FORMAT%20JSONEachRow"
done
curl -sSf "$url" --data-binary "SELECT site, count() FROM botsift_rows GROUP BY site ORDER BY site"
query "$sql/report.sql" > "$work/types.tsv"
query "$sql/daily.sql" > "$work/daily.tsv"
"$build/botsift-cli" --verify --report "$work/report.csv" --html "$work/page.html" "$work/web1" "$work/web2"
# The checked crawlers are among the figures compared: two genuine requests and two fake.
grep -Eq '^合计,([^,]*,){11}2,2,' "$work/report.csv" || { echo "the report has not the verdicts it should:"; grep '^合计,' "$work/report.csv"; exit 1; }
"$python" "$here/compare.py" ClickHouse "$work/report.csv" "$work/types.tsv" "$work/daily.tsv" "$work/page.html"

# A log followed as IIS writes it, its rows in the table a second or so later.
count() { curl -sSf "$url" --data-binary "SELECT count() FROM botsift_rows WHERE site = 'live'"; }
mkdir "$work/live"
head -c 2000 "$work/web2/u_ex240102.log" | sed '$d' > "$work/live/u_ex240103.log"
before=$(grep -vc '^#' "$work/live/u_ex240103.log")
"$build/botsift-cli" --follow --site live --ndjson - "$work/live" 2>/dev/null | "$sql/insert-live.sh" "$url" &
follower=$!
for _ in $(seq 100); do [ "$(count)" = "$before" ] && break; sleep 0.1; done
[ "$(count)" = "$before" ] || { echo "the followed log's rows did not arrive: $(count) of $before"; exit 1; }
grep -v '^#' "$work/web2/u_ex240102.log" | sed -n '100,104p' >> "$work/live/u_ex240103.log"
for _ in $(seq 100); do [ "$(count)" = "$((before + 5))" ] && break; sleep 0.1; done
[ "$(count)" = "$((before + 5))" ] || { echo "the rows IIS wrote did not arrive: $(count) of $((before + 5))"; exit 1; }
pkill -INT -f "botsift-cli --follow --site live" || true
wait "$follower" 2>/dev/null || true
echo "live: $before rows, then 5 more as they were written"
echo "clickhouse: 1 passed, 0 failed"
