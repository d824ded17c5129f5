#!/usr/bin/env bash
# What `tarnvale run` prints for statements over stored features, each on a registry file of its
# own: short names under a USE, and what a failed script leaves in the registry.
# Usage: stored_features_test.sh TARNVALE
set -uo pipefail
tv=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=expect.sh
. "$(dirname "${BASH_SOURCE[0]}")/expect.sh"
# fresh: a new registry file, its path printed (the count is kept in a file, since the path is
# read in a subshell)
fresh() {
  n=$(($(cat "$work/count" 2>/dev/null || echo 0) + 1))
  echo "$n" >"$work/count"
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
# SHOW FEATURES, ALTER FEATURE(S) and DROP FEATURES read a short name so too: they found nothing.
expect "SHOW FEATURES of a short name under USE" "NAME
TV.K.UID" "$(run "$r" csv 'USE tv.k; SHOW FEATURES (COLUMNS (NAME)) uid;')"
expect "ALTER FEATURES of a short name under USE" "feature_name,status,message
TV.K.LBL,ALTERED,Feature successfully altered" \
  "$(run "$r" csv "USE tv.k; ALTER FEATURES lbl SET description = 'b';")"
expect "ALTER FEATURE of a short name under USE" "feature_name,status,message
TV.K.UID,ALTERED,Feature successfully altered" \
  "$(run "$r" csv "USE tv.k; ALTER FEATURE uid SET description = 'c';")"
expect "ALTER FEATURE of a name under a USE alias" "feature_name,status,message
TV.K.LBL,ALTERED,Feature successfully altered" \
  "$(run "$r" csv "USE tv.k AS _k; ALTER FEATURE _k.lbl SET description = 'd';")"
expect "what the ALTER FEATURE statements stored" "NAME,DESCRIPTION
TV.K.LBL,d
TV.K.UID,c" "$(run "$r" csv 'SHOW FEATURES (COLUMNS (NAME, DESCRIPTION)) IN tv.k ORDER BY NAME;')"
expect "DROP FEATURES of a short name under USE" "feature_name,status,message
TV.K.UID,DELETED,Feature successfully deleted" "$(run "$r" csv 'USE tv.k; DROP FEATURES uid;')"
# A name under a USE alias, and the names a star writes, read so too: they listed nothing.
expect "SHOW FEATURES of a name under a USE alias" "NAME
TV.K.LBL" "$(run "$r" csv 'USE tv.k AS _k; SHOW FEATURES (COLUMNS (NAME)) _k.lbl;')"
expect "a star under USE" "TV.K.LBL
a" "$(run "$r" csv 'USE tv.k; SELECT *(FEATURES lbl);')"
expect "DROP FEATURES of a name under a USE alias" "feature_name,status,message
TV.K.LBL,DELETED,Feature successfully deleted" "$(run "$r" csv 'USE tv.k AS _k; DROP FEATURES _k.lbl;')"

# Short names in a TRANSFORM's query and its IMPORT list are those of the namespace the request
# reads short names in: the CREATE FEATURES IN batch's, and under USE the stored features'. What
# `run` prints is the rows (an element with a NULL amount included).
r=$(fresh)
expect "CREATE IN of TRANSFORMs reading imports by short names" "feature_name,status,message
TV.N.ITEMS,CREATED,Feature created as not exists
TV.N.FACTOR,CREATED,Feature created as not exists
TV.N.SCALED,CREATED,Feature created as not exists
TV.N.SHIFTED,CREATED,Feature created as not exists" \
  "$(run "$r" csv 'CREATE FEATURES IN tv.n AS SELECT items := INPUT(ARRAY<ROW<amount BIGINT>>), factor := 3, scaled := TRANSFORM(items USING (SELECT s := SUM(amount) * factor) WITH (IMPORT = ARRAY(FEATURE '"'"'factor'"'"'))), shifted := TRANSFORM(items USING (SELECT t := amount + factor) WITH (IMPORT = ARRAY(factor)));')"
expect "TRANSFORMs under USE reading stored imports by short names" \
  '[{"TV.N.SCALED": [{"s": 21}], "SC": [{"s": 21}], "SH": [{"t": 5}, {"t": null}, {"t": 8}]}]' \
  "$(run "$r" json 'USE tv.n; WITH sc := TRANSFORM(items USING (SELECT s := SUM(amount) * factor) WITH (IMPORT = ARRAY(FEATURE '"'"'factor'"'"'))), sh := TRANSFORM(items USING (SELECT t := amount + factor) WITH (IMPORT = ARRAY(factor))) SELECT scaled, sc, sh FOR items := BIND_VALUES(ARRAY(ARRAY(ROW(2 AS amount), ROW(NULL::BIGINT AS amount), ROW(5 AS amount))));' 2>/dev/null)"

expect "a TRANSFORM under USE reading a stored feature by its short name, not imported" \
  '[{"SC": [{"s": 21}], "FULL": [{"s": 21}]}]' \
  "$(run "$r" json 'USE tv.n; SELECT sc := TRANSFORM(items USING (SELECT s := SUM(amount) * factor)), full := TRANSFORM(items USING (SELECT s := SUM(amount) * tv.n.factor)) FOR items := BIND_VALUES(ARRAY(ARRAY(ROW(2 AS amount), ROW(NULL::BIGINT AS amount), ROW(5 AS amount))));' 2>/dev/null)"

# What SHOW CREATE FEATURES prints for a TRANSFORM that imports a FEATURE 'name' defines the
# import too: run on a new registry, it stores features that give the same rows, and there as in
# the first registry the import is not dropped under its reader.
printf '%s' 'SHOW CREATE FEATURES tv.n.scaled;' | "$tv" run --format json --registry "$r" 2>&1 |
  "${PYTHON:-python3}" -c 'import json, sys; print(json.load(sys.stdin)[0]["OUTPUT"])' >"$work/recreate.quelm"
again=$(fresh)
expect "SHOW CREATE of a TRANSFORM importing FEATURE 'factor', run on a new registry" "feature_name,status,message
TV.N.FACTOR,CREATED,Feature created as not exists
TV.N.ITEMS,CREATED,Feature created as not exists
TV.N.SCALED,CREATED,Feature created as not exists" "$("$tv" run --format csv --registry "$again" "$work/recreate.quelm" 2>&1)"
rows='SELECT tv.n.scaled FOR tv.n.items := BIND_VALUES(ARRAY(ARRAY(ROW(2 AS amount), ROW(NULL::BIGINT AS amount), ROW(5 AS amount)), NULL::ARRAY<ROW<amount BIGINT>>));'
expect "rows of the recreated TRANSFORM" '[{"TV.N.SCALED": [{"s": 21}]}, {"TV.N.SCALED": [{"s": null}]}]' \
  "$(run "$again" json "$rows" 2>/dev/null)"
expect "rows of the recreated TRANSFORM as of the one created" "$(run "$r" json "$rows" 2>/dev/null)" \
  "$(run "$again" json "$rows" 2>/dev/null)"
drop_refused() {
  printf '%s\n' "DROP-FEATURE-DEPENDENCY: Drop all dependent $1 before dropping this feature." \
    'line 1, column 5' 'DROP FEATURES tv.n.factor;' '     ^'
}
expect "a drop of the import under the TRANSFORMs" "$(drop_refused 'features TV.N.SCALED, TV.N.SHIFTED')" \
  "$(run "$r" csv 'DROP FEATURES tv.n.factor;')"
expect "a drop of the import under the recreated TRANSFORM" "$(drop_refused 'feature TV.N.SCALED')" \
  "$(run "$again" csv 'DROP FEATURES tv.n.factor;')"

# A stored feature a stored TRANSFORM's query reads (here by its full name, not imported) is one
# of the TRANSFORM's dependencies: shown with them and written by SHOW CREATE FEATURES, its drop
# refused while the TRANSFORM is stored, which gives its rows still; dropped after it, it goes.
r=$(fresh)
run "$r" csv 'CREATE FEATURES IN tv.d AS SELECT f := 4;' >/dev/null
run "$r" csv 'CREATE FEATURES IN tv.s AS SELECT items := INPUT(ARRAY<ROW<amount BIGINT>>), t := TRANSFORM(items USING (SELECT s := SUM(amount) * tv.d.f));' >/dev/null
expect "the dependencies of a stored TRANSFORM whose query reads a stored feature" \
  'NAME,DEPENDENCIES
TV.S.T,"{""TV.S.ITEMS"": 1, ""TV.D.F"": 1}"' \
  "$(run "$r" csv 'SHOW FEATURES (COLUMNS (NAME, DEPENDENCIES)) WHERE name = '"'"'TV.S.T'"'"';')"
expect "SHOW CREATE of a stored TRANSFORM whose query reads a stored feature" \
  'OUTPUT
"CREATE FEATURES AS SELECT
    TV.D.F := 4,
    TV.S.ITEMS := INPUT(ARRAY<ROW<AMOUNT BIGINT>>)
;"
"CREATE FEATURES AS SELECT
    TV.S.T := TRANSFORM(TV.S.ITEMS USING (SELECT S := SUM(AMOUNT) * TV.D.F))
;"' "$(run "$r" csv 'SHOW CREATE FEATURES tv.s.t;')"
# Its query reads the registry, not its own request: the feature it reads is created first, and
# the texts run one by one on a new registry store the same features, which give the same rows.
again=$(fresh)
printf '%s' 'SHOW CREATE FEATURES tv.s.t;' | "$tv" run --format json --registry "$r" 2>&1 |
  "${PYTHON:-python3}" -c 'import json, sys; print("\0".join(r["OUTPUT"] for r in json.load(sys.stdin)), end="")' |
  while IFS= read -r -d '' text || [ -n "$text" ]; do run "$again" csv "$text"; done >"$work/replayed.csv"
expect "SHOW CREATE of a stored TRANSFORM whose query reads a stored feature, run on a new registry" \
  "feature_name,status,message
TV.D.F,CREATED,Feature created as not exists
TV.S.ITEMS,CREATED,Feature created as not exists
feature_name,status,message
TV.S.T,CREATED,Feature created as not exists" "$(cat "$work/replayed.csv")"
show='SHOW FEATURES (COLUMNS (NAME, DATATYPE, FORMULA, DEPENDENCIES)) ORDER BY NAME;'
expect "registry recreated for TV.S.T" "$(run "$r" json "$show")" "$(run "$again" json "$show")"
rows='SELECT tv.s.t FOR tv.s.items := BIND_VALUES(ARRAY(ARRAY(ROW(1 AS amount), ROW(NULL::BIGINT AS amount)), NULL::ARRAY<ROW<amount BIGINT>>));'
expect "rows of the recreated TRANSFORM reading a stored feature" '[{"TV.S.T": [{"s": 4}]}, {"TV.S.T": [{"s": null}]}]' \
  "$(run "$again" json "$rows" 2>/dev/null)"
expect "a drop of what a stored TRANSFORM's query reads" \
  'DROP-FEATURE-DEPENDENCY: Drop all dependent feature TV.S.T before dropping this feature.
line 1, column 13
DROP FEATURE tv.d.f;
             ^' "$(run "$r" csv 'DROP FEATURE tv.d.f;')"
expect "the stored TRANSFORM after the refused drop" "A,TV.S.T
1,[{'s': 4}]" "$(run "$r" csv 'SELECT a := 1, tv.s.t FOR tv.s.items := BIND_VALUES(ARRAY(ARRAY(ROW(1 AS amount))));')"
expect "a drop of what a dropped TRANSFORM's query read" \
  'feature_name,status,message
TV.S.T,DELETED,Feature successfully deleted
feature_name,status,message
TV.D.F,DELETED,Feature successfully deleted' \
  "$(run "$r" csv 'DROP FEATURE tv.s.t;'; run "$r" csv 'DROP FEATURE tv.d.f;')"

# What a stored TRANSFORM's query reads brings what that feature reads in turn, as for a plain
# feature over it: a drop of the deepest feature names every reader, the feature over the
# TRANSFORM and the TRANSFORM whose query reads the plain feature included.
r=$(fresh)
run "$r" csv 'CREATE FEATURES IN tv.d AS SELECT g := 2, f := g + 1;' >/dev/null
run "$r" csv 'CREATE FEATURES IN tv.s AS SELECT items := INPUT(ARRAY<ROW<amount BIGINT>>), b := tv.d.f + 1, t := TRANSFORM(items USING (SELECT s := SUM(amount) * tv.d.f));' >/dev/null
run "$r" csv 'CREATE FEATURES IN tv.e AS SELECT c := tv.s.t, w := TRANSFORM(tv.s.items USING (SELECT s := SUM(amount) * tv.s.b)), p := tv.s.b + 1;' >/dev/null
expect "the dependencies of readers of a chain under a stored TRANSFORM" \
  'NAME,DEPENDENCIES
TV.E.C,"{""TV.S.T"": 1, ""TV.S.ITEMS"": 2, ""TV.D.F"": 2, ""TV.D.G"": 3}"
TV.E.P,"{""TV.S.B"": 1, ""TV.D.F"": 2, ""TV.D.G"": 3}"
TV.E.W,"{""TV.S.ITEMS"": 1, ""TV.S.B"": 1, ""TV.D.F"": 2, ""TV.D.G"": 3}"' \
  "$(run "$r" csv "SHOW FEATURES (COLUMNS (NAME, DEPENDENCIES)) WHERE name LIKE 'TV.E.%' ORDER BY NAME;")"
expect "a drop of the deepest feature under a stored TRANSFORM" \
  'DROP-FEATURE-DEPENDENCY: Drop all dependent features TV.D.F, TV.E.C, TV.E.P, TV.E.W, TV.S.B, TV.S.T before dropping this feature.
line 1, column 13
DROP FEATURE tv.d.g;
             ^' "$(run "$r" csv 'DROP FEATURE tv.d.g;')"

# A method call on a WITH item is printed as FORMAT prints it, the dot right after the name (its
# stored name ends in a digit, after which the printer puts a blank). A CREATE whose TRANSFORM's
# query reads that stored TRANSFORM is refused where the TRANSFORM is written, and stores nothing.
r=$(fresh)
run "$r" csv 'CREATE FEATURES IN tv.m AS WITH tt := ZIP(ARRAY(1, 2, 3) AS v).TRANSFORM(SELECT s := SUM(v) * 4) SELECT six := tt.UNWRAP_ONE();' >/dev/null
expect "SHOW CREATE of a method call on a WITH item" \
  'OUTPUT
"CREATE FEATURES AS WITH
    TT := TRANSFORM(ZIP(ARRAY(1, 2, 3) AS V) USING (SELECT S := SUM(V) * 4))
SELECT
    TV.M.SIX := TT.UNWRAP_ONE()
;"' "$(run "$r" csv 'SHOW CREATE FEATURES tv.m.six;')"
expect "a stored TRANSFORM read inside another TRANSFORM's query" \
  "TRANSFORM-FORBIDDEN-TRANSFORM
line 1, column 82" \
  "$(run "$r" csv 'CREATE FEATURES IN tv.s AS SELECT items := INPUT(ARRAY<ROW<amount BIGINT>>), t := items.TRANSFORM(SELECT s := SUM(amount) * tv.m.six);' |
    sed -n '1s/:.*//p;2p')"
expect "nothing stored by the refused CREATE" '[{"NAME": "TV.M.SIX"}]' \
  "$(run "$r" json 'SHOW FEATURES (COLUMNS (NAME));')"

# What SHOW CREATE FEATURES prints for a VARIANT or a MACRO over features of another CREATE, run on
# a new registry, stores the same features as the CREATEs it came from.
show='SHOW FEATURES (COLUMNS (NAME, DATATYPE, FUNCTION, FORMULA, DEPENDENCIES)) ORDER BY NAME;'
for definition in 'v := VARIANT(tv.a.y REPLACING tv.a.x WITH 5)' 'm := MACRO(tv.a.y USING tv.a.x)'; do
  r=$(fresh)
  run "$r" csv 'CREATE FEATURES IN tv.a AS SELECT x := INPUT(BIGINT), y := x * 2;' >/dev/null
  run "$r" csv "CREATE FEATURES IN tv.b AS SELECT $definition;" >/dev/null
  name=TV.B.${definition%% *}
  name=${name^^}
  printf 'SHOW CREATE FEATURES %s;' "$name" | "$tv" run --format json --registry "$r" 2>&1 |
    "${PYTHON:-python3}" -c 'import json, sys; print(json.load(sys.stdin)[0]["OUTPUT"])' >"$work/recreate.quelm"
  again=$(fresh)
  expect "SHOW CREATE of $name run on a new registry" "feature_name,status,message
TV.A.Y,CREATED,Feature created as not exists
TV.A.X,CREATED,Feature created as not exists
$name,CREATED,Feature created as not exists" "$("$tv" run --format csv --registry "$again" "$work/recreate.quelm" 2>&1)"
  expect "registry recreated for $name" "$(run "$r" json "$show")" "$(run "$again" json "$show")"
done

# SHOW CREATE FEATURES of several VARIANTs and MACROs prints one CREATE each, and each carries the
# WITH items its own definitions read: run one by one on a new registry, the later ones in another
# order, they store the same features, which give the same rows (a NULL row included).
r=$(fresh)
run "$r" csv 'CREATE FEATURES IN tv.a AS SELECT x := INPUT(BIGINT), y := x * 2;' >/dev/null
run "$r" csv 'CREATE FEATURES IN tv.b AS WITH h := 5 SELECT v := VARIANT(tv.a.y REPLACING tv.a.x WITH h);' >/dev/null
run "$r" csv 'CREATE FEATURES IN tv.c AS WITH g := 7, g2 := g + 1 SELECT w := VARIANT(tv.a.y REPLACING tv.a.x WITH g2);' >/dev/null
run "$r" csv 'CREATE FEATURES IN tv.d AS WITH k := 3 SELECT m := MACRO(tv.a.y USING tv.a.x), q := tv.a.x + k;' >/dev/null
shown='SHOW CREATE FEATURES tv.b.v, tv.c.w, tv.d.m, tv.d.q;'
run "$r" json "$shown" | "${PYTHON:-python3}" -c '
import json, sys
rows = json.load(sys.stdin)
print(len(rows))
for i, row in enumerate(rows):
    open(sys.argv[1] + "/create.%d.quelm" % i, "w").write(row["OUTPUT"])' "$work" >"$work/creates"
expect "one CREATE per VARIANT or MACRO" 3 "$(cat "$work/creates")"
again=$(fresh)
for i in 0 2 1; do
  expect "CREATE $i of the SHOW CREATE run alone" "CREATED" \
    "$("$tv" run --format csv --registry "$again" "$work/create.$i.quelm" 2>&1 | sed -n '2p' | cut -d, -f2)"
done
expect "registry recreated from the CREATEs run one by one" "$(run "$r" json "$shown")" "$(run "$again" json "$shown")"
rows='SELECT tv.b.v, tv.c.w, tv.d.q, n := "TV.D.M"(4) FOR tv.a.x := BIND_VALUES(ARRAY(1, NULL::BIGINT));'
expect "rows of the recreated features" '[{"TV.B.V": 10, "TV.C.W": 16, "TV.D.Q": 4, "N": 8}, {"TV.B.V": 10, "TV.C.W": 16, "TV.D.Q": null, "N": 8}]' \
  "$(run "$again" json "$rows")"
expect "rows of the features recreated as of those created" "$(run "$r" json "$rows")" "$(run "$again" json "$rows")"

# Two CREATEs with a WITH item of one name each keep their own: the rows of both read each its
# own value on both emitters (a NULL row included), a third CREATE with the same definition shares
# it, SHOW CREATE writes each under the name written, and what it prints stores features of the
# same rows on a new registry. A registry written when such an item was kept under its name
# alone still reads and shows it.
withs() {
  run "$1" csv 'CREATE FEATURES IN tv.a AS SELECT x := INPUT(BIGINT), y := x * 2;' >/dev/null
  run "$1" csv 'CREATE FEATURES IN tv.c AS WITH g := 7 SELECT w := VARIANT(tv.a.y REPLACING tv.a.x WITH g);' >/dev/null
  run "$1" csv 'CREATE FEATURES IN tv.d AS WITH g := 9 SELECT q := g + 1;' >/dev/null
  run "$1" csv 'CREATE FEATURES IN tv.e AS WITH g := 7 SELECT p := g + tv.a.x;' >/dev/null
}
rows='SELECT tv.d.q, tv.c.w, tv.e.p FOR tv.a.x := BIND_VALUES(ARRAY(1, NULL::BIGINT));'
expected_rows='[{"TV.D.Q": 10, "TV.C.W": 14, "TV.E.P": 8}, {"TV.D.Q": 10, "TV.C.W": 14, "TV.E.P": null}]'
# show REGISTRY FEATURES...: the text SHOW CREATE FEATURES prints, one CREATE after the other
show() {
  local r=$1
  shift
  printf 'SHOW CREATE FEATURES %s;' "$*" | "$tv" run --format json --registry "$r" 2>&1 |
    "${PYTHON:-python3}" -c 'import json, sys; print("\n".join(row["OUTPUT"] for row in json.load(sys.stdin)))'
}
r=$(fresh)
withs "$r"
for backend in duckdb jj_duckdb; do
  expect "WITH items of one name in two CREATEs, rows on $backend" "$expected_rows" \
    "$(printf '%s' "$rows" | "$tv" run --backend "$backend" --format json --registry "$r" 2>&1)"
done
expect "WITH items of one name in two CREATEs, stored apart, shared by equal definitions" 'TV.C.W 1
TV.D.Q 2
TV.E.P 1' "$(run "$r" csv "SHOW FEATURES (COLUMNS (NAME, FORMULA)) LIKE 'TV._._' ORDER BY NAME;" |
  grep -v '^TV\.A\.' | sed -n 's/^\([^,]*\),.*\(UNNAMED_G_[0-9A-F]\{16\}\).*/\1 \2/p' |
  awk '{ if (!($2 in seen)) seen[$2] = ++n; print $1, seen[$2] }')"
