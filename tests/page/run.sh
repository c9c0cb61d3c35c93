#!/usr/bin/env bash
# The report's page opened in a real browser (Debian's Chromium, headless), served from
# loopback with every other address refused: the page asks for nothing but itself, its DOM
# holds the report CSV's figures and the charts, a screenshot 1280 pixels wide is not blank,
# printed it breaks between sections, and the file passes an HTML parser with no error.
# Usage: tests/page/run.sh BUILD_DIR   (the build with botsift-cli and botsift-genlog)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "$1" && pwd)"
work="$(mktemp -d)"
server=
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
python=/usr/bin/python3  # Debian's, with its html5lib

# Three days of logs, and a log whose name holds a quote and an entity and whose URL holds
# markup, quotes, a control character and a byte that is no UTF-8.
mkdir "$work/logs" "$work/site"
for day in 0 1 2; do
  "$build/tools/genlog/botsift-genlog" --requests 6000 --seed $((day + 7)) --urls 400 --ips 3000 \
      --first-day "$day" --bytes -o "$work/logs/u_ex24010$((day + 1)).log"
done
hostile="$work/logs/u_ex240104 '&amp;.log"
head -4 "$work/logs/u_ex240101.log" > "$hostile"
printf '2024-01-03 23:59:59 10.0.0.1 GET /<script>alert(1)</script>"'"'"'</style><!--\001\377 - 80 - 220.181.108.7 Baiduspider - 404 0 0 10 5\r\n' \
    >> "$hostile"
"$build/botsift-cli" --html "$work/site/page.html" --report "$work/report.csv" "$work/logs"
size=$(stat -c %s "$work/site/page.html")
echo "page: $size bytes"

# A page that does ask for things, to show that both kinds of request are seen.
cat > "$work/site/probe.html" <<'HTML'
<!DOCTYPE html><html><head><link rel="stylesheet" href="http://example.com/x.css"></head>
<body><img src="/probe.png"></body></html>
HTML
"$python" "$here/serve.py" "$work/site" "$work/ports" "$work/requests" &
server=$!
for _ in $(seq 100); do [ -s "$work/ports" ] && break; sleep 0.1; done
read -r port proxy < "$work/ports"
browse() {
  chromium --headless=new --no-sandbox --disable-gpu --no-first-run --disable-extensions \
      --disable-background-networking --disable-component-update --disable-sync \
      --user-data-dir="$work/profile" --proxy-server="http://127.0.0.1:$proxy" \
      --host-resolver-rules="MAP * ~NOTFOUND, EXCLUDE 127.0.0.1" \
      --virtual-time-budget=3000 "$@" 2>>"$work/chromium.log"
}
browse --dump-dom "http://127.0.0.1:$port/probe.html" > /dev/null
grep -q "^page /probe.png from http://127.0.0.1:$port/probe.html$" "$work/requests" || { echo "the probe's image was not seen"; cat "$work/requests"; exit 1; }
grep -q "^proxy GET http://example.com/x.css from http://127.0.0.1:$port/$" "$work/requests" || { echo "the probe's style sheet was not seen"; cat "$work/requests"; exit 1; }
: > "$work/requests"

browse --dump-dom "http://127.0.0.1:$port/page.html" > "$work/dom.html"
browse --screenshot="$work/shot.png" --window-size=1280,3000 "http://127.0.0.1:$port/page.html" > /dev/null
browse --print-to-pdf="$work/page.pdf" --no-pdf-header-footer "http://127.0.0.1:$port/page.html" > /dev/null
# Nothing the page asked for: the requests that name a page they come from (the browser's
# own, such as its updates, name none) are for the page itself alone.
others=$(grep -v -e " from -$" -e "^page /page.html from " "$work/requests" || true)
if [ -n "$others" ]; then echo "the page asked for more:"; echo "$others"; exit 1; fi
grep -q "^page /page.html from -$" "$work/requests" || { echo "the page was never asked for"; exit 1; }

width=$(identify -format %w "$work/shot.png")
colours=$(convert "$work/shot.png" -format %k info:)
echo "screenshot: $width px wide, $colours colours"
[ "$width" -eq 1280 ] && [ "$colours" -ge 64 ] || { echo "the screenshot is blank"; exit 1; }

# Printed, the charts and each line of the report begin a page of their own.
sections=$(grep -o 'class="line"' "$work/site/page.html" | wc -l)
pages=$("$python" -c 'import re, sys; print(len(re.findall(rb"/Type\s*/Page[^s]", open(sys.argv[1], "rb").read())))' "$work/page.pdf")
echo "printed: $pages pages for $sections lines"
[ "$pages" -gt "$sections" ] || { echo "the printed page does not break between sections"; exit 1; }

"$python" "$here/check.py" "$work/site/page.html" "$work/dom.html" "$work/report.csv" "$work/logs"
echo "page_in_browser: 1 passed, 0 failed"
