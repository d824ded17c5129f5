#!/usr/bin/env bash
# Several `tarnvale` processes change one registry file at once: two replace the same features
# with definitions of their own while a third drops them. Each run answers with what it did or
# with nothing to do; none fails, and the registry ends holding one writer's features whole.
# Processes that start on a registry file nobody made yet make it together.
# Usage: registry_writers_test.sh TARNVALE [RUNS]
set -uo pipefail
tv=$1
runs=${2:-30}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
registry=$work/registry.db

# The file and its tables exist before the writers start, as they do for anyone who used it once.
printf 'SELECT x := 1;' | "$tv" run --registry "$registry" >/dev/null 2>&1

writer() { # FACTOR
  for i in $(seq "$runs"); do
    printf 'CREATE OR REPLACE FEATURES IN tv.race AS SELECT a := INPUT(BIGINT), b := a * %s;' "$1" |
      "$tv" run --format csv --registry "$registry" >"$work/out.$1.$i" 2>&1
    echo $? >"$work/rc.$1.$i"
  done
}
dropper() {
  for i in $(seq "$runs"); do
    printf 'DROP FEATURES IF EXISTS IN tv.race;' |
      "$tv" run --format csv --registry "$registry" >"$work/out.drop.$i" 2>&1
    echo $? >"$work/rc.drop.$i"
  done
}
writer 2 &
writer 3 &
dropper &
wait

failures=0
fail() {
  echo "FAIL $1"
  sed 's/^/    /' "$2"
  failures=$((failures + 1))
}
for who in 2 3; do
  for i in $(seq "$runs"); do
    out=$work/out.$who.$i
    # Each feature was either there (replaced) or not (created): both rows, nothing else.
    if [ "$(cat "$work/rc.$who.$i")" != 0 ] ||
      ! grep -qxE 'TV\.RACE\.A,(CREATED,Feature created as not exists|REPLACED,Feature was replaced)' "$out" ||
      ! grep -qxE 'TV\.RACE\.B,(CREATED,Feature created as not exists|REPLACED,Feature was replaced)' "$out" ||
      [ "$(wc -l <"$out")" != 3 ]; then
      fail "writer $who, run $i" "$out"
    fi
  done
done
for i in $(seq "$runs"); do
  out=$work/out.drop.$i
  # Either both features were there and are deleted, or there was nothing to drop.
  if [ "$(cat "$work/rc.drop.$i")" != 0 ] ||
    { ! grep -qx 'TV.RACE.A,DELETED,Feature successfully deleted' "$out" &&
      ! grep -q '^warning: DROP-FEATURES-EXPRESSION-EMPTY: ' "$out"; }; then
    fail "dropper, run $i" "$out"
  fi
done

# Whatever ran last, the registry holds one writer's definition whole, or nothing.
held=$(printf 'SHOW FEATURES (COLUMNS (NAME, FORMULA)) IN tv.race ORDER BY NAME;' |
  "$tv" run --format csv --registry "$registry" 2>&1)
case "$held" in
'NAME,FORMULA
TV.RACE.A,INPUT(BIGINT)
TV.RACE.B,TV.RACE.A * 2' | 'NAME,FORMULA
TV.RACE.A,INPUT(BIGINT)
TV.RACE.B,TV.RACE.A * 3' | 'NAME,FORMULA' | '') ;;
*)
  echo "FAIL the registry holds"
  printf '%s\n' "$held" | sed 's/^/    /'
  failures=$((failures + 1))
  ;;
esac

# Processes that find no registry file yet make it together: each one's run succeeds.
for round in $(seq 10); do
  fresh=$work/fresh.$round.db
  for who in 1 2 3; do
    printf 'CREATE OR REPLACE FEATURES IN tv.fresh AS SELECT a := 1;' |
      "$tv" run --format csv --registry "$fresh" >"$work/out.fresh.$round.$who" 2>&1 &
  done
  wait
  for who in 1 2 3; do
    out=$work/out.fresh.$round.$who
    grep -qxE 'TV\.FRESH\.A,(CREATED|REPLACED),.*' "$out" || fail "new file, round $round, run $who" "$out"
  done
done

echo "$failures failures in $((3 * runs + 30)) runs"
[ "$failures" = 0 ]