expect "SHOW CREATE of the VARIANT over its WITH item" 'CREATE FEATURES AS WITH
    G := 7
SELECT
    TV.A.Y := TV.A.X * 2,
    TV.A.X := INPUT(BIGINT),
    TV.C.W := VARIANT(TV.A.Y REPLACING TV.A.X WITH G)
;' "$(show "$r" tv.c.w)"
expect "SHOW CREATE of the other WITH item of that name" 'CREATE FEATURES AS WITH
    G := 9
SELECT
    TV.D.Q := G + 1
;' "$(show "$r" tv.d.q)"
expect "SHOW CREATE of all three tells the two items apart" 'CREATE FEATURES AS WITH
    G := 9,
    G_2 := 7
SELECT
    TV.A.Y := TV.A.X * 2,
    TV.A.X := INPUT(BIGINT),
    TV.D.Q := G + 1,
    TV.C.W := VARIANT(TV.A.Y REPLACING TV.A.X WITH G_2),
    TV.E.P := G_2 + TV.A.X
;' "$(show "$r" tv.d.q, tv.c.w, tv.e.p)"
show "$r" tv.d.q, tv.c.w, tv.e.p >"$work/all.quelm"
show "$r" tv.c.w >"$work/c.quelm"
show "$r" tv.d.q >"$work/d.quelm"
again=$(fresh)
"$tv" run --registry "$again" "$work/all.quelm" >/dev/null 2>&1
expect "rows of the WITH items stored again from one SHOW CREATE" "$expected_rows" "$(run "$again" json "$rows")"
expect "SHOW CREATE of the features stored again from one SHOW CREATE" "$(show "$r" tv.d.q, tv.c.w, tv.e.p)" \
  "$(show "$again" tv.d.q, tv.c.w, tv.e.p)"
