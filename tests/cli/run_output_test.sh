#!/usr/bin/env bash
# What `tarnvale` prints, compared with what a person should read: nested values, every DECIMAL
# digit and NULLs in each format and on both emitters, a script's answers, the caret under a
# tab-indented error, the optimisation level on the template emitter, an EXPLAIN as text and as
# JSON on every back end and over stored features, each command's help, a short list of expected tokens, SQL sources kept
# from the host's files, and a missing or broken documentation file. Usage: run_output_test.sh TARNVALE SOURCE_DIR [PYTHON]
set -uo pipefail
tv=$1
src=$2
# A Python of 3.12 or later, whose csv reader tells an empty field from an empty text.
py=${3:-python3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
registry=$work/registry.db
# shellcheck source=expect.sh
. "$(dirname "${BASH_SOURCE[0]}")/expect.sh"

values="SELECT a := ARRAY(1, 2, 3), s := ROW(1 AS x, 'q' AS y), d := 12345678901234567890.123456789,
  t := ARRAY('a b', NULL::VARCHAR), n := NULL::BIGINT, w := CAST('2024-01-02 03:04:05' AS TIMESTAMP),
  r := ARRAY(ROW(1 AS k));"
for backend in duckdb jj_duckdb; do
  expect "table of nested values ($backend)" \
"A          S                 D                               T            N     W                    R
---------  ----------------  ------------------------------  -----------  ----  -------------------  ----------
[1, 2, 3]  {'x': 1, 'y': q}  12345678901234567890.123456789  [a b, NULL]  NULL  2024-01-02 03:04:05  [{'k': 1}]" \
    "$(printf '%s' "$values" | "$tv" run --backend $backend --registry "$registry" 2>&1)"
  expect "csv of nested values ($backend)" \
'A,S,D,T,N,W,R
"[1, 2, 3]","{'"'x': 1, 'y': q}"'",12345678901234567890.123456789,"[a b, NULL]",,2024-01-02 03:04:05,[{'"'k': 1}]" \
    "$(printf '%s' "$values" | "$tv" run --backend $backend --format csv --registry "$registry" 2>&1)"
  expect "json of nested values ($backend)" \
'[{"A": [1, 2, 3], "S": {"x": 1, "y": "q"}, "D": 12345678901234567890.123456789, "T": ["a b", null], "N": null, "W": "2024-01-02 03:04:05", "R": [{"k": 1}]}]' \
    "$(printf '%s' "$values" | "$tv" run --backend $backend --format json --registry "$registry" 2>&1)"
  # A JSON text parsed into rows: a member the row does not name makes it NULL, a missing one is
  # NULL in the row, and a string keeps its escaped line feed.
  parsed="SELECT r := JSON_PARSE_AS('{\"name\": \"a\\nb\", \"x\": 1}', TYPE 'ROW(name VARCHAR)'),
    s := JSON_PARSE_AS('[{\"name\": \"a\\nb\"}, {}]', TYPE 'ARRAY(ROW(name VARCHAR, n BIGINT))');"
  expect "json of rows parsed from JSON ($backend)" \
'[{"R": null, "S": [{"name": "a\nb", "n": null}, {"name": null, "n": null}]}]' \
    "$(printf '%s' "$parsed" | "$tv" run --backend $backend --format json --registry "$registry" 2>&1)"
  # A script: one JSON document, a list of rows per statement; tables and csv one blank line apart.
  script='SELECT a := 1; SELECT b := ARRAY(2);'
  expect "json of a script ($backend)" '[[{"A": 1}], [{"B": [2]}]]' \
    "$(printf '%s' "$script" | "$tv" run --backend $backend --format json --registry "$registry" 2>&1)"
  expect "csv of a script ($backend)" 'A
1

B
[2]' "$(printf '%s' "$script" | "$tv" run --backend $backend --format csv --registry "$registry" 2>&1)"
  expect "tables of a script ($backend)" 'A
-
1

B
---
[2]' "$(printf '%s' "$script" | "$tv" run --backend $backend --registry "$registry" 2>&1)"
done

# In csv a NULL is the empty field and an empty text a quoted one; quotes, commas and line ends
# are quoted, on both emitters.
texts="WITH v := INPUT(VARCHAR) SELECT v, n := LENGTH(v) FOR v := BIND_VALUES(ARRAY('', NULL::VARCHAR, 'a,b', 'say \"hi\"', 'x
y'));"
for backend in duckdb jj_duckdb; do
  expect "csv of empty and NULL texts ($backend)" 'V,N
"",0
,
"a,b",3
"say ""hi""",8
"x
y",3' "$(printf '%s' "$texts" | "$tv" run --backend $backend --format csv --registry "$registry" 2>&1)"
done

# A written format prints as C's flags say on both emitters: - over 0, a precision over the 0 of
# %d, no digit of 0 at precision 0, the exact digits of a huge DOUBLE under %f.
formats="WITH k := INPUT(BIGINT), d := INPUT(DOUBLE) SELECT k, y := FORMAT('[%-05d|%05.3d|%.0d|%.0f]', k, k, k, d) FOR (k, d) := BIND_VALUES(ARRAY(ROW(0, 1e40::DOUBLE), ROW(-7, NULL::DOUBLE)));"
for backend in duckdb jj_duckdb; do
  expect "csv of written formats ($backend)" 'K,Y
0,[0    |  000||10000000000000000303786028427003666890752]
-7,' "$(printf '%s' "$formats" | "$tv" run --backend $backend --format csv --registry "$registry" 2>&1)"
done

# A format held in a column stops only where a value meets the placeholder printf would print
# apart: %.0d beside a 0 read by %d prints as C prints it, a 0 under %.0d stops at the feature.
held="WITH f := INPUT(VARCHAR), a := INPUT(BIGINT), b := INPUT(BIGINT) SELECT b, y := FORMAT(f, a, b) FOR (f, a, b) := BIND_VALUES(ARRAY(ROW('%.0d %d', 5, 0), ROW('%.0d %d', NULL::BIGINT, 1)));"
for backend in duckdb jj_duckdb; do
  expect "csv of a held format ($backend)" 'B,Y
0,5 0
1,' "$(printf '%s' "$held" | "$tv" run --backend $backend --format csv --registry "$registry" 2>&1)"
  expect "stop of a held format ($backend)" "DUCKDB-QUERY-FAILED: Invalid Input Error: FORMAT() on DUCKDB cannot print a format read when the query runs as C does where it holds the - and 0 flags together, the 0 flag beside a precision under %d or %i, the # flag under %g or before no places, a precision of 0 under %d of 0, %f of a value past 1e30, or the 0 flag on an infinity or NaN; write the format in the call when defining feature Y (line 1, column 80).
line 1, column 80
${held/5, 0)/0, 5)}
$(printf '%80s^' '')" \
    "$(printf '%s' "${held/5, 0)/0, 5)}" | "$tv" run --backend $backend --format csv --registry "$registry" 2>&1)"
done

# A value the database cannot convert stops the run naming the feature and where it is written:
# an integer past a narrower type in DuckDB's own words (its cast stops there), a text that is no
# JSON and a unit no function reads in the engine's.
narrow="WITH v := INPUT(BIGINT) SELECT v, t := CAST(v AS TINYINT) FOR v := BIND_VALUES(ARRAY(NULL::BIGINT, 127, -129));"
unit="WITH d := INPUT(DATE), u := INPUT(VARCHAR) SELECT u, t := DATE_TRUNC(d, u) FOR (d, u) := BIND_VALUES(ARRAY(ROW(DATE '2024-05-17', 'month'), ROW(DATE '2024-05-17', 'Fortnight')));"
for backend in duckdb jj_duckdb; do
  expect "stop of a narrowing cast ($backend)" "DUCKDB-QUERY-FAILED: When defining feature T (line 1, column 39), DuckDB stopped the query: Conversion Error: Type INT64 with value -129 can't be cast because the value is out of range for the destination type INT8 when casting from source column V
rc=1" \
    "$(printf '%s' "$narrow" | "$tv" run --backend $backend --format csv --registry "$registry" 2>&1 | head -1; echo "rc=${PIPESTATUS[1]}")"
  expect "csv of a narrowing cast in range ($backend)" 'V,T
,
127,127' "$(printf '%s' "${narrow/, -129/}" | "$tv" run --backend $backend --format csv --registry "$registry" 2>&1)"
  expect "stop of a parse of no JSON ($backend)" "DUCKDB-QUERY-FAILED: Invalid Input Error: JSON-PARSE-INVALID-TEXT: JSON_PARSE() takes JSON text only; the text is no JSON when defining feature J (line 1, column 40)." \
    "$(printf '%s' "WITH s := INPUT(VARCHAR) SELECT s, j := JSON_PARSE(s) FOR s := BIND_VALUES(ARRAY(NULL::VARCHAR, 'nope'));" | "$tv" run --backend $backend --format csv --registry "$registry" 2>&1 | head -1)"
  expect "stop of an unknown unit ($backend)" "DUCKDB-QUERY-FAILED: Invalid Input Error: unknown unit: fortnight when defining feature T (line 1, column 58).
line 1, column 58
$unit
$(printf '%58s^' '')" \
    "$(printf '%s' "$unit" | "$tv" run --backend $backend --format csv --registry "$registry" 2>&1)"
done

