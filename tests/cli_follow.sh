#!/bin/bash
# botsift-cli --follow as a pipeline runs it: the JSON lines of the rows read, then of each row
# written to the log, on standard output as they come; Ctrl+C (SIGINT) ends it with exit 0.
#   cli_follow.sh [EMULATOR] PROGRAM
# Under wine, the signal reaches the Windows program as the console's Ctrl+C.
set -u
program=("$@")
dir=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null; rm -rf "$dir"' EXIT
log="$dir/u_ex240305.log"
printf '#Software: Microsoft Internet Information Services 10.0\r\n#Version: 1.0\r\n#Date: 2024-03-05 00:00:00\r\n#Fields: date time cs-uri-stem c-ip cs(User-Agent) sc-status\r\n2024-03-05 08:00:01 /a 220.181.108.75 Baiduspider 200\r\n' > "$log"
"${program[@]}" --follow "$dir" --ndjson - > "$dir/out" 2> "$dir/err" &
pid=$!
lines() { wc -l < "$dir/out"; }
wait_for() {
    for _ in $(seq 200); do
        [ "$(lines)" -ge "$1" ] && return 0
        sleep 0.05
    done
    echo "waited for $1 lines, have $(lines):"; cat "$dir/out" "$dir/err"; exit 1
}
wait_for 1
printf '2024-03-05 08:00:02 /b 66.249.66.1 Googlebot 404\r\n' >> "$log"
wait_for 2
kill -INT "$pid"
wait "$pid"
status=$?
if [ "$status" -ne 0 ]; then echo "exit status $status"; cat "$dir/err"; exit 1; fi
grep -q '"n":2,"url":"/b"' "$dir/out" || { echo "no row /b:"; cat "$dir/out"; exit 1; }
echo "followed; exit 0 at SIGINT"