again=$(fresh)
for part in d c; do
  "$tv" run --registry "$again" "$work/$part.quelm" >/dev/null 2>&1
done
expect "rows of the WITH items stored again from a SHOW CREATE each" \
  '[{"TV.D.Q": 10, "TV.C.W": 14}, {"TV.D.Q": 10, "TV.C.W": 14}]' \
  "$(run "$again" json 'SELECT tv.d.q, tv.c.w FOR tv.a.x := BIND_VALUES(ARRAY(1, NULL::BIGINT));')"
expect "SHOW CREATE of the features stored again from a SHOW CREATE each" "$(show "$r" tv.c.w, tv.d.q)" \
  "$(show "$again" tv.c.w, tv.d.q)"
r=$(fresh)
withs "$r"
"${PYTHON:-python3}" -c '
import re, sqlite3, sys
db = sqlite3.connect(sys.argv[1])
for table in ("features", "features_computed"):
    columns = [c[1] for c in db.execute("PRAGMA table_info(%s)" % table)]
    for (rowid, *values) in db.execute("SELECT rowid, %s FROM %s" % (", ".join(columns), table)).fetchall():
        for column, value in zip(columns, values):
            if isinstance(value, str) and "UNNAMED_G_" in value:
                db.execute("UPDATE %s SET %s = ? WHERE rowid = ?" % (table, column),
                           (re.sub(r"UNNAMED_G_[0-9A-F]{16}", "UNNAMED_G", value), rowid))
