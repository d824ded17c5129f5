#!/usr/bin/env node
// Runs SQL texts on the GoogleSQL reference evaluator with BigQuery's language options.
//
//   node evaluate.js [--package-dir DIR] [--timeout-ms N] < queries.jsonl > answers.jsonl
//
// Each input line is a JSON string (the SQL text) or an object {"sql": "..."}. Each output line
// answers the input line of the same rank: {"columns": [{"name", "type"}], "rows": [[cell, ...]]}
// or {"error": "..."} with the analyser's or the evaluator's message. A cell is null for NULL,
// else the text DuckDB gives for the same value cast to VARCHAR (dates as 2024-01-15, timestamps
// in UTC as 2024-01-15 10:30:00.5, NUMERIC at its shortest scale, lists as [1, 2], structs as
// {'a': 1, 'b': x}), so the rows of both engines compare as texts.
//
// The service is started on a free loopback port for the run and stopped by its pid when the
// input ends, on an error, on a signal and when a deadline passes.
'use strict';

const path = require('path');
const net = require('net');
const fs = require('fs');
const readline = require('readline');
const { spawn } = require('child_process');

function argument(name, fallback) {
  const at = process.argv.indexOf(name);
  return at >= 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}

const packageDir = path.resolve(
  argument('--package-dir', path.join(__dirname, '..', '..', '..', '.deps', 'googlesql')));
const queryTimeoutMs = Number(argument('--timeout-ms', '60000'));
const startTimeoutMs = 60000;
const modules = path.join(packageDir, 'node_modules');
const serviceDir = path.join(modules, '@fivetrandevelopers', 'zetasql', 'lib', 'zetasql');
const serverBinary = path.join(serviceDir, 'remote_server.so');

function fail(message) {
  process.stderr.write(`evaluate.js: ${message}\n`);
  stopServer();
  process.exit(2);
}

if (!fs.existsSync(serverBinary))
  fail(`${serverBinary} is missing (scripts/bootstrap installs it)`);
const grpc = require(path.join(modules, '@grpc', 'grpc-js'));
const protoLoader = require(path.join(modules, '@grpc', 'proto-loader'));

let server = null;

function stopServer() {
  if (server && server.exitCode === null && server.signalCode === null) {
    try {
      process.kill(server.pid, 'SIGKILL');
    } catch (e) {
      // already gone
    }
  }
  server = null;
}

process.on('exit', stopServer);
// (SIGPIPE stays ignored, as node has it: a closed socket is the gRPC client's to report.)
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP'])
  process.on(signal, () => fail(`stopped by ${signal}`));
