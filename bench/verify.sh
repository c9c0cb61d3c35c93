#!/usr/bin/env bash
# The crawler check's benchmark: a DNS server on loopback with the records of IPS genuine
# crawlers (dnsmasq, as the tests start it), and a second socket that never answers.
#   bench/verify.sh BUILD_DIR [IPS] [BIG_LOG]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$1"
ips="${2:-10000}"
records="$(mktemp)"
trap 'rm -f "$records"; kill $silent 2>/dev/null || true' EXIT
"$build/bench/botsift-bench" --verify-records "$ips" > "$records"
# Takes the questions, answers none.
silent_port=$((20000 + RANDOM % 20000))
python3 -c "import socket,time; s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM); s.bind(('127.0.0.1',$silent_port)); time.sleep(3600)" &
silent=$!
BOTSIFT_DNS_RECORDS="$records" BOTSIFT_SILENT_DNS="127.0.0.1:$silent_port" \
    "$root/tests/dns/with-dns-server.sh" "$build/bench/botsift-bench" --verify "$ips" ${3:+"$3"}