db.commit()' "$r"
run "$r" csv 'DROP FEATURES IN tv.d WHERE NAME = '"'"'TV.D.Q'"'"';' >/dev/null
expect "a WITH item stored under its name alone, rows" '[{"TV.C.W": 14, "TV.E.P": 8}, {"TV.C.W": 14, "TV.E.P": null}]' \
  "$(run "$r" json 'SELECT tv.c.w, tv.e.p FOR tv.a.x := BIND_VALUES(ARRAY(1, NULL::BIGINT));')"
expect "a WITH item stored under its name alone, SHOW CREATE" 'CREATE FEATURES AS WITH
    G := 7
SELECT
    TV.A.Y := TV.A.X * 2,
    TV.A.X := INPUT(BIGINT),
    TV.C.W := VARIANT(TV.A.Y REPLACING TV.A.X WITH G),
    TV.E.P := G + TV.A.X
;' "$(show "$r" tv.c.w, tv.e.p)"

# SHOW FEATURES LIKE matches the stored names in whatever case the pattern is written, as the
# names themselves are read; its wildcards keep their meaning.
for pattern in 'tv.a.%' 'TV.A.%' 'Tv.A._'; do
  expect "SHOW FEATURES LIKE '$pattern'" "NAME
TV.A.X
TV.A.Y" "$(run "$r" csv "SHOW FEATURES (COLUMNS (NAME)) LIKE '$pattern' ORDER BY NAME;")"
done
expect "SHOW FEATURES LIKE of no stored name" "NAME" "$(run "$r" csv "SHOW FEATURES (COLUMNS (NAME)) LIKE 'tv.a.x_%';")"

