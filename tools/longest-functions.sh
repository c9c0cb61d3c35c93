#!/bin/sh
# The longest functions of the given folders (default: the core and the front ends), longest
# first, as "lines file:line name"; TOP=N sets how many (25). Needs Universal Ctags.
#   tools/longest-functions.sh analysis ui win cli
[ $# -gt 0 ] || set -- analysis ui win cli
ctags -R --languages=C++ --c++-kinds=f --fields=+ne -o - "$@" 2>/dev/null |
  awk -F'\t' '{
    line = ""; end = ""
    for (i = 4; i <= NF; i++) {
      if ($i ~ /^line:/) line = substr($i, 6)
      if ($i ~ /^end:/) end = substr($i, 5)
    }
    if (line != "" && end != "") print end - line + 1, $2 ":" line, $1
  }' | sort -rn | head -n "${TOP:-25}"
