// Reads serving SQL texts with the serving runtime's own SQL parser (its generic dialect, the one
// the runtime reads by default) and checks the operators of each tree against the request.
//
//   node serving_sql_parse.mjs <parser package dir> <log.jsonl>   check a log of the tests
//   node serving_sql_parse.mjs <parser package dir> --tree        read SQL texts, one JSON string
//                                                                 a line, on stdin; print trees
//
// A log line is {"origin", "request", "sql"}. A text fails when the parser refuses it, or when its
// tree holds an operator its request did not ask for: the parser reads some operators that other
// engines share with a meaning of their own (`^` is XOR here, a power elsewhere), so an operator
// the request never wrote is a meaning changed on the way.
import { readFileSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { pathToFileURL } from 'node:url';
import path from 'node:path';

const [packageDir, what] = process.argv.slice(2);
if (!packageDir || !what) {
  console.error('usage: serving_sql_parse.mjs <parser package dir> (<log.jsonl> | --tree)');
  process.exit(2);
}
let parser;
try {
  parser = await import(pathToFileURL(path.join(packageDir, 'dist', 'index.mjs')).href);
} catch (e) {
  console.error(`the serving SQL parser is missing at ${packageDir} (run scripts/bootstrap): ` +
    e.message);
  process.exit(1);
}
await parser.init();

// Each operator the serving SQL may hold only when the request wrote it: the operator, the words
// of the request that ask for it.
// The parser has no lambda syntax: a lambda `(x) -> e` reads as its JSON arrow, so an arrow the
// request did not write is a lambda the runtime would compute as a JSON lookup.
const OPERATORS_ONLY_WHEN_ASKED = [
  { op: 'BitwiseXor', asked: /XOR/i },
  { op: 'Arrow', asked: /->/ },
  { op: 'LongArrow', asked: /->>/ },
];

// Every binary and unary operator of a tree, by name.
function operatorsOf(tree) {
  const found = new Set();
  const stack = [tree];
  while (stack.length) {
    const node = stack.pop();
    if (node === null || typeof node !== 'object') continue;
    if (Array.isArray(node)) {
      stack.push(...node);
      continue;
    }
    for (const [key, child] of Object.entries(node)) {
      if ((key === 'BinaryOp' || key === 'UnaryOp') && child && child.op !== undefined)
        found.add(typeof child.op === 'string' ? child.op : JSON.stringify(child.op));
      stack.push(child);
    }
  }
  return found;
}

function parse(sql) {
  return parser.parse(sql, 'generic');
}

if (what === '--tree') {
  for await (const line of createInterface({ input: process.stdin })) {
    if (!line.trim()) continue;
    try {
      console.log(JSON.stringify({ tree: parse(JSON.parse(line)) }));
    } catch (e) {
      console.log(JSON.stringify({ error: String(e.message ?? e) }));
    }
  }
} else {
  check(what);
}

// Standard output is a pipe under ctest: the exit code is set, never exit() called, so that all
// of it is written.
function check(log) {
  let text;
  try {
    text = readFileSync(log, 'utf8');
  } catch (e) {
    console.error(`no serving SQL log at ${log}: ${e.message}`);
    process.exitCode = 1;
    return;
  }
  const records = text.split('\n').filter((l) => l.trim()).map((l) => JSON.parse(l));
  if (records.length === 0) {
    console.error(`the serving SQL log ${log} is empty: no test compiled for the serving runtime`);
    process.exitCode = 1;
    return;
  }
  const seen = new Set();
  const counts = new Map();
  const failures = [];
  const which = (request, sql) => `\n  request: ${request}\n  sql: ${sql}`;
  for (const { origin, request, sql } of records) {
    const key = request + '\u0000' + sql;
    if (seen.has(key)) continue;
    seen.add(key);
    let ops;
    try {
      ops = operatorsOf(parse(sql));
    } catch (e) {
      failures.push(`${origin}: the serving parser refuses the SQL (${e.message ?? e})` +
        which(request, sql));
      continue;
    }
    for (const op of ops) counts.set(op, (counts.get(op) ?? 0) + 1);
    for (const { op, asked } of OPERATORS_ONLY_WHEN_ASKED)
      if (ops.has(op) && !asked.test(request))
        failures.push(`${origin}: the serving SQL holds ${op}, which the request did not ask for` +
          which(request, sql));
  }
  console.log(`${seen.size} distinct serving SQL texts of ${records.length} read; operators: ` +
    [...counts].sort().map(([op, n]) => `${op} ${n}`).join(', '));
  for (const f of failures) console.log(`FAIL ${f}`);
  if (failures.length) {
    console.log(`${failures.length} serving SQL texts fail`);
    process.exitCode = 1;
  }
}