# A table prints a text as it is unless it could read as another value: then it is quoted, with
# backslash escapes. A text inside a list is quoted as DuckDB quotes it, and also where it holds
# a control character; csv and JSON keep each text as it is, csv reading back with a standard
# reader (an unquoted empty field is NULL).
odd="WITH v := INPUT(VARCHAR) SELECT v, w := LENGTH(v), a := ARRAY(v, NULL::VARCHAR)
  FOR v := BIND_VALUES(ARRAY('NULL', NULL::VARCHAR, '', ' a', 'x|y', CONCAT('a', CHR(10), 'b'),
    CONCAT('t', CHR(9), CHR(0)), 'q''u\\o', '''s', 'a, b', 'null', CONCAT('e', CHR(769)), '日本'));"
want_texts='["NULL", None, "", " a", "x|y", "a\nb", "t\t\0", "q\x27u\\o", "\x27s", "a, b", "null",
        "e\u0301", "日本"]'
for backend in duckdb jj_duckdb; do
  expect "table of texts that read as other values ($backend)" \
"V          W     A
---------  ----  -----------------
'NULL'     4     ['NULL', NULL]
NULL       NULL  [NULL, NULL]
''         0     ['', NULL]
' a'       2     [' a', NULL]
x|y        3     [x|y, NULL]
'a\\nb'     3     ['a\\nb', NULL]
't\\t\\x00'  3     ['t\\t\\x00', NULL]
q'u\\o      5     ['q\\'u\\\\o', NULL]
'\\'s'      2     ['\\'s', NULL]
a, b       4     ['a, b', NULL]
'null'     4     ['null', NULL]
$(printf 'e\xcc\x81')          2     [$(printf 'e\xcc\x81'), NULL]
日本       2     [日本, NULL]" \
    "$(printf '%s' "$odd" | "$tv" run --backend $backend --registry "$registry" 2>&1)"
  expect "csv of texts read back ($backend)" "ok" \
    "$(printf '%s' "$odd" | "$tv" run --backend $backend --format csv --registry "$registry" 2>&1 |
      "$py" -c 'import csv, sys
rows = list(csv.reader(sys.stdin, quoting=csv.QUOTE_NOTNULL))
want = '"$want_texts"'
got = [r[0] for r in rows[1:]]
print("ok" if rows[0] == ["V", "W", "A"] and got == want and rows[2][2] == "[NULL, NULL]" else got)')"
  expect "json of texts read back ($backend)" "ok" \
    "$(printf '%s' "$odd" | "$tv" run --backend $backend --format json --registry "$registry" 2>&1 |
      "$py" -c 'import json, sys
rows = json.load(sys.stdin)
want = '"$want_texts"'
print("ok" if [r["V"] for r in rows] == want and rows[1]["A"] == [None, None] else rows)')"
done

# The values of other kinds print as DuckDB writes them; a blob whose text reads as NULL or has a
# blank at an end is quoted as a text is. JSON holds a JSON null as null, which a SQL NULL prints
# as too: such a cell gets a coded warning.
kinds="WITH b := INPUT(BINARY) SELECT b, bl := ARRAY(b)
  FOR b := BIND_VALUES(ARRAY(X'00FF41', X'4E554C4C', X'20', X'2C27'));
  WITH j := INPUT(JSON) SELECT j, jl := ARRAY(j) FOR j := BIND_VALUES(ARRAY(JSON 'null', JSON '\"NULL\"'));"
expect "table of blobs and JSON values" \
"B          BL
---------  -----------
\\x00\\xFFA  [\\x00\\xFFA]
'NULL'     ['NULL']
' '        [' ']
,\\x27      [',\\\\x27']

J       JL
------  ----------
'null'  ['null']
\"NULL\"  ['\"NULL\"']" \
  "$(printf '%s' "$kinds" | "$tv" run --registry "$registry" 2>&1)"
expect "json of a JSON null" '[{"J": null, "JL": [null], "N": null}] warning: CLI-VALUE-JSON-NULL: The value of column J in row 1 holds the JSON null, which prints as null as a SQL NULL does: null warning: CLI-VALUE-JSON-NULL: The value of column JL in row 1 holds the JSON null, which prints as null as a SQL NULL does: [null]' \
  "$(printf '%s' "SELECT j := JSON 'null', jl := ARRAY(j), n := NULL::JSON;" |
    "$tv" run --format json --registry "$registry" 2>"$work/stderr") $(tr '\n' ' ' <"$work/stderr" | sed 's/ $//')"

# `format` reads a UDF's definition as a request does.
expect "format of a UDF" 'WITH
    f := UDF(
        SIGNATURE (X BIGINT) RETURNS BIGINT
        IMPLEMENTED AS DUCKDB SQL (x * 100 + 1)
    )
SELECT
    y := F(2)
;' "$(printf '%s' 'WITH F := UDF(SIGNATURE (x BIGINT) RETURNS BIGINT IMPLEMENTED AS DUCKDB SQL (x * 100 + 1)) SELECT Y := F(2);' | "$tv" format 2>&1)"
# A comment above a constant stays above it, and the printed text prints again unchanged.
const_query=$'CONST\n-- first\nk := 2,\n-- second\nj := 3\nSELECT x := @eval_as_literal(k + j);'
const_formatted='CONST
    -- first
    k := 2,
    -- second
    j := 3
SELECT
    x := @eval_as_literal(k + j)
;'
expect "format keeps comments above constants" "$const_formatted" \
  "$(printf '%s' "$const_query" | "$tv" format 2>&1)"
expect "format of that text changes nothing" "$const_formatted" \
  "$(printf '%s' "$const_formatted" | "$tv" format 2>&1)"
# An EXPLAIN of one statement is laid out as that statement beneath its opening, options as
# written; `run` of a FORMAT of it prints that text as its answer, not an explanation.
explain_formatted='EXPLAIN (FORMAT JSON)
SELECT
    a := 1,
    b := a + 1
;'
expect "format of an EXPLAIN" "$explain_formatted" \
  "$(printf '%s' "explain (format json) select a := 1, b:=a+1;" | "$tv" format 2>&1)"
expect "format of that EXPLAIN changes nothing" "$explain_formatted" \
  "$(printf '%s' "$explain_formatted" | "$tv" format 2>&1)"
expect "run of a FORMAT of an EXPLAIN" "OUTPUT
\"EXPLAIN
SELECT
    a := 1
;\"
rc=0" "$(printf '%s' "FORMAT EXPLAIN SELECT a := 1;" | "$tv" run --format csv 2>&1; echo "rc=$?")"
expect "run of a FORMAT of an EXPLAIN with options" "OUTPUT
'EXPLAIN (FORMAT JSON)\nSELECT\n    a := 1,\n    b := a + 1\n;'
rc=0" "$(printf '%s' "FORMAT EXPLAIN (FORMAT JSON) SELECT a := 1, b:=a+1;" | "$tv" run 2>&1 | sed '2d'; echo "rc=$?")"
# A comment between FORMAT (or its options, or an EXPLAIN it formats) and the statement opens the
# statement's first item, as before the statement: `run` of the FORMAT prints what `format` of the
# statement does (it went to the closing block of unrecognised comments).
for case in 'FORMAT /* b */ SELECT x := 1, y := 2;|/* b */ SELECT x := 1, y := 2;' \
  'FORMAT (WIDTH 60) -- b
SELECT x := 1;|-- b
SELECT x := 1;' 'FORMAT EXPLAIN /* b */ SELECT x := 1;|EXPLAIN /* b */ SELECT x := 1;' \
  'FORMAT WITH p := ZIP(ARRAY(5, 12) AS amount) SELECT s := p -> TRANSFORM(SELECT SUM(amount) AS t) WITH /* w */ (KEY = amount), x := RECURSE( /* s */ ROW(1 AS n) USING (SELECT prev[n] + 1 AS n WHILE prev[n] < 3 MAX_LEVEL 3 -- a
-- b
));|WITH p := ZIP(ARRAY(5, 12) AS amount) SELECT s := p -> TRANSFORM(SELECT SUM(amount) AS t) WITH /* w */ (KEY = amount), x := RECURSE( /* s */ ROW(1 AS n) USING (SELECT prev[n] + 1 AS n WHILE prev[n] < 3 MAX_LEVEL 3 -- a
-- b
));'; do
  formatted=$(printf '%s' "${case#*|}" | "$tv" format 2>&1)
  expect "run of ${case%%|*}" "$formatted
rc=0" "$(printf '%s' "${case%%|*}" | "$tv" run --format json 2>&1 |
    "$py" -c 'import json, sys; print(json.load(sys.stdin)[0]["OUTPUT"])'; echo "rc=$?")"
  expect "format of ${case%%|*}" "$formatted" "$(printf '%s' "${case%%|*}" | "$tv" format 2>&1)"
done
# A line comment holding "*/" keeps its line form beside its item where the layout writes no
# comment (it went to the closing block of unrecognised comments), and a second `format` keeps it.
for case in 'SELECT a := 1 COMMENT -- c */ d
'"'text'"', f := 2;|SELECT
    a := 1 COMMENT '"'text'"', -- c */ d
    f := 2
;' 'SELECT x := 1 LIMIT 2, -- c */ d
5;|SELECT
    x := 1
LIMIT
    5 -- c */ d
OFFSET 2
;'; do
  expect "format of ${case%%|*}" "${case#*|}" "$(printf '%s' "${case%%|*}" | "$tv" format 2>&1)"
  expect "second format of ${case%%|*}" "${case#*|}" "$(printf '%s' "${case#*|}" | "$tv" format 2>&1)"
done
# A text `format` cannot lay out is printed as it is under the banner that says why, and the
# command fails with that reason.
for case in "DROP FEATURES IN tv.f;|only SELECT FEATURES or CREATE FEATURES queries can be formatted for now" \
  "START TRANSACTION; DROP FEATURES IN tv.f; COMMIT;|multi-statement queries are not supported"; do
  query=${case%%|*}
  expect "format refuses: $query" "/* Formatting not supported for this query: ${case#*|} */
$query
CLI-NOT-FORMATTED: Formatting not supported for this query: ${case#*|}
rc=1" "$(printf '%s' "$query" | "$tv" format 2>"$work/stderr"; rc=$?; cat "$work/stderr"; echo "rc=$rc")"
done

# Rows merged on a shared field name their fields as every other row does (lower case).
merge="SELECT x := ARRAY_MERGE(ARRAY(ROW(1 AS num, 'A' AS letter), ROW(2 AS num, 'B' AS letter)),
  ARRAY(ROW(2 AS num, FALSE AS Num_Is_Odd), ROW(1 AS num, TRUE AS Num_Is_Odd)) VIA NUM);"
for backend in duckdb jj_duckdb; do
  expect "rows merged VIA a field ($backend)" \
'[{"X": [{"num": 1, "letter": "A", "num_is_odd": true}, {"num": 2, "letter": "B", "num_is_odd": false}]}]' \
    "$(printf '%s' "$merge" | "$tv" run --backend $backend --format json --registry "$registry" 2>&1)"
done

# A DECIMAL of no integer digits keeps every digit and gets the 0 before its point in every format
# (JSON needs it; a table and csv print it alike), alone, negative, NULL and inside a list or a
# row, over a bound column; the JSON reads back.
decimals="WITH d := INPUT(DECIMAL(38, 38)) SELECT d, l := ARRAY(d, -d), r := ROW(d AS f)
  FOR d := BIND_VALUES(ARRAY(CAST('0.5' AS DECIMAL(38, 38)), NULL::DECIMAL(38, 38),
    CAST('0.00000000000000000000000000000000000001' AS DECIMAL(38, 38))));"
for backend in duckdb jj_duckdb; do
  expect "json of decimals without integer digits ($backend)" \
'[{"D": 0.50000000000000000000000000000000000000, "L": [0.50000000000000000000000000000000000000, -0.50000000000000000000000000000000000000], "R": {"f": 0.50000000000000000000000000000000000000}}, {"D": null, "L": [null, null], "R": {"f": null}}, {"D": 0.00000000000000000000000000000000000001, "L": [0.00000000000000000000000000000000000001, -0.00000000000000000000000000000000000001], "R": {"f": 0.00000000000000000000000000000000000001}}] ok' \
    "$(printf '%s' "$decimals" | "$tv" run --backend $backend --format json --registry "$registry" 2>&1 | tee "$work/decimals.json") $("$py" -c 'import json, sys; json.load(open(sys.argv[1])); print("ok")' "$work/decimals.json" 2>&1)"
  expect "table of decimals without integer digits ($backend)" \
"D                                         L                                                                                      R
----------------------------------------  -------------------------------------------------------------------------------------  -----------------------------------------------
0.50000000000000000000000000000000000000  [0.50000000000000000000000000000000000000, -0.50000000000000000000000000000000000000]  {'f': 0.50000000000000000000000000000000000000}
NULL                                      [NULL, NULL]                                                                           {'f': NULL}
0.00000000000000000000000000000000000001  [0.00000000000000000000000000000000000001, -0.00000000000000000000000000000000000001]  {'f': 0.00000000000000000000000000000000000001}" \
    "$(printf '%s' "$decimals" | "$tv" run --backend $backend --registry "$registry" 2>&1)"
  expect "csv of decimals without integer digits ($backend)" \
"D,L,R
0.50000000000000000000000000000000000000,\"[0.50000000000000000000000000000000000000, -0.50000000000000000000000000000000000000]\",{'f': 0.50000000000000000000000000000000000000}
,\"[NULL, NULL]\",{'f': NULL}
0.00000000000000000000000000000000000001,\"[0.00000000000000000000000000000000000001, -0.00000000000000000000000000000000000001]\",{'f': 0.00000000000000000000000000000000000001}" \
    "$(printf '%s' "$decimals" | "$tv" run --backend $backend --format csv --registry "$registry" 2>&1)"
done

# JSON prints a JSON value's numbers as it holds them, every digit and exponent kept, its layout
# that of the document, and a narrow DECIMAL with its scale, alone and inside a list or a row,
# over bound columns with a NULL row; the JSON reads back to the same numbers.
held_json="WITH j := INPUT(VARCHAR), d := INPUT(DECIMAL(5, 2)) SELECT d, p := JSON_PARSE(j), a := ARRAY(d), r := ROW(d AS x)
FOR (j, d) := BIND_VALUES(ARRAY(ROW('{\"a\" : 12345678.123456789012, \"b\": [1e400, 1E+2, -0.0], \"s\": \"1.50 , ]\"}', 1.50::DECIMAL(5, 2)),
  ROW(NULL::VARCHAR, NULL::DECIMAL(5, 2)), ROW('[1,  2 ]', -0.05::DECIMAL(5, 2))));"
for backend in duckdb jj_duckdb; do
  expect "json of held JSON numbers and narrow decimals ($backend)" \
'[{"D": 1.50, "P": {"a": 12345678.123456789012, "b": [1e400, 1E+2, -0.0], "s": "1.50 , ]"}, "A": [1.50], "R": {"x": 1.50}}, {"D": null, "P": null, "A": [null], "R": {"x": null}}, {"D": -0.05, "P": [1, 2], "A": [-0.05], "R": {"x": -0.05}}]
[["1.50", "12345678.123456789012", "1E+400", "-0.05"]]' \
    "$(printf '%s' "$held_json" | "$tv" run --backend $backend --format json --registry "$registry" 2>&1 | tee "$work/held.json")
$("$py" -c 'import decimal, json, sys; r = json.load(open(sys.argv[1]), parse_float=decimal.Decimal)
print(json.dumps([[str(r[0]["D"]), str(r[0]["P"]["a"]), str(r[0]["P"]["b"][0]), str(r[2]["A"][0])]]))' "$work/held.json" 2>&1)"
done

# A JSON value a source holds may end a list or an object with a comma, which DuckDB reads as
# nothing and JSON does not take: it is left out; a NaN in any case is a text, warned.
expect "json of a source's JSON values" '[{"X": [1, 2]}, {"X": {"a": [1]}}, {"X": null}, {"X": "-nan"}]
warning: CLI-VALUE-NOT-JSON: The value of column X in row 4 holds -nan, which JSON cannot hold as a number; it is printed as text: "-nan"' \
  "$(printf '%s' "SELECT x := INPUT(JSON) FOR x := BIND_COLUMNS(x FROM SQL(SELECT CAST(s AS JSON) AS x
    FROM (VALUES ('[1, 2 , ]'), ('{\"a\": [1,],}'), (NULL), ('-nan')) AS t(s)));" |
    "$tv" run --format json --registry "$registry" 2>"$work/stderr")
$(cat "$work/stderr")"

# JSON has no NaN or infinities: such a value is printed as its text, alone or inside a list or a
# row, every other value as it is, and each cell that holds one gets a coded warning.
nan="SELECT x := CAST('NaN' AS DOUBLE), y := ARRAY(CAST(1.5 AS DOUBLE), -INFINITY()),
  z := ROW(INFINITY() AS i, 'NaN' AS t), w := 2;"
expect "NaN and infinities in json" '[{"X": "NaN", "Y": [1.5, "-Infinity"], "Z": {"i": "Infinity", "t": "NaN"}, "W": 2}] rc=0' \
  "$(printf '%s' "$nan" | "$tv" run --format json --registry "$registry" 2>/dev/null) rc=$(printf '%s' "$nan" | "$tv" run --format json --registry "$registry" >/dev/null 2>&1; echo $?)"
expect "each such cell is warned with a code" "X Y Z" \
  "$(printf '%s' "$nan" | "$tv" run --format json --registry "$registry" 2>&1 >/dev/null |
    sed -n 's/^warning: CLI-VALUE-NOT-JSON: The value of column \([A-Z]\) in row 1 holds .*/\1/p' | tr '\n' ' ' | sed 's/ $//')"

# A negative zero keeps its sign, the smallest doubles every digit, and dates outside years 1 to
# 9999 DuckDB's text, over bound columns with NULLs, in each format on both emitters; the JSON reads
# back to the same numbers.
edges="WITH v := INPUT(DOUBLE), d := INPUT(DATE) SELECT v, l := ARRAY(v), d
  FOR (v, d) := BIND_VALUES(ARRAY(ROW(CAST('-0.0' AS DOUBLE), CAST('0001-01-01 (BC)' AS DATE)),
    ROW(CAST('1e-300' AS DOUBLE), CAST('10000-01-01' AS DATE)), ROW(CAST('-5e-324' AS DOUBLE), NULL::DATE),
    ROW(NULL::DOUBLE, CAST('2024-02-29' AS DATE))));"
for backend in duckdb jj_duckdb; do
  expect "table of edge doubles and dates ($backend)" "V        L          D
-------  ---------  ---------------
-0.0     [-0.0]     0001-01-01 (BC)
1e-300   [1e-300]   10000-01-01
-5e-324  [-5e-324]  NULL
NULL     [NULL]     2024-02-29" "$(printf '%s' "$edges" | "$tv" run --backend $backend --registry "$registry" 2>&1)"
  expect "csv of edge doubles and dates ($backend)" "V,L,D
-0.0,[-0.0],0001-01-01 (BC)
1e-300,[1e-300],10000-01-01
-5e-324,[-5e-324],
,[NULL],2024-02-29" "$(printf '%s' "$edges" | "$tv" run --backend $backend --format csv --registry "$registry" 2>&1)"
  expect "json of edge doubles and dates read back ($backend)" "ok" \
    "$(printf '%s' "$edges" | "$tv" run --backend $backend --format json --registry "$registry" 2>&1 |
      "$py" -c 'import json, math, sys
rows = json.load(sys.stdin)
v = [r["V"] for r in rows]
ok = math.copysign(1, v[0]) == -1 and v[0] == 0 and v[1:] == [1e-300, -5e-324, None] and rows[0]["L"] == [v[0]]
print("ok" if ok and [r["D"] for r in rows] == ["0001-01-01 (BC)", "10000-01-01", None, "2024-02-29"] else rows)')"
done

# The caret repeats the tabs before it, so it stands under the offending token.
expect "caret on a tab-indented line" $'SYNTAX-ERROR\nline 2, column 7\n\t\tx := ;\n\t\t     ^' \
  "$(printf 'SELECT\n\t\tx := ;' | "$tv" format 2>&1 | sed 's/^\(SYNTAX-ERROR\):.*/\1/')"
# A TIMESTAMPTZ without an offset is UTC wall time whatever zone the machine is set to, in a value
# folded at compile time as in one the query computes, in each format.
tz_query="SELECT f := EVAL_CONST(CAST(TIMESTAMPTZ '2024-01-01 10:00:00' AS VARCHAR) AS VARCHAR), t := TIMESTAMPTZ '2024-01-01 10:00:00';"
for zone in America/New_York Asia/Kolkata; do
  expect "TIMESTAMPTZ under TZ=$zone" '[{"F": "2024-01-01 10:00:00+00", "T": "2024-01-01 10:00:00+00"}]
T
2024-01-01 10:00:00+00' \
    "$(printf '%s' "$tz_query" | TZ=$zone "$tv" run --format json --registry "$registry" 2>&1
      printf '%s' "$tz_query" | TZ=$zone "$tv" run --format csv --registry "$registry" 2>&1 | cut -d, -f2)"
done

# A constant read as a feature is refused where the definition reads it, and an IMPORT list of
# values at the TRANSFORM, which names no feature.
expect "caret under a constant read as a feature" $'line 1, column 25\nCONST k := 2 SELECT x := k;\n                         ^' \
  "$(printf 'CONST k := 2 SELECT x := k;' | "$tv" run --registry "$registry" 2>&1 | tail -3)"
expect "an IMPORT list of values" "TRANSFORM-IMPORT-NOT-A-LIST line 1, column 20" \
  "$(printf '%s' 'SELECT x := 1, y := TRANSFORM(ZIP(ARRAY(x, 2) AS v) USING (SELECT s := SUM(v) * k) WITH (IMPORT = ARRAY(1, 2))), k := 6;' |
    "$tv" run --registry "$registry" 2>&1 | sed -n '1s/:.*//p;2p' | tr '\n' ' ' | sed 's/ $//')"
# A star after a row feature's name read as a namespace that holds none: the request answered
# without its columns, in silence; it is refused at the star, with the command's exit status.
expect "a star after a row feature's name" $'SELECT-STAR-OVER-FEATURE line 1, column 72 rc=1' \
  "$(printf '%s' "WITH k := INPUT(BIGINT), r := INPUT(ROW<a BIGINT, b VARCHAR>) SELECT k, r.* FOR (k, r) := BIND_VALUES(ARRAY[ROW(1, ROW(2 AS a, 'x' AS b)), ROW(2, NULL::ROW<a BIGINT, b VARCHAR>)])" |
    "$tv" run --registry "$registry" 2>&1 | sed -n '1s/:.*//p;2p' | tr '\n' ' '; echo "rc=${PIPESTATUS[1]}")"
# A text of CR LF line ends shows the line without its CR.
expect "caret in a CR LF text" $'line 2, column 10\n  b := 1 +;\n          ^' \
  "$(printf 'SELECT a := 1,\r\n  b := 1 +;\r\n' | "$tv" run --registry "$registry" 2>&1 | tail -3)"
# A lone CR or another control character is shown as its symbol, the caret under its character.
expect "caret after a lone CR, under an escape" "$(printf 'line 1, column 17\nSELECT a := 1,\342\220\215  \342\220\233b := ;\n%17s^' '')" \
  "$(printf 'SELECT a := 1,\r  \033b := ;' | "$tv" run --registry "$registry" 2>&1 | tail -3)"
# A text an editor began with a byte order mark: the columns are counted after it, as the engine
# counts them, and the line is shown without it, so the caret stands under its character.
expect "caret after a byte order mark" $'line 1, column 15\nSELECT a := 1 +;\n               ^' \
  "$(printf '\xef\xbb\xbfSELECT a := 1 +;' | "$tv" run --registry "$registry" 2>&1 | tail -3)"
expect "a stray byte after a byte order mark" $'line 1, column 12\nSELECT a := \xff;\n            ^' \
  "$(printf '\xef\xbb\xbfSELECT a := \xff;' | "$tv" run --registry "$registry" 2>&1 | tail -3)"
# A wide character before the caret takes two columns of the terminal, so two blanks.
expect "caret after wide characters" $'line 2, column 17\n\tb := \'日本\', c := \'é\' + 1;\n\t                  ^' \
  "$(printf "SELECT a := 1,\n\tb := '日本', c := 'é' + 1;" | "$tv" run --registry "$registry" 2>&1 | tail -3)"

# A syntax error names at most five expected tokens and counts the rest.
out=$(printf 'SELECT x := 1 +;' | "$tv" format 2>&1 | head -1)
expect "a short list of expected tokens" "1" \
  "$(printf '%s' "$out" | grep -cE "expecting one of [^,]+(, [^,]+){0,4} or [0-9]+ other tokens \(offending symbol: ';'\)$")"

# The optimisation level reaches the template emitter: its SQL changes, its rows stay.
default_sql=$("$tv" compile --backend jj_duckdb --registry "$registry" "$src/examples/constants.quelm" 2>&1)
for level in none flat flat_collapsed_opt; do
  sql=$("$tv" compile --backend jj_duckdb --optimize $level --registry "$registry" "$src/examples/constants.quelm" 2>&1)
  expect "template SQL at level $level is the optimised one" "different" \
    "$([ "$sql" != "$default_sql" ] && ! grep -q 'CteTypeEnum' <<<"$sql" && echo different)"
  expect "template rows at level $level" '[{"X": 1, "LABEL": "vip"}]' \
    "$("$tv" run --backend jj_duckdb --optimize $level --format json --registry "$registry" "$src/examples/constants.quelm" 2>&1)"
done

# An EXPLAIN prints the graph as text, or with --format json its document with FIELDS applied;
# --format is an EXPLAIN's choice only.
explain='EXPLAIN (FIELDS(FINAL_NODES)) SELECT a := 1, b := a + 1;'
expect "explain text" '=== QueryDag (base, evaluation) ===

Features:
  [0] A: VALUE() -> BIGINT  [local] [final] deps=[(none)]
  [1] B: ADD() -> BIGINT  [local] [final] deps=[A]

Output schema:
  A: BIGINT
  B: BIGINT' "$(printf '%s' "$explain" | "$tv" compile --registry "$registry" 2>&1)"
expect "explain json" '{"final_nodes": ["A", "B"]}' \
  "$(printf '%s' "$explain" | "$tv" compile --format json --registry "$registry" 2>&1)"
# The keyword in any case, as the query is read: a dotless i reads as I.
expect "explain json, keyword in lower case" '{"final_nodes": ["A", "B"]}' \
  "$(printf '%s' "explaın${explain#EXPLAIN}" | "$tv" compile --format json --registry "$registry" 2>&1)"
# The document comes from the answer, whatever language its SQL is in: no back end's SQL runs
# on the embedded DuckDB, and an EXPLAIN of a failing request holds the failure.
for backend in jj_duckdb trino bigquery serving; do
  expect "explain json ($backend)" '{"final_nodes": ["A", "B"]} rc=0' \
    "$(printf '%s' "$explain" | "$tv" compile --backend $backend --format json --registry "$registry" 2>&1) rc=$?"
done
# The types the document shows are the inferred ones, on every back end.
for backend in duckdb jj_duckdb trino bigquery serving; do
  expect "explain json types ($backend)" \
    '{"output_schema": [{"name": "A", "type": "BIGINT"}, {"name": "B", "type": "DOUBLE"}]}' \
    "$(printf '%s' 'EXPLAIN (FIELDS(OUTPUT_SCHEMA)) SELECT a := 1, b := a / 2;' |
      "$tv" compile --backend $backend --format json --registry "$registry" 2>&1)"
done
expect "explain text (bigquery)" '=== QueryDag (base, evaluation) === rc=0' \
  "$(printf '%s' "$explain" | "$tv" compile --backend bigquery --registry "$registry" 2>&1 | head -1) rc=$?"
expect "explain of a failing request (bigquery)" '{"error": {"code": "REGISTRY-FUNCTION-NOT-FOUND"' \
  "$(printf '%s' 'EXPLAIN SELECT a := FOO(1);' | "$tv" compile --backend bigquery --registry "$registry" 2>&1 |
    grep -o '^{"error": {"code": "[A-Z-]*"')"
expect "compile --format of a selection" "CLI-FORMAT-EXPLAIN-ONLY rc=1" \
  "$(printf 'SELECT a := 1;' | "$tv" compile --format json --registry "$registry" 2>&1 | cut -d: -f1) rc=$(printf 'SELECT a := 1;' | "$tv" compile --format json --registry "$registry" >/dev/null 2>&1; echo $?)"
# A registry change refused for --format is not made: the refusal comes before the request runs.
for script in 'CREATE FEATURES IN tv.fmt_kept AS SELECT f1 := 1;' \
  'CREATE FEATURES IN tv.fmt_kept AS SELECT f1 := 1; SHOW FEATURES IN tv.fmt_kept;'; do
  expect "compile --format of a registry change ($script)" \
"CLI-FORMAT-EXPLAIN-ONLY: --format chooses how an EXPLAIN request prints its explanation; this request prints SQL
rc=1
NAME" "$(printf '%s' "$script" | "$tv" compile --format json --registry "$registry" 2>&1; echo "rc=$?"
    printf '%s' 'SHOW FEATURES IN tv.fmt_kept;' | "$tv" run --format csv --registry "$registry" 2>&1 | cut -d, -f1)"
done
# The constants an EXPLAIN shows: the text writes a text between single quotes and a DECIMAL as its
# digits, the document is JSON a strict reader takes, and both list the EVAL_CONST features.
consts="EXPLAIN (FIELDS(METAPROGRAMMING)) CONST s := 'it''s', d := 1.50, f := CAST('inf' AS DOUBLE)
  SELECT x := EVAL_CONST(LENGTH(s) AS BIGINT);"
expect "explain text of constants" "Metaprogramming:
  CONST: {'s': 'it\\'s', 'd': 1.50, 'f': inf}
  EVAL_CONST features: ['X']" \
  "$(printf '%s' "$consts" | "$tv" compile --registry "$registry" 2>&1 | sed -n '3,5p')"
expect "explain json of constants" \
  '{"metaprogramming": {"const_values": {"s": "it'"'"'s", "d": 1.50, "f": "Infinity"}, "eval_const_features": ["X"], "eval_const_resolved": {}, "macros_used": [], "variants_expanded": []}} strict' \
  "$(printf '%s' "$consts" | "$tv" compile --format json --registry "$registry" 2>&1 |
    "$py" -c 'import json, sys
text = sys.stdin.read()
json.loads(text, parse_constant=lambda c: sys.exit("not JSON: " + c))
print(text.rstrip("\n"), "strict")')"
# A FIELDS entry the document lacks fails the request whichever form shows the explanation, where
# the entry is written.
for format in "" "--format json"; do
  expect "an unknown EXPLAIN field (compile $format)" "QUERY-TOOL-FIELDS-UNKNOWN
line 1, column 30 rc=1" \
    "$(printf 'EXPLAIN (FIELDS (final_nodes, nope)) SELECT a := 1;' | "$tv" compile $format --registry "$registry" 2>&1 | head -2 | cut -d: -f1) rc=$(printf 'EXPLAIN (FIELDS (final_nodes, nope)) SELECT a := 1;' | "$tv" compile $format --registry "$registry" >/dev/null 2>&1; echo $?)"
done

# An option EXPLAIN or DESCRIBE does not read, or a format they do not write, is refused where it
# is written, with no explanation printed after it.
explain_bogus='EXPLAIN (FORMAT BOGUS) SELECT a := 1;'
expect "an unknown EXPLAIN format" \
"QUERY-TOOL-OPTION-VALUE-UNKNOWN: EXPLAIN (FORMAT ...) only accepts JSON; got 'BOGUS'. Remove or correct the value.
line 1, column 16
$explain_bogus
$(printf '%16s^' '')
rc=1" "$(printf '%s' "$explain_bogus" | "$tv" run --registry "$registry" 2>&1; echo "rc=$?")"
describe_bogus='DESCRIBE (FIELDS (name), width 3) tv.gone.x;'
expect "an unknown DESCRIBE option" \
"QUERY-TOOL-OPTION-UNKNOWN: DESCRIBE (...) only accepts options FIELDS, FORMAT, VERBOSE; unknown option: WIDTH. Remove or correct the unknown name.
line 1, column 25
$describe_bogus
$(printf '%25s^' '')
rc=1" "$(printf '%s' "$describe_bogus" | "$tv" run --registry "$registry" 2>&1; echo "rc=$?")"

# An EXPLAIN over features an earlier run stored: the text shows them as nodes of origin registry,
# the document's incremental queries bind the stored input the chain rests on, and each runs.
printf '%s' 'CREATE FEATURES IN tv.chain AS SELECT f0 := INPUT(BIGINT), f1 := f0 + 1,
  f2 := f1 * 2, f3 := f2 + f1;' | "$tv" run --registry "$registry" >/dev/null 2>&1
stored_explain='SELECT tv.chain.f3, z := tv.chain.f3 + tv.chain.f1
  FOR tv.chain.f0 := BIND_VALUES(ARRAY(1, NULL::BIGINT));'
expect "explain text over stored features" '  [0] TV.CHAIN.F0: INPUT() -> BIGINT  [registry] [source] deps=[(none)]
  [1] TV.CHAIN.F1: ADD() -> BIGINT  [registry] [-] deps=[TV.CHAIN.F0]
  [2] TV.CHAIN.F2: MULTIPLY() -> BIGINT  [registry] [-] deps=[TV.CHAIN.F1]
  [3] TV.CHAIN.F3: ADD() -> BIGINT  [registry] [final] deps=[TV.CHAIN.F2, TV.CHAIN.F1]' \
  "$(printf 'EXPLAIN %s' "$stored_explain" | "$tv" compile --registry "$registry" 2>&1 |
    grep -F '[registry]')"
# A stored feature only a feature of the request reads, which the SQL computes inside its reader,
# has its layer before that reader's; the outputs are the selected feature alone, not the binding
# and its values.
expect "explain text over a stored feature read by a local one" '  [2] TV.CHAIN.F2: MULTIPLY() -> BIGINT  [registry] [-] deps=[TV.CHAIN.F1]
  [3] TV.CHAIN.F3: ADD() -> BIGINT  [registry] [-] deps=[TV.CHAIN.F2, TV.CHAIN.F1]
  [4] Z: MULTIPLY() -> BIGINT  [local] [final] deps=[TV.CHAIN.F3]

Output schema:
  Z: BIGINT' \
  "$(printf '%s' 'EXPLAIN SELECT z := tv.chain.f3 * 10 FOR tv.chain.f0 := BIND_VALUES(ARRAY(1, NULL::BIGINT));' |
    "$tv" compile --registry "$registry" 2>&1 | grep -v -e UNNAMED -e '\[[01]\] ' | sed -n '4,$p')"
expect "explain json over a stored feature read by a local one" '{"final_nodes": ["Z"], "topological_layers": [["TV.CHAIN.F0", "U"], ["TV.CHAIN.F1", "U"], ["TV.CHAIN.F2", "U"], ["TV.CHAIN.F3"], ["Z"]], "output_schema": [{"name": "Z", "type": "BIGINT"}]}' \
  "$(printf '%s' 'EXPLAIN (FIELDS(FINAL_NODES, TOPOLOGICAL_LAYERS, OUTPUT_SCHEMA)) SELECT z := tv.chain.f3 * 10 FOR tv.chain.f0 := BIND_VALUES(ARRAY(1, NULL::BIGINT));' |
    "$tv" compile --format json --registry "$registry" 2>&1 | sed -E 's/"UNNAMED_[A-Z0-9_]+"/"U"/g')"
stored_steps=$(printf 'EXPLAIN (FIELDS(INCREMENTAL_QUERIES)) %s' "$stored_explain" |
  "$tv" compile --format json --registry "$registry" 2>&1)
expect "explain json over stored features" '{"incremental_queries": [{"feature_added": "TV.CHAIN.F3", "query": "SELECT\n    TV.CHAIN.F3\nFOR\n    TV.CHAIN.F0 := BIND_VALUES(ARRAY(1, NULL::BIGINT))\n;", "expected_columns": ["TV.CHAIN.F3"], "layer": 3, "is_nested_boundary": false, "hint": "adds ADD()", "literal_kind": "row_dependent"}, {"feature_added": "Z", "query": "SELECT\n    TV.CHAIN.F3,\n    Z := TV.CHAIN.F3 + TV.CHAIN.F1\nFOR\n    TV.CHAIN.F0 := BIND_VALUES(ARRAY(1, NULL::BIGINT))\n;", "expected_columns": ["TV.CHAIN.F3", "Z"], "layer": 4, "is_nested_boundary": false, "hint": "adds ADD()", "literal_kind": "row_dependent"}]}' \
  "$stored_steps"
expect "incremental queries over stored features run" 'TV.CHAIN.F3
6

TV.CHAIN.F3,Z
6,8
,' "$(printf '%s' "$stored_steps" | "$py" -c 'import json, sys
for q in json.load(sys.stdin)["incremental_queries"]:
    print(q["query"].replace("\n", " "))' | while IFS= read -r step; do
    printf '%s' "$step" | "$tv" run --format csv --registry "$registry" 2>&1
  done)"
# The partial answer of a failing EXPLAIN over them: its steps bind the stored input too, the
# first runs and the one that adds the breaking feature fails as the request did.
partial_steps=$(printf '%s' 'EXPLAIN (FIELDS(INCREMENTAL_QUERIES)) SELECT tv.chain.f3,
  bad := UPPER(tv.chain.f3) FOR tv.chain.f0 := BIND_VALUES(ARRAY(1, NULL::BIGINT));' |
  "$tv" compile --format json --registry "$registry" 2>/dev/null)
expect "explain of a failing request over stored features" '{"incremental_queries": [{"feature_added": "TV.CHAIN.F3", "query": "SELECT\n    TV.CHAIN.F3\nFOR\n    TV.CHAIN.F0 := BIND_VALUES(ARRAY(1, NULL::BIGINT))\n;", "expected_columns": ["TV.CHAIN.F3"], "layer": 0, "is_nested_boundary": false, "hint": "adds ADD()", "literal_kind": "row_dependent"}, {"feature_added": "BAD", "query": "SELECT\n    TV.CHAIN.F3,\n    BAD := UPPER(TV.CHAIN.F3)\nFOR\n    TV.CHAIN.F0 := BIND_VALUES(ARRAY(1, NULL::BIGINT))\n;", "expected_columns": ["TV.CHAIN.F3", "BAD"], "layer": 0, "is_nested_boundary": false, "hint": "adds UPPER()", "literal_kind": "row_dependent"}]}' \
  "$partial_steps"
expect "incremental queries of a failing request over stored features run" 'TV.CHAIN.F3
6
FUNCTION-SIGNATURE-UNKNOWN_2
line 1, column 41' "$(printf '%s' "$partial_steps" | "$py" -c 'import json, sys
for q in json.load(sys.stdin)["incremental_queries"]:
    print(q["query"].replace("\n", " "))' | while IFS= read -r step; do
    printf '%s' "$step" | "$tv" run --format csv --registry "$registry" 2>&1 | head -2 | cut -d: -f1
  done)"

# A failing EXPLAIN prints its answer, the explanation asked for, but the request failed: its
# error is on standard error, with its place, and the command exits 1, as any other failing
# request does; also where FIELDS leaves the error out of the document, with compile and run.
failing_explain='EXPLAIN (FIELDS(FINAL_NODES)) SELECT x := 1,
  bad := UPPER(x);'
failing_error='FUNCTION-SIGNATURE-UNKNOWN_2
line 2, column 15
  bad := UPPER(x);
               ^'
for case in "compile|{\"final_nodes\": [\"X\", \"BAD\"]}" "compile --format json|{\"final_nodes\": [\"X\", \"BAD\"]}" \
  "run --format csv|OUTPUT" "run --backend jj_duckdb --format json|[{\"OUTPUT\": \"{\\\"final_nodes\\\": [\\\"X\\\", \\\"BAD\\\"]}\"}]"; do
  # shellcheck disable=SC2086
  printf '%s' "$failing_explain" | "$tv" ${case%%|*} --registry "$registry" >"$work/out" 2>"$work/err"
  rc=$?
  expect "failing explain: ${case%%|*}" "${case#*|}
$failing_error
rc=1" "$(head -1 "$work/out")
$(sed '1s/:.*//' "$work/err")
rc=$rc"
done

# A script whose registry change was made when it compiled, and whose query then fails on the
# database: the change stays, and the command says so below the error, naming each feature.
kept_registry=$work/kept.db
kept_script="START TRANSACTION; CREATE FEATURES IN tv.kept AS SELECT k := INPUT(BIGINT), j := k + 1;
SELECT tv.kept.j FOR tv.kept.k := BIND_VALUES(ARRAY(CAST('x' AS BIGINT))); COMMIT;"
expect "a failing query after a registry change" "DUCKDB-QUERY-FAILED
CLI-REGISTRY-CHANGES-KEPT: the request's registry changes were made before its SQL failed, and are kept:
  TV.KEPT.K (CREATED)
  TV.KEPT.J (CREATED)
rc=1
TV.KEPT.J,TV.KEPT.K + 1" "$(printf '%s' "$kept_script" | "$tv" run --registry "$kept_registry" 2>&1 >/dev/null |
  grep -e '^[A-Z-]*:' -e '^  TV[.]' | sed '1s/:.*//'; echo "rc=${PIPESTATUS[1]}")
$(printf 'SHOW FEATURES (COLUMNS (NAME, FORMULA)) IN tv.kept;' | "$tv" run --format csv --registry "$kept_registry" 2>&1 | grep J)"

# An answer that cannot be written (a full disk) is no success: each command says so and exits 1,
# a help or a list as much as a query's answer.
if [ -w /dev/full ]; then
  for command in "run --registry $registry" "compile --registry $registry" format backends --help; do
    # shellcheck disable=SC2086
    expect "${command%% *} to a full disk" "CLI-OUTPUT-NOT-WRITTEN: the answer could not be written to standard output: No space left on device rc=1" \
      "$(printf 'SELECT a := 1;' | "$tv" $command 2>&1 >/dev/full | tr -d '\n'
        echo " rc=${PIPESTATUS[1]}")"
  done
  # An answer longer than the output's buffer fails while it is printed: said once, alike.
  expect "a long answer to a full disk" "CLI-OUTPUT-NOT-WRITTEN: the answer could not be written to standard output: No space left on device rc=1" \
    "$(printf '%s' "WITH v := INPUT(BIGINT) SELECT v, s := REPEAT('x', 5000) FOR v := BIND_VALUES(ARRAY(1, NULL::BIGINT, 3));" |
      "$tv" run --registry "$registry" 2>&1 >/dev/full | tr -d '\n'; echo " rc=${PIPESTATUS[1]}")"
fi

# Each command has its own help.
for command in compile run format backends; do
  expect "$command --help" "usage: tarnvale $command rc=0" \
    "$("$tv" $command --help 2>&1 | head -1 | cut -d' ' -f1-3) rc=$("$tv" $command --help >/dev/null 2>&1; echo $?)"
done
# Its options stand apart from what the command does, under a blank line.
for command in compile run format; do
  expect "$command --help sets its options apart" "blank" \
    "$("$tv" $command --help | awk 'found == 0 && /^  (--|FILE)/ { print (previous == "" ? "blank" : previous); found = 1 } { previous = $0 }')"
done
# An option's value is read in any case: a back end as `tarnvale backends` lists it, a format or a
# level in capitals, as the help says.
for case in "run --backend DUCKDB --format JSON|[{\"A\": 1}]" "run --backend Jj_DuckDB --format CSV --optimize NONE|A
1" "compile --backend JJ_DUCKDB --format JSON|{\"output_schema\": [{\"name\": \"A\", \"type\": \"BIGINT\"}]}"; do
  query='SELECT a := 1;'
  [ "${case%% *}" = compile ] && query='EXPLAIN (FIELDS(OUTPUT_SCHEMA)) SELECT a := 1;'
  # shellcheck disable=SC2086
  expect "option values in any case: ${case%%|*}" "${case#*|}
rc=0" "$(printf '%s' "$query" | "$tv" ${case%%|*} --registry "$registry" 2>&1; echo "rc=$?")"
done
expect "the help says option values are read in any case" "1 1" \
  "$("$tv" run --help | grep -c 'read in any case') $("$tv" compile --help | grep -c 'read in any case')"
# An option whose value is missing is a usage error, also where another option follows it: that
# option is not taken for its value (a registry file named "--format", a back end "--registry").
for case in "run --registry --format json|--registry" "compile --backend --registry $registry|--backend" \
  "run --format|--format" "compile --optimize --format json|--optimize"; do
  # shellcheck disable=SC2086
  expect "a missing value: ${case%%|*}" "USAGE-ERROR: ${case#*|} needs a value rc=1" \
    "$(printf 'SELECT a := 1;' | "$tv" ${case%%|*} 2>&1 | head -1) rc=$(printf 'SELECT a := 1;' | "$tv" ${case%%|*} >/dev/null 2>&1; echo $?)"
done

# A missing or unknown command is a usage error as an unknown option or a second file is: each is
# named after USAGE-ERROR and exits 1.
for case in "nosuchcommand|unknown command 'nosuchcommand'" "|a command is required" \
  "run --nosuch|unknown option '--nosuch' of run" "format a b|one query file at most" \
  "backends extra|backends takes no argument but --help, not 'extra'"; do
  # shellcheck disable=SC2086
  expect "a usage error: ${case%%|*}" "USAGE-ERROR: ${case#*|} rc=1" \
    "$("$tv" ${case%%|*} 2>&1 </dev/null | head -1) rc=$("$tv" ${case%%|*} >/dev/null 2>&1 </dev/null; echo $?)"
done

# The help says that the registry file is created where none is.
for help in "--help" "run --help" "compile --help"; do
  # shellcheck disable=SC2086
  expect "$help says the registry is created" "1" \
    "$("$tv" $help | tr '\n' ' ' | grep -cE '~/\.tarnvale/registry\.db.*(creates|created)')"
done
# A registry that cannot be opened or created is a coded error naming it, on both commands.
printf 'not a database' >"$work/junk.db"
touch "$work/plain"
for case in "$work/junk.db|Cannot open the feature registry '$work/junk.db': DATABASE-ERROR: file is not a database" \
  "$work|Cannot open the feature registry '$work': DATABASE-ERROR: unable to open database file: $work" \
  "$work/plain/r.db|Cannot create the folder of the feature registry '$work/plain/r.db': Not a directory"; do
  for command in run compile; do
    expect "registry ${case%%|*} ($command)" "CLI-REGISTRY-NOT-OPENED: ${case#*|} rc=1" \
      "$(printf 'SELECT a := 1;' | "$tv" $command --registry "${case%%|*}" 2>&1) rc=$(printf 'SELECT a := 1;' | "$tv" $command --registry "${case%%|*}" >/dev/null 2>&1; echo $?)"
  done
done

# Texts a new user tries first get errors that say what is wrong, where it is.
expect "an empty file" "EMPTY-QUERY rc=1" \
  "$(printf '' | "$tv" run --registry "$registry" 2>&1 | cut -d: -f1) rc=$(printf '' | "$tv" run --registry "$registry" >/dev/null 2>&1; echo $?)"
# A text that cannot be read is no empty query: a folder named as the file, or given as input.
for command in compile run format; do
  expect "a folder as the file ($command)" "FILE-NOT-READABLE: cannot read '$work': Is a directory
rc=1" \
    "$("$tv" $command "$work" 2>&1; echo "rc=$?")"
  expect "a folder as the input ($command)" "FILE-NOT-READABLE: cannot read the standard input: Is a directory
rc=1" \
    "$("$tv" $command <"$work" 2>&1; echo "rc=$?")"
done
expect "a file of comments" "EMPTY-QUERY" \
  "$(printf -- '-- a note\n/* and a block */\n' | "$tv" compile --registry "$registry" 2>&1 | cut -d: -f1)"
expect "CONST definitions alone" "EMPTY-QUERY: The request holds CONST definitions but no statement that uses them: write one after them, such as SELECT x := @eval_as_literal(NAME). rc=1" \
  "$(printf 'CONST rate := 3' | "$tv" run --registry "$registry" 2>&1) rc=$(printf 'CONST rate := 3' | "$tv" run --registry "$registry" >/dev/null 2>&1; echo $?)"
# A record of a form of its own written as a call names the form, at the call, on both emitters.
for backend in duckdb jj_duckdb; do
  expect "CONST_DEFINITION written as a call ($backend)" "FUNCTION-NOT-SUPPORTED-AS-GENERIC: CONST_DEFINITION() cannot be written as a call; use CONST name := value before SELECT, read with @eval_as_literal(name).
line 1, column 12
SELECT x := CONST_DEFINITION(1)
            ^
rc=1" "$(printf 'SELECT x := CONST_DEFINITION(1)' | "$tv" run --backend $backend --registry "$registry" 2>&1; echo "rc=$?")"
done
expect "a keyword defined as a feature" "IDENTIFIER-IS-KEYWORD: 'NESTED' is a reserved keyword in this position; double-quote it to use as an identifier.
line 1, column 7" \
  "$(printf 'SELECT nested := 1;' | "$tv" run --registry "$registry" 2>&1 | head -2)"
# A name defined twice is shown at its second definition, a binding of an undefined feature at
# the binding, an input left unbound where it is defined, a selection that matches nothing and a
# namespace outside the root where they are written; a column bound to a feature that is no INPUT
# at the binding, an EXTEND ... ON read inside another's WITH text at its own definition; a
# second prepared statement, a UDF body, an IN level and an @eval_as_text that FORMAT cannot keep
# where they are written, and a batch that fails to persist at its first failed feature, its
# causes after the place; SHOW's MY, a JDBC listing that needs IN, the jobs nothing lists and a
# LANGUAGE of SHOW DOCS without its format at the words written.
for case in $'SELECT a := 1,\n  a := 2;|DUPLICATE-FEATURE-DEFINITION|line 2, column 2\n  a := 2;\n  ^' \
  $'WITH v := INPUT(BIGINT), p := PREPARED_STATEMENT(v USING v),\n  q := PREPARED_STATEMENT(v USING v)\nSELECT p, q;|TOO_MANY_PREPARED_STATEMENTS|line 2, column 7\n  q := PREPARED_STATEMENT(v USING v)\n       ^' \
  $'WITH f := UDF(SIGNATURE (p BIGINT) RETURNS BIGINT\n  IMPLEMENTED AS DUCKDB SQL (p + q))\nSELECT y := f(1);|UDF-UNKNOWN-COLUMN|line 2, column 28\n  IMPLEMENTED AS DUCKDB SQL (p + q))\n                            ^' \
  $'SHOW FEATURES IN tv\n  UP TO LEVEL 100;|IN-LEVEL-OUT-OF-RANGE|line 2, column 14\n  UP TO LEVEL 100;\n              ^' \
  $'FORMAT SELECT a := 1,\n  b := @eval_as_text(\'2\');|FORMAT-EVAL-AS-TEXT-NOT-SUPPORTED|line 2, column 7\n  b := @eval_as_text(\'2\');\n       ^' \
  $'CREATE FEATURES IN tv.chain AS SELECT\n  f0 := INPUT(BIGINT), f1 := f0 + 1;|CREATE-FEATURES-ERRORS|line 2, column 8\n  f0 := INPUT(BIGINT), f1 := f0 + 1;\n        ^\n  TV.CHAIN.F0: Feature raised error as already exists\n  TV.CHAIN.F1: Feature raised error as already exists' \
  $'SELECT a := 1,\n  k := INPUT(BIGINT), b := k + 1;|NOT-VALID-FOR-EVALUATION|FOR\n    K := BIND_VALUE(...) or BIND_VALUES(...) or BIND_COLUMNS(...),\n;\nline 2, column 7\n  k := INPUT(BIGINT), b := k + 1;\n       ^' \
  $'SELECT a := 1\nFOR v := BIND_VALUES(ARRAY[1]);|BIND-TARGET-FEATURE-NOT-FOUND|line 2, column 9\nFOR v := BIND_VALUES(ARRAY[1]);\n         ^' \
  $'DROP FEATURES WHERE name = \'tv.none\';|DROP-FEATURES-EXPRESSION-EMPTY|line 1, column 5\nDROP FEATURES WHERE name = \'tv.none\';\n     ^' \
  $'SHOW RECENT\n  MY FEATURES;|SHOW-OPTION-MY-NOT-IMPLEMENTED|line 2, column 2\n  MY FEATURES;\n  ^' \
  $'SHOW\n  JDBC/COLUMNS;|JDBC-SEARCHES-WO-IN|line 2, column 2\n  JDBC/COLUMNS;\n  ^' \
  $'SHOW\n  JOBS;|UNKNOWN-ENTITY|line 2, column 2\n  JOBS;\n  ^' \
  $'SHOW DOCS (COLUMNS (NAME),\n  LANGUAGE) LIMIT 1;|SHOW-DOCS-LANGUAGE-MISSING|line 2, column 2\n  LANGUAGE) LIMIT 1;\n  ^' \
  $'USE tv.a AS _a,\n  shop AS _s; SELECT _s.x;|INVALID-NAMESPACE-NAME|line 2, column 2\n  shop AS _s; SELECT _s.x;\n  ^' \
  $'SELECT y := 1\nFOR (y) := BIND_COLUMNS(y FROM CSV(y\n1 /* inside */\n2));|BOUND-FEATURE-NOT-INPUT|line 2, column 11\nFOR (y) := BIND_COLUMNS(y FROM CSV(y\n           ^' \
  $'WITH buyer := INPUT(BIGINT), b := ROW(buyer AS uid), user_id := INPUT(BIGINT#purchase),\n  e1 := EXTEND(b WITH COUNT(*) AS c ON BASE[uid] = user_id)\nSELECT e2 := EXTEND(b WITH MAX(e1[c]) AS n ON BASE[uid] = user_id)\nFOR buyer := BIND_VALUES(ARRAY[7]), NESTED user_id := BIND_VALUES(ARRAY[7]);|EXTEND-ON-RECURSIVE-COMPILE|line 2, column 8\n  e1 := EXTEND(b WITH COUNT(*) AS c ON BASE[uid] = user_id)\n        ^'; do
  IFS='|' read -r -d '' query code place <<<"$case"
  place=${place%$'\n'}
  expect "$code at the user's text" "$code
$place
rc=1" "$(printf '%s' "$query" | "$tv" run --registry "$registry" 2>&1 | sed '1s/:.*//'; echo "rc=${PIPESTATUS[1]}")"
done
expect "a feature named like the function it calls" "CYCLE-DETECTED
line 2, column 14" \
  "$(printf "WITH signup := DATE '2024-01-01'\nSELECT dow := DOW(signup);" | "$tv" run --registry "$registry" 2>&1 | head -2 | sed 's/^\(CYCLE-DETECTED\):.*/\1/')"

# SHOW FUNCTIONS prints the catalogue's rows; DROP FEATURES finds its features through SHOW.
for backend in duckdb jj_duckdb; do
  expect "SHOW FUNCTIONS ($backend)" \
'NAME,CATEGORY,DISPLAY_ORDER
DATE_ADD,"[Date And Time, Date/timestamp arithmetic]","[34, 1]"' \
    "$(printf '%s' "SHOW FUNCTIONS (COLUMNS (NAME, CATEGORY, DISPLAY_ORDER)) LIKE 'DATE_A%';" |
      "$tv" run --backend $backend --format csv --registry "$registry" 2>&1)"
done
expect "SHOW SIGNATURES" \
'NAME,SIGNATURE
DATE_ADD,"DATE_ADD(timestamp: DATE, unit: VARCHAR, value: BIGINT) -> DATE"
DATE_ADD,"DATE_ADD(timestamp: TIMESTAMP, unit: VARCHAR, value: BIGINT) -> TIMESTAMP"' \
  "$(printf '%s' "SHOW SIGNATURES (COLUMNS (NAME, SIGNATURE)) DATE_ADD;" |
    "$tv" run --format csv --registry "$registry" 2>&1)"
expect "SHOW DOCS as site pages" '"SVELTE_PATH": "src/routes/docs/01-quelm/+page.md"' \
  "$(printf '%s' "SHOW DOCS (LANGUAGE 'SVELTE', COLUMNS (NAME, CONTENT)) WHERE NAME = 'docs/01-quelm.md';" |
    "$tv" run --format json --registry "$registry" 2>&1 | grep -o '"SVELTE_PATH": "[^"]*"')"
printf '%s' "CREATE FEATURES IN tv.cli AS SELECT a := 1, b := 'it''s b';" |
  "$tv" run --registry "$registry" >/dev/null 2>&1
expect "SHOW FEATURES" \
"NAME,FORMULA
TV.CLI.A,1
TV.CLI.B,'it''s b'" \
  "$(printf '%s' "SHOW FEATURES (COLUMNS (NAME, FORMULA)) IN tv.cli ORDER BY NAME;" |
    "$tv" run --format csv --registry "$registry" 2>&1)"
# In a table, a formula that begins with a quote is quoted as any such text is.
expect "SHOW FEATURES as a table" \
"NAME      FORMULA
--------  ---------------
TV.CLI.A  1
TV.CLI.B  '\\'it\\'\\'s b\\''" \
  "$(printf '%s' "SHOW FEATURES (COLUMNS (NAME, FORMULA)) IN tv.cli ORDER BY NAME;" |
    "$tv" run --registry "$registry" 2>&1)"
expect "DROP FEATURES" \
"feature_name,status,message
TV.CLI.A,DELETED,Feature successfully deleted
TV.CLI.B,DELETED,Feature successfully deleted" \
  "$(printf '%s' "DROP FEATURES IN tv.cli;" | "$tv" run --format csv --registry "$registry" 2>&1)"

# A VARIANT and a MACRO stored by one run serve the next one.
printf '%s' "CREATE FEATURES IN tv.vm AS SELECT price := INPUT(BIGINT), qty := INPUT(BIGINT),
  total := price * qty;" | "$tv" run --registry "$registry" >/dev/null 2>&1
expect "CREATE FEATURES of a VARIANT replacing with a literal" \
"feature_name,status,message
TV.VM.V,CREATED,Feature created as not exists" \
  "$(printf '%s' "CREATE FEATURES IN tv.vm AS SELECT v := VARIANT(total REPLACING price WITH 5);" |
    "$tv" run --format csv --registry "$registry" 2>&1)"
printf '%s' "CREATE FEATURES IN tv.vm AS SELECT m := MACRO(total USING price);" |
  "$tv" run --registry "$registry" >/dev/null 2>&1
printf '%s' "CREATE FEATURES IN tv.vm AS SELECT p := PREPARED_STATEMENT(total USING price, qty);" |
  "$tv" run --registry "$registry" >/dev/null 2>&1
# A stored statement reads its parameters from features named after its inputs and its own hash.
id=$(printf 'TV.VM.P' | sha256sum | cut -c1-8 | tr a-f A-F)
for backend in duckdb jj_duckdb; do
  expect "stored VARIANT and MACRO ($backend)" '[{"TV.VM.V": 15, "X": 21}]' \
    "$(printf '%s' 'SELECT tv.vm.v, x := "TV.VM.M"(7) FOR tv.vm.qty := BIND_VALUE(3);' |
      "$tv" run --backend $backend --format json --registry "$registry" 2>&1)"
  # Under USE the macro is called by its quoted registry name or by its bare name.
  expect "stored MACRO by its quoted name under USE ($backend)" '[{"X": 21}]' \
    "$(printf '%s' 'USE tv.vm; SELECT x := "tv.vm.m"(7) FOR qty := BIND_VALUE(3);' |
      "$tv" run --backend $backend --format json --registry "$registry" 2>&1)"
  expect "stored MACRO by its bare name under USE ($backend)" '[{"X": 21}]' \
    "$(printf '%s' 'USE tv.vm; SELECT x := m(7) FOR qty := BIND_VALUE(3);' |
      "$tv" run --backend $backend --format json --registry "$registry" 2>&1)"
  expect "stored PREPARED_STATEMENT ($backend)" '[{"TV.VM.P": 20}]' \
    "$(printf '%s' "WITH PRICE_$id := 4, QTY_$id := 5 SELECT tv.vm.p;" |
      "$tv" run --backend $backend --format json --registry "$registry" 2>/dev/null)"
done

# An entity marker and the input keyed by it, stored by one run, serve the next one; a second
# stored input of the same entity is refused.
expect "CREATE FEATURES of an entity and its input" \
"feature_name,status,message
TV.EN.CUSTOMERS,CREATED,Feature created as not exists
TV.EN.CID,CREATED,Feature created as not exists
TV.EN.TWICE,CREATED,Feature created as not exists" \
  "$(printf '%s' "CREATE FEATURES IN tv.en AS SELECT customers := ENTITY(),
    cid := INPUT(BIGINT#customers), twice := UNSAFE_CAST(cid AS BIGINT) * 2;" |
    "$tv" run --format csv --registry "$registry" 2>&1)"
for backend in duckdb jj_duckdb; do
  expect "stored input keyed by a stored entity ($backend)" \
    '[{"TV.EN.CID": 1, "TV.EN.TWICE": 2}, {"TV.EN.CID": 2, "TV.EN.TWICE": 4}]' \
    "$(printf '%s' "SELECT tv.en.cid, tv.en.twice FOR tv.en.cid := BIND_VALUES(ARRAY(1, 2));" |
      "$tv" run --backend $backend --format json --registry "$registry" 2>&1)"
done
expect "a second stored input of one entity" \
"PERSIST-ENTITY-INPUT-ALREADY-EXISTS: Each ENTITY() may have at most one persisted INPUT(); entity #TV.EN.CUSTOMERS already has INPUT TV.EN.CID when persisting TV.EN.OTHER." \
  "$(printf '%s' "CREATE FEATURES IN tv.en AS SELECT other := INPUT(BIGINT#tv.en.customers);" |
    "$tv" run --format csv --registry "$registry" 2>&1 | head -1)"

# Each CREATE FEATURES of a script puts its features in its own IN namespace; a later request
# selects them from the registry.
expect "a script of two CREATE FEATURES IN" \
"feature_name,status,message
TV.M.A,CREATED,Feature created as not exists
TV.M.B,CREATED,Feature created as not exists
TV.N.Q1,CREATED,Feature created as not exists" \
  "$(printf '%s' "START TRANSACTION; CREATE FEATURES IN tv.m AS SELECT a := INPUT(BIGINT), b := a * 2;
    CREATE FEATURES IN tv.n AS SELECT q1 := 1; COMMIT;" |
    "$tv" run --format csv --registry "$registry" 2>&1)"
expect "the features of the two namespaces" \
"NAME,FUNCTION,FORMULA
TV.M.A,INPUT,INPUT(BIGINT)
TV.M.B,MULTIPLY,TV.M.A * 2
TV.N.Q1,VALUE,1" \
  "$(printf '%s' "SHOW FEATURES (COLUMNS (NAME, FUNCTION, FORMULA)) LIKE 'TV._.%' ORDER BY NAME;" |
    "$tv" run --format csv --registry "$registry" 2>&1)"
for backend in duckdb jj_duckdb; do
  expect "a feature of the script selected later ($backend)" \
    '[{"TV.M.B": 2, "TV.N.Q1": 1}, {"TV.M.B": 6, "TV.N.Q1": 1}]' \
    "$(printf '%s' "SELECT tv.m.b, tv.n.q1 FOR tv.m.a := BIND_VALUES(ARRAY(1, 3));" |
      "$tv" run --backend $backend --format json --registry "$registry" 2>&1)"
done
# A later statement's bare name stands for what an earlier statement defined, whatever its own
# namespace.
expect "an earlier statement's feature in a later namespace" \
"TV.N.C
5

feature_name,status,message
TV.M.D,CREATED,Feature created as not exists
TV.N.C,CREATED,Feature created as not exists
TV.N.C TV.M.D + 1" \
  "$(printf '%s' "START TRANSACTION; CREATE FEATURES IN tv.m AS SELECT d := INPUT(BIGINT);
    CREATE FEATURES IN tv.n AS SELECT c := d + 1; SELECT tv.n.c FOR tv.m.d := BIND_VALUE(4);
    COMMIT;" | "$tv" run --format csv --registry "$registry" 2>&1
    printf '%s' "SHOW FEATURES (COLUMNS (NAME, FORMULA)) WHERE NAME = 'TV.N.C';" |
      "$tv" run --format csv --registry "$registry" 2>&1 | tail -1 | tr , ' ')"

# A script answers as the request does: each SELECT statement's rows in their order, then one
# table of all its registry changes, whatever the places of its CREATE statements.
expect "the answers of a script of SELECT, CREATE and SELECT" '[[{"Y": 2}], [{"F": 2}], [{"feature_name": "TV.P.Q", "status": "CREATED", "message": "Feature created as not exists"}]]' \
  "$(printf '%s' "START TRANSACTION; SELECT y := 2; CREATE FEATURES IN tv.p AS SELECT q := 1;
    SELECT f := tv.p.q + 1; COMMIT;" | "$tv" run --format json --registry "$registry" 2>&1)"
# Each SELECT statement reads the registry as the statements before it leave it: before a
# replacement the stored definition, after it the new one; after a drop the feature is missing
# where the selection names it, and the refused script keeps none of its changes.
order_registry=$work/order.db
printf '%s' "CREATE FEATURES IN tv.rp AS SELECT a := INPUT(BIGINT), b := a + 1;" |
  "$tv" run --registry "$order_registry" >/dev/null 2>&1
expect "a SELECT before and after a replacement" '[[{"TV.RP.B": 2}], [{"TV.RP.B": 10}], [{"feature_name": "TV.RP.B", "status": "REPLACED", "message": "Feature was replaced"}]]' \
  "$(printf '%s' "START TRANSACTION; SELECT tv.rp.b FOR tv.rp.a := BIND_VALUE(1);
    CREATE OR REPLACE FEATURES IN tv.rp AS SELECT b := a * 10; SELECT tv.rp.b FOR tv.rp.a := BIND_VALUE(1);
    COMMIT;" | "$tv" run --format json --registry "$order_registry" 2>&1)"
for case in "DROP FEATURES tv.rp.b; SELECT tv.rp.b FOR tv.rp.a := BIND_VALUE(1);|REGISTRY-FEATURE-MISSING: Feature 'TV.RP.B' is not defined in this query and was not found in the registry; available local features: (none).
line 1, column 49" \
  "SELECT tv.rp.z; CREATE FEATURES IN tv.rp AS SELECT z := 1;|REGISTRY-FEATURE-MISSING: Feature 'TV.RP.Z' is not defined in this query and was not found in the registry; available local features: (none).
line 1, column 26"; do
  expect "a script refused at ${case%%|*}" "${case#*|}
rc=1
NAME,FORMULA
TV.RP.A,INPUT(BIGINT)
TV.RP.B,TV.RP.A * 10" \
    "$(printf '%s' "START TRANSACTION; ${case%%|*} COMMIT;" |
      "$tv" run --format csv --registry "$order_registry" 2>&1 | head -2; echo "rc=${PIPESTATUS[1]}"
      printf '%s' "SHOW FEATURES (COLUMNS (NAME, FORMULA)) IN tv.rp ORDER BY NAME;" |
        "$tv" run --format csv --registry "$order_registry" 2>&1)"
done
expect "run --help says so" "1" "$("$tv" run --help | tr '\n' ' ' | grep -c "SELECT statements' in their order, then one of all its *registry changes")"
# Dropped and created again in one transaction, a feature is there: the answer says so.
printf '%s' "CREATE FEATURES IN tv.y AS SELECT q1 := 1, q2 := 2;" |
  "$tv" run --registry "$registry" >/dev/null 2>&1
expect "DROP then CREATE in one transaction" \
"feature_name,status,message
TV.Y.Q1,CREATED,Feature created as not exists
TV.Y.Q2,DELETED,Feature successfully deleted
NAME,FORMULA
TV.Y.Q1,5" \
  "$(printf '%s' "START TRANSACTION; DROP FEATURES IN tv.y; CREATE FEATURES IN tv.y AS SELECT q1 := 5;
    COMMIT;" | "$tv" run --format csv --registry "$registry" 2>&1
    printf '%s' "SHOW FEATURES (COLUMNS (NAME, FORMULA)) IN tv.y ORDER BY NAME;" |
      "$tv" run --format csv --registry "$registry" 2>&1)"

# A SHOW written before a creation of its script lists the registry as the script found it.
expect "SHOW then CREATE in one transaction" \
"warning: CLI-ANSWER-REPLACED: A SHOW, DESCRIBE or SHOW CREATE FEATURES answer takes the place of another statement's answer in one request: run it as a request of its own to see both
NAME,FORMULA
TV.Y.Q1,5
NAME,FORMULA
TV.Y.Q1,5
TV.Y.Q3,3" \
  "$(printf '%s' "START TRANSACTION; SHOW FEATURES (COLUMNS (NAME, FORMULA)) IN tv.y ORDER BY NAME;
    CREATE FEATURES IN tv.y AS SELECT q3 := 3; COMMIT;" | "$tv" run --format csv --registry "$registry" 2>&1
    printf '%s' "SHOW FEATURES (COLUMNS (NAME, FORMULA)) IN tv.y ORDER BY NAME;" |
      "$tv" run --format csv --registry "$registry" 2>&1)"

# A DROP FEATURES IF EXISTS that finds nothing does nothing, with a warning, and succeeds; without
# IF EXISTS it is an error. DROP FEATURES must say which features.
for command in run compile; do
  expect "DROP FEATURES IF EXISTS of nothing ($command)" \
"warning: DROP-FEATURES-EXPRESSION-EMPTY: No features found in expression: *(FEATURES IF EXISTS IN TV.GONE) (acknowledge with ACK-NS3B)
line 1, column 5
DROP FEATURES IF EXISTS IN tv.gone;
     ^ rc=0" \
    "$(printf '%s' "DROP FEATURES IF EXISTS IN tv.gone;" | "$tv" $command --registry "$registry" 2>&1) rc=$(
      printf '%s' "DROP FEATURES IF EXISTS IN tv.gone;" | "$tv" $command --registry "$registry" >/dev/null 2>&1; echo $?)"
done
# As JSON, such a request still prints one document, which a JSON reader reads as no rows.
for query in "DROP FEATURES IF EXISTS IN tv.gone;" "USE tv.gone;"; do
  expect "JSON of no answer: $query" "[] rc=0" \
    "$(printf '%s' "$query" | "$tv" run --format json --registry "$registry" 2>/dev/null |
      "$py" -c 'import json, sys; print(json.dumps(json.load(sys.stdin)))') rc=$(
      printf '%s' "$query" | "$tv" run --format json --registry "$registry" >/dev/null 2>&1; echo $?)"
done
# A form strict syntax writes otherwise is a warning with its place in the text, the answer
# printed and the command succeeding; a request that opts out of strict syntax is not told.
strict='SELECT x := LIST(1, 2),
    y := CAST(1 AS INTEGER);'
for command in run compile; do
  expect "strict-syntax forms ($command)" \
"warning: USE-ARRAY: Use ARRAY() instead of LIST() (defining feature X)
line 1, column 12
SELECT x := LIST(1, 2),
            ^
warning: USE-CANONICAL-TYPE: Use canonical type INT instead of alias INTEGER (defining feature Y)
line 2, column 19
    y := CAST(1 AS INTEGER);
                   ^
rc=0" \
    "$(printf '%s' "$strict" | "$tv" $command --registry "$registry" 2>&1 >/dev/null; echo "rc=$?")"
  expect "strict-syntax forms opted out of ($command)" "rc=0" \
    "$(printf '%s' "/* NON-STRICT */ $strict" | "$tv" $command --registry "$registry" 2>&1 >/dev/null; echo "rc=$?")"
done
expect "strict-syntax forms: the rows" "X       Y
------  -
[1, 2]  1" "$(printf '%s' "$strict" | "$tv" run --registry "$registry" 2>/dev/null)"

# A metadata answer takes the place of another statement's answer in one request: the command
# says so, and a request of one statement, or of statements that each keep their answer, does not;
# nor do DESCRIBE statements, which answer together, nor a request that fails and answers nothing.
for case in "START TRANSACTION; SELECT a := 1; SHOW FUNCTIONS (COLUMNS (NAME)) WHERE NAME = 'ABS'; COMMIT;|1" \
  "START TRANSACTION; SHOW FUNCTIONS (COLUMNS (NAME)) WHERE NAME = 'ABS'; SHOW FUNCTIONS (COLUMNS (NAME)) WHERE NAME = 'LN'; COMMIT;|1" \
  "SHOW FUNCTIONS (COLUMNS (NAME)) WHERE NAME = 'ABS';|0" "SELECT a := 1; SELECT b := 2;|0" \
  "DESCRIBE (FIELDS (NAME)) tv.chain.f1; DESCRIBE tv.chain.f0;|0" \
  "SHOW FUNCTIONS (COLUMNS (NAME)) WHERE NAME = 'ABS'; SHOW FUNCTIONS (COLUMNS (NAME)) WHERE NAME = 'LN';|0" \
  "SHOW FEATURES IN tv.chain; DESCRIBE tv.chain.f1;|0" \
  "START TRANSACTION; ALTER FEATURE tv.chain.f2 SET description = 'x'; DESCRIBE tv.chain.f0; COMMIT;|1" \
  "START TRANSACTION; ALTER FEATURES tv.chain.f2 SET description = 'x'; DESCRIBE tv.chain.f0; COMMIT;|1"; do
  expect "answer replaced: ${case%%|*}" "${case#*|}" \
    "$(printf '%s' "${case%%|*}" | "$tv" run --registry "$registry" 2>&1 | grep -c '^warning: CLI-ANSWER-REPLACED: ')"
done
# What a replaced answer prints is what the help says: the SHOW's rows where the first SELECT's
# would be, the later SELECT's and the registry changes' after them.
expect "a SHOW in the place of the first answer, as the help says" \
'[[{"NAME": "ABS"}], [{"B": 2}], [{"feature_name": "TV.REPLACED.Z", "status": "CREATED", "message": "Feature created as not exists"}]]
rc=0
1' "$(printf '%s' "START TRANSACTION; SELECT a := 1; CREATE FEATURES IN tv.replaced AS SELECT z := 1; SELECT b := 2;
    SHOW FUNCTIONS (COLUMNS (NAME)) WHERE NAME = 'ABS'; COMMIT;" | "$tv" run --format json --registry "$registry" 2>/dev/null
    echo "rc=$?"; "$tv" run --help | tr '\n' ' ' | tr -s ' ' |
      grep -c "SHOW, DESCRIBE or SHOW CREATE FEATURES answer takes the place of the first of these, and one such answer the place of the others (warning CLI-ANSWER-REPLACED)")"
expect "two DESCRIBE statements answer together" '[{"OUTPUT": "[{\"name\": \"TV.CHAIN.F1\"}, {\"name\": \"TV.CHAIN.F0\"}]"}]' \
  "$(printf '%s' "DESCRIBE (FIELDS (NAME)) tv.chain.f1; DESCRIBE tv.chain.f0;" | "$tv" run --format json --registry "$registry" 2>&1)"

# A USE alone answers nothing, for a command is one request: it says so, whatever the command.
for command in run compile; do
  expect "a USE alone ($command)" \
"warning: CLI-NO-ANSWER: The request holds no statement that answers: a USE statement applies to the statements after it in the same text rc=0" \
    "$(printf '%s' "USE tv.gone;" | "$tv" $command --registry "$registry" 2>&1) rc=$(
      printf '%s' "USE tv.gone;" | "$tv" $command --registry "$registry" >/dev/null 2>&1; echo $?)"
done
# Temporary features last as long as the request that creates them: one that does nothing else
# is acknowledged, and the command says that no later one finds them; one that selects them does
# not.
temporary_warning="warning: CLI-TEMPORARY-FEATURES-NOT-KEPT: The request only creates temporary features, which last as long as the request: select them in the same request, or create them without TEMPORARY to keep them"
for case in "CREATE TEMPORARY FEATURES IN tv.tmp AS SELECT k := INPUT(BIGINT), z := k + 1;|message ------- ok $temporary_warning rc=0" \
  "CREATE TEMPORARY FEATURE tv.tmp.q AS 1 + 1;|message ------- ok $temporary_warning rc=0" \
  "START TRANSACTION; CREATE TEMPORARY FEATURE tv.tmp.q AS 1 + 1; ALTER FEATURE tv.chain.f2 SET description = 'y'; COMMIT;|feature_name  status   message ------------  -------  ---------------------------- TV.CHAIN.F2   ALTERED  Feature successfully altered  rc=0" \
  "START TRANSACTION; CREATE TEMPORARY FEATURES IN tv.tmp AS SELECT k := INPUT(BIGINT), z := k + 1; SELECT tv.tmp.z FOR tv.tmp.k := BIND_VALUES(ARRAY(1)); COMMIT;|TV.TMP.Z -------- 2  rc=0"; do
  expect "temporary features: ${case%%|*}" "${case#*|}" \
    "$(printf '%s' "${case%%|*}" | "$tv" run --registry "$registry" 2>"$work/stderr" | tr '\n' ' ')$(cat "$work/stderr") rc=$(printf '%s' "${case%%|*}" | "$tv" run --registry "$registry" >/dev/null 2>&1; echo $?)"
done
expect "the temporary features are gone" "REGISTRY-FEATURE-MISSING" \
  "$(printf '%s' "DESCRIBE tv.tmp.z;" | "$tv" run --registry "$registry" 2>&1 | head -1 | cut -d: -f1)"
expect "DROP FEATURES of nothing" \
"DROP-FEATURES-EXPRESSION-EMPTY: No features found in expression: *(FEATURES IN TV.GONE)
line 1, column 5
DROP FEATURES IN tv.gone;
     ^ rc=1" \
  "$(printf '%s' "DROP FEATURES IN tv.gone;" | "$tv" run --registry "$registry" 2>&1) rc=$(
    printf '%s' "DROP FEATURES IN tv.gone;" | "$tv" run --registry "$registry" >/dev/null 2>&1; echo $?)"
expect "DROP FEATURES without a selection" \
"DROP-FEATURES-WITHOUT-SPECIFICATIONS: You cannot DROP FEATURES without any specifications.
line 1, column 15
DROP /* all */ FEATURES;
               ^" \
  "$(printf '%s' "DROP /* all */ FEATURES;" | "$tv" run --registry "$registry" 2>&1)"
# A DROP of names drops all of them or none: a name that does not exist is refused where it is
# written and the names that exist stay; IF EXISTS drops those that exist and reports the others
# skipped.
drop_registry=$work/drop.db
printf '%s' 'CREATE FEATURES IN tv.dr AS SELECT z := 1, y := 2;' |
  "$tv" run --registry "$drop_registry" >/dev/null 2>&1
expect "DROP FEATURES of names, one missing" \
"REGISTRY-FEATURE-MISSING: Feature 'TV.DR.W' was not found in the registry; DROP FEATURES drops none of the features it names when one does not exist (write IF EXISTS to drop those that do).
line 1, column 23
DROP FEATURES tv.dr.z, tv.dr.w, tv.dr.y;
                       ^
rc=1
NAME,FORMULA
TV.DR.Y,2
TV.DR.Z,1" \
  "$(printf '%s' "DROP FEATURES tv.dr.z, tv.dr.w, tv.dr.y;" | "$tv" run --registry "$drop_registry" 2>&1; echo "rc=$?"
    printf '%s' "SHOW FEATURES (COLUMNS (NAME, FORMULA)) IN tv.dr ORDER BY NAME;" |
      "$tv" run --format csv --registry "$drop_registry" 2>&1)"
expect "DROP FEATURES IF EXISTS of names, one missing" \
"feature_name,status,message
TV.DR.W,SKIPPED,Feature skipped as not exists
TV.DR.Z,DELETED,Feature successfully deleted
NAME,FORMULA
TV.DR.Y,2" \
  "$(printf '%s' "DROP FEATURES IF EXISTS tv.dr.z, tv.dr.w;" |
    "$tv" run --format csv --registry "$drop_registry" 2>&1
    printf '%s' "SHOW FEATURES (COLUMNS (NAME, FORMULA)) IN tv.dr ORDER BY NAME;" |
      "$tv" run --format csv --registry "$drop_registry" 2>&1)"

# An ALTER of names alters all of them or none, as a DROP drops them; IF EXISTS alters those that
# exist and reports the others skipped.
expect "ALTER FEATURES of names, one missing" \
"REGISTRY-FEATURE-MISSING: Feature 'TV.DR.W' was not found in the registry; ALTER FEATURES alters none of the features it names when one does not exist (write IF EXISTS to alter those that do).
line 1, column 15
ALTER FEATURES tv.dr.w, tv.dr.y SET description = 'd';
               ^
rc=1
NAME,DESCRIPTION
TV.DR.Y," \
  "$(printf '%s' "ALTER FEATURES tv.dr.w, tv.dr.y SET description = 'd';" | "$tv" run --registry "$drop_registry" 2>&1; echo "rc=$?"
    printf '%s' "SHOW FEATURES (COLUMNS (NAME, DESCRIPTION)) IN tv.dr ORDER BY NAME;" |
      "$tv" run --format csv --registry "$drop_registry" 2>&1)"
expect "ALTER FEATURES IF EXISTS of names, one missing" \
"feature_name,status,message
TV.DR.W,SKIPPED,Feature skipped as not exists
TV.DR.Y,ALTERED,Feature successfully altered
NAME,DESCRIPTION
TV.DR.Y,d" \
  "$(printf '%s' "ALTER FEATURES IF EXISTS tv.dr.w, tv.dr.y SET description = 'd';" |
    "$tv" run --format csv --registry "$drop_registry" 2>&1
    printf '%s' "SHOW FEATURES (COLUMNS (NAME, DESCRIPTION)) IN tv.dr ORDER BY NAME;" |
      "$tv" run --format csv --registry "$drop_registry" 2>&1)"
# An alteration the registry cannot store is refused with its reason where the statement writes
# its selection, in each format and when only its SQL is printed, and the command exits
# non-zero; one that succeeds exits 0.
alter_registry=$work/alter.db
printf '%s' 'CREATE FEATURES IN tv.al AS SELECT k := INPUT(BIGINT), v := k + 1;' |
  "$tv" run --registry "$alter_registry" >/dev/null 2>&1
for command in "run --format table" "run --format csv" "run --format json" compile \
  "compile --backend bigquery"; do
  # shellcheck disable=SC2086
  expect "a refused ALTER FEATURES ($command)" "INVALID-FEATURE-STATUS: Status 'BOGUS' of feature 'TV.AL.V' is not a feature status. Valid statuses are: TMP, DEV, BETA, ACTIVE, DEPRECATED, HARD_DEPRECATED.
line 1, column 6
ALTER FEATURES IN tv.al WHERE NAME = 'TV.AL.V' SET STATUS = 'BOGUS';
      ^
rc=1" "$(printf '%s' "ALTER FEATURES IN tv.al WHERE NAME = 'TV.AL.V' SET STATUS = 'BOGUS';" |
    "$tv" $command --registry "$alter_registry" 2>&1 >/dev/null; echo "rc=$?")"
done
expect "a refused ALTER FEATURES prints no answer" "" \
  "$(printf '%s' "ALTER FEATURES IN tv.al WHERE NAME = 'TV.AL.V' SET STATUS = 'BOGUS';" |
    "$tv" run --format csv --registry "$alter_registry" 2>/dev/null)"
altered=$(printf '%s' "ALTER FEATURES IN tv.al WHERE NAME = 'TV.AL.V' SET STATUS = 'BETA';" |
  "$tv" run --format csv --registry "$alter_registry" 2>&1)
altered_rc=$?
expect "an ALTER FEATURES that succeeds" "TV.AL.V,ALTERED,Feature successfully altered rc=0" \
  "$(tail -1 <<<"$altered") rc=$altered_rc"
# An error raised for another failure prints that failure below it, which says why: a move after a
# feature that has no place, or that is not there; the refusal stands where the statement names
# the moved feature, by its name or by a selection.
position_registry=$work/position.db
printf '%s' "CREATE FEATURES IN tv.p AS SELECT a := 1, b := 2;" | "$tv" run --registry "$position_registry" >/dev/null 2>&1
for case in "FEATURE tv.p.a SET POSITION AFTER tv.p.b|A|14|              | FEATURE-ALTER-POSITION-REF: Reference feature 'TV.P.B' has no position" \
  "FEATURE tv.p.a SET POSITION BEFORE tv.p.gone|A|14|              |: NO-RESULT-FOUND: No row was found when one was required" \
  "FEATURES IN tv.p SET POSITION AFTER tv.p.b|B|6|      | FEATURE-ALTER-POSITION-REF: Reference feature 'TV.P.B' has no position"; do
  IFS='|' read -r statement moved column pad cause <<<"$case"
  expect "the cause of a failed move: ALTER $statement" "FEATURE-ALTER-POSITION-FAILED: Failed to alter feature 'TV.P.$moved'.
line 1, column $column
ALTER $statement;
$pad^
  caused by$cause
rc=1" "$(printf '%s' "ALTER $statement;" | "$tv" run --registry "$position_registry" 2>&1; echo "rc=$?")"
done
# A move places a feature halfway between its neighbours: SHOW FEATURES lists the positions as
# they are and in their order, though the later-created feature sits below the earlier one; a
# move after a short name under USE is made after that namespace's feature.
for statement in "ALTER FEATURE tv.p.b SET POSITION LAST;" "ALTER FEATURE tv.p.a SET POSITION LAST;" \
  "USE tv.p; ALTER FEATURE b SET POSITION AFTER a;"; do
  printf '%s' "$statement" | "$tv" run --registry "$position_registry" >/dev/null 2>&1
done
expect "positions between neighbours" "NAME,POSITION
TV.P.A,0.5
TV.P.B,0.25" \
  "$(printf '%s' "SHOW FEATURES (COLUMNS (NAME, POSITION)) IN tv.p;" | "$tv" run --format csv --registry "$position_registry" 2>&1)"

# A script refused at a statement that answers after its registry changes: a DESCRIBE or a SHOW
# is checked before the changes are committed, and leaves the registry as it was.
kept_registry=$work/kept.db
printf '%s' "CREATE FEATURES IN tv.kp AS SELECT q1 := 1, q2 := 2;" | "$tv" run --registry "$kept_registry" >/dev/null 2>&1
expect "a DESCRIBE refused after a drop" "REGISTRY-FEATURE-MISSING rc=1" \
  "$(printf '%s' "START TRANSACTION; DROP FEATURE tv.kp.q2; DESCRIBE tv.kp.q2; COMMIT;" |
    "$tv" run --registry "$kept_registry" 2>&1 | sed -n '1s/:.*//p;/^CLI-REGISTRY-CHANGES-KEPT/,$p' | tr '\n' ' '
    echo "rc=${PIPESTATUS[1]}")"
expect "a SHOW refused after a drop" "SHOW-UNKNOWN-COLUMN rc=1" \
  "$(printf '%s' "START TRANSACTION; DROP FEATURE tv.kp.q1; SHOW FEATURES (COLUMNS (NOPE)); COMMIT;" |
    "$tv" run --registry "$kept_registry" 2>&1 | sed -n '1s/:.*//p;/^CLI-REGISTRY-CHANGES-KEPT/,$p' | tr '\n' ' '
    echo "rc=${PIPESTATUS[1]}")"
expect "what the refused scripts left" "NAME
TV.KP.Q1
TV.KP.Q2" "$(printf '%s' "SHOW FEATURES (COLUMNS (NAME)) IN tv.kp ORDER BY NAME;" | "$tv" run --format csv --registry "$kept_registry" 2>&1)"

# An error of a batch prints the place of its first failed feature, then its causes, one line a
# feature, and nothing of the batch is stored.
printf '%s' "CREATE FEATURES IN tv.y AS SELECT q3 := 3;" | "$tv" run --registry "$registry" >/dev/null 2>&1
batch="CREATE FEATURES IN tv.y AS SELECT q1 := 1, q3 := 3, q5 := 5;"
expect "the causes of CREATE-FEATURES-ERRORS" \
"CREATE-FEATURES-ERRORS: 2 features failed to persist; see causes for details.
line 1, column 34
CREATE FEATURES IN tv.y AS SELECT q1 := 1, q3 := 3, q5 := 5;
                                  ^
  TV.Y.Q1: Feature raised error as already exists
  TV.Y.Q3: Feature raised error as already exists rc=1" \
  "$(printf '%s' "$batch" | "$tv" run --registry "$registry" 2>&1) rc=$(
    printf '%s' "$batch" | "$tv" run --registry "$registry" >/dev/null 2>&1; echo $?)"
expect "nothing of a failed batch is stored" "NAME
TV.Y.Q1
TV.Y.Q3" \
  "$(printf '%s' "SHOW FEATURES (COLUMNS (NAME)) IN tv.y ORDER BY NAME;" |
    "$tv" run --format csv --registry "$registry" 2>&1)"

# first_line_rc COMMAND...: the first line the command prints (either stream), then its exit code.
first_line_rc() {
  local out rc
  out=$("$@" 2>&1)
  rc=$?
  printf '%s rc=%s' "$(head -1 <<<"$out")" "$rc"
}

# SQL sources reach no file of the host unless the person running the query allows it.
printf 'sealed' >"$work/secret.txt"
for source in "content AS x FROM read_text('/etc/hostname')" "file AS x FROM glob('/*')"; do
  path=$(grep -o "'[^']*'" <<<"$source" | tr -d "'")
  query="SELECT x := INPUT(VARCHAR) FOR x := BIND_COLUMNS(x FROM SQL(SELECT $source));"
  expect "SQL source refused: $path" \
    "DUCKDB-QUERY-FAILED: Permission Error: Cannot access file \"$path\" - file system operations are disabled by configuration rc=1" \
    "$(printf '%s' "$query" | first_line_rc "$tv" run --registry "$registry")"
  expect "SQL source allowed: $path" "X rc=0" \
    "$(printf '%s' "$query" | first_line_rc "$tv" run --allow-external-access --registry "$registry")"
done
# Nor the folder DuckDB spills to by default (".tmp" of the working directory), which DuckDB
# otherwise keeps open to queries when it closes every other.
mkdir -p "$work/spill/.tmp"
printf 'sealed' >"$work/spill/.tmp/s.txt"
for source in "content AS x FROM read_text('.tmp/s.txt')" "file AS x FROM glob('.tmp/*')"; do
  path=$(grep -o "'[^']*'" <<<"$source" | tr -d "'")
  query="SELECT x := INPUT(VARCHAR) FOR x := BIND_COLUMNS(x FROM SQL(SELECT $source));"
  expect "SQL source refused in the spill folder: $path" \
    "DUCKDB-QUERY-FAILED: Permission Error: Cannot access file \"$path\" - file system operations are disabled by configuration rc=1" \
    "$(cd "$work/spill" && printf '%s' "$query" | first_line_rc "$tv" run --registry "$registry")"
done
expect "a file read with --allow-external-access" "[{\"X\": \"sealed\"}, {\"X\": \"$work/secret.txt\"}]" \
  "$(printf '%s' "SELECT x := INPUT(VARCHAR) FOR x := BIND_COLUMNS(x FROM SQL(
      SELECT content AS x FROM read_text('$work/secret.txt') UNION ALL
      SELECT file AS x FROM glob('$work/secret.*')));" |
    "$tv" run --allow-external-access --format json --registry "$registry" 2>&1)"
expect "SHOW FEATURES of a huge LIMIT" "SHOW-LIMIT-OUT-OF-RANGE: LIMIT expects at most 9223372036854775807 rows; got '99999999999999999999'. rc=1" \
  "$(printf '%s' 'SHOW FEATURES LIMIT 99999999999999999999;' |
    first_line_rc "$tv" run --registry "$registry")"
expect "run --help names --allow-external-access" "1" \
  "$("$tv" run --help | grep -c '^  --allow-external-access$')"

# A level of more digits than a machine integer holds is out of range like any other.
expect "SHOW FEATURES UP TO a huge level" "IN-LEVEL-OUT-OF-RANGE: IN level must be between 1 and 99 rc=1" \
  "$(printf '%s' 'SHOW FEATURES IN tv UP TO LEVEL 99999999999999999999999;' |
    first_line_rc "$tv" run --registry "$registry")"

# The documentation is the data file beside the binary: a copy of the binary without it lists no
# page and says why on one line; a request that reads no documentation says nothing of it.
bare=$work/bare
mkdir -p "$bare"
ln "$tv" "$bare/tarnvale" 2>/dev/null || cp "$tv" "$bare/tarnvale"
data=$(cd "$bare" && pwd -P)/data/docs_data.json.gz
# docs QUERY: what that copy prints on standard output, then on standard error, then its exit code.
docs() {
  local out rc
  out=$(cd "$work" && printf '%s' "$1" |
    "$bare/tarnvale" run --format csv --registry "$registry" 2>"$work/stderr")
  rc=$?
  printf '%s\n%s\nrc=%s' "$out" "$(cat "$work/stderr")" "$rc"
}
missing="warning: DOCS-NOT-LOADED: no documentation data file at $data and no directory docs/website"
expect "SHOW DOCS without documentation" "NAME,CATEGORY,DISPLAY_ORDER,TITLE,TAGS,RELATED_TAGS
$missing
rc=0" "$(docs 'SHOW DOCS;')"
expect "SHOW DOCS of a name without documentation" "NAME
$missing
rc=0" "$(docs "SHOW DOCS (COLUMNS (NAME)) WHERE NAME = 'docs/01-quelm.md';")"
expect "no documentation read, no warning" "A
1

rc=0" "$(docs 'SELECT a := 1;')"
mkdir -p "$bare/data"
printf 'not json' >"$data"
expect "SHOW DOCS of an unreadable data file" "NAME,CATEGORY,DISPLAY_ORDER,TITLE,TAGS,RELATED_TAGS
warning: DOCS-NOT-LOADED: Error initializing docs dictionary: ...
rc=0" "$(docs 'SHOW DOCS;' | sed 's/\(docs dictionary: \).*/\1.../')"
printf '{}' >"$data"
expect "SHOW DOCS of an empty data file" "NAME
warning: DOCS-NOT-LOADED: the documentation data file $data holds no entry and no directory docs/website
rc=0" "$(docs "SHOW DOCS (COLUMNS (NAME));")"
# A documentation cache that cannot be read, in the folder the command runs in, hides nothing: the
# data file beside the binary is listed, its page with the title of its front matter.
python3 -c 'import gzip, json, sys
page = "---\ncategory: DOC_PAGE\ntitle: A page\n---\n# A page\n"
pages = {"docs/a.md": {"NAME": "docs/a.md", "CATEGORY": "DOC_PAGE", "CONTENT": page,
                       "DISPLAY_ORDER": [1], "TAGS": "a", "RELATED_TAGS": ""}}
gzip.open(sys.argv[1], "wt").write(json.dumps(pages))' "$data"
mkdir -p "$work/build"
printf 'not a cache' >"$work/build/docs_cache.pkl"
expect "SHOW DOCS past an unreadable cache" "NAME,TITLE
docs/a.md,A page

rc=0" "$(docs "SHOW DOCS (COLUMNS (NAME, TITLE));")"
rm -f "$work/build/docs_cache.pkl"
# Two code samples of one snippet id: a coded error, not an abort.
python3 -c 'import gzip, json, sys
samples = {n: {"NAME": n, "CATEGORY": "CODE_SAMPLE", "CONTENT": "SELECT 1"}
           for n in ("t/a.slt#001-dup", "t/b.slt#002-dup")}
gzip.open(sys.argv[1], "wt").write(json.dumps(samples))' "$data"
expect "SHOW DOCS of duplicate snippet ids" "
DOCS-DUPLICATE-SNIPPET-IDS: Duplicate CODE_SAMPLE snippet ids: each '# snippet_name' must be unique across all loaded .slt files (SHOW DOCS / help() / sample runs key on snippet id only, not file path). Reuse setup from another file via '# depends: setup_snippet', not the same id.

  dup:
    - t/a.slt#001-dup
    - t/b.slt#002-dup
rc=1" "$(docs 'SHOW DOCS;')"

# A request whose only geospatial item is a literal compiles: the literal's WKT reader is there
# although no geospatial definition loads (the embedded DuckDB has no spatial extension to run it).
geo_literal="SELECT x := GEOG_POINT 'POINT (1 2)', y := GEOM_POINT 'POINT (3 4)';"
for backend in duckdb jj_duckdb trino; do
  expect "geospatial literals alone compile ($backend)" "2" \
    "$(printf '%s' "$geo_literal" | "$tv" compile --backend $backend --registry "$registry" 2>&1 |
      grep -icE "ST_GEOM(ETRY)?FROMTEXT\('POINT \([13] [24]\)'\)")"
done

# A CONST block before CREATE FEATURES folds into the stored features; two USE statements, each
# with an alias, resolve the features of both; an EVAL_CONST formula's own error is shown at the
# formula the user wrote.
const_registry=$work/const.db
expect "CONST before CREATE FEATURES" "feature_name  status   message
------------  -------  -----------------------------
TV.CL.CID     CREATED  Feature created as not exists
TV.CL.SCALED  CREATED  Feature created as not exists" \
  "$(printf '%s' 'CONST RATE := 3 CREATE FEATURES IN tv.cl AS SELECT cid := INPUT(BIGINT), scaled := cid * @eval_as_literal(RATE);' |
    "$tv" run --registry "$const_registry" 2>&1)"
printf '%s' 'CREATE FEATURES IN tv.cm AS SELECT mid := INPUT(BIGINT), m2 := mid + 100;' |
  "$tv" run --registry "$const_registry" >/dev/null 2>&1
for backend in duckdb jj_duckdb; do
  expect "two aliased USE statements ($backend)" \
    '[{"TV.CL.SCALED": 6, "TV.CM.M2": 101}, {"TV.CL.SCALED": null, "TV.CM.M2": null}]' \
    "$(printf '%s' 'USE tv.cl AS _C; USE tv.cm AS _M; SELECT _C.scaled, _M.m2 FOR (_C.cid, _M.mid) := BIND_VALUES(ARRAY(ROW(2, 1), ROW(NULL::BIGINT, NULL::BIGINT)));' |
      "$tv" run --backend $backend --format json --registry "$const_registry" 2>&1)"
done
expect "an EVAL_CONST formula's error at the formula's argument" "FUNCTION-SIGNATURE-UNKNOWN_2: UPPER() has no matching signature for the inferred argument types when defining unnamed feature defined with UPPER(1); got UPPER(BIGINT). Expected one of: UPPER(VARCHAR) -> VARCHAR.
line 2, column 24
  f := EVAL_CONST(UPPER(1) AS VARCHAR);
                        ^
rc=1" "$(printf 'SELECT h := 1,\n  f := EVAL_CONST(UPPER(1) AS VARCHAR);' |
  "$tv" run --registry "$const_registry" 2>&1; echo "rc=$?")"
expect "a RECURSE body's error by its own code at its place in the body" "FUNCTION-SIGNATURE-UNKNOWN_2: MULTIPLY() has no matching signature for the inferred argument types when defining feature N; got BIGINT * VARCHAR. Expected one of: T * T -> T with T in [TINYINT, SMALLINT, INT, BIGINT, FLOAT, DOUBLE, DECIMAL] or INTERVAL * BIGINT -> INTERVAL.
line 2, column 44
  x := ROW(1 AS n).RECURSE(SELECT prev[n] * 'a' AS n MAX_LEVEL 3);
                                            ^
rc=1" "$(printf "SELECT a := 1,\n  x := ROW(1 AS n).RECURSE(SELECT prev[n] * 'a' AS n MAX_LEVEL 3);" |
  "$tv" run --registry "$const_registry" 2>&1; echo "rc=$?")"
expect "an unknown function of a RECURSE body over lines, at the call" "REGISTRY-FUNCTION-NOT-FOUND: Function 'NOSUCHFN' not found.
line 4, column 15
    SELECT d + NOSUCHFN(d) AS n
               ^
rc=1" "$(printf "SELECT a := 1,\n  x := ROW(1 AS n).RECURSE(\n    WITH d := prev[n] + 1\n    SELECT d + NOSUCHFN(d) AS n\n    MAX_LEVEL 3);" |
  "$tv" run --registry "$const_registry" 2>&1; echo "rc=$?")"

# Scripts over stored features: a mistake in a text the user wrote is a coded error at that text.
stored_registry=$work/stored.db
printf '%s' 'CREATE FEATURES IN tv.ns AS SELECT a := INPUT(BIGINT), b := a + 1;' |
  "$tv" run --registry "$stored_registry" >/dev/null 2>&1
for format in table csv json; do
  expect "SHOW FEATURES WHERE an unknown column ($format)" \
"SHOW-UNKNOWN-COLUMN: SHOW FEATURES has no column NOSUCH; its columns are PROJECT_ID, NAME, FUNCTION, PARAMS, STATUS, POSITION, DESCRIPTION, META, CREATED_AT, CREATED_BY, UPDATED_AT, UPDATED_BY, UNNAMED_DEPENDENCIES, DATATYPE, SIGNATURE, DEPENDENCIES, RESTRICTIONS, PROPERTIES, INPUTS, FORMULA.
line 1, column 43
SHOW FEATURES (COLUMNS (NAME)) WHERE UPPER(nosuch) = 'A';
                                           ^
rc=1" "$(printf '%s' "SHOW FEATURES (COLUMNS (NAME)) WHERE UPPER(nosuch) = 'A';" |
    "$tv" run --format $format --registry "$stored_registry" 2>&1; echo "rc=$?")"
done
expect "SHOW FEATURES WHERE a comparison of two types" \
"COMPARISON-BINARY-TYPES-NOT-SAME: Comparison EQUALS() requires both operands to have the same type when defining unnamed feature defined with NAME = 1; got VARCHAR and BIGINT.
line 1, column 20
SHOW FEATURES WHERE NAME = 1;
                    ^
rc=1" "$(printf '%s' "SHOW FEATURES WHERE NAME = 1;" | "$tv" run --registry "$stored_registry" 2>&1; echo "rc=$?")"

for backend in duckdb jj_duckdb; do
  expect "a star over a USE alias ($backend)" 'TV.NS.B,TV.NS.A
2,1
,' "$(printf '%s' 'USE tv.ns AS _x; SELECT _x.* FOR _x.a := BIND_VALUES(ARRAY(1, NULL::BIGINT));' |
    "$tv" run --backend $backend --format csv --registry "$stored_registry" 2>&1)"
done

expect "a star that lists nothing" "SELECT-FEATURES-NO-FEATURES: No features to select: *(FEATURES LIKE 'zz%') lists no stored feature.
line 2, column 2
  *(FEATURES LIKE 'zz%')
  ^
rc=1" "$(printf 'SELECT\n  *(FEATURES LIKE %s)\nFOR tv.ns.a := BIND_VALUES(ARRAY(1));' "'zz%'" |
  "$tv" run --registry "$stored_registry" 2>&1; echo "rc=$?")"

expect "a short name bound after a star" "BIND-TARGET-FEATURE-NOT-FOUND: BIND family bindings apply to INPUT() features; you're binding A to values, but the request defines no feature of that name and the registry holds none. A stored feature is bound by its full name (namespace.name), or by its short name after USE of its namespace. rc=1" \
  "$(printf '%s' 'SELECT tv.ns.* FOR a := BIND_VALUES(ARRAY(1));' | first_line_rc "$tv" run --registry "$stored_registry")"

expect "SHOW FEATURES WHERE a stored feature" "SHOW-UNKNOWN-COLUMN: SHOW FEATURES has no column TV.NS.A; its columns are PROJECT_ID, NAME, FUNCTION, PARAMS, STATUS, POSITION, DESCRIPTION, META, CREATED_AT, CREATED_BY, UPDATED_AT, UPDATED_BY, UNNAMED_DEPENDENCIES, DATATYPE, SIGNATURE, DEPENDENCIES, RESTRICTIONS, PROPERTIES, INPUTS, FORMULA. rc=1" \
  "$(printf '%s' 'SHOW FEATURES WHERE tv.ns.a = 1;' | first_line_rc "$tv" run --registry "$stored_registry")"

for statement in "DESCRIBE tv.ns.b, tv.ns.zz;|18" "SHOW CREATE FEATURES tv.ns.zz;|21" \
  "SELECT tv.ns.b, tv.ns.zz FOR tv.ns.a := BIND_VALUES(ARRAY(1));|16"; do
  expect "a missing feature of ${statement%%|*}" "REGISTRY-FEATURE-MISSING line 1, column ${statement#*|} rc=1" \
    "$(printf '%s' "${statement%%|*}" | "$tv" run --registry "$stored_registry" 2>&1 |
      sed -n '1s/:.*//p;2p' | tr '\n' ' '; echo "rc=${PIPESTATUS[1]}")"
done

star_format=$(printf '%s' "SELECT *(FEATURES LIKE 'TV.NS%'), x := 1 FOR tv.ns.a := BIND_VALUES(ARRAY(1));" | "$tv" format -)
expect "FORMAT of a star selection" "SELECT
    *(FEATURES LIKE 'TV.NS%'),
    x := 1
FOR
    tv.ns.a := BIND_VALUES(ARRAY(1))
;" "$star_format"
expect "the formatted star selection runs" "TV.NS.B,TV.NS.A,X
2,1,1" "$(printf '%s' "$star_format" | "$tv" run --format csv --registry "$stored_registry" 2>&1)"

# A byte that is no part of a UTF-8 character is refused where it stands, by every command: the
# engine would read it as U+FFFD, and the literal would hold another text.
for command in run compile format; do
  expect "$command of a text that is not UTF-8" "CLI-INPUT-NOT-UTF8: The query text is not UTF-8: the bytes here are no UTF-8 character; write the text in UTF-8.
line 2, column 9
rc=1" "$(printf "SELECT\n  a := '\xc3\xa9\xff', b := 1;" | "$tv" $command 2>&1 | sed '3,4d'; echo "rc=${PIPESTATUS[1]}")"
done
expect "a text cut inside a character" "line 1, column 13 rc=1" \
  "$(printf "SELECT a := '\xe6\x97" | "$tv" format 2>&1 | sed -n 2p | tr '\n' ' '; echo "rc=${PIPESTATUS[1]}")"
expect "UTF-8 of every length runs" "A
-----
é日😀" "$(printf "SELECT a := '\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80';" | "$tv" run --registry "$registry" 2>&1)"

# A FORMAT width beyond a machine integer is a coded error under the option; the largest that fits
# lays the query out.
expect "FORMAT of a width beyond a machine integer" "FORMAT-WIDTH-OUT-OF-RANGE: FORMAT (WIDTH n) expects at most 9223372036854775807 columns; got '9223372036854775808'.
line 1, column 8
FORMAT (WIDTH 9223372036854775808) SELECT a := 1;
        ^
rc=1" "$(printf 'FORMAT (WIDTH 9223372036854775808) SELECT a := 1;' | "$tv" run --registry "$registry" 2>&1; echo "rc=$?")"
expect "FORMAT of the widest width" '[{"OUTPUT": "SELECT\n    a := 1\n;"}]
rc=0' "$(printf 'FORMAT (WIDTH 9223372036854775807) SELECT a := 1;' |
  "$tv" run --format json --registry "$registry" 2>&1; echo "rc=$?")"

expect "a replacement that changes a type" "REPLACE-FEATURE-TYPE-MISMATCH: Cannot replace feature TV.NS.B: type would change from BIGINT to VARCHAR. Drop the feature first if you want to change its type.
line 2, column 7
  b := CAST(a AS VARCHAR);
       ^
rc=1" "$(printf 'CREATE OR REPLACE FEATURES IN tv.ns AS SELECT\n  b := CAST(a AS VARCHAR);' |
  "$tv" run --registry "$stored_registry" 2>&1; echo "rc=$?")"

# A condition of a SHOW, DROP or ALTER FEATURES that is no truth value, or that names a feature
# the dependency lookup cannot answer for, is the user's error at the text written: its own code,
# no generated query; a DROP refused so drops nothing.
for statement in "SHOW FEATURES WHERE NAME;|20" "SHOW FEATURES (COLUMNS (NAME)) WHERE LENGTH(NAME);|37" \
  "DROP FEATURES WHERE NAME;|20" "ALTER FEATURES WHERE NAME SET STATUS = 'PROD';|21"; do
  expect "a condition that is no truth value: ${statement%%|*}" \
    "QUERY-WHERE-NOT-BOOLEAN line 1, column ${statement#*|} rc=1" \
    "$(printf '%s' "${statement%%|*}" | "$tv" run --registry "$stored_registry" 2>&1 |
      sed -n '1s/:.*//p;2p' | tr '\n' ' '; echo "rc=${PIPESTATUS[1]}")"
done
expect "a multi-line ALTER condition that is no truth value" \
"QUERY-WHERE-NOT-BOOLEAN: The WHERE condition of a query must be a BOOLEAN expression; got BIGINT.
line 2, column 8
  WHERE LENGTH(NAME) SET STATUS = 'PROD';
        ^
rc=1" "$(printf "ALTER FEATURES\n  WHERE LENGTH(NAME) SET STATUS = 'PROD';" |
  "$tv" run --registry "$stored_registry" 2>&1; echo "rc=$?")"
expect "features left by the refused DROP and ALTER" "NAME,STATUS
TV.NS.A,DEV
TV.NS.B,DEV" "$(printf '%s' "SHOW FEATURES (COLUMNS (NAME, STATUS)) IN tv.ns ORDER BY NAME;" |
  "$tv" run --format csv --registry "$stored_registry" 2>&1)"
expect "IS_UPSTREAM_OF a feature with no dependency map" \
"FEATURE-HAS-NO-DEPENDENCIES: Feature tv.ns.a has no recorded dependency map; GET_DEPENDENCIES_OF() requires the target feature to declare dependencies in the registry or graph.
line 1, column 55
SHOW FEATURES WHERE STATUS = 'DEV' AND IS_UPSTREAM_OF('tv.ns.a');
                                                       ^
rc=1" "$(printf '%s' "SHOW FEATURES WHERE STATUS = 'DEV' AND IS_UPSTREAM_OF('tv.ns.a');" |
  "$tv" run --registry "$stored_registry" 2>&1; echo "rc=$?")"
# Outside the feature listing no row carries the dependencies these functions read: refused at
# the call, alike on both emitters.
for backend in duckdb jj_duckdb; do
  expect "IS_DOWNSTREAM_OF outside SHOW FEATURES ($backend)" \
"FUNCTION-NOT-SUPPORTED: IS_DOWNSTREAM_OF() is only supported in the listings of SHOW FEATURES and DROP FEATURES, whose rows carry the dependencies it reads, when defining feature X.
line 1, column 12
SELECT x := IS_DOWNSTREAM_OF('tv.ns.a');
            ^
rc=1" "$(printf '%s' "SELECT x := IS_DOWNSTREAM_OF('tv.ns.a');" |
    "$tv" compile --backend $backend --registry "$stored_registry" 2>&1; echo "rc=$?")"
done
for statement in "SHOW FEATURES WHERE IS_UPSTREAM_OF('tv.ns.zz');|36" "DROP FEATURES WHERE IS_UPSTREAM_OF('tv.ns.zz');|36"; do
  expect "IS_UPSTREAM_OF a missing feature: ${statement%%|*}" \
    "REGISTRY-FEATURE-MISSING line 1, column ${statement#*|} rc=1" \
    "$(printf '%s' "${statement%%|*}" | "$tv" run --registry "$stored_registry" 2>&1 |
      sed -n '1s/:.*//p;2p' | tr '\n' ' '; echo "rc=${PIPESTATUS[1]}")"
done
expect "IS_UPSTREAM_OF a feature with dependencies" "NAME
TV.NS.A" "$(printf '%s' "SHOW FEATURES (COLUMNS (NAME)) WHERE IS_UPSTREAM_OF('TV.NS.B');" |
  "$tv" run --format csv --registry "$stored_registry" 2>&1)"

# A stored MACRO or VARIANT over a feature neither the registry nor the statement defines is
# refused at that name with the user's error, and nothing is written (one over a feature the same
# statement defines is created with it: stored_features_test.sh).
for create in "CREATE FEATURES IN tv.ns AS SELECT m := MACRO(b USING a, zz);|57|TV.NS.ZZ" \
  "CREATE FEATURES IN tv.ns AS SELECT v := VARIANT(b REPLACING a WITH zz);|67|TV.NS.ZZ"; do
  rest=${create#*|}
  expect "a stored MACRO or VARIANT over a missing feature: ${create%%|*}" \
"REGISTRY-FEATURE-MISSING: Feature '${rest#*|}' is not defined in this query and was not found in the registry
line 1, column ${rest%%|*}
rc=1" "$(printf '%s' "${create%%|*}" | "$tv" run --registry "$stored_registry" 2>&1 |
    sed -n '1s/;.*//p;2p'; echo "rc=${PIPESTATUS[1]}")"
done
expect "features left by the refused MACROs" "NAME
TV.NS.A
TV.NS.B" "$(printf '%s' "SHOW FEATURES (COLUMNS (NAME)) IN tv.ns ORDER BY NAME;" |
  "$tv" run --format csv --registry "$stored_registry" 2>&1)"

# An aliased name is read through the aliases the request declares; an undeclared one is refused
# where it is written.
for statement in "DESCRIBE _q.zz;|9" "DESCRIBE tv.ns.b, _q.b;|18" "SHOW CREATE FEATURES _q.b;|21" \
  "USE tv.other AS _r; DESCRIBE _q.b;|29"; do
  expect "an undeclared alias: ${statement%%|*}" "ALIAS-NOT-FOUND line 1, column ${statement#*|} rc=1" \
    "$(printf '%s' "${statement%%|*}" | "$tv" run --registry "$stored_registry" 2>&1 |
      sed -n '1s/:.*//p;2p' | tr '\n' ' '; echo "rc=${PIPESTATUS[1]}")"
done
# An alias stands for one namespace in a request: declared again for another, the statements
# would read it apart, so it is refused at the later namespace.
for statement in "USE tv.ns AS _q; USE tv.other AS _q; SELECT _q.b;|21" \
  "USE tv.ns AS _q, tv.other AS _Q; DESCRIBE _q.b;|17" \
  "START TRANSACTION; USE tv.ns AS _q; SELECT _q.b; USE tv.other AS _q; DESCRIBE _q.b; COMMIT;|53"; do
  expect "an alias declared again: ${statement%%|*}" "USE-ALIAS-DECLARED-AGAIN line 1, column ${statement#*|} rc=1" \
    "$(printf '%s' "${statement%%|*}" | "$tv" run --registry "$stored_registry" 2>&1 |
      sed -n '1s/:.*//p;2p' | tr '\n' ' '; echo "rc=${PIPESTATUS[1]}")"
done
expect "a FORMAT of an alias declared again writes it again" "rc=0" \
  "$(printf '%s' "FORMAT USE tv.ns AS _q; USE tv.other AS _q; SELECT _q.b;" |
    "$tv" run --registry "$stored_registry" >/dev/null 2>&1; echo "rc=$?")"
expect "DESCRIBE of a name without the alias's dot" "INVALID-ALIAS-REFERENCE line 1, column 9 rc=1" \
  "$(printf '%s' "DESCRIBE _q;" | "$tv" run --registry "$stored_registry" 2>&1 |
    sed -n '1s/:.*//p;2p' | tr '\n' ' '; echo "rc=${PIPESTATUS[1]}")"
expect "SHOW CREATE FEATURES through a declared alias" 'OUTPUT
"CREATE FEATURES AS SELECT
    TV.NS.A := INPUT(BIGINT),
    TV.NS.B := TV.NS.A + 1
;"' \
  "$(printf '%s' "USE tv.ns AS _q; SHOW CREATE FEATURES _q.b;" | "$tv" run --format csv --registry "$stored_registry" 2>&1)"
expect "DESCRIBE through a declared alias" '"TV.NS.B"' \
  "$(printf '%s' "USE tv.ns AS _q; DESCRIBE _q.b;" | "$tv" run --format json --registry "$stored_registry" 2>&1 |
    "$py" -c 'import json, sys; print(json.dumps(json.loads(json.load(sys.stdin)[0]["OUTPUT"])[0]["name"]))')"
expect "a missing feature through a declared alias" "REGISTRY-FEATURE-MISSING line 1, column 26 rc=1" \
  "$(printf '%s' "USE tv.ns AS _q; DESCRIBE _q.zz;" | "$tv" run --registry "$stored_registry" 2>&1 |
    sed -n '1s/:.*//p;2p' | tr '\n' ' '; echo "rc=${PIPESTATUS[1]}")"

# A selection of DROP FEATURES IF EXISTS or ALTER FEATURES that finds nothing is told where it is
# written.
expect "DROP FEATURES IF EXISTS of nothing, by a condition" \
"warning: DROP-FEATURES-EXPRESSION-EMPTY: No features found in expression: *(FEATURES IF EXISTS WHERE NAME = 'X') (acknowledge with ACK-SMVR)
line 1, column 5
DROP FEATURES IF EXISTS WHERE NAME = 'X';
     ^
rc=0" "$(printf '%s' "DROP FEATURES IF EXISTS WHERE NAME = 'X';" | "$tv" run --registry "$stored_registry" 2>&1; echo "rc=$?")"
expect "ALTER FEATURES of nothing" \
"warning: ALTER-FEATURES-EXPRESSION-EMPTY: No features found in expression: *(FEATURES
    WHERE NAME = 'X') (acknowledge with ACK-23UL)
line 2, column 4
    FEATURES
    ^
rc=0" "$(printf "ALTER\n    FEATURES\n    WHERE NAME = 'X' SET STATUS = 'PROD';" | "$tv" run --registry "$stored_registry" 2>&1; echo "rc=$?")"

# An error of an EXTEND ... ON condition stands where the condition begins, as written and as
# laid out by `format`, whose text lays out the same again.
extend_on='WITH user_id := INPUT(BIGINT#purchase), amount := INPUT(BIGINT#purchase), buyer := INPUT(BIGINT),
  base := ROW(buyer AS uid)
SELECT ext := EXTEND(base WITH COUNT(*) AS n ON uid = user_id)
FOR buyer := BIND_VALUES(ARRAY(7)), NESTED (user_id, amount) := BIND_VALUES(ARRAY(ROW(7, 1)));'
for backend in duckdb jj_duckdb; do
  expect "an EXTEND ... ON condition reading a base field bare ($backend)" \
"EXTEND-ON-BARE-BASE-FIELD: Base row field UID must use BASE[UID] inside EXTEND() WITH or ON when defining feature EXT.
line 3, column 48
SELECT ext := EXTEND(base WITH COUNT(*) AS n ON uid = user_id)
                                                ^
rc=1" "$(printf '%s' "$extend_on" | "$tv" run --backend $backend --registry "$registry" 2>&1; echo "rc=$?")"
done
extend_on_formatted=$(printf '%s' "$extend_on" | "$tv" format 2>&1)
expect "format of that text changes nothing" "$extend_on_formatted" \
  "$(printf '%s' "$extend_on_formatted" | "$tv" format 2>&1)"
expect "the laid-out condition's error" "line 10, column 11
        ON uid = user_id
           ^" "$(printf '%s' "$extend_on_formatted" | "$tv" run --registry "$registry" 2>&1 | sed -n '2,4p')"

# A row that a call cannot take stops the query on DuckDB with the engine's own text, which names
# the feature and its place: the caret stands there. A refusal of DuckDB's own has no place.
stop="WITH t := INPUT(BIGINT), d := INPUT(DOUBLE) SELECT t,
  y := COUNT(*) OVER (ORDER BY t RANGE BETWEEN d PRECEDING AND CURRENT ROW)
FOR (t, d) := BIND_VALUES(ARRAY(ROW(1, 1.5e0), ROW(2, NULL::DOUBLE)));"
for backend in duckdb jj_duckdb; do
  expect "a run-time stop at its feature ($backend)" \
"DUCKDB-QUERY-FAILED: Invalid Input Error: WINDOW-FRAME-OFFSET-NULL: a window frame offset is NULL in a row when defining feature Y (line 2, column 7).
line 2, column 7
  y := COUNT(*) OVER (ORDER BY t RANGE BETWEEN d PRECEDING AND CURRENT ROW)
       ^
rc=1" "$(printf '%s' "$stop" | "$tv" run --backend $backend --registry "$registry" 2>&1; echo "rc=$?")"
  # A row of NTH_VALUE below the first, which DuckDB answers with NULL, stops the query there too.
  expect "a row of NTH_VALUE below 1 stops at its feature ($backend)" \
"DUCKDB-QUERY-FAILED: Invalid Input Error: NTH-VALUE-ROW-NOT-POSITIVE: the row of NTH_VALUE is below 1 in a row when defining feature N (line 2, column 7).
line 2, column 7
  n := NTH_VALUE(t, k) OVER (ORDER BY t ROWS BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING)
       ^
rc=1" "$(printf '%s' "WITH t := INPUT(BIGINT), k := INPUT(BIGINT) SELECT t,
  n := NTH_VALUE(t, k) OVER (ORDER BY t ROWS BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING)
FOR (t, k) := BIND_VALUES(ARRAY(ROW(1, 1), ROW(2, NULL::BIGINT), ROW(3, 0)));" |
      "$tv" run --backend $backend --registry "$registry" 2>&1; echo "rc=$?")"
  # A number of buckets of NTILE below 1, which DuckDB refused in its own words, stops the query
  # at its feature.
  expect "a number of buckets of NTILE below 1 stops at its feature ($backend)" \
"DUCKDB-QUERY-FAILED: Invalid Input Error: NTILE-BUCKETS-NOT-POSITIVE: the number of buckets of NTILE is below 1 in a row when defining feature R (line 1, column 57).
line 1, column 57
WITH id := INPUT(BIGINT), n := INPUT(BIGINT) SELECT r := NTILE(n) OVER (ORDER BY id) FOR (id, n) := BIND_VALUES(ARRAY(ROW(1, 0)));
                                                         ^
rc=1" "$(printf '%s' "WITH id := INPUT(BIGINT), n := INPUT(BIGINT) SELECT r := NTILE(n) OVER (ORDER BY id) FOR (id, n) := BIND_VALUES(ARRAY(ROW(1, 0)));" |
      "$tv" run --backend $backend --registry "$registry" 2>&1; echo "rc=$?")"
  # A RANGE frame of offsets over two keys, which DuckDB's binder refused with no place in the
  # request, is refused at its offset.
  expect "a RANGE frame of offsets over two keys at its offset ($backend)" \
"WINDOW-RANGE-FRAME-KEY-COUNT: A RANGE frame with an offset is measured along exactly one ORDER BY key when defining feature Y; got 2.
line 2, column 48
  y := SUM(t) OVER (ORDER BY t, d RANGE BETWEEN 1 PRECEDING AND CURRENT ROW)
                                                ^
rc=1" "$(printf '%s' "WITH t := INPUT(BIGINT), d := INPUT(DOUBLE) SELECT t,
  y := SUM(t) OVER (ORDER BY t, d RANGE BETWEEN 1 PRECEDING AND CURRENT ROW)
FOR (t, d) := BIND_VALUES(ARRAY(ROW(1, 1.5e0), ROW(2, NULL::DOUBLE)));" |
      "$tv" run --backend $backend --registry "$registry" 2>&1; echo "rc=$?")"
  # A value DuckDB itself cannot take in a row (a cast or an aggregate out of range) stops the query
  # at the feature that computes it, DuckDB's words after the feature's place, and never at a
  # line of the generated SQL; the columns beside it, a NULL row and a key both selected and
  # grouped by do not move the place.
  while IFS='|' read -r name request place words; do
    expect "a stop of DuckDB's own at its feature: $name ($backend)" \
"DUCKDB-QUERY-FAILED: When defining $place, DuckDB stopped the query: $words
rc=1" "$(printf '%s' "$request" | "$tv" run --backend $backend --registry "$registry" 2>&1 |
        sed -n 1p; echo "rc=${PIPESTATUS[1]}")"
  done <<'CASES'
CEIL|WITH x := INPUT(DOUBLE) SELECT x, n := x + 1E0, c := CEIL(x) FOR x := BIND_VALUES(ARRAY(1.5E0, NULL::DOUBLE, 1E300));|feature C (line 1, column 53)|Conversion Error: Type DOUBLE with value 1e+300 can't be cast because the value is out of range for the destination type INT64
FLOOR|WITH x := INPUT(DOUBLE) SELECT f := FLOOR(x), x FOR x := BIND_VALUES(ARRAY(NULL::DOUBLE, -1E300));|feature F (line 1, column 36)|Conversion Error: Type DOUBLE with value -1e+300 can't be cast because the value is out of range for the destination type INT64
TRUNCATE|WITH x := INPUT(DOUBLE) SELECT x, t := TRUNCATE(x) FOR x := BIND_VALUES(ARRAY(2.5E0, 1E19, NULL::DOUBLE));|feature T (line 1, column 39)|Conversion Error: Type DOUBLE with value 1e+19 can't be cast because the value is out of range for the destination type INT64
a DOUBLE cast to BIGINT|WITH x := INPUT(DOUBLE) SELECT x, b := CAST(x AS BIGINT), c := CAST(x AS INT) FOR x := BIND_VALUES(ARRAY(NULL::DOUBLE, 1E300));|feature B (line 1, column 39)|Conversion Error: Type DOUBLE with value 1e+300 can't be cast because the value is out of range for the destination type INT64 when casting from source column X
a text cast to BIGINT|WITH s := INPUT(VARCHAR) SELECT x := CAST(s AS BIGINT) FOR s := BIND_VALUES(ARRAY('1', '99999999999999999999', NULL::VARCHAR));|feature X (line 1, column 37)|Conversion Error: Could not convert string '99999999999999999999' to INT64
CORR|WITH g := INPUT(BIGINT), v := INPUT(DOUBLE) SELECT g, r := CORR(v, v) GROUP BY g FOR (g, v) := BIND_VALUES(ARRAY(ROW(1, 1E0), ROW(1, 2E0), ROW(2, 1E300), ROW(2, -1E300), ROW(2, NULL::DOUBLE)));|feature R (line 1, column 59)|Out of Range Error: STDDEV_POP for X is out of range!
two aggregates of one grouping, computed together|WITH g := INPUT(BIGINT), v := INPUT(DOUBLE) SELECT g, n := COUNT(v) GROUP BY g, r := CORR(v, v) GROUP BY g FOR (g, v) := BIND_VALUES(ARRAY(ROW(1, 1E0), ROW(2, 1E300), ROW(2, -1E300), ROW(2, NULL::DOUBLE)));|feature R (line 1, column 85)|Out of Range Error: STDDEV_POP for X is out of range!
the second query of a script|SELECT a := 1; WITH x := INPUT(DOUBLE) SELECT x, c := CEIL(x) FOR x := BIND_VALUES(ARRAY(NULL::DOUBLE, 1E300));|feature C (line 1, column 54)|Conversion Error: Type DOUBLE with value 1e+300 can't be cast because the value is out of range for the destination type INT64
a feature read by two others|WITH x := INPUT(DOUBLE), c := CEIL(x) SELECT x, y := c * 2, z := c + 1 FOR x := BIND_VALUES(ARRAY(NULL::DOUBLE, 1E300));|feature C (line 1, column 30)|Conversion Error: Type DOUBLE with value 1e+300 can't be cast because the value is out of range for the destination type INT64
a feature inside the one selected|WITH x := INPUT(DOUBLE), c := CEIL(x) SELECT x, y := c * 2 FOR x := BIND_VALUES(ARRAY(NULL::DOUBLE, 1E300));|feature C (line 1, column 30)|Conversion Error: Type DOUBLE with value 1e+300 can't be cast because the value is out of range for the destination type INT64
CASES
  # The place is the feature's, with its caret, where the text defines it on a later line.
  expect "a stop of DuckDB's own at its feature's line ($backend)" \
"DUCKDB-QUERY-FAILED: When defining feature C (line 3, column 7), DuckDB stopped the query: Conversion Error: Type DOUBLE with value 1e+300 can't be cast because the value is out of range for the destination type INT64
line 3, column 7
  c := CEIL(x)
       ^" "$(printf 'WITH x := INPUT(DOUBLE)\nSELECT x,\n  c := CEIL(x)\nFOR x := BIND_VALUES(ARRAY(NULL::DOUBLE, 1E300));' |
      "$tv" run --backend $backend --registry "$registry" 2>&1)"
  # An integer total, product, difference or ABS past its type stops the run in DuckDB's own words
  # (its overflow, or the cast of its HUGEINT sum), at the feature that computes it.
  expect "a sum past its BIGINT at the SUM ($backend)" \
"DUCKDB-QUERY-FAILED: When defining feature S (line 2, column 10), DuckDB stopped the query: Conversion Error: Type INT128 with value 9223372036854775808 can't be cast because the value is out of range for the destination type INT64 when casting from source column sum(X)
rc=1" \
    "$(printf '%s' "WITH g := INPUT(BIGINT), x := INPUT(BIGINT) SELECT
  g, s := SUM(x) GROUP BY g
FOR (g, x) := BIND_VALUES(ARRAY(ROW(1, 9223372036854775807), ROW(1, 1), ROW(2, NULL::BIGINT)));" |
      "$tv" run --backend $backend --registry "$registry" 2>&1 | head -1; echo "rc=${PIPESTATUS[1]}")"
  expect "a product past its BIGINT ($backend)" \
"DUCKDB-QUERY-FAILED: When defining feature M (line 2, column 10), DuckDB stopped the query: Out of Range Error: Overflow in multiplication of INT64 (2 * 9223372036854775807)!
line 2, column 10
  x, m := x * 9223372036854775807
          ^
rc=1" "$(printf '%s' "WITH x := INPUT(BIGINT) SELECT
  x, m := x * 9223372036854775807
FOR x := BIND_VALUES(ARRAY(NULL::BIGINT, 1, 2));" |
      "$tv" run --backend $backend --registry "$registry" 2>&1; echo "rc=$?")"
  expect "a sum past its BIGINT ($backend)" \
"DUCKDB-QUERY-FAILED: When defining feature M (line 2, column 10), DuckDB stopped the query: Out of Range Error: Overflow in addition of INT64 (1 + 9223372036854775807)!
line 2, column 10
  x, m := x + 9223372036854775807
          ^
rc=1" "$(printf '%s' "WITH x := INPUT(BIGINT) SELECT
  x, m := x + 9223372036854775807
FOR x := BIND_VALUES(ARRAY(NULL::BIGINT, 0, 1));" |
      "$tv" run --backend $backend --registry "$registry" 2>&1; echo "rc=$?")"
  expect "a difference past its BIGINT ($backend)" \
"DUCKDB-QUERY-FAILED: When defining feature M (line 2, column 10), DuckDB stopped the query: Out of Range Error: Overflow in subtraction of INT64 (-5 - 9223372036854775807)!
line 2, column 10
  x, m := x - 9223372036854775807 - 10
          ^
rc=1" "$(printf '%s' "WITH x := INPUT(BIGINT) SELECT
  x, m := x - 9223372036854775807 - 10
FOR x := BIND_VALUES(ARRAY(-5, NULL::BIGINT));" |
      "$tv" run --backend $backend --registry "$registry" 2>&1; echo "rc=$?")"
  expect "an ABS past its BIGINT ($backend)" \
"DUCKDB-QUERY-FAILED: When defining feature A (line 2, column 10), DuckDB stopped the query: Out of Range Error: Overflow on abs(-9223372036854775808)
line 2, column 10
  x, a := ABS(x)
          ^
rc=1" "$(printf '%s' "WITH x := INPUT(BIGINT) SELECT
  x, a := ABS(x)
FOR x := BIND_VALUES(ARRAY(NULL::BIGINT, -9223372036854775808));" |
      "$tv" run --backend $backend --registry "$registry" 2>&1; echo "rc=$?")"
  expect "a product of the group past its BIGINT at the PRODUCT ($backend)" \
"DUCKDB-QUERY-FAILED: Invalid Input Error: PRODUCT-OUT-OF-RANGE: PRODUCT() result is out of range for BIGINT when defining feature P (line 2, column 7).
line 2, column 7
  p := PRODUCT(x)
       ^
rc=1" "$(printf '%s' "WITH x := INPUT(BIGINT) SELECT
  p := PRODUCT(x)
FOR x := BIND_VALUES(ARRAY(9223372036854775807, 2));" |
      "$tv" run --backend $backend --registry "$registry" 2>&1; echo "rc=$?")"
  # A text the cast does not take is quoted as the person wrote it, at the cast.
  expect "a text the cast does not take, quoted at the cast ($backend)" \
"DUCKDB-QUERY-FAILED: Invalid Input Error: CAST-TEXT-NOT-CONVERTED: Could not convert string '2024/01/05' to DATE when defining feature D (line 2, column 10).
line 2, column 10
  s, d := CAST(s AS DATE)
          ^
rc=1" "$(printf '%s' "WITH s := INPUT(VARCHAR) SELECT
  s, d := CAST(s AS DATE)
FOR s := BIND_VALUES(ARRAY('2024-01-05', NULL::VARCHAR, '2024/01/05'));" |
      "$tv" run --backend $backend --registry "$registry" 2>&1; echo "rc=$?")"
  # A stop whose message starts with no code stands at its call all the same.
  for case in \
    "WITH a := INPUT(BIGINT) SELECT a,|  x := 10 / a FOR a := BIND_VALUES(ARRAY(1, NULL::BIGINT, 0));|Division by zero when defining feature X (line 2, column 7)." \
    "WITH a := INPUT(VARCHAR), b := INPUT(VARCHAR) SELECT a,|  h := HAMMING_DISTANCE(a, b) FOR (a, b) := BIND_VALUES(ARRAY(ROW('ab', NULL::VARCHAR), ROW('ab', 'abc')));|HAMMING_DISTANCE needs two strings of the same length when defining feature H (line 2, column 7)." \
    "WITH u := INPUT(VARCHAR) SELECT u,|\td := DAYS_IN(DATE '2024-02-01', u) FOR u := BIND_VALUES(ARRAY('MONTH', NULL::VARCHAR, 'fortnight'));|DAYS_IN unit must be MONTH, QUARTER, HALF, or YEAR when defining feature D (line 2, column 6)." \
    "WITH j := INPUT(VARCHAR) SELECT j,|  p := JSON_PARSE(j) FOR j := BIND_VALUES(ARRAY('[1]', NULL::VARCHAR, 'NaN'));|JSON_PARSE() takes JSON text only; NaN, an infinity or a comma before a closing bracket is no JSON when defining feature P (line 2, column 7)."; do
    IFS='|' read -r first second message <<<"$case"
    second=$(printf '%b' "$second")
    column=${message##*column }
    column=${column%).}
    expect "an uncoded stop at its call: ${message%% *} ($backend)" \
"DUCKDB-QUERY-FAILED: Invalid Input Error: $message
line 2, column $column
$second
$(printf '%s' "${second:0:$column}" | tr -c '\t' ' ')^
rc=1" "$(printf '%s\n%s' "$first" "$second" | "$tv" run --backend $backend --registry "$registry" 2>&1; echo "rc=$?")"
  done
done

# An IMPLEMENTED AS word that names no dialect is refused at the word, written in any case.
for implemented in "IMPLEMENTED AS ORACLE SQL" "implemented as oracle sql"; do
  udf="WITH f := UDF(SIGNATURE (v BIGINT) RETURNS BIGINT $implemented (v)) SELECT p := f(1);"
  expect "an unknown UDF dialect at its word ($implemented)" \
"UDF-UNKNOWN-DIALECT: UDF implementations only accept SQL dialects DUCKDB, TRINO, BIGQUERY, or DATAFUSION; got 'ORACLE'.
line 1, column 65
$udf
$(printf '%65s^' '')
rc=1" "$(printf '%s' "$udf" | "$tv" compile --registry "$registry" 2>&1; echo "rc=$?")"
done

# A raw SQL block in BigQuery's quoting compiles for BigQuery; laid out for no back end, it is
# refused at the block, which names the back end whose quoting reads it otherwise.
block="WITH x := INPUT(VARCHAR) SELECT x FOR x := BIND_COLUMNS(x FROM SQL(SELECT 'a\\'b)' AS x));"
expect "a block in BigQuery's quoting compiled for BigQuery" "1" \
  "$(printf '%s' "$block" | "$tv" compile --backend bigquery --registry "$registry" 2>&1 | grep -c "'a\\\\'b)' AS x")"
expect "that block laid out for no back end" \
"RAW-SQL-BACK-END-UNKNOWN: This raw SQL block reads otherwise in the quoting of BIGQUERY than in the quoting the SQL languages share, and the request is read for no back end: compile it for its back end, or write the block in the shared quoting (quotes doubled, no backslash escapes).
line 1, column 66
$block
$(printf '%66s^' '')
rc=1" "$(printf '%s' "$block" | "$tv" format 2>&1; echo "rc=$?")"

# A selected name that is no feature name, and a star over a FROM namespace with one part quoted,
# are refused where the request writes the name, blanks before it counted.
named="SELECT a,   \"it's\" FOR a := BIND_VALUES(1);"
expect "a selected name that is no feature name at its place" \
"INVALID-FEATURE-NAME-TO-SELECT: The name \"IT'S\" is not a valid feature identifier for SELECT.
line 1, column 12
$named
$(printf '%12s^' '')
rc=1" "$(printf '%s' "$named" | "$tv" compile --registry "$registry" 2>&1; echo "rc=$?")"
star='SELECT *  FROM   tv."a/b";'
expect "a FROM namespace with one part quoted at that part" \
"INVALID-FEATURE-NAME: The name TV.\"A/B\" is not a valid feature name: double quotes enclose a whole feature name, not one part of a dotted name; write it \"TV.A/B\".
line 1, column 20
$star
$(printf '%20s^' '')
rc=1" "$(printf '%s' "$star" | "$tv" compile --registry "$registry" 2>&1; echo "rc=$?")"

# An alias no USE or FROM declares, written by the FROM under a star, is refused at the FROM's
# name; a TABLE(...) source of more parts than a table name has at the name.
alias_from='SELECT *  FROM   _a;'
expect "an undeclared FROM alias under a star at the alias" \
"ALIAS-NOT-FOUND: Namespace alias '_A' is not declared in USE or FROM for this statement; declare it before using _alias.feature references.
line 1, column 17
$alias_from
$(printf '%17s^' '')
rc=1" "$(printf '%s' "$alias_from" | "$tv" compile --registry "$registry" 2>&1; echo "rc=$?")"
four_parts='WITH k := INPUT(BIGINT) SELECT k FOR k := BIND_COLUMNS(k FROM TABLE(a.b.c.d));'
expect "a TABLE source of four parts at the name" \
"BIND-COLUMNS-INVALID-TABLE-NAME: BIND_COLUMNS() table source must name one table: at most a catalog, a schema and a table, none of them empty (e.g. FROM TABLE(my_schema.my_table)).
line 1, column 67
$four_parts
$(printf '%67s^' '')
rc=1" "$(printf '%s' "$four_parts" | "$tv" compile --registry "$registry" 2>&1; echo "rc=$?")"

# A source keyed by two entity-annotated BIND TO columns is warned of once, where it is defined,
# bound to INPUTs whose entities only their declarations carry, and answers its rows.
two_keys='WITH users := ENTITY(), orders := ENTITY(), u := INPUT(BIGINT#users),
  o := INPUT(BIGINT#orders), s := INLINE_COLUMNS(id BIGINT#users BIND TO u,
  oid BIGINT#orders BIND TO o, m BIGINT FROM CSV(id,oid,m
1,1,10
2,1,20))
SELECT u, o, v := s[m] FOR (u, o) := BIND_VALUES(ARRAY(ROW(1, 1), ROW(2, NULL::BIGINT)));'
expect "two entity-annotated BIND TO columns warned of once" \
"warning: STATIC-ANALYSIS-SOURCE-MULTI-ENTITY-BIND-TO: Source mappings must declare a composite primary key as a single ROW-typed BIND TO column; got 2 entity-annotated BIND TO columns [ID, OID] on feature S. Model the key as ROW(field TYPE#ENTITY, ...) BIND TO a ROW INPUT instead when defining feature S. (acknowledge with ACK-PLMB)
line 2, column 34
  o := INPUT(BIGINT#orders), s := INLINE_COLUMNS(id BIGINT#users BIND TO u,
$(printf '%34s^' '')
U,O,V
1,1,10
2,,
rc=0" "$(printf '%s' "$two_keys" | "$tv" run --format csv --registry "$registry" 2>&1 >/dev/null
  printf '%s' "$two_keys" | "$tv" run --format csv --registry "$registry" 2>/dev/null; echo "rc=$?")"

if [ "$failures" -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