# A script that fails at its last statement leaves every row of the registry as it was:
# a VARIANT whose check fails over the features its own batch defines, a drop the features
# that still read its feature refuse, and an alteration the registry cannot store.
# dump REGISTRY: every row of the registry file as SQLite reads it (its write-ahead log included)
dump() {
  "${PYTHON:-python3}" -c 'import sqlite3, sys; print("\n".join(sqlite3.connect(sys.argv[1]).iterdump()))' "$1"
}
r=$(fresh)
run "$r" csv 'CREATE FEATURES IN tv.s AS SELECT a := 1, b := a + 1;' >/dev/null
before=$(dump "$r")
for script in \
  "START TRANSACTION; CREATE FEATURES IN tv.t AS SELECT x := INPUT(BIGINT), y := x * 2, v := VARIANT(y REPLACING x WITH 'q'); COMMIT;" \
  "START TRANSACTION; CREATE FEATURES IN tv.u AS SELECT c := 3; DROP FEATURES IN tv.s WHERE NAME = 'TV.S.A'; COMMIT;" \
  "START TRANSACTION; CREATE FEATURES IN tv.u AS SELECT c := 3; ALTER FEATURE tv.s.b SET STATUS = 'PROD'; COMMIT;" \
  "START TRANSACTION; DROP FEATURE tv.s.b; ALTER FEATURES IN tv.s SET OWNER = 'me'; COMMIT;"; do
  out=$(run "$r" table "$script")
  expect "failed script leaves the registry unchanged: ${script:19:40}" "unchanged" \
    "$([ "$(dump "$r")" = "$before" ] && echo unchanged || printf 'changed after:\n%s' "$out")"
done

# A quoted name that is no feature name is refused where it is read, as where it is defined, in a
# run and in an EXPLAIN.
r=$(fresh)
expect "a name read that is no feature name" \
'INVALID-FEATURE-NAME: The name "A B" is not a valid feature name: a feature name is made of letters, digits and the characters _ . / : @ #, and starts with a letter or a digit.
line 1, column 12
SELECT x := "a b" + 1;
            ^' "$(run "$r" table 'SELECT x := "a b" + 1;')"
expect "an EXPLAIN reading a name that is no feature name" 'INVALID-FEATURE-NAME 1' \
  "$(printf '%s' 'EXPLAIN SELECT x := "a b";' | "$tv" compile --format json --registry "$r" 2>/dev/null |
    "${PYTHON:-python3}" -c 'import json, sys; e = json.load(sys.stdin)["error"]; print(e["code"], e["location"][0]["line"])')"

