#include "components/actions/format_support.h"

#include <algorithm>
#include <vector>

#include "components/actions/format_features.h"
#include "components/orchestrator/exec_query.h"
#include "components/orchestrator/metaprogramming.h"
#include "components/orchestrator/orchestrator.h"
#include "components/parser/parser_native.h"
#include "components/registry/sqlite_registry.h"
#include "components/translator/antlr.h"
#include "components/translator/closure.h"
#include "components/translator/functions/catalogue.h"
#include "components/translator/query_dag.h"
#include "libs/antlr/call_stack.h"
#include "shared/context_vars.h"
#include "shared/exceptions.h"
#include "shared/identity_ctx.h"
#include "shared/request_context.h"
#include "shared/user_context_vars.h"
#include "value/unicode.h"

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <regex>

namespace tarnvale::actions::testing {

namespace {

using value::Value;

void install_engine() {
  static const bool installed = [] {
    translator::functions::register_catalogue();
    translator::install_closure_operations();
    translator::install_query_dag_operations();
    translator::install_feature_details_operations();
    orchestrator::install_exec_query();
    return true;
  }();
  (void)installed;
}

parser::AntlrActions parse_or_throw(const std::string& text) {
  auto parsed = parser::parse_actions(text, {});
  if (parsed.is_failure())
    throw parsed.failure_error();
  return parsed.unwrap();
}

bool generated(const std::string& name) {
  return name.starts_with("UNNAMED_") || name.starts_with("ANONYMOUS_");
}

void describe(const datamodel::ExprPtr& e, datamodel::LocalFeatures& lf, std::string& out,
              std::size_t depth);

void describe_feature(const datamodel::Feature& f, datamodel::LocalFeatures& lf, std::string& out,
                      std::size_t depth) {
  out += f.function.value_or("?");
  out += "(";
  bool first = true;
  for (const auto& [name, expr] : f.params.items()) {
    if (!first)
      out += ", ";
    first = false;
    out += name + "=";
    describe(expr, lf, out, depth + 1);
  }
  out += ")";
}

void describe(const datamodel::ExprPtr& e, datamodel::LocalFeatures& lf, std::string& out,
              std::size_t depth) {
  if (!e) {
    out += "null";
    return;
  }
  if (depth > 200) {
    out += "...";
    return;
  }
  if (e->is_identifier()) {
    const std::string name = e->get_value_identifier().value_or("");
    if (generated(name) && lf.contains(name)) {
      describe_feature(*lf.at(name), lf, out, depth);
      return;
    }
    out += name;
    return;
  }
  if (e->is_array()) {
    out += "[";
    bool first = true;
    for (const datamodel::ExprPtr& item : *e->get_inner_exprs(&lf)) {
      if (!first)
        out += ", ";
      first = false;
      describe(item, lf, out, depth + 1);
    }
    out += "]";
    return;
  }
  // The text of a nested query is read again when the request compiles: its features count, its
  // layout does not.
  if (const datamodel::TypePtr type = e->get_type(&lf);
      type && type->is_query() && e->get_value().is_str()) {
    std::string nested = e->get_value().as_str();
    if (!nested.ends_with(";"))
      nested += ";";
    try {
      out += "QUERY{" + feature_signature(nested) + "}";
      return;
    } catch (const shared::UserException&) {
      // Text that does not parse is compared as written.
    }
  }
  out += e->get_value().repr();
}

} // namespace

std::string format_text(const std::string& text) {
  return quelm::with_stack(orchestrator::REQUEST_STACK_NEED,
                           [&] { return format_text_on_this_stack(text); });
}

std::string format_text_on_this_stack(const std::string& text) {
  install_engine();
  shared::ContextScope scope(std::make_shared<shared::RequestContext>());
  shared::reset_context_vars();
  // As the command line does: an @eval_as_text() instruction is printed as written.
  const std::string read = orchestrator::const_blocks_in_their_queries(text);
  const orchestrator::ShieldedEvalAsText shielded = orchestrator::shield_eval_as_text(read);
  parser::AntlrActions actions = parse_or_throw(shielded.text);
  auto details = translator::get_feature_details_from_antlr_actions(actions, Value::dict(), true);
  return orchestrator::answer_as_written(
      orchestrator::restore_eval_as_text(
          format_answer_text(actions, details, shielded.text, std::nullopt), shielded),
      read, text);
}

std::string feature_signature(const std::string& text) {
  install_engine();
  shared::ContextScope scope(std::make_shared<shared::RequestContext>());
  shared::reset_context_vars();
  parser::AntlrActions actions = parse_or_throw(text);
  auto details = translator::get_feature_details_from_antlr_actions(actions, Value::dict(), true);
  datamodel::LocalFeatures& lf = *details.local_features;
  std::vector<std::string> lines;
  for (const auto& [name, feature] : lf.items()) {
    if (generated(name) || !feature)
      continue;
    std::string line = name + " = ";
    describe_feature(*feature, lf, line, 0);
    lines.push_back(std::move(line));
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& l : lines)
    out += l + "\n";
  return out;
}

namespace {

// The request's answer on an empty registry, through the request entry.
Value answer(const std::string& text, shared::SqlEmitter emitter) {
  install_engine();
  static const auto store = [] {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("tv_format_compiles_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return std::make_shared<registry::SQLiteRegistryStore>(dir / "registry.db");
  }();
  shared::ContextScope scope(std::make_shared<shared::RequestContext>());
  shared::reset_context_vars();
  auto registry_scope = shared::registry_store_scope(Value(store));
  shared::cv_user_context.assign(
      std::make_shared<const shared::IdentityCtx>(shared::IdentityCtx{"tests", "tests"}));
  orchestrator::QueryRequest request;
  request.query = text;
  request.language = shared::LanguageEnum::DUCKDB;
  request.emitter = emitter;
  request.reference = "default";
  return orchestrator::query_tv_helper(request);
}

} // namespace

bool compiles(const std::string& text) {
  // An EXPLAIN answers for a request that fails as well, with the failure in its payload.
  if (value::str_upper(text).find("EXPLAIN") != std::string::npos)
    return false;
  try {
    answer(text, shared::SqlEmitter::JINJA);
    return true;
  } catch (const shared::UserException&) {
    return false;
  }
}

std::string compiled_sql(const std::string& text, shared::SqlEmitter emitter) {
  const Value response = answer(text, emitter);
  const Value sql =
      response.getitem(Value("data")).getitem(Value("default")).getitem(Value("query_sql"));
  // Names made from the places of inline features in the text (an EXTEND's stages and the
  // fields of an aggregation among them), and the hashes of texts. A hash may be all letters or
  // hold digits, and a suffix may tell apart two names of one hash: the whole run of parts is one
  // name.
  static const std::regex generated_names(
      "(unnamed|UNNAMED|ANONYMOUS|extend_extend|EXTEND|feature_or_field)(_[A-Za-z0-9]+)+|_[0-9A-"
      "Fa-f]{16}(?![A-Za-z0-9])");
  // A run-time stop's message names the place of its feature in the text, which the layout moves.
  static const std::regex places("\\(line [0-9]+, column [0-9]+\\)");
  return std::regex_replace(std::regex_replace(sql.str(), generated_names, "$1_GENERATED"), places,
                            "(PLACE)");
}

} // namespace tarnvale::actions::testing
