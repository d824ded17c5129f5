#!/usr/bin/env bash
# What `tarnvale run` prints for statements over stored features, each on a registry file of its
# own: short names under a USE, and what a failed script leaves in the registry.
# Usage: stored_features_test.sh TARNVALE
set -uo pipefail
tv=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
n=0

# expect NAME EXPECTED ACTUAL
expect() {
  if [ "$2" != "$3" ]; then
    echo "FAIL $1"
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | sed 's/^/    /'
    failures=$((failures + 1))
  else
    echo "ok   $1"
  fi
}
# fresh: a new registry file, its path printed
fresh() {
  n=$((n + 1))
  printf '%s' "$work/registry.$n.db"
}
# run REGISTRY FORMAT TEXT: what the command prints, errors included
run() {
  printf '%s' "$3" | "$tv" run --format "$2" --registry "$1" 2>&1
}

# A short name under a USE without alias is the stored feature of that namespace, for DESCRIBE
# and SHOW CREATE as for a selection; a feature the request defines keeps its own name, and a
# name stored nowhere is refused under the name written.
r=$(fresh)
run "$r" csv 'CREATE FEATURES IN tv.k AS SELECT uid := 1, lbl := '"'"'a'"'"';' >/dev/null
expect "DESCRIBE of a short name under USE" \
  '[{"OUTPUT": "[{\"name\": \"TV.K.UID\", \"formula\": \"1\"}, {\"name\": \"TV.K.LBL\", \"formula\": \"'"'"'a'"'"'\"}]"}]' \
  "$(run "$r" json 'USE tv.k; DESCRIBE (FIELDS (name, formula)) uid, lbl;')"
expect "SHOW CREATE of a short name under USE" \
  '[{"OUTPUT": "CREATE FEATURES AS SELECT\n    TV.K.UID := 1\n;"}]' \
  "$(run "$r" json 'USE tv.k; SHOW CREATE FEATURES uid;')"
expect "DESCRIBE of a short name the request defines" \
  '[{"OUTPUT": "[{\"name\": \"UID\", \"formula\": null}]"}]' \
  "$(printf '%s' 'USE tv.k; WITH uid := 7 SELECT uid; DESCRIBE (FIELDS (name, formula)) uid;' |
    "$tv" run --format json --registry "$r" 2>/dev/null)"
expect "DESCRIBE of a short name stored nowhere" \
"REGISTRY-FEATURE-MISSING: Feature 'NOTHERE' is not defined in this query and was not found in the registry; available local features: (none).
line 1, column 19
USE tv.k; DESCRIBE nothere;
                   ^" "$(run "$r" table 'USE tv.k; DESCRIBE nothere;')"

echo "$failures failures"
[ "$failures" = 0 ]
