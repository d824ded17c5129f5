// How the SQL and the compile time grow with the request, through the request entry on every
// back end:
// - every catalogue function whose result fits one of its own arguments, nested 1 to 6 and 12 to
//   18 deep (a documented call with that argument replaced by the call one level down, the
//   innermost over a bound column): the size and time should grow at most linearly with the
//   depth. The first run prints each function whose depth-6 SQL is more than 6 times its depth-1
//   SQL plus 2 KB; a refusal past depth 1 of a nesting that compiles there, and a compile 12 to 18
//   deep over a second or growing as doubling per level does, are failures;
// - chains of 50, 100 and 200 EXTENDs, each extending the last (on every back end: where a row
//   cannot take one more field in place, a chain's SQL is where a step would write every earlier
//   field again), alike over an array of rows, chains of 20 to 80 EXTEND ... ON steps of a row
//   and of 10 to 40 over an array of rows, and as many RELATED lookups over a chain of features
//   of the related entity;
// - a 1,000-feature EXPLAIN, with its document and as the text alone, an EXPLAIN of a local
//   feature over the last of a chain of 15 to 60 stored features, 100 to 400 constants of a
//   CONST block, 25 to 200 RECURSE features compiled in developer mode with their debug files
//   written (and without it, on both emitters, up to 400; and at the level flat_collapsed, whose
//   passes the two other collapsed levels extend), and
//   a SAMPLE_VALUE of 50 to 800 weighted values;
// - a chain of 250 to 2,000 features that are all selected, and 20 to 200 VARIANTs of the last
//   feature of a chain of 800, each replacing its first feature (each VARIANT is a copy of the
//   whole chain: features times VARIANTs);
// - 1,000 to 30,000 comments: side by side on one line, on lines of their own and up to 1,000
//   after the operators of a sum (the time should grow at most as n log n);
// - chains of 16 to 64 features, each the IF of a comparison of the one before (a few
//   milliseconds each);
// - the SQL of chains of 50 and 100 EXTENDs run on the embedded DuckDB.
// Each failure is printed as "FAILURE: ..." when found (a request shape refused, a nesting stopped
// by a budget, a compile too slow), and the program then exits with 1.
// The reported figures are `sql_KB` (what the request answers with: its SQL, and for an EXPLAIN
// the explanation), compile time, for the chains, the peak resident memory of the run and, in
// developer mode, `debug_files_KB` (the files the request's debug output is written to).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "components/actions/duckdb_connection.h"
#include "components/orchestrator/exec_query.h"
#include "components/orchestrator/orchestrator.h"
#include "components/parser/parser_native.h"
#include "components/registry/sqlite_registry.h"
#include "components/translator/antlr.h"
#include "components/translator/functions/catalogue.h"
#include "components/translator/inference.h"
#include "datamodel/functions/example.h"
#include "datamodel/functions/registry.h"
#include "shared/backend_profile.h"
#include "shared/config.h"
#include "shared/context_vars.h"
#include "shared/exceptions.h"
#include "shared/identity_ctx.h"
#include "shared/logging.h"
#include "shared/request_context.h"
#include "shared/user_context_vars.h"

namespace {

using namespace tarnvale;
using shared::LanguageEnum;
using shared::SqlEmitter;
using value::Value;
namespace dm = datamodel;

struct Backend {
  LanguageEnum language;
  SqlEmitter emitter;
  const char* label;
};
constexpr Backend kBackends[] = {{LanguageEnum::DUCKDB, SqlEmitter::SQLGLOT, "duckdb"},
                                 {LanguageEnum::DUCKDB, SqlEmitter::JINJA, "jj_duckdb"},
                                 {LanguageEnum::TRINO, SqlEmitter::SQLGLOT, "trino"},
                                 {LanguageEnum::BIGQUERY, SqlEmitter::SQLGLOT, "bigquery"},
                                 {LanguageEnum::DATAFUSION, SqlEmitter::SQLGLOT, "serving"}};

std::shared_ptr<registry::SQLiteRegistryStore> store() {
  static auto s = [] {
    mallopt(M_MMAP_THRESHOLD, 256 * 1024); // see compile_bench: steadier peaks
    translator::functions::register_catalogue();
    orchestrator::install_exec_query();
    orchestrator::install_road_stages();
    shared::set_log_capture([](const shared::LogRecord&) {});
    auto dir = std::filesystem::temp_directory_path() / "tarnvale_growth_bench";
    std::filesystem::create_directories(dir);
    return std::make_shared<registry::SQLiteRegistryStore>(dir / "registry.db");
  }();
  return s;
}

// The bytes of text the request answers with for its reference (its SQL; for an EXPLAIN the
// explanation too). Throws what the request throws.
// `explain_text_only`: as the command line's text format asks, the explanation's text alone.
// `optimize`: the optimisation level.
std::size_t compile(const std::string& text, const Backend& be, const std::string& debug = "off",
                    bool explain_text_only = false, std::string* sql = nullptr,
                    const std::string& optimize = "default") {
  auto s = store();
  shared::ContextScope scope(std::make_shared<shared::RequestContext>());
  shared::reset_context_vars();
  auto registry_scope = shared::registry_store_scope(Value(s));
  shared::cv_user_context.assign(
      std::make_shared<const shared::IdentityCtx>(shared::IdentityCtx{"bench", "bench"}));
  orchestrator::cv_explain_text_only.assign(explain_text_only);
  orchestrator::QueryRequest request;
  request.query = text;
  request.language = be.language;
  request.emitter = be.emitter;
  request.reference = "default";
  request.debug = debug;
  request.optimize = optimize;
  const Value response = orchestrator::query_tv_helper(request);
  const Value data = response.getitem(Value("data")).getitem(Value("default"));
  std::size_t bytes = 0;
  if (data.is_dict())
    for (const auto entries = data.as_dict().entries(); const auto& [key, v] : entries)
      if (v.is_str() && key.is_str() &&
          ((!explain_text_only && key.as_str().starts_with("query_sql")) ||
           key.as_str().starts_with("explain"))) {
        bytes += v.as_str().size();
        if (sql && key.as_str().starts_with("query_sql"))
          *sql += v.as_str();
      }
  return bytes;
}

// What a run found wrong: printed as found and counted, so that the program exits with 1 (a bench
// that drops a refusal says nothing about the request refused).
int g_failures = 0;
void report_failure(const std::string& what) {
  ++g_failures;
  std::printf("FAILURE: %s\n", what.c_str());
  std::fflush(stdout);
}

// A refusal that says the back end has no form of the call (the dialect's refusal), which a
// nesting of the call meets at every depth alike.
bool is_dialect_refusal(const shared::UserException& e) {
  return e.code.ends_with("-NOT-SUPPORTED-DIALECT") || e.code.ends_with("-NOT-SUPPORTED") ||
         e.code.starts_with("FUNCTION-NOT-AVAILABLE");
}

// --- Nested catalogue calls ----------------------------------------------------------------

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\n");
  if (first == std::string_view::npos)
    return {};
  const auto last = text.find_last_not_of(" \t\n");
  return std::string(text.substr(first, last - first + 1));
}

// A call `NAME(a, b, ...)` split at its top-level commas; none for any other text (operators,
// chained calls, calls with keyword separators).
struct Call {
  std::string name;
  std::vector<std::string> args;
  std::string with_arg(std::size_t i, const std::string& text) const {
    std::string out = name + "(";
    for (std::size_t j = 0; j < args.size(); ++j)
      out += (j ? ", " : "") + (j == i ? text : args[j]);
    return out + ")";
  }
};

