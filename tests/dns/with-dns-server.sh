#!/usr/bin/env bash
# Runs a command with a DNS server of the tests' own: dnsmasq (no service; this script starts
# and stops it) answering from records.conf.in (or the file BOTSIFT_DNS_RECORDS names) on
# 127.0.0.1 and a free high port. BOTSIFT_DNS_SERVERS names it, BOTSIFT_TEST_DNS_LOG the file
# where it logs every query it gets. Its silent zone goes to a UDP socket that a process of
# this script holds and never answers from, so that nothing else can take its port meanwhile.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
dnsmasq="$(command -v dnsmasq || echo /usr/sbin/dnsmasq)"
work="$(mktemp -d)"
pid=""
silent=""
cleanup() {
  for p in $pid $silent; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# The silent server: a socket bound to a port the system picks, kept open, answering nothing.
node -e 'const s = require("dgram").createSocket("udp4");
s.bind(0, "127.0.0.1", () => { require("fs").writeFileSync(process.argv[1], String(s.address().port)); });
s.on("message", () => {});' "$work/silent.port" &
silent=$!
for wait in $(seq 1 200); do
  [ -s "$work/silent.port" ] || ! kill -0 "$silent" 2>/dev/null && break
  sleep 0.05
done
dead="$(cat "$work/silent.port" 2>/dev/null || true)"
if [ -z "$dead" ]; then
  echo "could not open the silent DNS server's socket" >&2
  exit 1
fi

for attempt in $(seq 1 20); do
  port=$((20000 + RANDOM % 20000))
  [ "$dead" -ne "$port" ] || continue
  sed "s/@DEAD_PORT@/$dead/" "${BOTSIFT_DNS_RECORDS:-$here/records.conf.in}" > "$work/dns.conf"
  : > "$work/dns.log"
  "$dnsmasq" --keep-in-foreground --conf-file="$work/dns.conf" --port="$port" \
      --pid-file= --user="$(id -un)" --log-facility="$work/dns.log" --log-queries &
  pid=$!
  # Ready once it says so; gone when the port was taken.
  for wait in $(seq 1 100); do
    if grep -q "started" "$work/dns.log" 2>/dev/null || ! kill -0 "$pid" 2>/dev/null; then break; fi
    sleep 0.05
  done
  if kill -0 "$pid" 2>/dev/null && grep -q "started" "$work/dns.log"; then break; fi
  wait "$pid" 2>/dev/null || true
  pid=""
done
if [ -z "$pid" ]; then
  echo "could not start dnsmasq:" >&2
  cat "$work/dns.log" >&2
  exit 1
fi

export BOTSIFT_DNS_SERVERS="127.0.0.1:$port"
export BOTSIFT_TEST_DNS_LOG="$work/dns.log"
set +e
"$@"
status=$?
set -e
exit $status