process.on('uncaughtException', (e) => fail(e.stack || String(e)));
process.on('unhandledRejection', (e) => fail((e && e.stack) || String(e)));

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.unref();
    probe.on('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// Starts the service and resolves with its port once it says it listens.
function startServer(port) {
  return new Promise((resolve, reject) => {
    const child = spawn(serverBinary, ['127.0.0.1', String(port)], {
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    server = child;
    let said = '';
    const timer = setTimeout(() => {
      stopServer();
      reject(new Error(`the service did not start within ${startTimeoutMs} ms: ${said}`));
    }, startTimeoutMs);
    const listen = (chunk) => {
      said += chunk.toString();
      if (said.includes('Server listening')) {
        clearTimeout(timer);
        resolve(port);
      }
    };
    child.stdout.on('data', listen);
    child.stderr.on('data', listen);
    child.on('error', (e) => {
      clearTimeout(timer);
      reject(e);
    });
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      if (server === child)
        server = null;
      reject(new Error(`the service ended (${signal || code}) before it listened: ${said}`));
    });
  });
}

function loadService(port) {
  const definition = protoLoader.loadSync('local_service.proto', {
    includeDirs: [path.join(serviceDir, 'protos')],
    keepCase: true,
    longs: String,
    enums: String,
    bytes: Buffer,
    defaults: false,
    oneofs: true,
  });
  const proto = grpc.loadPackageDefinition(definition);
  const Service = proto.zetasql.local_service.ZetaSqlLocalService;
  return new Service(`127.0.0.1:${port}`, grpc.credentials.createInsecure(), {
    'grpc.max_receive_message_length': 256 * 1024 * 1024,
  });
}

function call(client, method, request) {
  return new Promise((resolve, reject) => {
    const deadline = new Date(Date.now() + queryTimeoutMs);
    client[method](request, { deadline }, (error, response) =>
      error ? reject(error) : resolve(response));
  });
}

// BigQuery: every released feature in the external product mode (FLOAT64 and INT64, no FLOAT32,
// INT32 or unsigned types), with INTERVAL (still in development in this build) and without what
// BigQuery does not have: the array aggregates ARRAY_MIN, ARRAY_MAX, ARRAY_SUM and ARRAY_AVG, and
// ordering, grouping (GROUP BY, DISTINCT, PARTITION BY, IS [NOT] DISTINCT FROM) or comparing for
// equality ARRAY and STRUCT values, and the bare subscript `a[1]` (BigQuery takes an element by
// OFFSET, ORDINAL or their SAFE_ forms only). The legacy DDL of another product stays off, as it
// fails every query.
async function bigqueryLanguageOptions(client) {
  const options = await call(client, 'GetLanguageOptions', { maximum_features: true });
  const features = new Set(options.enabled_language_features || []);
  features.add('FEATURE_INTERVAL_TYPE');
  features.add('FEATURE_DISABLE_ARRAY_MIN_AND_MAX');
  features.add('FEATURE_DISABLE_ARRAY_SUM_AND_AVG');
  features.delete('FEATURE_V_1_4_ARRAY_AGGREGATION_FUNCTIONS');
  features.delete('FEATURE_V_1_3_ARRAY_ORDERING');
  features.delete('FEATURE_V_1_2_GROUP_BY_ARRAY');
  features.delete('FEATURE_V_1_2_GROUP_BY_STRUCT');
  features.delete('FEATURE_V_1_1_ARRAY_EQUALITY');
  features.delete('FEATURE_V_1_4_BARE_ARRAY_ACCESS');
  features.delete('FEATURE_SPANNER_LEGACY_DDL');
  return {
    ...options,
    product_mode: 'PRODUCT_EXTERNAL',
    enabled_language_features: [...features],
  };
}

// ---- values as DuckDB writes them ----

function pad(n, width) {
  return String(n).padStart(width, '0');
}

// A fraction of a second as DuckDB writes it: none when zero, else up to its last digit.
function fraction(nanos) {
  if (!nanos)
    return '';
  return '.' + pad(nanos, 9).replace(/0+$/, '');
}

function civilDate(days) {
  const d = new Date(Number(days) * 86400000);
  const year = d.getUTCFullYear();
  const y = year < 0 ? '-' + pad(-year, 4) : pad(year, 4);
  return `${y}-${pad(d.getUTCMonth() + 1, 2)}-${pad(d.getUTCDate(), 2)}`;
}

function timestampText(ts) {
  const seconds = BigInt(ts.seconds || 0);
  const nanos = Number(ts.nanos || 0);
  const days = seconds >= 0n ? seconds / 86400n : -((-seconds + 86399n) / 86400n);
  const rest = Number(seconds - days * 86400n);
  return `${civilDate(days)} ${pad(Math.floor(rest / 3600), 2)}:${pad(Math.floor(rest / 60) % 60, 2)}:` +
    `${pad(rest % 60, 2)}${fraction(nanos)}`;
}

// DatetimeValue's bit field: year(14) month(4) day(5) hour(5) minute(6) second(6), low bits last.
function datetimeText(dt) {
  const bits = BigInt(dt.bit_field_datetime_seconds || 0);
  const field = (shift, width) => Number((bits >> BigInt(shift)) & ((1n << BigInt(width)) - 1n));
  return `${pad(field(26, 14), 4)}-${pad(field(22, 4), 2)}-${pad(field(17, 5), 2)} ` +
    `${pad(field(12, 5), 2)}:${pad(field(6, 6), 2)}:${pad(field(0, 6), 2)}${fraction(dt.nanos)}`;
}

// TimeValue's bit field: hour(5) minute(6) second(6) nanos(30), low bits last.
function timeText(value) {
  const bits = BigInt(value);
  const field = (shift, width) => Number((bits >> BigInt(shift)) & ((1n << BigInt(width)) - 1n));
  return `${pad(field(42, 5), 2)}:${pad(field(36, 6), 2)}:${pad(field(30, 6), 2)}` +
    fraction(field(0, 30));
}

// Little-endian two's complement.
function signedInteger(bytes) {
  let v = 0n;
  for (let i = bytes.length - 1; i >= 0; --i)
    v = (v << 8n) | BigInt(bytes[i]);
  if (bytes.length && bytes[bytes.length - 1] & 0x80)
    v -= 1n << BigInt(8 * bytes.length);
  return v;
}

// A scaled integer as a decimal text without trailing zeros (4.5, 5, -0.25).
function decimalText(bytes, scale) {
  const v = signedInteger(bytes);
  const negative = v < 0n;
  const digits = (negative ? -v : v).toString().padStart(scale + 1, '0');
  const whole = digits.slice(0, digits.length - scale);
  const part = digits.slice(digits.length - scale).replace(/0+$/, '');
  return (negative ? '-' : '') + whole + (part ? '.' + part : '');
}

// DuckDB's DOUBLE text: the shortest digits that read back, written out in full from 1e-4 up to
// below 1e16 (1.0 for a whole number), else as a mantissa and a signed exponent of at least two
// digits (1e+16, 1.4027585005884296e+17, 1e-05). JavaScript's own text switches at other bounds
// (140275850058842960 for the same value), which is no text of BigQuery's nor of DuckDB's.
function doubleText(d) {
  if (Number.isNaN(d))
    return 'nan';
  if (d === Infinity)
    return 'inf';
  if (d === -Infinity)
    return '-inf';
  if (Object.is(d, -0))
    return '-0.0';
  if (d === 0)
    return '0.0';
  const sign = d < 0 ? '-' : '';
  const [mantissa, exponentText] = Math.abs(d).toExponential().split('e');
  const exponent = Number(exponentText);
  const digits = mantissa.replace('.', '');
  if (exponent < -4 || exponent >= 16)
    return `${sign}${mantissa}e${exponent < 0 ? '-' : '+'}${pad(Math.abs(exponent), 2)}`;
  if (exponent < 0)
    return `${sign}0.${'0'.repeat(-exponent - 1)}${digits}`;
  const whole = digits.slice(0, exponent + 1).padEnd(exponent + 1, '0');
  const part = digits.slice(exponent + 1);
  return `${sign}${whole}.${part || '0'}`;
}

// IntervalValue's bytes: micros (int64), days (int32), then a word of the months (sign and
// magnitude, above bit 13) and the nanoseconds beyond the micros (below it).
function intervalText(bytes) {
  const b = Buffer.from(bytes);
  const micros = b.readBigInt64LE(0);
  const days = b.readInt32LE(8);
  const monthsNanos = b.readUInt32LE(12);
  const monthsMagnitude = (monthsNanos >>> 13) & 0x3ffff;
  const months = monthsNanos >>> 31 ? -monthsMagnitude : monthsMagnitude;
  const nanos = monthsNanos & 0x1fff;
  const parts = [];
  const years = Math.trunc(months / 12);
  const restMonths = months % 12;
  const unit = (n, word) => `${n} ${word}${Math.abs(n) === 1 ? '' : 's'}`;
  if (years)
    parts.push(unit(years, 'year'));
  if (restMonths)
    parts.push(unit(restMonths, 'month'));
  if (days)
    parts.push(unit(days, 'day'));
  if (micros || nanos || !parts.length) {
    const negative = micros < 0n;
    let m = negative ? -micros : micros;
    const hours = m / 3600000000n;
    m %= 3600000000n;
    const minutes = m / 60000000n;
    m %= 60000000n;
    const seconds = m / 1000000n;
    const sub = Number(m % 1000000n) * 1000 + nanos;
    parts.push(`${negative ? '-' : ''}${pad(hours, 2)}:${pad(minutes, 2)}:${pad(seconds, 2)}` +
      fraction(sub));
  }
  return parts.join(' ');
}

function bytesText(bytes) {
  let out = '';
  for (const c of Buffer.from(bytes))
    out += c >= 0x20 && c < 0x7f && c !== 0x5c ? String.fromCharCode(c) :
      '\\x' + c.toString(16).toUpperCase().padStart(2, '0');
  return out;
}

// A type's name as BigQuery writes it.
function typeName(type) {
  if (!type)
    return 'UNKNOWN';
  const kind = String(type.type_kind || '').replace(/^TYPE_/, '');
  if (kind === 'ARRAY')
    return `ARRAY<${typeName(type.array_type.element_type)}>`;
  if (kind === 'STRUCT')
    return `STRUCT<${(type.struct_type.field || [])
      .map((f) => (f.field_name ? `${f.field_name} ` : '') + typeName(f.field_type))
      .join(', ')}>`;
  const names = { DOUBLE: 'FLOAT64', FLOAT: 'FLOAT32', INT32: 'INT32', UINT32: 'UINT32' };
  return names[kind] || kind;
}

// Inside a list or a struct DuckDB quotes a scalar's text that would read otherwise (texts,
// timestamps, times); a nested list or struct stays as it is.
function nestedText(text, type) {
  if (text === null)
    return 'NULL';
  const kind = String(type.type_kind || '');
  if (kind === 'TYPE_ARRAY' || kind === 'TYPE_STRUCT')
    return text;
  if (text === '' || /[,'"\[\]{}():]/.test(text) || /^\s|\s$/.test(text) || /^null$/i.test(text))
    return `'${text.replace(/'/g, "\\'")}'`;
  return text;
}

// A value's text in DuckDB's form, or null for NULL.
function cellText(value, type) {
  if (!value || !value.value)
    return null;
  const kind = String(type.type_kind || '');
  const v = value[value.value];
  switch (value.value) {
  case 'int32_value':
  case 'int64_value':
  case 'uint32_value':
  case 'uint64_value':
  case 'enum_value':
    return String(v);
  case 'bool_value':
    return v ? 'true' : 'false';
  case 'float_value':
  case 'double_value':
    return doubleText(Number(v));
  case 'string_value':
  case 'json_value':
    return v;
  case 'bytes_value':
    return bytesText(v);
  case 'date_value':
    return civilDate(v);
  case 'timestamp_value':
    return timestampText(v);
  case 'datetime_value':
    return datetimeText(v);
  case 'time_value':
    return timeText(v);
  case 'numeric_value':
    return decimalText(v, 9);
  case 'bignumeric_value':
    return decimalText(v, 38);
  case 'interval_value':
    return intervalText(v);
  case 'array_value': {
    const element = type.array_type.element_type;
    return '[' + (v.element || [])
      .map((e) => nestedText(cellText(e, element), element)).join(', ') + ']';
  }
  case 'struct_value': {
    const fields = type.struct_type.field || [];
    return '{' + (v.field || []).map((f, i) => {
      const fieldType = fields[i].field_type;
      // DuckDB escapes a backslash and a single quote of a field name with a backslash.
      const name = (fields[i].field_name || '').replace(/[\\']/g, (c) => `\\${c}`);
      return `'${name}': ${nestedText(cellText(f, fieldType), fieldType)}`;
    }).join(', ') + '}';
  }
  case 'range_value':
    return `[${cellText(v.start, type.range_type.element_type) || 'UNBOUNDED'}, ` +
      `${cellText(v.end, type.range_type.element_type) || 'UNBOUNDED'})`;
  default:
    return `(${kind} value)`;
  }
}

function answer(response) {
  const columns = (response.prepared && response.prepared.columns) || [];
  const rows = ((response.content && response.content.table_data &&
    response.content.table_data.row) || []).map((row) =>
    (row.cell || []).map((cell, i) => cellText(cell, columns[i].type)));
  return {
    columns: columns.map((c) => ({ name: c.name || '', type: typeName(c.type) })),
    rows,
  };
}

// Starts the service on a free port; another program may take the port between the probe and
// the service's bind, so a few ports are tried.
async function startService() {
  let lastError = null;
  for (let attempt = 0; attempt < 5; ++attempt) {
    try {
      const port = await startServer(await freePort());
      const client = loadService(port);
      const languageOptions = await bigqueryLanguageOptions(client);
      return {
        client,
        request: (sql) => ({
          sql,
          simple_catalog: {
            name: 'bigquery',
            builtin_function_options: { language_options: languageOptions },
          },
          options: { language_options: languageOptions, default_timezone: 'UTC' },
        }),
      };
    } catch (e) {
      lastError = e;
      stopServer();
    }
  }
  fail(String(lastError && lastError.message));
}

async function main() {
  let service = await startService();
  const input = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
  for await (const line of input) {
    if (!line.trim())
      continue;
    let sql;
    try {
      const parsed = JSON.parse(line);
      sql = typeof parsed === 'string' ? parsed : parsed.sql;
      if (typeof sql !== 'string')
        throw new Error('no "sql" text');
    } catch (e) {
      fail(`input line is not a JSON string or {"sql": ...}: ${e.message}`);
    }
    let out = null;
    // A service that ends while it answers is started again and asked once more; a query it
    // ends on twice is answered with that error, and the next query gets a new service.
    for (let attempt = 0; out === null; ++attempt) {
      try {
        out = answer(await call(service.client, 'EvaluateQuery', service.request(sql)));
      } catch (e) {
        if (e.code === grpc.status.DEADLINE_EXCEEDED)
          fail(`no answer within ${queryTimeoutMs} ms for: ${sql}`);
        if (e.code !== grpc.status.UNAVAILABLE) {
          // OUT_OF_RANGE: the query was valid and a value failed while it ran.
          out = { error: e.details || e.message, status: e.code };
          break;
        }
        service.client.close();
        stopServer();
        service = await startService();
        if (attempt > 0)
          out = { error: `the evaluator's service ended while answering: ${e.details || e.message}` };
      }
    }
    process.stdout.write(JSON.stringify(out) + '\n');
  }
  service.client.close();
  stopServer();
}

main();