# An unquoted name is upper-cased in full, ß as SS: stored so, it is shown and read back by the
# name as written. In double quotes a letter outside ASCII is refused, shown as written where its
# capital would read as a valid name.
r=$(fresh)
expect "CREATE of an unquoted name with a sharp s" "feature_name,status,message
TV.NS.STRASSE,CREATED,Feature created as not exists" \
  "$(run "$r" csv 'CREATE FEATURES IN tv.ns AS SELECT straße := 1;')"
expect "the stored name shown and read back" "NAME,FORMULA
TV.NS.STRASSE,1
TV.NS.STRASSE,Y
1,2" "$(run "$r" csv 'SHOW FEATURES (COLUMNS (NAME, FORMULA)) IN tv.ns;'; run "$r" csv 'SELECT tv.ns.straße, y := tv.ns.STRASSE + 1;')"
expect "a quoted dotless i" \
'INVALID-FEATURE-NAME: The name "ı" is not a valid feature name: a feature name is made of letters, digits and the characters _ . / : @ #, and starts with a letter or a digit.' \
  "$(run "$r" table 'SELECT "ı" := 1;' | head -1)"

# A call of a stored MACRO whose base reads an input the MACRO does not take needs that input
# bound: unbound, it is refused as such.
r=$(fresh)
run "$r" csv 'CREATE FEATURES IN tv.a AS SELECT x := INPUT(BIGINT), z := INPUT(BIGINT), y := x * 2 + z;' >/dev/null
run "$r" csv 'CREATE FEATURES IN tv.b AS SELECT m := MACRO(tv.a.y USING tv.a.x);' >/dev/null
expect "a stored MACRO over an input it does not take" \
"NOT-VALID-FOR-EVALUATION: Every INPUT(), VARIANT(), and MACRO() feature in this query must be bound with BIND_VALUE(), BIND_VALUES(), or BIND_COLUMNS() in FOR before execution (query reference 'default.default'); still unbound: TV.A.Z.
line 1, column 12
SELECT n := \"TV.B.M\"(4);
            ^
rc=1" "$(printf '%s' 'SELECT n := "TV.B.M"(4);' | "$tv" run --registry "$r" 2>&1; echo "rc=$?")"
expect "a stored MACRO over an input it does not take, bound" '[{"N": 9}, {"N": null}]' \
  "$(run "$r" json 'SELECT n := "TV.B.M"(4) FOR tv.a.z := BIND_VALUES(ARRAY(1, NULL::BIGINT));')"

# A CREATE whose definition repeats the name it reads defines nothing, and says so where the
# statement is written; the registry stays empty.
r=$(fresh)
expect "a CREATE that defines nothing" \
"warning: CREATE-FEATURES-DEFINES-NOTHING: The CREATE FEATURES statement defines no feature: a definition that repeats the name it reads (a := a) names that feature and defines none. (acknowledge with ACK-P6SR)
line 1, column 0
CREATE FEATURES IN tv.n AS SELECT a := tv.n.a;
^
rc=0" "$(printf '%s' 'CREATE FEATURES IN tv.n AS SELECT a := tv.n.a;' | "$tv" run --registry "$r" 2>&1; echo "rc=$?")"
expect "nothing stored by a CREATE that defines nothing" "NAME" "$(run "$r" csv 'SHOW FEATURES (COLUMNS (NAME));')"

# A script that replaces a feature and drops what the new definition no longer reads is carried
# out, and the reader of the replaced feature gives the new rows.
r=$(fresh)
run "$r" csv 'CREATE FEATURES IN tv.r AS SELECT x := INPUT(BIGINT), y := x + 1, z := y * 2;' >/dev/null
expect "a replacement dropping what it no longer reads" "feature_name,status,message
TV.R.Y,REPLACED,Feature was replaced
TV.R.X,DELETED,Feature successfully deleted" \
  "$(run "$r" csv 'START TRANSACTION; CREATE OR REPLACE FEATURES IN tv.r AS SELECT y := 5; DROP FEATURE tv.r.x; COMMIT;')"
expect "the reader of the replaced feature" '[{"TV.R.Z": 10}]' "$(run "$r" json 'SELECT tv.r.z;')"
# A drop that the replacement still reads is refused where the DROP names it, and nothing is
# written.
r=$(fresh)
run "$r" csv 'CREATE FEATURES IN tv.a AS SELECT x := INPUT(BIGINT), w := INPUT(BIGINT), y := x * 2;' >/dev/null
drop_read='START TRANSACTION; CREATE OR REPLACE FEATURES IN tv.a AS SELECT y := x + w; DROP FEATURE tv.a.x; COMMIT;'
expect "a drop the replacement still reads" \
"DROP-FEATURE-DEPENDENCY: Drop all dependent feature TV.A.Y before dropping this feature.
line 1, column 89
$drop_read
                                                                                         ^
rc=1" "$(printf '%s' "$drop_read" | "$tv" run --registry "$r" 2>&1; echo "rc=$?")"
expect "nothing written by the refused drop" '[{"TV.A.Y": 6}]' \
  "$(run "$r" json 'SELECT tv.a.y FOR tv.a.x := BIND_VALUE(3);')"

# Under USE a call finds the stored UDF or MACRO of the namespace by its short name, or through
# an alias written with its underscore; a name stored nowhere is refused at the call.
r=$(fresh)
run "$r" csv 'CREATE FEATURES IN tv.u AS SELECT a := INPUT(BIGINT), b := a * 10, f := UDF(SIGNATURE (x BIGINT) RETURNS BIGINT IMPLEMENTED AS DUCKDB SQL (x + 1)), m := MACRO(b USING a);' >/dev/null
expect "calls under USE" '[{"TV.U.A": 2, "P": 3, "Q": 20}, {"TV.U.A": null, "P": null, "Q": null}]' \
  "$(run "$r" json 'USE tv.u; SELECT a, p := f(a), q := m(a) FOR a := BIND_VALUES(ARRAY(2, NULL::BIGINT));')"
expect "calls through a USE alias" '[{"P": 3, "Q": 20}]' \
  "$(run "$r" json 'USE tv.u AS _q; SELECT p := "_Q.F"(2), q := "_Q.M"(2);')"
