// How often the SQL of one call writes each argument, against what its definition declares: the
// layering gives an argument a column of its own only when the declared count says it is written
// more than once, so a definition that writes an argument more often than it declares pastes
// that argument's SQL into its own, and nested calls grow exponentially. Every documented call of
// the catalogue (and a few calls of types the examples leave out) is compiled with one argument
// at a time bound to a column, on every back end, and the references to that column in the
// call's own expression are counted. Where DuckDB runs the SQL, an argument that gets a column
// must be one DuckDB takes as a column.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue_examples_support.h"
#include "components/parser/parser_native.h"
#include "components/translator/antlr.h"
#include "components/translator/functions/catalogue.h"
#include "components/translator/inference.h"
#include "components/translator/sqlg/nodes.h"
#include "datamodel/functions/example.h"
#include "datamodel/functions/registry.h"
#include "shared/backend_profile.h"
#include "shared/exceptions.h"
#include "sqltree/parser.h"

namespace tarnvale::translator::functions::sql {
namespace {

namespace dm = tarnvale::datamodel;
namespace ts = testing_support;
using shared::LanguageEnum;
using shared::SqlEmitter;

constexpr std::string_view kProbe = "ARG_PROBE";

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\n");
  if (first == std::string_view::npos)
    return {};
  const auto last = text.find_last_not_of(" \t\n");
  return std::string(text.substr(first, last - first + 1));
}

// A call written `NAME(a, b AS c, ...)`: its name and the texts between the parentheses, split
// at the commas and the keywords that separate arguments (AS, FROM, FOR, IN) outside brackets and
// quotes. `with_piece(i, text)` writes the call again with piece i replaced.
struct Call {
  std::string name;
  std::vector<std::string> pieces;
  std::vector<std::string> separators; // one after each piece but the last

