#!/usr/bin/env bash
# With real X input, where the open completion list holds the mouse: after typing a path
# prefix, one click on "分析" starts one analysis (here: the missing-file warning shows).
# Run inside an X server (xvfb-run); $1 is the program.
set -euo pipefail
program="$1"
work="$(mktemp -d)"
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
touch "$work/u_ex1.log" "$work/u_ex2.log"

# Waits until `command` prints something, for up to 20 seconds.
wait_for() {
    for _ in $(seq 200); do
        out="$("$@" 2>/dev/null || true)"
        if [ -n "$out" ]; then echo "$out"; return 0; fi
        sleep 0.1
    done
    return 1
}

"$program" & pid=$!
window="$(wait_for xdotool search --onlyvisible --name "访客星图" | head -1)"
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
eval "$(xdotool getwindowgeometry --shell "$window")"
# The program's visible windows: the main one, and the completion list once it opens.
visible() { xdotool search --onlyvisible --pid "$pid" 2>/dev/null | wc -l; }
# The file-name box, then the path; the completion list opens on the two logs (the folder is
# listed in the background), a window more.
xdotool mousemove --sync $((X + 300)) $((Y + 23)) click 1
before="$(visible)"
xdotool type --delay 50 "$work/u_ex"
opened() { [ "$(visible)" -gt "$before" ] && echo open; }
if ! wait_for opened >/dev/null; then
    echo "the completion list did not open" >&2
    exit 1
fi
# One click on the button.
xdotool mousemove --sync $((X + 800)) $((Y + 22)) click 1
if wait_for xdotool search --onlyvisible --name "^警告$" >/dev/null; then
    echo "one click: the warning shows"
else
    echo "one click did not start an analysis" >&2
    exit 1
fi
