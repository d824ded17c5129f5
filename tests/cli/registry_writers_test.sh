#!/usr/bin/env bash
# Several `tarnvale` processes change one registry file at once: two replace the same features
# with definitions of their own while a third drops them; a CREATE reads a feature another
# process drops. Each run answers with what it did or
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

# A CREATE of features reading a stored one, against a DROP of that one from another process: the
# two are told apart by the write lock, whichever takes it first. Either the features are created
# and the drop is refused for them, or the drop is carried out and the CREATE refused for what it
# reads; never both, and the registry never holds a feature without what it reads. The CREATE
# starts a little later each pair, so that the drop lands at each point of its compilation.
race=$work/race.db
for i in $(seq "$runs"); do
  printf 'CREATE FEATURES IN tv.d AS SELECT v := INPUT(BIGINT);' |
    "$tv" run --format csv --registry "$race" >/dev/null 2>&1
  printf 'DROP FEATURES tv.d.v;' | "$tv" run --format csv --registry "$race" >"$work/out.rdrop.$i" 2>&1 &
  (
    sleep "0.0$((i % 10))"
    printf 'CREATE FEATURES IN tv.d AS SELECT w := tv.d.v + 1, x := w * 2;' |
      "$tv" run --format csv --registry "$race" >"$work/out.rcreate.$i" 2>&1
  ) &
  wait
  held=$(printf 'SHOW FEATURES (COLUMNS (NAME)) IN tv.d ORDER BY NAME;' |
    "$tv" run --format csv --registry "$race" 2>&1 | tr '\n' ' ')
  if grep -q '^TV.D.W,CREATED,' "$work/out.rcreate.$i" &&
    grep -q '^DROP-FEATURE-DEPENDENCY: Drop all dependent features TV.D.W, TV.D.X ' "$work/out.rdrop.$i" &&
    [ "$held" = "NAME TV.D.V TV.D.W TV.D.X " ]; then
    :
  elif grep -qx 'TV.D.V,DELETED,Feature successfully deleted' "$work/out.rdrop.$i" &&
    grep -q "^REGISTRY-FEATURE-MISSING: Feature 'TV.D.V'" "$work/out.rcreate.$i" &&
    [ "$held" = "NAME " ]; then
    :
  else
    cat "$work/out.rcreate.$i" "$work/out.rdrop.$i" >"$work/out.race.$i"
    echo "registry: $held" >>"$work/out.race.$i"
    fail "a CREATE racing a DROP of what it reads, pair $i" "$work/out.race.$i"
  fi
  printf 'DROP FEATURES IF EXISTS tv.d.x, tv.d.w;' | "$tv" run --registry "$race" >/dev/null 2>&1
  printf 'DROP FEATURES IF EXISTS tv.d.v;' | "$tv" run --registry "$race" >/dev/null 2>&1
done

# The same at the one point where the CREATE has read the feature and not yet written: another
# process deletes it in a transaction of its own and commits once the CREATE waits for the write
# lock. The CREATE is refused for what it reads, and the registry holds nothing of it.
printf 'CREATE FEATURES IN tv.d AS SELECT v := INPUT(BIGINT);' |
  "$tv" run --format csv --registry "$race" >/dev/null 2>&1
"${PYTHON:-python3}" - "$race" "$work/held" <<'PY' &
import sqlite3, sys, time
con = sqlite3.connect(sys.argv[1], isolation_level=None)
con.execute("BEGIN IMMEDIATE")
con.execute("DELETE FROM features_computed WHERE id IN (SELECT id FROM features WHERE name = 'TV.D.V')")
con.execute("DELETE FROM features WHERE name = 'TV.D.V'")
open(sys.argv[2], "w").close()
time.sleep(2)
con.execute("COMMIT")
PY
while [ ! -e "$work/held" ]; do sleep 0.05; done
printf 'CREATE FEATURES IN tv.d AS SELECT w := tv.d.v + 1, x := w * 2;' |
  "$tv" run --format csv --registry "$race" >"$work/out.held" 2>&1
wait
echo "registry: $(printf 'SHOW FEATURES (COLUMNS (NAME)) IN tv.d;' |
  "$tv" run --format csv --registry "$race" 2>&1 | tr '\n' ' ')" >>"$work/out.held"
if [ "$(cat "$work/out.held")" != "REGISTRY-FEATURE-MISSING: Feature 'TV.D.V', which TV.D.W reads, was not found in the registry: it was dropped while this request was compiled. Nothing of the request is stored.
line 1, column 39
CREATE FEATURES IN tv.d AS SELECT w := tv.d.v + 1, x := w * 2;
                                       ^
registry: NAME " ]; then
  fail "a CREATE whose read feature is deleted while it waits for the write lock" "$work/out.held"
fi

echo "$failures failures in $((4 * runs + 31)) runs"
[ "$failures" = 0 ]