expect "a call under USE of a name stored nowhere" \
"REGISTRY-FUNCTION-NOT-FOUND: Function 'ZZ' not found.
line 1, column 22
USE tv.u; SELECT p := zz(2);
                      ^
rc=1" "$(printf '%s' 'USE tv.u; SELECT p := zz(2);' | "$tv" run --registry "$r" 2>&1; echo "rc=$?")"

# What SHOW CREATE FEATURES prints for features that call a UDF, run on a new registry, keeps
# them reading the UDF: they are downstream of it, and its drop is refused, as in the first
# registry; the rows are the same.
r=$(fresh)
run "$r" csv 'CREATE FEATURES IN tv.uc AS SELECT a := INPUT(BIGINT), f := UDF(SIGNATURE (x BIGINT) RETURNS BIGINT IMPLEMENTED AS DUCKDB SQL (x + 1)), g := f(a) * 2, h := f(a);' >/dev/null
printf '%s' 'SHOW CREATE FEATURES tv.uc.g, tv.uc.h;' | "$tv" run --format json --registry "$r" 2>&1 |
  "${PYTHON:-python3}" -c 'import json, sys; print(json.load(sys.stdin)[0]["OUTPUT"])' >"$work/recreate_udf.quelm"
again=$(fresh)
"$tv" run --format csv --registry "$again" "$work/recreate_udf.quelm" >/dev/null 2>&1
for registry in "$r" "$again"; do
  expect "the callers of a UDF are downstream of it ($([ "$registry" = "$r" ] && echo created || echo recreated))" "NAME
TV.UC.G
TV.UC.H" "$(run "$registry" csv "SHOW FEATURES (COLUMNS (NAME)) WHERE IS_DOWNSTREAM_OF('TV.UC.F') ORDER BY NAME;")"
  expect "a drop of the UDF under its callers ($([ "$registry" = "$r" ] && echo created || echo recreated))" \
    "DROP-FEATURE-DEPENDENCY: Drop all dependent features TV.UC.G, TV.UC.H before dropping this feature." \
    "$(run "$registry" csv 'DROP FEATURES tv.uc.f;' | head -1)"
done
rows='SELECT tv.uc.g, tv.uc.h FOR tv.uc.a := BIND_VALUES(ARRAY(1, NULL::BIGINT));'
expect "rows of the recreated callers of a UDF" '[{"TV.UC.G": 4, "TV.UC.H": 2}, {"TV.UC.G": null, "TV.UC.H": null}]' \
  "$(run "$again" json "$rows" 2>/dev/null)"
expect "rows of the recreated callers as of the ones created" "$(run "$r" json "$rows" 2>/dev/null)" \
  "$(run "$again" json "$rows" 2>/dev/null)"

# A script's statements are answered as if run one after the other, although the registry alters,
# then drops, then creates: an ALTER or DROP of a feature an earlier statement creates (in a new
# namespace too, whose selection the registry lists nothing of) is refused, and so is a DROP of
# what an earlier DROP drops; each refusal leaves the registry as it was. Each line: the script's
# statements | the first line of what `run` prints.
while IFS='|' read -r statements said; do
  r=$(fresh)
  run "$r" csv 'CREATE FEATURES IN tv.s1 AS SELECT k := 1, m := 2;' >/dev/null
  before=$(run "$r" csv 'SHOW FEATURES (COLUMNS (NAME, DESCRIPTION)) ORDER BY NAME;')
  out=$(run "$r" csv "START TRANSACTION; $statements COMMIT;")
  expect "script: $statements" "$said" "$(head -1 <<<"$out")"
  expect "what the refused script leaves: $statements" "$before" \
    "$(run "$r" csv 'SHOW FEATURES (COLUMNS (NAME, DESCRIPTION)) ORDER BY NAME;')"