std::optional<Call> parse_call(std::string_view text) {
  const std::string call = trimmed(text);
  const std::size_t open = call.find('(');
  if (open == std::string::npos || open == 0 || call.back() != ')')
    return std::nullopt;
  Call out{trimmed(call.substr(0, open)), {}};
  for (char c : out.name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
      return std::nullopt;
  std::string current;
  int depth = 0;
  char quote = 0;
  for (std::size_t i = open + 1; i < call.size(); ++i) {
    const char c = call[i];
    if (quote) {
      current += c;
      if (c == quote)
        quote = 0;
      continue;
    }
    if (c == '\'' || c == '"' || c == '`') {
      quote = c;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      if (depth == 0) {
        if (i + 1 != call.size())
          return std::nullopt;
        break;
      }
      --depth;
    } else if (depth == 0 && c == ',') {
      out.args.push_back(trimmed(current));
      current.clear();
      continue;
    }
    current += c;
  }
  if (!trimmed(current).empty())
    out.args.push_back(trimmed(current));
  for (const std::string& a : out.args) {
    std::string upper;
    for (char c : a)
      upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (std::string_view kw : {" AS ", " FROM ", " FOR ", " IN ", " ORDER BY "})
      if (upper.find(kw) != std::string::npos)
        return std::nullopt;
  }
  return out;
}

// The inferred type of an expression, when it names one type a column can hold.
std::optional<std::string> column_type(const std::string& text) {
  try {
    auto parsed = parser::parse_actions("SELECT " + text + " AS X", {});
    if (parsed.is_failure())
      return std::nullopt;
    parser::AntlrActions actions = parsed.unwrap();
    const dm::LocalFeaturesPtr features =
        translator::get_feature_details_from_antlr_actions(actions, Value::dict(), true)
            .local_features;
    features->set_compilation_target(LanguageEnum::DUCKDB, SqlEmitter::SQLGLOT);
    translator::compute_local_features_with_inferred_attributes({"X"}, *features, true);
    const dm::FeaturePtr x = features->get("X");
    if (!x || !x->feature_type)
      return std::nullopt;
    const std::string type = x->feature_type->str();
    for (std::string_view vague : {"UNKNOWN", "GENERIC", "UNSPECIFIED", "EMPTY", "FEATURE", "TYPE"})
      if (type.find(vague) != std::string::npos)
        return std::nullopt;
    return type;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// One function's nesting: a documented call, the argument its result fits, that argument's type
// and the value bound to the innermost column.
// A form no call writes (the field access in brackets) has `form`, `{}` standing for the level
// below, instead of a call.
struct Nesting {
  std::string function;
  Call call;
  std::size_t arg = 0;
  std::string type;
  std::string value;
  std::string form = {};

  std::string request(int depth) const {
    std::string e = "X";
    for (int i = 0; i < depth; ++i) {
      if (form.empty()) {
        e = call.with_arg(arg, e);
        continue;
      }
      std::string level = form;
      level.replace(level.find("{}"), 2, e);
      e = std::move(level);
    }
    return "WITH X := INPUT(" + type + "), R := " + e + " SELECT R FOR X := BIND_VALUES(ARRAY[" +
           value + "])";
  }
};

const std::vector<Nesting>& nestings() {
  static const std::vector<Nesting> all = [] {
    store();
    std::vector<Nesting> out;
    std::set<std::string> done;
    const auto& registry = dm::get_global_function_registry();
    for (const auto* module : translator::functions::catalogue_modules())
      for (const auto& entry : module->entries) {
        if (entry.is_operator() || done.contains(std::string(entry.name)))
          continue;
        const auto fn = registry.get_function(std::string(entry.name));
        if (!fn)
          continue;
        std::vector<std::shared_ptr<const dm::Example>> examples = dm::examples_of(fn->examples);
        if (fn->doc)
          for (const auto& signature : fn->doc->signatures())
            if (signature.examples.is_list())
              for (auto& ex : dm::examples_of(signature.examples))
                examples.push_back(std::move(ex));
        std::vector<std::string> texts;
        for (const auto& ex : examples)
          texts.insert(texts.end(), {ex->call, ex->quelm});
        for (const std::string& text : texts) {
          const auto call = parse_call(text);
          if (!call || call->args.empty())
            continue;
          const std::optional<std::string> result = column_type(text);
          if (!result)
            continue;
          std::optional<std::size_t> fits;
          for (std::size_t i = 0; i < call->args.size() && !fits; ++i)
            if (column_type(call->args[i]) == result)
              fits = i;
          if (!fits)
            continue;
          Nesting n{std::string(entry.name), *call, *fits, *result, call->args[*fits]};
          // Only a call that compiles over a column at depth 1 is measured: one whose nested
          // argument must be written as a literal is refused there with a code and is not
          // nestable; a broken invariant is a failure.
          try {
            compile(n.request(1), kBackends[0]);
          } catch (const shared::UserException&) {
            continue;
          } catch (const std::exception& e) {
            report_failure(n.function + " over a column, depth 1 on duckdb: " + e.what());
            continue;
          }
          out.push_back(std::move(n));
          done.insert(std::string(entry.name));
          break;
        }
      }
    // Several fields read from a row that the level below builds, then one of them.
    out.push_back({.function = "EXTRACT (several fields of a row)",
                   .type = "BIGINT",
                   .value = "1",
                   .form = "ROW({} AS p, X AS q)[p AS renamed, q][renamed]"});
    out.push_back({.function = "EXTRACT (several fields of an array of rows)",
                   .type = "BIGINT",
                   .value = "1",
                   .form = "ARRAY[ROW({} AS p, X AS q)][p AS renamed, q][1][renamed]"});
    return out;
  }();
  return all;
}

// One nesting compiled at a depth on a back end: its SQL bytes and wall seconds, or its refusal.
struct Outcome {
  std::size_t bytes = 0;
  double seconds = 0;
  std::optional<std::string> refusal; // "CODE: message"
  bool dialect_refusal = false;
};
Outcome compile_nesting(const Nesting& n, int depth, const Backend& be) {
  Outcome out;
  const auto start = std::chrono::steady_clock::now();
  try {
    out.bytes = compile(n.request(depth), be);
  } catch (const shared::UserException& e) {
    out.refusal = e.code + ": " + e.message;
    out.dialect_refusal = is_dialect_refusal(e);
  } catch (const shared::ApplicationException& e) {
    out.refusal = e.code + ": " + e.what();
  }
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return out;
}

// Whether each nesting compiles at depth 1 on each back end, found once: a refusal there is the
// dialect's (the nesting is not measured on that back end) or a failure.
bool compiles_at_depth_one(const Nesting& n, std::size_t backend) {
  static const std::vector<std::vector<bool>> compiles = [] {
    std::vector<std::vector<bool>> out;
    for (const Backend& be : kBackends) {
      std::vector<bool>& row = out.emplace_back();
      for (const Nesting& each : nestings()) {
        const Outcome o = compile_nesting(each, 1, be);
        row.push_back(!o.refusal);
        if (o.refusal && !o.dialect_refusal)
          report_failure(each.function + " refused at depth 1 on " + be.label + ": " + *o.refusal);
      }
    }
    return out;
  }();
  return compiles[backend][static_cast<std::size_t>(&n - nestings().data())];
}

// A refusal at `depth` of a nesting that compiles at depth 1: the budget stopped what grows
// faster than the request.
void check_deeper(const Nesting& n, int depth, std::size_t backend, const Outcome& o) {
  if (o.refusal && compiles_at_depth_one(n, backend))
    report_failure(n.function + " compiles at depth 1 on " + kBackends[backend].label +
                   " but is refused at depth " + std::to_string(depth) + ": " + *o.refusal);
}

// The size of every nesting at depth 1 and 6 on every back end, once: the functions whose SQL
// grows faster than linearly are printed.
void report_nesting_growth() {
  static const bool reported = [] {
    int over = 0;
    for (std::size_t b = 0; b < std::size(kBackends); ++b)
      for (const Nesting& n : nestings()) {
        const Backend& be = kBackends[b];
        if (!compiles_at_depth_one(n, b))
          continue; // the dialect's refusal, at every depth
        const std::size_t s1 = compile_nesting(n, 1, be).bytes;
        const Outcome deep = compile_nesting(n, 6, be);
        check_deeper(n, 6, b, deep);
        if (deep.refusal)
          continue;
        const std::size_t s6 = deep.bytes;
        if (s6 > 6 * s1 + 2048) {
          ++over;
          std::printf("growth: %s on %s: depth 1 %zu bytes, depth 6 %zu bytes (%.1fx)\n",
                      n.function.c_str(), be.label, s1, s6,
                      static_cast<double>(s6) / static_cast<double>(std::max<std::size_t>(s1, 1)));
        }
      }
    std::string names;
    for (const Nesting& n : nestings())
      names += (names.empty() ? "" : " ") + n.function;
    std::printf("growth: nested %s\n", names.c_str());
    std::printf("growth: %zu nested functions, %d grow faster than 6x + 2 KB\n", nestings().size(),
                over);
    return true;
  }();
  (void)reported;
}

// Args: back end, depth. Each iteration compiles every nesting at the depth.
// A refusal past depth 1, of a nesting that compiles there, is a failure (reported and the
// benchmark marked in error); the dialect's refusals are counted apart.
// Depths 12 to 18 time each nesting too: a compile over a second, or one that grows more than
// 16 times from depth 12 to 18 (twice per two levels: an argument lowered or rendered twice)
// past 50 ms, is a failure.
void BM_NestedCatalogueCalls(benchmark::State& state) {
  const std::size_t backend = static_cast<std::size_t>(state.range(0));
  const Backend& be = kBackends[backend];
  const int depth = static_cast<int>(state.range(1));
  report_nesting_growth();
  // The seconds of each nesting at depth 12 on each back end, for the growth to depth 18.
  static std::map<std::pair<std::size_t, std::size_t>, double> at_twelve;
  std::size_t bytes = 0;
  int not_on_back_end = 0, stopped = 0, slow = 0;
  double slowest = 0;
  std::string slowest_name;
  for (auto _ : state) {
    bytes = 0;
    not_on_back_end = stopped = slow = 0;
    for (std::size_t i = 0; i < nestings().size(); ++i) {
      const Nesting& n = nestings()[i];
      if (!compiles_at_depth_one(n, backend)) {
        ++not_on_back_end;
        continue;
      }
      const Outcome o = compile_nesting(n, depth, be);
      if (o.refusal) {
        ++stopped;
        check_deeper(n, depth, backend, o);
        continue;
      }
      bytes += o.bytes;
      if (o.seconds > slowest)
        slowest = o.seconds, slowest_name = n.function;
      if (depth < 12)
        continue;
      if (depth == 12)
        at_twelve[{backend, i}] = o.seconds;
      const auto twelve = at_twelve.find({backend, i});
      const bool doubling = depth == 18 && twelve != at_twelve.end() && o.seconds > 0.05 &&
                            o.seconds > 16 * twelve->second;
      if (o.seconds > 1.0 || doubling) {
        ++slow;
        report_failure(n.function + " on " + be.label + " at depth " + std::to_string(depth) +
                       " compiles in " + std::to_string(o.seconds) + " s" +
                       (twelve != at_twelve.end()
                            ? " (" + std::to_string(twelve->second) + " s at depth 12)"
                            : std::string()));
      }
    }
  }
  if (stopped)
    state.SkipWithError((std::to_string(stopped) + " nestings refused past depth 1").c_str());
  state.SetLabel(std::string(be.label) + ", slowest " + slowest_name);
  state.counters["functions"] = static_cast<double>(nestings().size());
  state.counters["not_on_back_end"] = not_on_back_end;
  state.counters["refused"] = stopped;
  state.counters["slow"] = slow;
  state.counters["slowest_ms"] = slowest * 1000.0;
  state.counters["sql_KB"] = static_cast<double>(bytes) / 1024.0;
}
BENCHMARK(BM_NestedCatalogueCalls)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {1, 2, 3, 4, 5, 6, 12, 14, 16, 18}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// --- Request shapes ----------------------------------------------------------------------------

double peak_rss_kb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:"))
      return std::stod(line.substr(6));
  return 0;
}
void reset_peak_memory() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

// `head` with n EXTENDs after it, the first of `base`, each of the one before adding
// <added><i><rest>; ORDER_ID and the last are selected for `bindings`.
std::string extend_steps(std::string q, const std::string& base, int n, const std::string& added,
                         const std::string& rest, const std::string& bindings) {
  std::string prev = base;
  for (int i = 1; i <= n; ++i) {
    const std::string e = "e" + std::to_string(i);
    q += ", " + e + " := EXTEND(" + prev + " WITH " + added + std::to_string(i) + rest + ")";
    prev = e;
  }
  return q + " SELECT order_id, " + prev + " FOR " + bindings + ";";
}

// Compile times of this chain through the command line (`tarnvale compile`, user CPU seconds, best
// of two, Release), before and after its extractions were kept with the catalogue's state and the
// stage plan read the base's type in place; the SQL is the same byte for byte:
//   steps    DuckDB before / after    Trino before / after
//     200         0.14 / 0.15              0.17 / 0.17
//     400         0.36 / 0.35              0.45 / 0.42
//     800         0.98 / 0.98              1.30 / 1.18
//   1,600         2.91 / 2.73              3.73 / 2.91
// Measured again later (best of three, same SQL), with the peak memory:
//   steps    DuckDB s / MB    Trino s / MB
//     200     0.13 /  51       0.15 /  53
//     400     0.35 /  82       0.38 /  90
//     800     0.90 / 159       1.02 / 180
//   1,600     2.51 / 401       2.89 / 421
// It still grows about 2.8 times a doubling in time and 2.4 in memory. No one pass dominates:
// each step's nested compilation touches the whole row of its base a field longer each step
// (typing writes the row's type text for its signature, about a tenth of the peak memory at 1,600
// steps; the chain-row check compares the extraction's fields with the row's, twice a step; the
// carried list of each layer is held before it is starred), and the catalogue-wide walks of a step
// (the binders, the checks that the reader and extraction indexes still hold) add a little each.
// The template emitter (`--backend jj_duckdb`, user CPU seconds best of three / peak MB), before
// and after each step's extraction told whether it keeps the lookup's row whole in one pass over
// the row's fields instead of a template loop per field over copies of the row type; the SQL is
// the same byte for byte:
//   steps    before            after           (syntax-tree emitter, after)
//     200    0.18 /   51       0.13 /  48       0.13 /  51
//     400    0.46 /  106       0.30 /  79       0.31 /  83
//     800    1.58 /  300       0.87 / 152       0.88 / 160
//   1,600    5.73 / 1,037      2.58 / 398       2.53 / 400
// The two emitters now grow alike, about 3 times in time and 2.6 in memory a doubling: what is
// left is the path they share (the typing and rewriting of each step's row, one field wider at
// each step, and each step's nested query).
// Each plain step then read its base row's fields in place, where it copied them and set up the
// upper-case names of all of them to find the few selected features named like one (user CPU
// seconds, one run each, same SQL byte for byte; peak memory is unchanged, 85 / 163 / 410 MB on
// DuckDB, 94 / 184 / 432 MB on Trino):
//   steps    DuckDB before / after    templates before / after    Trino before / after
//     400         0.37 / 0.32              0.32 / 0.32              0.37 / 0.42
//     800         0.85 / 0.86              0.87 / 0.80              1.03 / 1.02
//   1,600         2.58 / 2.45              2.67 / 2.40              2.86 / 2.79
// And with each plain step's check of what its added features read walking the inputs and the
// bindings once for both refusals, where it walked them once for each (best of three, both
// changes together against neither, same SQL; peak memory unchanged, 82 / 158 / 400 MB on
// DuckDB, 91 / 179 / 421 MB on Trino):
//   steps    DuckDB before / after    templates before / after    Trino before / after
//     400         0.33 / 0.31              0.31 / 0.27              0.38 / 0.36
//     800         0.96 / 0.88              0.86 / 0.81              1.00 / 1.01
//   1,600         2.60 / 2.37              2.61 / 2.40              2.98 / 2.67
// Then the catalogue's bindings were listed once per state of the catalogue, where each step
// walked the whole catalogue for them four times; the slice of a step's body stopped hashing
// every name its carried row binds; and the layering stopped typing every field an extraction
// lists where only the count of its items decides its writes (best of three, on a loaded machine,
// the three changes together against none, same SQL; peak memory unchanged, 82 / 158 / 400 MB
// on DuckDB, 91 / 179 / 421 MB on Trino, 77 / 151 / 398 MB with templates):
//   steps    DuckDB before / after    templates before / after    Trino before / after
//     400         0.42 / 0.47              0.46 / 0.41              0.51 / 0.48
//     800         1.17 / 1.09              1.15 / 1.06              1.30 / 1.17
//   1,600         3.17 / 2.58              3.01 / 2.82              3.35 / 3.14
// At 1,600 steps the three passes took 1.6%, 2.6% and 3.1% of the samples, and 0%, 0.4% and
// 1.5% after. What the layering still spends on a chain is mostly the typing it asks for, and
// its walks of each step's extraction, which lists every field of the carried row.
// Each step's type text for its signature was then written into one buffer after the signature's
// prefix, the plain scalar fields without a text of their own (`BM_SerializeWideRow` of the
// datamodel benchmarks: a row of 1,600 fields 67 -> 48 us); the typing writes that text four times
// a step (two rounds of the outer request, the rewritten lookup and the nested query's base row),
// a tenth of the typing's time, so whole requests move within the noise of a loaded machine (best
// of three, user CPU seconds / peak MB, same SQL byte for byte):
//   steps    DuckDB before / after      templates before / after    Trino before / after
//     400    0.51 /  81   0.53 /  82    0.46 /  77   0.43 /  78     0.55 /  90   0.51 /  90
//     800    1.21 / 158   1.32 / 159    1.14 / 151   1.10 / 151     1.27 / 179   1.25 / 179
//   1,600    3.11 / 400   3.16 / 396    3.07 / 399   2.97 / 413     3.24 / 420   3.24 / 424
// Then the EXTEND rewrite read each base row's names once (it copied them three more times a step
// and compared the base part of its two name lists field by field), and the check for a long WITH
// block counted its CTEs only up to the bound (best of three, user CPU seconds / peak MB, same SQL
// byte for byte; the rewrite of 1,600 steps alone went from 0.27-0.34 s to 0.15 s):
//   steps    DuckDB before / after        templates before / after     Trino before / after
//     400    0.49 /  81   0.49 /  80      0.40 /  78   0.39 /  77      0.52 /  90   0.51 /  90
//     800    1.11 / 159   1.07 / 157      0.99 / 151   1.00 / 149      1.22 / 179   1.19 / 179
//   1,600    2.87 / 401   2.79 / 372      2.86 / 399   2.74 / 357      3.21 / 420   3.11 / 422
// The optimiser's passes over the final tree (folding, starring, renaming and ordering the CTEs,
// about 0.9 s of 1,600 steps, each run once) walk a tree of 125,000 nodes at 800 steps and
// 250,000 at 1,600, never more than 15 deep, yet take about 2.3 times as long a doubling; a bare
// walk of the tree doubles, so the rest is in the work they do per CTE and per reference.
// Then a type computed by a rule kept its signature as the prefix and the type, its text written
// when first read and shared by the feature's copies (nothing on the compile path reads a step's
// text), and a typing round walked each known type once for unknown parts, where it walked it
// twice (best of three, interleaved, user CPU seconds / peak MB, on a heavily loaded machine, so
// the times are high and move by a tenth; same SQL byte for byte). At 1,600 steps on DuckDB the
// typing rounds went from 14.3% of the samples to 7.8%, the signature texts from 6.4% to none:
//   steps    DuckDB before / after        templates before / after     Trino before / after
//     400    0.77 /  82   0.71 /  79      0.78 /  78   0.64 /  75      0.75 /  91   0.77 /  88
//     800    1.80 / 158   1.78 / 146      1.61 / 149   1.58 / 139      1.83 / 180   1.77 / 168
//   1,600    4.65 / 372   4.16 / 325      4.48 / 358   4.57 / 311      5.48 / 423   4.75 / 375
// What the typing still does per step over the whole row: building the step's row (one shared
// field pointer each) and checking the added names against the base's fields, about 2.4%.
// Profiled again at 800 and 1,600 steps (DuckDB, samples at one rate), those passes now double
// with the chain: hoisting 273 -> 571 samples, folding 171 -> 346, starring 271 -> 537, against
// 2,955 -> 7,122 for the whole request. What grows faster is per step over the carried row: the
// EXTEND rewrite (82 -> 297; its extractions, 47 -> 173, list every field of their rows), each
// step's check that its extraction keeps its row whole (26 -> 92), the typing of the inference
// rounds (282 -> 936) and the layering's walks inside them. The rewrite then read each base row's
// names where the row holds them (each group and each extraction copied them), and the whole-row
// check stopped copying each field literal's type out; the SQL is the same byte for byte. On a
// machine at load 13 to 20 the whole request moved within the noise (best of three, user CPU
// seconds / peak MB, DuckDB): 800 steps 1.98 / 162 before, 2.01 / 162 after; 1,600 steps
// 4.96 / 381 before, 4.27 / 382 after.
// Each step's extraction then held its row's names once where it held them twice (its fields and
// the names it shows, equal when its lookup names the added field as the step does), and the
// whole-row checks of both emitters read its lists in place where they copied all three and
// compared the names twice. Same SQL byte for byte. Best of two, interleaved, user CPU seconds /
// peak MB, on a loaded machine (the times move by a tenth):
//   steps    DuckDB before / after        templates before / after     Trino before / after
//     400    1.00 /  78   1.03 /  77      0.87 /  75   0.81 /  74      0.98 /  88   1.01 /  87
//     800    2.20 / 146   2.29 / 141      2.28 / 139   2.06 / 133      2.40 / 168   2.23 / 163
//   1,600    5.55 / 324   5.07 / 305      6.70 / 310   6.07 / 290      6.02 / 373   5.82 / 355
// What still grows per step over the carried row in the extraction: its fields' and positions'
// lists (one entry a field each, so n^2/2 for the chain), built and walked once by the rewrite and
// by each whole-row check (three a step: two in the EXTEND stage, one when the extraction is
// written), and copied by each clone of the catalogue.
// Profiled at 400 and 1,600 steps, the EXTEND stage's nested compilation (the step's inner query,
// its typing and layering) grows with the chain, 95 -> 387 samples; what grew faster in the stage
// itself was per field of the carried row. Then a DuckDB or BigQuery step inserted its added
// values without copying every field name of its row (2.1% of the samples at 1,600 steps), the
// comparison of two rows skipped the fields both hold, which the chain-row check of a Trino step
// compared twice a step (1.7% -> 0.2% at 1,600 steps), and a step handed its record, which lists
// every base field, to its emitter where it copied it (1.5%). Same SQL byte for byte; on a machine
// at load 27 to 29 the whole request moved within the noise (best of three, interleaved, user CPU
// seconds / peak MB):
//   steps    DuckDB before / after        templates before / after     Trino before / after
//     400    0.84 /  78   0.85 /  78      0.81 /  75   0.80 /  75      0.67 /  88   0.79 /  88
//     800    1.73 / 145   1.75 / 145      1.91 / 138   1.84 / 138      1.85 / 168   1.85 / 168
//   1,600    4.06 / 324   4.06 / 324      5.57 / 310   4.51 / 310      4.56 / 375   4.81 / 375
// What a step still does over its whole row: the typing builds the step's row (a vector of one
// shared field pointer per field, three times a step) and checks the added names against the
// base's fields; the stage lists the base's field names and their features for its record; a
// Trino or serving step asks twice whether a row is a chain row, each time comparing the
// extraction's lists with the row (the extraction lists every field). The peak memory still grows
// 2.2 times a doubling.
// A copy of the catalogue then held each step's extraction lists (never changed once written)
// where it copied their entries, n^2/2 for the chain. Same SQL byte for byte; the copies' list
// work left the profile (0.14% of the samples at 1,600 steps, DuckDB), and the peak memory is the
// same, as no copy is alive at the peak. Best of two, interleaved, on a machine at load 14 to 18
// (user CPU seconds / peak MB; the times move by a tenth):
//   steps    DuckDB before / after        templates before / after     Trino before / after
//     400    0.79 /  77   0.85 /  77      0.53 /  74   0.56 /  74      0.63 /  87   0.70 /  87
//     800    1.52 / 140   1.55 / 140      1.34 / 134   1.27 / 134      1.64 / 162   1.52 / 163
//   1,600    3.75 / 304   3.89 / 304      3.48 / 289   3.71 / 290      3.60 / 355   3.92 / 355
// At the peak of 1,600 steps (DuckDB, 260 MB of heap) the rewrite's extraction lists hold about
// 41 MB (57 MB for the whole EXTEND rewrite, 18 MB at 800 steps): the fields' and positions'
// lists, one entry a field of each step's row, still n^2/2 each; the step's typing (64 MB) and the
// syntax trees of the steps' SQL (66 MB, copies of nodes) are the other parts that grow.
// Measured apart from that cut, from the same starting commit:
// A Trino or serving step's question whether its lookup writes a chain row is then answered once
// per state of the catalogue (the next step asked it again of the same lookup, 1.2% -> 0.1% of
// the samples at 1,600 steps), and the step's typing took the base fields it reads where the
// base's type holds them without comparing their names (3.0% -> 2.6% on DuckDB). Same SQL byte
// for byte; on a machine at load 12 to 14 the whole request moved within the noise (best of two,
// interleaved, user CPU seconds / peak MB):
//   steps    DuckDB before / after        templates before / after     Trino before / after
//     400    0.63 /  77   0.59 /  77      0.51 /  74   0.62 /  73      0.66 /  87   0.65 /  86
//     800    1.55 / 141   1.48 / 140      1.45 / 134   1.34 / 133      1.72 / 163   1.66 / 163
//   1,600    3.97 / 303   3.99 / 303      3.21 / 291   3.72 / 290      3.72 / 356   3.77 / 355
// The request's parse grows with its text (0.04 s at 400 steps, 0.16 s at 1,600 on Trino). What
// still grows over the whole row: each step is typed in three catalogues (the request's, the
// fetch's and the query's), each building the step's row (a vector of one field pointer per
// field) and holding it, so three rows a step are alive at the peak (15.5 of 105 MB of heap at
// 800 steps); the extraction's own whole-row check; the stage's record of the base's field names.
// An EXTEND step's emitter then took the inner query's tree, which the step's arguments alone
// hold, where it copied it: the tree casts the base row to its type, a field longer at each step,
// so the copies cost n^2/2 nodes for the chain (about 4% of the heap allocated up to the peak at
// 400 steps). Same SQL byte for byte; the instructions of 400 steps (DuckDB, counted under a heap
// profiler) 1,833 -> 1,806 million; the peak memory is the same, as the original tree, not the
// copy, is now the one alive at the peak. On a machine at load 20 to 30 the times move within the
// noise (best of two, interleaved, user CPU seconds / peak MB):
//   steps    DuckDB before / after        templates before / after     Trino before / after
//     400    1.18 /  77   1.16 /  77      1.02 /  74   1.02 /  73      1.22 /  87   1.30 /  86
//     800    2.76 / 140   2.77 / 140      3.12 / 134   2.68 / 133      2.66 / 163   2.33 / 163
//   1,600    6.71 / 304   5.46 / 304      6.78 / 290   5.81 / 289      4.93 / 355   4.81 / 355
// What still grows at the peak: each step's inner tree holds that cast of the whole base row
// until the query's passes drop it, and each of the three catalogues holds its own field list of
// each step's row (the step's typing, 16 bytes a field: 3.9 MB of 50 at 400 steps).
// A step's extraction then held its fields and positions as the step before's lists and what it
// adds (a list extending another, written out only for the reader that walks it, and held whole
// again every 64 steps), no longer a list of one entry a field: the 41 MB of those lists at 1,600
// steps left the peak, which now grows 2.0 times a doubling from 800 to 1,600 steps (2.2 before).
// Same SQL byte for byte; writing the lists out for their readers takes under 1% of the samples
// at 800 steps. Best of two, interleaved, on a machine at load 22 to 25 (user CPU seconds / peak
// MB; the times move by a fifth):
//   steps    DuckDB before / after        templates before / after     Trino before / after
//     400    0.63 /  78   0.64 /  75      0.73 /  73   0.56 /  72      0.87 /  87   0.80 /  85
//     800    1.64 / 140   1.43 / 132      1.99 / 133   1.56 / 125      2.42 / 163   2.01 / 154
//   1,600    4.10 / 304   4.73 / 266      5.90 / 290   5.29 / 252      4.00 / 355   4.65 / 318
// What still grows over the whole row: the three catalogues' rows of each step, the syntax trees
// of the steps' SQL, and the readers of the extraction that walk it (its whole-row check, 2.2% of
// the samples at 1,600 steps on DuckDB, compares every field's name with the base row's).
// Profiled again at 400 and 1,600 steps on Trino (user CPU seconds / peak MB, load 2 to 14):
//   steps    DuckDB       templates    Trino
//     400    0.32 /  77   0.35 /  73   0.44 /  87
//     800    0.98 / 135   0.89 / 127   1.10 / 158
//   1,600    2.32 / 273   2.27 / 259   2.45 / 326
// The SQL library's walks are linear in the query: at 1,600 steps the tree the passes read holds
// 385,000 nodes (89,600 at 400), walked whole eight times in all (the CTE names made unique, the
// derived tables' aliases, the placeholder check, and in the starring the tables its stand-ins
// name, its two WITH blocks, its tables and stars and its pass-through check) and each CTE's own
// body once more for the hoisting order. Their share of the samples, 6%, is the same at 400 and
// 1,600 steps: a node's visit slows only as the heap grows.
// The catalogues' copies are no cost: a request clones 20 rows of two fields whatever the length.
// What grows with the row there is each catalogue typing each step again, each writing the step's
// field list (16 bytes a field, the fields shared with the base's row): 8.8% of the 44 MB heap peak
// at 400 steps; that typing takes 2.3% of the samples at 1,600. Sharing a row between catalogues is
// not safe as the types are written: the host writes a row's field list through live views
// (RowType.fields, get_row_inner_type), a field's name and type and a type's entity and stylistic
// details in place, and in the engine `get_row_inner_type` hands the list out for writing; a copy
// on write would have to cover those views.
// The whole-row check then read the extraction's lists in the runs they are held in (a list that
// extends another is no longer written out for it), and the syntax-tree emitter asks it once,
// before any list is written out, where the extraction is the row as it is. Same SQL byte for
// byte; at 1,600 steps on DuckDB the lists' writing out went from 0.71% to 0.16% of the samples,
// the emitter's EXTRACT from 1.94% to 1.70%. Best of three, interleaved, on a machine at load 10
// to 16 (user CPU seconds / peak MB; the times move within the noise):
//   steps    DuckDB before / after        templates before / after     Trino before / after
//     400    0.38 /  75   0.37 /  75      0.35 /  71   0.34 /  71      0.46 /  85   0.43 /  84
//     800    0.95 / 131   0.96 / 131      0.84 / 124   0.82 / 124      1.06 / 154   1.06 / 154
//   1,600    2.22 / 267   2.30 / 266      2.20 / 252   2.16 / 252      2.49 / 319   2.48 / 318
// No step's inner tree casts the base row any more: every step after the first binds the row of
// the step before as it is (typed), and the only row types the syntax-tree emitter builds are the
// first step's two fields and, on Trino, the request's output row once. What still grows over the
// whole row: the check still compares each field's name with the base row's (about 1% of the
// samples at 1,600 steps): the base row's names are a fresh list at each step, and only a row that
// shares its base's fields as one part could be answered for the step's added fields alone; the
// three catalogues' rows of each step (about 16% of the peak heap at 800 steps, growing four times
// a doubling); the steps' syntax trees and the optimiser's whole-tree walks.
// Timed again (one run each, user CPU seconds / peak MB, load 6 to 9):
//   steps    DuckDB       templates    Trino        BigQuery     serving
//     400    0.33 /  75   0.31 /  71   0.40 /  84   0.31 /  74   0.37 /  84
//     800    0.81 / 131   0.75 / 124   0.95 / 154   0.80 / 131   0.90 / 154
//   1,600    2.14 / 266   2.08 / 252   2.32 / 318   1.99 / 266   2.30 / 318
// In a sampled profile the starring, the folding of the CTE runs and their walks take a larger
// share at 1,600 steps than at 400 (the starring 3.2% -> 9.9% of the samples, the folding 2.7% ->
// 6.5%), but counted in instructions (DuckDB, under a call-graph simulator, 400 / 800 / 1,600
// steps) their work doubles with the chain: the starring 77 / 154 / 308 million, the folding 71 /
// 142 / 284 million, every node visit of the tree walks 859,017 / 1,716,217 / 3,430,617 (each
// caller's walks double alike), against 2,300 / 4,877 / 10,974 million for the whole request. No
// walk per CTE over the tree or over the CTEs before it is left in them: the rest of their growth
// is the cost of a node's visit in a heap that grows with the chain. What does grow with the
// square in instructions is each step's typing over its base row, 76 / 231 / 746 million (three
// calls a step): its check of the added names against every base field (241,800 / 963,600 /
// 3,847,200 comparisons, 264 million instructions at 1,600 steps) and the building of the step's
// row, one shared field pointer per field. Answering the check for the added fields alone needs
// the upper-case names held with the row, and the host writes a row's field names in place.
// Then a layer gathered the previous layer's names for the grain of its windows only where it
// computes a window over an aggregate: every layer of the chain gathered and upper-cased all the
// names the layer before carries (66 -> 236 million instructions at 400 -> 800 steps, the largest
// pass growing with the square). Same SQL byte for byte on every back end; the instructions of
// the whole request (DuckDB, under a call-graph simulator) 2,412 / 5,206 -> 2,351 / 4,980 million
// at 400 / 800 steps. Best of three, interleaved, load 5 to 10 (user CPU seconds / peak MB):
//   steps    DuckDB before / after        templates before / after     Trino before / after
//     400    0.50 /  75   0.49 /  76      0.53 /  72   0.49 /  72      0.57 /  86   0.56 /  85
//     800    1.26 / 132   1.17 / 132      1.29 / 125   1.27 / 125      1.44 / 155   1.31 / 155
//   1,600    3.01 / 267   2.81 / 267      3.38 / 252   3.25 / 253      3.33 / 319   3.22 / 319
//   steps    BigQuery before / after      serving before / after
//     400    0.46 /  75   0.48 /  75      0.58 /  85   0.55 /  85
//     800    1.17 / 132   1.14 / 132      1.37 / 155   1.33 / 155
//   1,600    2.96 / 267   2.80 / 267      3.42 / 318   3.31 / 317
// The peak memory doubles with the chain. The time still grows about 2.2 to 2.4 times a doubling
// from 800 to 1,600 steps (instructions 2.1 times from 400 to 800): what grows with the square is
// each step's work over its whole base row, a flat list of one field pointer per field, at 3.0 to
// 4.0 times a doubling in instructions (inclusive, millions, 400 -> 800 steps): the typing of each
// step in each of the three catalogues, 77 -> 234 (its check of the added names against every base
// field 23 -> 97, building the step's row 7 -> 29); the inference rounds' look for an unknown part
// in every feature's type, 16 -> 65; the stage's lists of the base's field names and their
// features, upper-cased one by one (83 at 800); the lookup's extraction, 19 -> 62, and its
// whole-row check, 5 -> 19; the carried type of the base row, 6 -> 26; the field literals of the
// layering, 7 -> 27; the entity checks of each nested catalogue, 9 -> 34. The added-name check
// alone could be answered from an index of the base row's upper-case names, but the row's build
// and the other walks read every field anyway, and the index would have to be kept with the row
// type and told of every write (the host writes a field's name and a row's list in place through
// its views, and the engine's `RowFields` hands both out for writing): only a row that holds its
// base's row as one part, with its own fields after it, lets a step do work for its added fields
// alone.
// Then each pass of the type-inference round and of the entity-marker check kept the last row it
// found whole and read a row that begins with that row's fields past them only (each pass read
// every feature's type, every row of the chain whole, n^2/2 fields), and the added-name check
// stopped at the first letter that differs where it scanned each base field's whole name first.
// Same SQL byte for byte (the request corpus too). Instructions of the whole request (DuckDB,
// under a call-graph simulator, millions), before / after:
//   steps    whole request           inference rounds      the step's output type
//     400    2,352 /  2,345            239 /   234             77 /  73
//     800    4,982 /  4,948            589 /   561            234 / 212
//   1,600   11,190 / 11,086          1,594 / 1,512            758 / 702
// User CPU seconds / peak MB, best of three, interleaved, on a machine at load 6 to 12 (the times
// move by a tenth; no change is seen in them):
//   steps    DuckDB before / after
//     200    0.22 /  50   0.22 /  50
//     400    0.49 /  76   0.50 /  74
//     800    1.18 / 132   1.20 / 132
//   1,600    2.94 / 267   3.02 / 268
// The instructions grow 2.1 times a doubling from 400 to 800 steps and 2.25 from 800 to 1,600,
// the time 2.4 to 2.5 times: the rest is the cost of reaching memory in a heap that doubles with
// the chain. Each whole-row walk of a step reads every field of its row, one field object and its
// type apart in the heap, where the step's other work reads its own few objects: with the walks
// of the inference rounds (the unknown parts), the carried type (its entity annotations) and the
// entity checks taken out of the program altogether, 1,600 steps took about 0.1 s (4%) less. What
// still grows with the square in instructions: the step's output type in each of the three
// catalogues (the added-name check and the row's list of field pointers, 6% of the instructions
// at 1,600 steps) and the inference rounds' typing of each step's nested query (the base row's
// stub is checked whole in each of its rounds, the nested catalogue holding no earlier row).
// A row's list of fields was then shared with the rows copied from it (runs of 32 field pointers
// in a tree never changed once built, the list's own end apart), and each step's output type
// shares its base's list and adds its fields where every base field is the base's own and named,
// where each of the three catalogues held a list of every field of each step's row; comparing two
// rows and checking a row against the last known one skip the runs both share. Same SQL byte for
// byte (the request corpus too). Best of two, on a machine at load 10 to 17 (user CPU seconds /
// peak MB; the times move by a tenth):
//   steps    DuckDB before / after        templates before / after     Trino before / after
//     200    0.24 /  49   0.22 /  49      0.22 /  48   0.24 /  46      0.25 /  54   0.23 /  53
//     400    0.53 /  76   0.53 /  74      0.49 /  73   0.49 /  70      0.58 /  86   0.55 /  83
//     800    1.25 / 133   1.30 / 121      1.22 / 125   1.26 / 112      1.35 / 155   1.44 / 142
//   1,600    3.11 / 267   2.92 / 216      3.37 / 253   3.22 / 197      3.35 / 320   3.31 / 263
//   steps    BigQuery before / after      serving before / after
//     200    0.23 /  49   0.21 /  49      0.23 /  54   0.24 /  53
//     400    0.49 /  76   0.51 /  73      0.61 /  86   0.59 /  83
//     800    1.20 / 132   1.24 / 119      1.39 / 155   1.38 / 142
//   1,600    2.96 / 267   2.72 / 212      3.38 / 318   3.18 / 263
// The peak memory now grows 1.8 times a doubling from 800 to 1,600 steps (2.0 before); the time
// still 2.3 times. What is still read over the whole base row at each step: the added-name check
// compares each added name with every base field's (and learns that all are named); an index of
// the upper-case names kept with the shared runs would answer it for the added fields alone, but
// a field's name is written in place (a public member, and the host's views of a row's fields),
// so no index kept with the row hears of a rename. The nested query's rounds still check the base
// row's stub whole for unknown parts, and the optimiser's and emitters' walks of the steps' trees
// grow in cost with the heap.
// A field's name was then written only through a setter that counts each write to a name some
// run's index holds (the engine's writes, the host's RowField.name), and each run of 32 fields
// keeps the hashes of its upper-case names: the added-name check reads the runs' hashes while no
// such write came after them, not each base field object. The last check of an inference round
// reads the rows it typed past the last row found whole, as the round's pass does. Same SQL byte
// for byte (the request corpus too). Instructions (DuckDB, under a call-graph simulator,
// millions), before / after:
//   steps    whole request           inference rounds      the step's output type
//     400    2,384 /  2,357            234 /   208             66 /  44
//     800    5,026 /  4,918            559 /   454            182 /  95
//   1,600   11,262 / 10,813          1,503 / 1,065            576 / 216
// User CPU seconds / peak MB, best of three, interleaved, on a machine at load 7 to 11 (no change
// is seen in the times):
//   steps    DuckDB before / after
//     200    0.25 /  49   0.22 /  49
//     400    0.49 /  74   0.49 /  73
//     800    1.20 / 121   1.23 / 121
//   1,600    2.86 / 216   2.89 / 215
// What still grows with the square: the nested query's rounds check the base row's stub whole
// (each nested catalogue's first row, with no known row before it; about 1.4% of the
// instructions at 800 steps), the step's nested compilation and the walks of the steps' trees.
// Measured again (user CPU seconds, best of two, / peak MB; DuckDB, load 1 to 2): 200 / 400 /
// 800 / 1,600 steps 0.25 / 50, 0.58 / 78, 1.37 / 129, 3.20 / 231 (12.8 times from 200 to 1,600
// steps). Instructions (DuckDB, under a call-graph simulator, millions) 2,580 / 5,358 / 11,672 at
// 400 / 800 / 1,600: 2.08 and 2.18 times a doubling, where the time grows 2.3 times. The sampled
// profile at 1,600 steps is flat (self): the tree walks' find_all 7.3%, the allocator's functions
// about 15% together, memmove 3.2%, memcmp 2.7%, the whole-row check 1.5%, the nodes' texts 1.5%.
// What grows with the square in instructions (inclusive at 1,600 steps, millions; each about four
// times a doubling): the EXTEND stage's upper-casing of every base field's name (347), the
// inference rounds' check of the nested catalogue's base-row stub (270), the emitter's whole-row
// check of each step's extraction (216), the rewrite's extraction (153) and its field literals
// (138), the carried row's entity-free copy (104), the entity checks (94 + 67 + 60).
// Then the stage's listing of the base fields copied each name once and upper-cased it once (an
// unbound field's feature, its upper-cased name, was upper-cased again to be looked up among the
// outside names), and the whole-row check and the field literals read the shared field list
// through one iterator, where an index found each field's run again. Same SQL byte for byte (the
// request corpus too). Instructions 5,358 -> 5,291 at 800 steps, 11,672 -> 11,395 at 1,600 (the
// upper-casing 347 -> 180); the times move within the noise (best of three, interleaved, load 12
// to 14, user CPU seconds / peak MB):
//   steps    DuckDB before / after        Trino before / after
//     200    0.26 /  51   0.25 /  52      0.30 /  56   0.28 /  56
//     400    0.58 /  78   0.57 /  78      0.69 /  88   0.67 /  88
//     800    1.42 / 128   1.32 / 129      1.57 / 152   1.61 / 152
//   1,600    3.17 / 230   3.17 / 231      3.76 / 284   3.72 / 284
// A kept answer of the whole-row check (the last extraction found whole, its lists and row held,
// the next step's lists extending them) does not help as things are: each step's lists share the
// step before's, but the row a step extracts (its lookup's type) does not begin with the field
// objects of the row the step before extracted, so nothing shows that the shared part names the
// same fields without reading them. The rows along the chain would have to share those objects.
// A row field's type and a type's entity annotation were then written only through setters that
// count each write to one some run's mark covers, and each run of 32 fields marks whether its
// field types are all known scalars and whether they are all scalars without an annotation: the
// nested query's rounds pass over the base-row stub's marked runs (the rounds' unknown-part check
// 270 -> 20 million instructions at 1,600 steps), as do the carried row's entity-free copy (104 ->
// 5) and the entity checks (the marker check 67 -> 9, the INPUT rows' annotations 60 -> 7), and
// the rewrite's field literals take the positions of a base that begins with the row it listed
// last without comparing their names (126 -> 11). Same SQL byte for byte on every back end.
// Instructions (DuckDB, under a call-graph simulator, millions) and user CPU seconds / peak MB
// (best of three, interleaved, load 14 to 16), before / after:
//   steps    instructions          DuckDB s / MB
//     200     1,265 /  1,257       0.22 /  51   0.17 /  53
//     400     2,566 /  2,532       0.47 /  79   0.49 /  79
//     800     5,295 /  5,155       1.19 / 129   1.12 / 130
//   1,600    11,399 / 10,827       2.48 / 231   2.49 / 232
// The instructions now grow 2.01, 2.04 and 2.10 times a doubling (2.03, 2.06 and 2.15 before).
// What still grows with the square (inclusive at 1,600 steps, millions): the emitter's whole-row
// check of each step's extraction (192; the row a step extracts does not share the field objects
// of the row the step before extracted), the stage's lists of the base's field names and their
// features, upper-cased one by one (about 170 + 170: the stage record lists every base field),
// and the lookups of those names in the catalogue (60).
// Then the stage record no longer lists the base row's field names and features: each is worked
// out when asked, and the fields the bodies read, the outside names met among the base fields and
// the bindings kept out of the slices are found through an index of the base row's upper-cased
// names, which each step extends by its new fields (the base row of a step begins with the field
// objects of the step before's); the added-name check of the output type reads that index too.
// The whole-row check of an extraction keeps its answer, and the next step, whose row begins with
// the same fields and whose lists extend the kept ones, compares only the fields past them (192
// -> 13 million instructions at 1,600 steps). Same SQL byte for byte on every back end (the
// growth shapes and the tests' EXTEND requests). Instructions (DuckDB, under a call-graph
// simulator, millions; the machine gives no hardware counter) and user CPU seconds / peak MB
// (best of three, interleaved, load 16 to 18), before / after:
//   steps    instructions          DuckDB s / MB
//     200     1,258 /  1,245       0.15 /  51   0.16 /  51
//     400     2,534 /  2,476       0.39 /  77   0.37 /  77
//     800     5,161 /  4,915       0.97 / 129   1.00 / 128
//   1,600    10,839 /  9,828       2.17 / 232   2.08 / 232
// The instructions now grow 1.99, 1.99 and 2.00 times a doubling (2.01, 2.04 and 2.10 before):
// 1,600 steps take twice the 800 plus a constant; the time still grows a little faster than the
// instructions (the cost of reaching memory in a heap that doubles with the chain).
std::string extend_chain(int n) {
  return extend_steps("WITH order_id := INPUT(BIGINT), buyer := INPUT(BIGINT), base := ROW(buyer "
                      "AS uid, order_id AS oid), customer_id := INPUT(BIGINT), score := "
                      "customer_id * 10",
                      "base", n, "score AS s", " VIA uid BIND TO customer_id",
                      "(order_id, buyer) := BIND_VALUES(ARRAY[ROW(1, 7), ROW(2, 8)]), NESTED "
                      "customer_id := BIND_VALUES(ARRAY[7, 8])");
}

// The orders' arrays of rows and their binding: an empty and a NULL array beside one of two rows.
constexpr const char* kItems =
    "WITH order_id := INPUT(BIGINT), items := INPUT(ARRAY<ROW<uid BIGINT, qty BIGINT>>), ";
constexpr const char* kItemsBinding =
    "(order_id, items) := BIND_VALUES(ARRAY[ROW(1, ARRAY[ROW(7 AS uid, 1 AS qty), ROW(8 AS uid, 2 "
    "AS qty)]), ROW(2, ARRAY[]::ARRAY<ROW<uid BIGINT, qty BIGINT>>), ROW(3, NULL::ARRAY<ROW<uid "
    "BIGINT, qty BIGINT>>)]), ";

// A chain of n EXTENDs of the orders' arrays, each extending the last.
std::string extend_array_chain(int n) {
  return extend_steps(
      std::string(kItems) + "customer_id := INPUT(BIGINT), score := customer_id * 10", "items", n,
      "score AS s", " VIA uid BIND TO customer_id",
      std::string(kItemsBinding) + "NESTED customer_id := BIND_VALUES(ARRAY[7, 8])");
}

// A chain of n EXTEND ... ON steps of a row, each aggregating the matching purchases.
std::string extend_on_chain(int n) {
  return extend_steps("WITH order_id := INPUT(BIGINT), buyer := INPUT(BIGINT), base := ROW(buyer "
                      "AS uid, order_id AS oid), user_id := INPUT(BIGINT#purchase), amount := "
                      "INPUT(BIGINT#purchase)",
                      "base", n, "SUM(amount) AS t", " ON BASE[uid] = user_id",
                      "(order_id, buyer) := BIND_VALUES(ARRAY[ROW(1, 7), ROW(2, 8), ROW(3, 9)]), "
                      "NESTED (user_id, amount) := BIND_VALUES(ARRAY[ROW(7, 10), ROW(7, 5), ROW(8, "
                      "1)])");
}

// A chain of n EXTEND ... ON steps of the orders' arrays, each aggregating the matching purchases
// of each element.
std::string extend_on_array_chain(int n) {
  return extend_steps(std::string(kItems) +
                          "user_id := INPUT(BIGINT#purchase), amount := INPUT(BIGINT#purchase)",
                      "items", n, "SUM(amount) AS t", " ON BASE[uid] = user_id",
                      std::string(kItemsBinding) +
                          "NESTED (user_id, amount) := BIND_VALUES(ARRAY[ROW(7, 10), ROW(7, 5), "
                          "ROW(8, 1)])");
}

// n lookups of the related entity, over a chain of 50 features there.
std::string related_chain(int n) {
  std::string q = "WITH order_id := INPUT(BIGINT), buyer := INPUT(BIGINT), customer_id := "
                  "INPUT(BIGINT), c0 := customer_id * 10";
  for (int i = 1; i < 50; ++i)
    q += ", c" + std::to_string(i) + " := c" + std::to_string(i - 1) + " + " + std::to_string(i);
  q += " SELECT order_id";
  for (int i = 0; i < n; ++i)
    q += ", r" + std::to_string(i) + " := RELATED(c" + std::to_string(i % 50) + " VIA buyer)";
  return q + " FOR (order_id, buyer) := BIND_VALUES(ARRAY[ROW(1, 7), ROW(2, 8)]), NESTED "
             "customer_id := BIND_VALUES(ARRAY[7, 8]);";
}

std::string explain_chain(int n) {
  std::string q = "EXPLAIN SELECT f0 := 1";
  for (int i = 1; i < n; ++i)
    q += ", f" + std::to_string(i) + " := f" + std::to_string(i - 1) + " + 1";
  return q + ";";
}

// A chain of n stored features, each over the one before, stored (again) under a namespace of
// its own; the EXPLAIN of a local feature over the last of them.
std::string stored_chain_explain(int n, const Backend& be) {
  const std::string ns = "tv.growth_stored_chain_" + std::to_string(n);
  std::string create = "CREATE OR REPLACE FEATURES IN " + ns + " AS SELECT f0 := INPUT(BIGINT)";
  for (int i = 1; i <= n; ++i)
    create += ", f" + std::to_string(i) + " := f" + std::to_string(i - 1) + " + 1";
  compile(create + ";", be);
  return "EXPLAIN SELECT z := " + ns + ".f" + std::to_string(n) + " + 1 FOR " + ns +
         ".f0 := BIND_VALUES(ARRAY[1, NULL::BIGINT]);";
}

std::string constants(int n) {
  std::string q = "CONST k0 := 1";
  for (int i = 1; i < n; ++i)
    q += ", k" + std::to_string(i) + " := " + std::to_string(i);
  q += " SELECT x := EVAL_CONST(k0 + k" + std::to_string(n - 1) + " AS BIGINT)";
  return q + ";";
}

std::string recurse_features(int n) {
  std::string q = "SELECT ";
  for (int i = 0; i < n; ++i)
    q += (i ? ", w" : "w") + std::to_string(i) + " := ROW(" + std::to_string(i) +
         " AS n).RECURSE(SELECT prev[n] * 2 AS n MAX_LEVEL 3)";
  return q + ";";
}

// One SAMPLE_VALUE over n values and n literal proportions, on a bound key.
std::string sample_value(int n) {
  std::string values, weights;
  for (int i = 0; i < n; ++i) {
    values += (i ? ", 'v" : "'v") + std::to_string(i) + "'";
    weights += (i ? ", " : "") + std::to_string(i + 1) + "E0";
  }
  return "WITH k := INPUT(VARCHAR) SELECT s := SAMPLE_VALUE(k, ARRAY[" + values + "], ARRAY[" +
         weights + "]) FOR k := BIND_VALUES(ARRAY['a', 'b']);";
}

// n comments: block comments side by side after one item and a line comment each on lines of
// their own before the next, half of them each, and one after each operator of a sum of a tenth
// as many terms, at most 1,000 (a longer sum nests too deep). Each comment's place is found from
// the code around it.
std::string commented(int n) {
  std::string q = "SELECT x := 1";
  for (int i = 0; i < n / 2; ++i)
    q += " /* c" + std::to_string(i) + " */";
  q += ",";
  for (int i = 0; i < n / 2; ++i)
    q += "\n  -- l" + std::to_string(i);
  q += "\n  y := x";
  for (int i = 0; i < std::min(n / 10, 1000); ++i)
    q += " + /* o" + std::to_string(i) + " */\n    " + std::to_string(i);
  return q + ";";
}

// A chain of n features, each reading the one before, all of them selected.
std::string selected_chain(int n) {
  std::string q = "SELECT f0 := 1";
  for (int i = 1; i < n; ++i)
    q += ", f" + std::to_string(i) + " := f" + std::to_string(i - 1) + " + 1";
  return q + ";";
}

// n VARIANTs of the last feature of a chain of 800 over a bound input, each replacing the input.
std::string chain_variants(int n) {
  std::string q = "WITH f0 := INPUT(BIGINT)";
  for (int i = 1; i < 800; ++i)
    q += ", f" + std::to_string(i) + " := f" + std::to_string(i - 1) + " + " + std::to_string(i);
  q += " SELECT f799";
  for (int j = 0; j < n; ++j)
    q +=
        ", v" + std::to_string(j) + " := VARIANT(f799 REPLACING f0 WITH " + std::to_string(j) + ")";
  return q + " FOR f0 := BIND_VALUES(ARRAY[1, 2]);";
}

// A chain of n features, each the IF of a comparison of the one before, over a bound input: each
// feature is read once, so that the compile should take about as long as n additions.
std::string compare_chain(int n) {
  std::string q = "WITH X := INPUT(BIGINT), A_0 := X";
  for (int i = 1; i <= n; ++i)
    q += ", A_" + std::to_string(i) + " := IF(A_" + std::to_string(i - 1) + " > 0, X + " +
         std::to_string(i) + ", 0)";
  return q + " SELECT A_" + std::to_string(n) + " FOR X := BIND_VALUES(ARRAY[1, -1]);";
}

enum Shape : int64_t {
  EXTEND_CHAIN,
  RELATED_CHAIN,
  EXPLAIN,
  CONSTANTS,
  RECURSE_DEV,
  EXPLAIN_TEXT,
  SAMPLE_VALUE,
  SELECTED_CHAIN,
  VARIANTS,
  STORED_CHAIN_EXPLAIN,
  RECURSE_PLAIN,
  RECURSE_COLLAPSED,
  EXTEND_ARRAY_CHAIN,
  EXTEND_ON_CHAIN,
  EXTEND_ON_ARRAY_CHAIN,
  COMMENTS,
  COMPARE_CHAIN
};

// Args: shape, n, back end.
void BM_RequestShape(benchmark::State& state) {
  const int n = static_cast<int>(state.range(1));
  const Backend& be = kBackends[state.range(2)];
  std::string text;
  const char* label = "";
  switch (state.range(0)) {
  case EXTEND_CHAIN:
    text = extend_chain(n), label = "EXTEND chain";
    break;
  case RELATED_CHAIN:
    text = related_chain(n), label = "RELATED lookups";
    break;
  case EXTEND_ARRAY_CHAIN:
    text = extend_array_chain(n), label = "EXTEND chain over an array of rows";
    break;
  case EXTEND_ON_CHAIN:
    text = extend_on_chain(n), label = "EXTEND ... ON chain";
    break;
  case EXTEND_ON_ARRAY_CHAIN:
    text = extend_on_array_chain(n), label = "EXTEND ... ON chain over an array of rows";
    break;
  case EXPLAIN:
    text = explain_chain(n), label = "EXPLAIN";
    break;
  case COMMENTS:
    text = commented(n), label = "comments";
    break;
  case COMPARE_CHAIN:
    text = compare_chain(n), label = "chain of IFs of comparisons";
    break;
  case CONSTANTS:
    text = constants(n), label = "CONST block";
    break;
  case EXPLAIN_TEXT:
    text = explain_chain(n), label = "EXPLAIN, text only";
    break;
  case SAMPLE_VALUE:
    text = sample_value(n), label = "SAMPLE_VALUE values";
    break;
  case SELECTED_CHAIN:
    text = selected_chain(n), label = "chain, all selected";
    break;
  case VARIANTS:
    text = chain_variants(n), label = "VARIANTs of an 800-feature chain";
    break;
  case STORED_CHAIN_EXPLAIN:
    text = stored_chain_explain(n, be), label = "EXPLAIN over a chain of stored features";
    break;
  case RECURSE_PLAIN:
    text = recurse_features(n), label = "RECURSE";
    break;
  case RECURSE_COLLAPSED:
    text = recurse_features(n), label = "RECURSE, flat_collapsed";
    break;
  default:
    text = recurse_features(n), label = "RECURSE, developer mode";
    break;
  }
  const bool dev = state.range(0) == RECURSE_DEV;
  const shared::Settings kept = shared::get_settings();
  if (dev) {
    shared::Settings s = kept;
    s.is_dev = true;
    s.debug_log_dir =
        (std::filesystem::temp_directory_path() / "tarnvale_growth_bench_logs").string();
    shared::set_settings(s);
  }
  store();
  reset_peak_memory();
  std::size_t bytes = 0;
  for (auto _ : state) {
    try {
      bytes = compile(text, be, dev ? "debug" : "off", state.range(0) == EXPLAIN_TEXT, nullptr,
                      state.range(0) == RECURSE_COLLAPSED ? "flat_collapsed" : "default");
    } catch (const shared::UserException& e) {
      report_failure(std::string(label) + ", " + be.label + ", n = " + std::to_string(n) + ": " +
                     e.code + ": " + e.message);
      state.SkipWithError((e.code + ": " + e.message).c_str());
      break;
    }
  }
  std::uintmax_t debug_bytes = 0;
  if (dev) {
    std::error_code ec;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(shared::get_settings().debug_log_dir, ec))
      if (entry.is_regular_file())
        debug_bytes += entry.file_size();
    std::filesystem::remove_all(shared::get_settings().debug_log_dir);
    shared::set_settings(kept);
  }
  state.SetLabel(std::string(label) + ", " + be.label);
  state.counters["sql_KB"] = static_cast<double>(bytes) / 1024.0;
  // The debug files grow with the request like its SQL, but for the layering's records: each layer
  // lists the features it carries on, and each RECURSE feature's dependencies every earlier one.
  if (dev)
    state.counters["debug_files_KB"] = static_cast<double>(debug_bytes) / 1024.0;
  state.counters["peak_rss_MB"] = peak_rss_kb() / 1024.0;
}
BENCHMARK(BM_RequestShape)
    ->ArgsProduct({{EXTEND_CHAIN, RELATED_CHAIN}, {50, 100, 200}, {0, 1}})
    ->ArgsProduct({{EXTEND_CHAIN}, {50, 100, 200}, {2, 3, 4}})
    ->ArgsProduct({{EXTEND_ARRAY_CHAIN}, {50, 100, 200}, {0, 1, 2, 3, 4}})
    ->ArgsProduct({{EXTEND_ON_CHAIN}, {20, 40, 80}, {0, 1, 2, 3, 4}})
    ->ArgsProduct({{EXTEND_ON_ARRAY_CHAIN}, {10, 20, 40}, {0, 1, 2, 3, 4}})
    ->ArgsProduct({{EXPLAIN, EXPLAIN_TEXT}, {250, 500, 1000}, {0, 1}})
    ->ArgsProduct({{CONSTANTS}, {100, 200, 400}, {0, 1}})
    ->ArgsProduct({{SAMPLE_VALUE}, {50, 100, 200, 800}, {0, 1, 2, 4}})
    ->ArgsProduct({{SELECTED_CHAIN}, {250, 500, 1000, 2000}, {0, 1}})
    ->ArgsProduct({{VARIANTS}, {20, 200}, {0, 1}})
    ->ArgsProduct({{STORED_CHAIN_EXPLAIN}, {15, 30, 60}, {0, 1, 3}})
    ->ArgsProduct({{COMMENTS}, {1000, 3000, 10000, 30000}, {0, 1}})
    ->ArgsProduct({{COMPARE_CHAIN}, {16, 32, 64}, {0, 1, 2, 3, 4}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
// The RECURSE shapes under a name of their own, for --benchmark_filter=RECURSE.
BENCHMARK(BM_RequestShape)
    ->Name("BM_RequestShape_RECURSE")
    ->ArgsProduct({{RECURSE_DEV, RECURSE_PLAIN, RECURSE_COLLAPSED}, {25, 50, 100, 200}, {0, 1}})
    ->ArgsProduct({{RECURSE_PLAIN, RECURSE_COLLAPSED}, {400}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The SQL of a chain of n EXTENDs run on the embedded DuckDB: its time and the peak resident
// memory of compiling and running it (the target is under 2 GB for 100).
void BM_ExtendChainRunsOnDuckDb(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const Backend& be = kBackends[state.range(1)];
  std::string sql;
  compile(extend_chain(n), be, "off", false, &sql);
  reset_peak_memory();
  idx_t rows = 0;
  for (auto _ : state) {
    const std::shared_ptr<actions::DuckDbDatabase> db = actions::DuckDbDatabase::open_in_memory();
    duckdb_connection con = nullptr;
    if (duckdb_connect(db->raw(), &con) != DuckDBSuccess) {
      report_failure("cannot connect to DuckDB");
      state.SkipWithError("cannot connect to DuckDB");
      break;
    }
    duckdb_result result;
    const bool ok = duckdb_query(con, sql.c_str(), &result) == DuckDBSuccess;
    if (ok)
      rows = duckdb_row_count(&result);
    else {
      report_failure(std::string("EXTEND chain run on DuckDB: ") + duckdb_result_error(&result));
      state.SkipWithError(duckdb_result_error(&result));
    }
    duckdb_destroy_result(&result);
    duckdb_disconnect(&con);
    if (!ok)
      break;
  }
  state.SetLabel("EXTEND chain run, " + std::string(be.label));
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["peak_rss_MB"] = peak_rss_kb() / 1024.0;
}
BENCHMARK(BM_ExtendChainRunsOnDuckDb)
    ->ArgsProduct({{50, 100}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

// The benchmarks' own main, which exits with 1 when a run found a failure.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_failures)
    std::printf("growth: %d failures\n", g_failures);
  return g_failures ? 1 : 0;
}
