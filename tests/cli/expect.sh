# Shared by the CLI output tests: `expect NAME EXPECTED ACTUAL` prints "ok" or "FAIL" with the
# difference, and counts failures in `failures`.
failures=0
expect() {
  if [ "$2" != "$3" ]; then
    echo "FAIL $1"
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | sed 's/^/    /'
    failures=$((failures + 1))
  else
    echo "ok   $1"
  fi
}