  std::string with_piece(std::size_t i, std::string_view text) const {
    std::string out = name + "(";
    for (std::size_t j = 0; j < pieces.size(); ++j)
      out +=
          (j == i ? std::string(text) : pieces[j]) + (j < separators.size() ? separators[j] : "");
    return out + ")";
  }
};

// None for any other text (an operator, a chained call, a call followed by more).
std::optional<Call> parse_call(std::string_view text) {
  const std::string call = trimmed(text);
  const std::size_t open = call.find('(');
  if (open == std::string::npos || open == 0 || call.back() != ')')
    return std::nullopt;
  Call out{trimmed(call.substr(0, open)), {}, {}};
  for (char c : out.name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
      return std::nullopt;
  auto keyword_at = [&](std::size_t i) -> std::string_view {
    for (std::string_view kw : {" AS ", " FROM ", " FOR ", " IN "})
      if (upper(std::string_view(call).substr(i, kw.size())) == kw)
        return kw;
    return {};
  };
  std::string current;
  int depth = 0;
  char quote = 0;
  for (std::size_t i = open + 1; i < call.size(); ++i) {
    const char c = call[i];
    if (quote) {
      current += c;
      if (c == quote)
        quote = 0; // a doubled quote reopens at once
      continue;
    }
    if (c == '\'' || c == '"' || c == '`') {
      quote = c;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      if (depth == 0) {
        if (i + 1 != call.size())
          return std::nullopt; // the call's parenthesis closes before the end
        break;
      }
      --depth;
    } else if (depth == 0 && (c == ',' || !keyword_at(i).empty())) {
      const std::string_view separator = c == ',' ? std::string_view(", ") : keyword_at(i);
      out.pieces.push_back(trimmed(current));
      out.separators.emplace_back(separator);
      current.clear();
      i += c == ',' ? 0 : separator.size() - 1;
      continue;
    }
    current += c;
  }
  if (!trimmed(current).empty() || !out.pieces.empty())
    out.pieces.push_back(trimmed(current));
  return out;
}

// The catalogue of a request as the parser leaves it; none when it does not parse.
dm::LocalFeaturesPtr parsed_features(const std::string& request) {
  auto parsed = parser::parse_actions(request, {});
  if (parsed.is_failure())
    return nullptr;
  parser::AntlrActions actions = parsed.unwrap();
  return get_feature_details_from_antlr_actions(actions, value::Value::dict(), true).local_features;
}

// The inferred Quelm type of an expression text, when it names one type a column can hold.
std::optional<std::string> column_type(const std::string& text) {
  try {
    const dm::LocalFeaturesPtr features = parsed_features("SELECT " + text + " AS X");
    if (!features)
      return std::nullopt;
    features->set_compilation_target(LanguageEnum::DUCKDB, SqlEmitter::SQLGLOT);
    compute_local_features_with_inferred_attributes({"X"}, *features, true);
    const dm::FeaturePtr x = features->get("X");
    if (!x || !x->feature_type)
      return std::nullopt;
    const std::string type = x->feature_type->str();
    for (std::string_view vague : {"UNKNOWN", "GENERIC", "UNSPECIFIED", "EMPTY", "FEATURE", "TYPE"})
      if (upper(type).find(vague) != std::string::npos)
        return std::nullopt;
    return type;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// What the probe request's R calls: its function, the parameter that holds the probe column
// (itself or as an item of a list), and the type families of its result and arguments (an
// array's element families too). None when the parser put the column elsewhere.
struct Probed {
  std::string function;
  std::string param;
  dm::CallShape shape;
};
std::optional<Probed> probed_call(const std::string& request) {
  try {
    const dm::LocalFeaturesPtr features = parsed_features(request);
    dm::FeaturePtr r = features ? features->get("R") : nullptr;
    if (!r || !r->function)
      return std::nullopt;
    Probed out{
        *r->function, {}, {.families = std::vector<shared::DataTypeEnum>{}, .arguments = {}}};
    for (const auto& [param, e] : r->params) {
      if (!e)
        continue;
      std::vector<dm::ExprPtr> items = {e};
      if (e->is_array())
        for (auto inner = e->get_inner_exprs(features.get()); const auto& item : *inner)
          items.push_back(item);
      for (const auto& item : items)
        if (item && item->is_identifier() && upper(*item->get_value_identifier()) == kProbe)
          out.param = param;
    }
    if (out.param.empty())
      return std::nullopt;
    features->set_compilation_target(LanguageEnum::DUCKDB, SqlEmitter::SQLGLOT);
    compute_local_features_with_inferred_attributes({"R"}, *features, true);
    r = features->get("R");
    auto add = [&](dm::TypePtr t) {
      for (; t; t = t->is_array() ? t->get_array_inner_type() : nullptr) {
        out.shape.families->push_back(t->get_family());
        if (!t->is_array())
          break;
      }
    };
    add(r->feature_type);
    for (const auto& [param, e] : r->params) {
      if (!e)
        continue;
      const dm::TypePtr type = e->get_type(features.get());
      add(type);
      dm::CallShape::Argument& argument = out.shape.arguments.emplace_back();
      argument.param = param;
      if (type)
        argument.family = type->get_family();
      if (e->is_array()) {
        auto inner = e->get_inner_exprs(features.get());
        argument.list_items = inner->size();
        for (const auto& item : *inner)
          if (item)
            add(item->get_type(features.get()));
      }
    }
    return out;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The references to the probe column inside the expressions aliased R: the column itself, or a
// field of it, which reads back as a column qualified by the probe's name (`"ARG_PROBE"."p"`).
int probe_reads(const std::string& sql, const std::string& dialect) {
  const sqltree::NodePtr tree = sqltree::parse_one(sql, dialect);
  int count = 0;
  for (const sqltree::NodePtr& alias : tree->find_all({sqltree::Kind::Alias}))
    if (upper(alias->alias()) == "R")
      for (const sqltree::NodePtr& column : alias->find_all({sqltree::Kind::Column}))
        if (upper(column->name()) == kProbe || upper(column->text("table")) == kProbe)
          ++count;
  return count;
}

// Whether DuckDB refuses the query because a column stands where it needs a constant (the
// separator of a join): such an argument cannot have a column of its own, however often the SQL
// writes it.
bool duckdb_refuses_a_column(const std::string& sql) {
  const std::vector<std::string> rows = ts::duckdb_rows(sql);
  return rows.size() == 1 && rows.front().starts_with("error: Binder Error");
}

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

// Calls the documented examples leave out, whose SQL depends on the types of their arguments.
const std::vector<std::string> kUndocumentedCalls = {
    "EQUALS(1.5e0, 2.5e0)",
    "EQUALS(1.5e0, 2.5e0, 3)",
    "NOT_EQUALS(1.5e0, 2.5e0)",
    "LESS_THAN(1.5e0, 2.5e0)",
    "LESS_THAN(1.5e0, 2.5e0, 3)",
    "GREATER_THAN(1.5e0, 2.5e0)",
    "LESS_THAN_OR_EQUALS(1.5e0, 2.5e0)",
    "GREATER_THAN_OR_EQUALS(1.5e0, 2.5e0)",
    "EQUALS(ARRAY[1, 2], ARRAY[1, 3])",
    "LESS_THAN(ROW(1 AS a, 'x' AS b, 2 AS c), ROW(2 AS a, 'y' AS b, 3 AS c))",
    "BETWEEN(1.5e0, 1e0, 2e0)",
    "BETWEEN(1.5e0, 1e0, 2e0, 3)",
    "NOT_BETWEEN(1.5e0, 1e0, 2e0)",
    "BETWEEN(DATE '2024-01-02', DATE '2024-01-01', DATE '2024-01-03')",
    "CAST(ROW(1 AS a, 2 AS b, 3 AS c) AS ROW(a VARCHAR, b VARCHAR, c VARCHAR))",
    "CAST(ARRAY[ROW(1 AS a, 2 AS b)] AS ARRAY(ROW(a VARCHAR, b VARCHAR)))",
    "CAST(INTERVAL '1 day' AS VARCHAR)",
    "TRY_CAST(INTERVAL '1 day' AS VARCHAR)",
    "TRY_CAST(ROW(1 AS a, 2 AS b) AS ROW(a VARCHAR, b VARCHAR))",
    "CAST('12' AS BIGINT)",
    "CAST(1.5e0 AS BIGINT)",
    "CAST(1.5e0 AS VARCHAR)",
    "CAST(12 AS VARCHAR)",
    "CAST('2024-01-01' AS DATE)",
    "CAST(DATE '2024-01-01' AS TIMESTAMP)",
    "CAST(TIMESTAMP '2024-01-01 10:00:00' AS VARCHAR)",
    "CAST(TRUE AS VARCHAR)",
    "CAST('true' AS BOOLEAN)",
    "CAST(1.50 AS DOUBLE)",
    "CAST(ARRAY[1, 2] AS ARRAY(VARCHAR))",
    "TRY_CAST('x' AS BIGINT)",
    "TRY_CAST('x' AS DATE)",
    "UNARY_MINUS(3)",
    "UNARY_MINUS(1.5e0)",
    "UNARY_MINUS(1.50)",
};

// Forms no call `NAME(...)` writes (the accessors), each with `_` where the probe stands and the
// argument it stands for.
struct ProbedForm {
  std::string_view form;
  std::string_view argument;
};
constexpr ProbedForm kUndocumentedForms[] = {
    {"_[p AS renamed, q]", "ROW(1 AS p, 'x' AS q)"},
    {"_[q, p, q AS again]", "ROW(1 AS p, 'x' AS q)"},
    {"_[p]", "ROW(1 AS p, ROW(2 AS a, 3 AS b) AS q)"},
    {"_[q]", "ROW(1 AS p, ROW(2 AS a, 3 AS b) AS q)"},
    {"_[p AS renamed, q]", "ARRAY[ROW(1 AS p, 'x' AS q)]"},
    {"_[q]", "ARRAY[ROW(1 AS p, 'x' AS q)]"},
    {"EXTRACT(_, 2)", "ROW(1 AS p, 'x' AS q)"},
    {"CARRY(99 AS n INTO _)", "ARRAY[ROW(1 AS a), ROW(2 AS a)]"},
    {"CARRY(_ AS n INTO ARRAY[ROW(1 AS a), ROW(2 AS a)])", "99"},
    // Membership of a composite value compares it with each candidate in turn.
    {"_ IN (ARRAY[1], ARRAY[2], ARRAY[3])", "ARRAY[1, 2]"},
    {"_ NOT IN (ARRAY[1], ARRAY[2], ARRAY[3])", "ARRAY[1, 2]"},
    {"ARRAY[1] IN (ARRAY[2], _, ARRAY[3])", "ARRAY[1, 2]"},
    {"_ IN (ROW(1 AS a, 'x' AS b), ROW(2 AS a, 'y' AS b))", "ROW(1 AS a, 'x' AS b)"},
    {"ROW(1 AS a, 'x' AS b) NOT IN (_, ROW(2 AS a, 'y' AS b))", "ROW(3 AS a, 'z' AS b)"},
    {"_ IN (ARRAY[ROW(1 AS a)], ARRAY[ROW(2 AS a)])", "ARRAY[ROW(3 AS a)]"},
    {"_ IN (1, 2, 3)", "5"},
    {"5 IN (1, _, 3)", "2"},
    // A chain compares each middle operand with both of its neighbours.
    {"0e0 < _ < 1e0", "1.5e0"},
    {"_ < 1e0 <= 2e0", "1.5e0"},
    {"0e0 < 1e0 < _", "1.5e0"},
    {"0e0 <.3 _ <.3 1e0", "1.5e0"},
    {"0 < _ < 10", "5"},
    {"0 < 1 <= _ < 20", "5"},
    {"'a' < _ < 'z'", "'m'"},
    {"ROW(1 AS a) < _ < ROW(3 AS a)", "ROW(2 AS a)"},
    {"ARRAY[1] < _ < ARRAY[3]", "ARRAY[2]"},
    {"_ < ARRAY[2] < ARRAY[3]", "ARRAY[1]"},
};

class ArgumentWrites : public ts::CatalogueRequestTest {};

TEST_F(ArgumentWrites, NoDocumentedCallWritesAnArgumentMoreOftenThanItsDefinitionDeclares) {
  const auto& registry = dm::get_global_function_registry();
  std::set<std::string> requests; // each probe once
  int probes = 0;
  std::set<std::string> measured_functions;
  std::map<std::string, std::string> excess; // "FUNCTION param backend" -> what was measured
  // Compiles `call`, in which the probe column stands for `arg`, on every back end.
  auto probe = [&](const std::string& call, const std::string& arg) {
    const std::string bound =
        " SELECT R FOR " + std::string(kProbe) + " := BIND_VALUES(ARRAY[" + arg + "])";
    if (requests.contains(call + bound))
      return;
    requests.insert(call + bound);
    const std::optional<std::string> type = column_type(arg);
    if (!type)
      return;
    const std::string request =
        "WITH " + std::string(kProbe) + " := INPUT(" + *type + "), R := " + call + bound;
    const auto probed = probed_call(request);
    if (!probed)
      return;
    const auto& [function, param, shape] = *probed;
    const dm::FunctionConfigPtr fn = registry.get_function(function);
    if (!fn)
      return;
    for (const Backend& be : kBackends) {
      std::string sql;
      try {
        sql = ts::compile_request(request, be.language, be.emitter);
      } catch (const std::exception&) {
        continue; // a refused request measures nothing
      }
      int reads = 0;
      try {
        reads = probe_reads(sql, sqlg::sqlglot_dialect_name(be.language));
      } catch (const std::exception& e) {
        ADD_FAILURE() << request << " on " << be.label << " does not read back: " << e.what();
        continue;
      }
      ++probes;
      measured_functions.insert(function);
      const int declared = fn->argument_writes_for(param, be.language, &shape);
      if (be.language == LanguageEnum::DUCKDB &&
          fn->argument_writes_for(param, be.language, &shape, true) > 1) {
        EXPECT_FALSE(duckdb_refuses_a_column(sql))
            << function << " gives " << param
            << " a column of its own where DuckDB needs a constant: " << request;
      }
      if (reads > declared) {
        std::string families;
        for (shared::DataTypeEnum t : *shape.families)
          families +=
              std::string(families.empty() ? "" : ",") + std::string(shared::member_name(t));
        std::string& seen = excess[function + " " + param + " " + be.label + " [" + families + "]"];
        if (seen.empty() || std::stoi(seen) < reads)
          seen =
              std::to_string(reads) + " (declared " + std::to_string(declared) + ") in " + request;
      }
    }
  };
  for (const functions::CatalogueModule* module : functions::catalogue_modules())
    for (const auto& entry : module->entries) {
      value::Value documented = entry.is_operator() ? registry.get_operator(entry.name)->examples
                                                    : registry.get_function(entry.name)->examples;
      std::vector<std::shared_ptr<const dm::Example>> examples = dm::examples_of(documented);
      if (!entry.is_operator())
        if (const auto& doc = registry.get_function(entry.name)->doc)
          for (const auto& signature : doc->signatures())
            if (signature.examples.is_list())
              for (auto& ex : dm::examples_of(signature.examples))
                examples.push_back(std::move(ex));
      std::vector<const std::string*> texts;
      for (const auto& ex : examples)
        texts.insert(texts.end(), {&ex->call, &ex->quelm});
      if (module == functions::catalogue_modules().front())
        for (const std::string& call : kUndocumentedCalls)
          texts.push_back(&call);
      for (const std::string* text : texts) {
        const auto parsed = parse_call(*text);
        if (!parsed)
          continue;
        for (std::size_t i = 0; i < parsed->pieces.size(); ++i)
          probe(parsed->with_piece(i, kProbe), parsed->pieces[i]);
      }
    }
  for (const ProbedForm& f : kUndocumentedForms) {
    std::string call(f.form);
    call.replace(call.find('_'), 1, kProbe);
    probe(call, std::string(f.argument));
  }
  for (const auto& [what, line] : excess)
    ADD_FAILURE() << what << " written " << line;
  // A change of the examples' forms that left most definitions unmeasured would make this test
  // pass for nothing.
  EXPECT_GE(measured_functions.size(), 250u);
  EXPECT_GE(probes, 8000);
  std::cout << probes << " probes over " << measured_functions.size() << " definitions\n";
}

} // namespace
} // namespace tarnvale::translator::functions::sql