done <<'EOF_CASES'
CREATE FEATURES IN tv.s4 AS SELECT a := 1; ALTER FEATURES tv.s4.a SET description = 'x';|ALTER-FEATURES-CREATED-IN-SAME-REQUEST: Cannot alter TV.S4.A in the request that creates it: alterations are applied before creations; alter it in a later request.
CREATE FEATURES IN tv.s4 AS SELECT a := 1; ALTER FEATURES IN tv.s4 SET description = 'x';|ALTER-FEATURES-CREATED-IN-SAME-REQUEST: Cannot alter TV.S4.A in the request that creates it: alterations are applied before creations; alter it in a later request.
CREATE FEATURES IN tv.s1 AS SELECT n := 1; ALTER FEATURES IN tv.s1 SET description = 'x';|ALTER-FEATURES-CREATED-IN-SAME-REQUEST: Cannot alter TV.S1.N in the request that creates it: alterations are applied before creations; alter it in a later request.
CREATE FEATURES IN tv.s4 AS SELECT a := 1; ALTER FEATURES tv.s1.k, tv.s4.a SET description = 'x';|ALTER-FEATURES-CREATED-IN-SAME-REQUEST: Cannot alter TV.S4.A in the request that creates it: alterations are applied before creations; alter it in a later request.
CREATE FEATURES IN tv.s4 AS SELECT a := 1; DROP FEATURES tv.s1.k, tv.s4.a;|DROP-FEATURES-AFTER-CREATE: Feature 'TV.S4.A' is created by an earlier statement of this script, and a script creates after it drops: drop it before the statement that creates it, or leave the creation out.
CREATE FEATURES IN tv.s4 AS SELECT a := 1; DROP FEATURES tv.s4.a;|DROP-FEATURES-AFTER-CREATE: Feature 'TV.S4.A' is created by an earlier statement of this script, and a script creates after it drops: drop it before the statement that creates it, or leave the creation out.
CREATE FEATURES IN tv.s4 AS SELECT a := 1; DROP FEATURES IN tv.s4;|DROP-FEATURES-AFTER-CREATE: Feature 'TV.S4.A' is created by an earlier statement of this script, and a script creates after it drops: drop it before the statement that creates it, or leave the creation out.
USE tv.s4; CREATE FEATURES IN tv.s4 AS SELECT a := 1; DROP FEATURE a;|DROP-FEATURES-AFTER-CREATE: Feature 'TV.S4.A' is created by an earlier statement of this script, and a script creates after it drops: drop it before the statement that creates it, or leave the creation out.
DROP FEATURE tv.s1.k; DROP FEATURE tv.s1.k;|DROP-FEATURES-EXPRESSION-EMPTY: No features found in expression: *(FEATURE TV.S1.K)
DROP FEATURES IN tv.s1; DROP FEATURES tv.s1.m;|DROP-FEATURES-EXPRESSION-EMPTY: No features found in expression: *(FEATURES TV.S1.M)
DROP FEATURES tv.s1.k; ALTER FEATURES tv.s1.k SET description = 'x';|ALTER-FEATURES-AFTER-DROP: Feature 'TV.S1.K' is dropped by an earlier statement of this script, and a script alters before it drops: alter it before the statement that drops it, or leave the alteration out.
DROP FEATURES IN tv.s1; ALTER FEATURE tv.s1.m SET description = 'x';|ALTER-FEATURES-AFTER-DROP: Feature 'TV.S1.M' is dropped by an earlier statement of this script, and a script alters before it drops: alter it before the statement that drops it, or leave the alteration out.
DROP FEATURES tv.s1.k; ALTER FEATURES IN tv.s1 WHERE NAME = 'TV.S1.K' SET description = 'x';|ALTER-FEATURES-AFTER-DROP: Feature 'TV.S1.K' is dropped by an earlier statement of this script, and a script alters before it drops: alter it before the statement that drops it, or leave the alteration out.
DROP FEATURES tv.s1.k; DROP FEATURES tv.s1.k, tv.s1.m;|REGISTRY-FEATURE-MISSING: Feature 'TV.S1.K' was not found in the registry; DROP FEATURES drops none of the features it names when one does not exist (write IF EXISTS to drop those that do).
EOF_CASES
# Under IF EXISTS the second drop finds the rest, and the script is carried out.
r=$(fresh)
run "$r" csv 'CREATE FEATURES IN tv.s1 AS SELECT k := 1, m := 2;' >/dev/null
expect "a second drop under IF EXISTS" "feature_name,status,message
TV.S1.K,DELETED,Feature successfully deleted
TV.S1.M,DELETED,Feature successfully deleted" \
  "$(run "$r" csv 'START TRANSACTION; DROP FEATURES tv.s1.k; DROP FEATURES IF EXISTS tv.s1.k, tv.s1.m; COMMIT;')"
expect "what the script leaves" "NAME" "$(run "$r" csv 'SHOW FEATURES (COLUMNS (NAME));')"
# An ALTER after a DROP selects what the drop leaves.
r=$(fresh)
run "$r" csv 'CREATE FEATURES IN tv.s1 AS SELECT k := 1, m := 2;' >/dev/null
expect "an alteration of what an earlier drop leaves" "feature_name,status,message
TV.S1.K,DELETED,Feature successfully deleted
TV.S1.M,ALTERED,Feature successfully altered" \
  "$(run "$r" csv "START TRANSACTION; DROP FEATURES tv.s1.k; ALTER FEATURES IN tv.s1 SET description = 'x'; COMMIT;")"
expect "what the drop and the alteration leave" "NAME,DESCRIPTION
TV.S1.M,x" "$(run "$r" csv 'SHOW FEATURES (COLUMNS (NAME, DESCRIPTION)) ORDER BY NAME;')"

# A namespace whose name holds `_` lists and drops its own features only, not those of a namespace
# its name would match as a pattern.
r=$(fresh)
run "$r" csv 'CREATE FEATURES IN tv.a_b AS SELECT x := 1;' >/dev/null
run "$r" csv 'CREATE FEATURES IN tv.axb AS SELECT y := 2;' >/dev/null
expect "SHOW FEATURES IN a namespace holding _" "NAME
TV.A_B.X" "$(run "$r" csv 'SHOW FEATURES (COLUMNS (NAME)) IN "tv.a_b";')"
expect "a star over a namespace holding _" '[{"TV.A_B.X": 1}]' "$(run "$r" json 'SELECT tv.a_b.*;')"
expect "DROP FEATURES IN a namespace holding _" "feature_name,status,message
TV.A_B.X,DELETED,Feature successfully deleted" "$(run "$r" csv 'DROP FEATURES IN tv.a_b;')"
expect "what the drop leaves" "NAME
TV.AXB.Y" "$(run "$r" csv 'SHOW FEATURES (COLUMNS (NAME));')"

# A source's columns and an INPUT's row fields may be keyed by a stored entity, which the request
# reads without defining it; an entity stored nowhere is still refused.
r=$(fresh)
run "$r" csv 'CREATE FEATURES IN tv.e AS SELECT users := ENTITY(), k := INPUT(BIGINT#tv.e.users);' >/dev/null
expect "a source keyed by a stored entity" "TV.E.K,V,R
1,10,{'a': 1}
2,," "$(run "$r" csv 'WITH s := INLINE_COLUMNS(id BIGINT#tv.e.users BIND TO tv.e.k, m BIGINT FROM CSV(id,m
1,10)), r := INPUT(ROW<a BIGINT#tv.e.users>) SELECT tv.e.k, v := s[m], r FOR (tv.e.k, r) := BIND_VALUES(ARRAY(ROW(1, ROW(1 AS a)), ROW(2, NULL::ROW<a BIGINT>)));')"
expect "a source keyed by an entity stored nowhere" "EXTERNAL-COLUMNS-ENTITY-NOT-DEFINED" \
  "$(run "$r" csv 'WITH s := INLINE_COLUMNS(id BIGINT#tv.e.k BIND TO tv.e.k, m BIGINT FROM CSV(id,m
1,10)) SELECT v := s[m] FOR tv.e.k := BIND_VALUES(ARRAY(1));' | sed -n 's/:.*//p' | head -1)"

echo "$failures failures"
[ "$failures" = 0 ]
