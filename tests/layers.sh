#!/usr/bin/env bash
# The core's concerns stand in layers: a file may include the headers of its own concern and
# of those below it, never of one above.
#   base <- rows <- ingest, verify <- list, report <- app
set -euo pipefail
core="${1:-$(cd "$(dirname "$0")/../analysis" && pwd)}"
declare -A below=(
  [base]=""
  [rows]="base"
  [ingest]="rows base"
  [verify]="rows base"
  [list]="verify rows base"
  [report]="verify rows base"
  [app]="list report ingest verify rows base"
)
faults=0
while IFS= read -r file; do
  rel="${file#"$core"/}"
  case "$rel" in
    include/botsift/*/*) concern="${rel#include/botsift/}"; concern="${concern%%/*}" ;;
    src/*/*) concern="${rel#src/}"; concern="${concern%%/*}" ;;
    *) echo "$rel: outside every concern's folder"; faults=$((faults + 1)); continue ;;
  esac
  if [ -z "${below[$concern]+known}" ]; then
    echo "$rel: no such concern: $concern"; faults=$((faults + 1)); continue
  fi
  while IFS= read -r included; do
    [ "$included" = "botsift/maker.h" ] && continue
    used="${included#botsift/}"; used="${used%%/*}"
    if [ "$used" = "${included#botsift/}" ]; then
      echo "$rel: includes $included, which is in no concern"; faults=$((faults + 1)); continue
    fi
    if [ "$used" != "$concern" ] && [[ " ${below[$concern]} " != *" $used "* ]]; then
      echo "$rel: $concern includes $included, of $used above it"; faults=$((faults + 1))
    fi
  done < <(sed -n 's/^#include "\(botsift\/[^"]*\)".*/\1/p' "$file")
done < <(find "$core/include" "$core/src" -type f \( -name '*.h' -o -name '*.cpp' \))
if [ "$faults" -ne 0 ]; then
  echo "$faults include(s) across the layers" >&2
  exit 1
fi
echo "layers: every include keeps to its concern or those below"
