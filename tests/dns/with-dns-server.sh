#!/usr/bin/env bash
# Runs a command with a DNS server of the tests' own: dnsmasq (no service; this script starts
# and stops it) answering from records.conf.in (or the file BOTSIFT_DNS_RECORDS names) on
# 127.0.0.1 and a free high port. BOTSIFT_DNS_SERVERS names it, BOTSIFT_TEST_DNS_LOG the file
# where it logs every query it gets. Its silent zone goes to another free port, where nothing
# answers.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
dnsmasq="$(command -v dnsmasq || echo /usr/sbin/dnsmasq)"
work="$(mktemp -d)"
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

for attempt in $(seq 1 20); do
  port=$((20000 + RANDOM % 20000))
  dead=$((20000 + RANDOM % 20000))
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
