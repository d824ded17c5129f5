// Reads serving SQL texts with the serving runtime's own SQL parser (its generic dialect, the one
// the runtime reads by default) and checks each tree against the operators the text means and
// against the request.
//
//   node serving_sql_parse.mjs <parser package dir> <log.jsonl>   check a log of the tests
//   node serving_sql_parse.mjs <parser package dir> --tree        read SQL texts, one JSON string
//                                                                 a line, on stdin; print trees
//
// A log line is {"origin", "request", "sql", "plain", "bracketed"}: `plain` is the text as the
// engine's own SQL library reads it and writes it again, `bracketed` the same with every operator
// in brackets. A text fails when the parser refuses it; when the tree of its plain form is not
// the tree of its bracketed form (brackets aside), the parser grouping some operator otherwise
// than the text means (a precedence of its own); or when its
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
  // The operator, not the aggregate BIT_XOR, which is a call.
  { op: 'BitwiseXor', asked: /\bBITWISE_XOR\b/i },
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

// The plain and bracketed forms are this check's own texts, not the runtime's: the brackets put
// an operand one level deeper for every operator above it, so a text the runtime reads within
// its nesting limit may pass it once bracketed. They are read with room above that limit; the
// engine's own text is read with the runtime's.
const kInstrumentRecursionLimit = 1000;
function parseInstrument(sql) {
  return new parser.Parser(new parser.GenericDialect())
    .withRecursionLimit(kInstrumentRecursionLimit)
    .parse(sql);
}

// A tree as its operators group it: brackets, places in the text, keyword tokens and the quoting
// and case of names left out.
function shape(node) {
  if (Array.isArray(node)) return node.map(shape);
  if (node === null || typeof node !== 'object') return node;
  const keys = Object.keys(node);
  if (keys.length === 1 && keys[0] === 'Nested') return shape(node.Nested);
  const name = 'quote_style' in node && typeof node.value === 'string';
  const out = {};
  for (const key of keys) {
    if (key === 'span' || key === 'quote_style' || key.endsWith('_token')) continue;
    out[key] = name && key === 'value' ? node.value.toLowerCase() : shape(node[key]);
  }
  return out;
}

// The first place where two shapes differ, with what each holds there; null when they agree.
function firstDifference(a, b, where = '') {
  if (a === b) return null;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null ||
      Array.isArray(a) !== Array.isArray(b))
    return { where, text: JSON.stringify(a), bracketed: JSON.stringify(b) };
  const keys = new Set([...Object.keys(a), ...Object.keys(b)]);
  for (const key of keys) {
    const d = firstDifference(a[key], b[key], `${where}/${key}`);
    if (d) return d;
  }
  return null;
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
  for (const record of records) {
    const { origin, request, sql, expect } = record;
    const key = request + '\u0000' + sql;
    if (seen.has(key)) continue;
    seen.add(key);
    const found = checkRecord(record, counts);
    // A record of the checker's own fixture that must fail: a fault the check has to see.
    if (expect === 'fail') {
      if (found.length === 0) failures.push(`${origin}: passes, where the check must refuse it` +
        which(request, sql));
    } else {
      failures.push(...found);
    }
  }
  console.log(`${seen.size} distinct serving SQL texts of ${records.length} read; operators: ` +
    [...counts].sort().map(([op, n]) => `${op} ${n}`).join(', '));
  for (const f of failures) console.log(`FAIL ${f}`);
  if (failures.length) {
    console.log(`${failures.length} serving SQL texts fail`);
    process.exitCode = 1;
  }
}

function which(request, sql) {
  return `\n  request: ${request}\n  sql: ${sql}`;
}

function cut(text) {
  const t = String(text);
  return t.length > 600 ? t.slice(0, 600) + '...' : t;
}

// The faults of one log record, its operators counted in `counts`.
function checkRecord({ origin, request, sql, plain, bracketed, bracketed_error }, counts) {
  const failures = [];
  {
    let tree;
    try {
      tree = parse(sql);
    } catch (e) {
      failures.push(`${origin}: the serving parser refuses the SQL (${e.message ?? e})` +
        which(request, sql));
      return failures;
    }
    const ops = operatorsOf(tree);
    if (bracketed_error !== undefined) {
      failures.push(`${origin}: the engine's SQL library does not read its own serving SQL ` +
        `(${bracketed_error})` + which(request, sql));
    } else if (bracketed !== undefined) {
      let read, meant;
      try {
        read = plain === sql ? tree : parseInstrument(plain);
        meant = parseInstrument(bracketed);
      } catch (e) {
        failures.push(`${origin}: the serving parser refuses the SQL written again ` +
          `(${e.message ?? e})` + which(request, sql) + `\n  plain: ${plain}` +
          `\n  bracketed: ${bracketed}`);
        return failures;
      }
      const d = firstDifference(shape(read), shape(meant));
      if (d)
        failures.push(`${origin}: the serving parser groups the SQL otherwise than it means, at ` +
          `${d.where}:\n    read: ${cut(d.text)}\n    meant: ${cut(d.bracketed)}` +
          which(request, sql) + `\n  bracketed: ${bracketed}`);
    }
    for (const op of ops) counts.set(op, (counts.get(op) ?? 0) + 1);
    for (const { op, asked } of OPERATORS_ONLY_WHEN_ASKED)
      if (ops.has(op) && !asked.test(request))
        failures.push(`${origin}: the serving SQL holds ${op}, which the request did not ask for` +
          which(request, sql));
  }
  return failures;
}
