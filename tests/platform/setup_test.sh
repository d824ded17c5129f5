#!/usr/bin/env bash
# The set-up a new user meets: `make demo` builds only what the demo runs (no test and no
# benchmark), and the compiler cache keys on paths relative to the source folder, so a second
# clone compiles from what the first one cached. Usage: setup_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src=$1
build=$2
failures=0
check() { # NAME CONDITION-OUTPUT
  if [ "$2" = ok ]; then echo "ok   $1"; else echo "FAIL $1: $2"; failures=$((failures + 1)); fi
}

# The targets `make demo` builds, and everything they are built from.
targets=$(make -s -n -C "$src" demo BUILD="$build" | sed -n 's/.*cmake --build .* --target //p')
check "make demo names its own targets" \
  "$([ -n "$targets" ] && echo ok || echo "make demo builds every target")"
if [ -n "$targets" ]; then
  # shellcheck disable=SC2086
  built=$(ninja -C "$build" -t commands $targets | grep -oE ' -o [^ ]+' | sed 's/ -o //')
  strays=$(grep -E '(_tests|_bench)(\.dir/|$)|/bench/|/tests/' <<<"$built" | head -3)
  check "make demo builds no test or benchmark" "$([ -z "$strays" ] && echo ok || echo "$strays")"
  for t in tarnvale duckdb-smoke; do
    check "make demo builds $t" "$(grep -q "bin/$t\$" <<<"$built" && echo ok || echo missing)"
  done
  # SHOW DOCS reads the documentation data file beside the command and the Python module.
  # shellcheck disable=SC2086
  commands=$(ninja -C "$build" -t commands $targets)
  for data in bin/data python/tarnvale/_engine/data; do
    check "make demo builds $data/docs_data.json.gz" \
      "$(grep -q "$data/docs_data.json.gz" <<<"$commands" && echo ok || echo missing)"
  done
fi

# Two clones of one file, compiled through the launcher the build files give every compile (with
# each clone's own source folder) in their own build folders: the second is a cache hit.
launcher=$(grep -m1 -oE '[^ ]*cmake -E env CCACHE_BASEDIR=[^ ]+ [^ ]*ccache' \
  "$build/CMakeFiles/rules.ninja")
check "the compiler cache is given the source folder" "$([ -n "$launcher" ] && echo ok ||
  echo "no CCACHE_BASEDIR in the compile rule")"
if [ -n "$launcher" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  # A cache of the test's own, whatever the machine's cache and settings are: the caller's ccache
  # variables (CCACHE_DISABLE=1 among them) are dropped, and what a configuration file could turn
  # off is turned on again.
  while read -r name; do unset "$name"; done < <(env | sed -n 's/^\(CCACHE_[A-Za-z0-9_]*\)=.*/\1/p')
  export CCACHE_DIR=$work/cache CCACHE_CONFIGPATH=$work/ccache.conf
  export CCACHE_NODISABLE=1 CCACHE_NOREADONLY=1 CCACHE_NORECACHE=1
  for clone in one two; do
    mkdir -p "$work/$clone/src" "$work/$clone/build"
    printf '#define H 42\n' >"$work/$clone/src/h.h"
    printf '#include "h.h"\nint f() { return H; }\n' >"$work/$clone/src/a.cpp"
    line=${launcher//$src/$work/$clone/src}
    (cd "$work/$clone/build" && $line c++ -I"$work/$clone/src" -c "$work/$clone/src/a.cpp" -o a.o)
  done
  hits=$(ccache --print-stats 2>/dev/null |
    awk -F'\t' '$1 == "direct_cache_hit" || $1 == "preprocessed_cache_hit" { n += $2 } END { print n + 0 }')
  check "a second clone hits the compiler cache" "$([ "${hits:-0}" -ge 1 ] && echo ok ||
    echo "no hit")"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
