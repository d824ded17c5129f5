#include "static_checks_support.h"

#include <mutex>

#include "components/parser/parser_native.h"
#include "components/translator/antlr.h"
#include "components/translator/eval_strategy.h"
#include "components/translator/functions/catalogue.h"
#include "components/translator/inference.h"
#include "components/translator/inference_rules.h"
#include "value/value.h"

namespace tarnvale::translator::static_analyses::testing_support {

CheckContext ParsedRequest::context() const {
  CheckContext c;
  c.local_features = local_features.get();
  c.parsed_feature_names = parsed_feature_names;
  return c;
}

ParsedRequest parse_request(const std::string& text, bool infer) {
  static std::once_flag once;
  std::call_once(once, [] {
    translator::functions::register_catalogue();
    translator::install_query_dag_operations();
    translator::install_inference_operations();
    translator::install_inference_rules();
    translator::install_eval_strategy_predicates();
  });
  auto parsed = parser::parse_actions(text, {});
  if (parsed.is_failure())
    throw parsed.failure_error();
  parser::AntlrActions actions = parsed.unwrap();
  ParsedRequest out;
  out.local_features =
      get_feature_details_from_antlr_actions(actions, value::Value::dict(), true).local_features;
  for (const auto& name : out.local_features->keys())
    out.parsed_feature_names.insert(name);
  out.local_features->set_compilation_target(shared::LanguageEnum::DUCKDB,
                                             shared::SqlEmitter::JINJA);
  if (infer)
    out.local_features->infer_attributes(out.local_features->keys());
  QueryDagBuildOptions options;
  options.stage = "base";
  options.parsed_feature_names = out.parsed_feature_names;
  out.graph = QueryDag::from_local_features(*out.local_features, options);
  return out;
}

ParsedRequest parse_source_request(const std::string& text) {
  ParsedRequest out = parse_request(text, false);
  static const char* kNames[] = {"source_columns", "aliases",     "types",         "bound_columns",
                                 "bound_features", "source_type", "source_content"};
  for (const auto& [name, feature] : out.local_features->items()) {
    if (feature->function.value_or("") == "INPUT") {
      if (const auto type = feature->param("type"); type && type->is_literal())
        feature->feature_type = type->get_value_type();
      continue;
    }
    const auto function = feature->param("function");
    if (!function || !function->is_identifier() || function->get_value_str() != "EXTERNAL_COLUMNS")
      continue;
    datamodel::Params named;
    for (int i = 0; i < 7; ++i)
      if (const auto p = feature->param("position_" + std::to_string(i)))
        named.set(kNames[i], p);
    const std::string source_type =
        named.contains("source_type") ? named.at("source_type")->get_value_str() : "";
    feature->params = std::move(named);
    feature->function = source_type == "CSV" || source_type == "TSV" || source_type == "JSON"
                            ? "INLINE_COLUMNS"
                            : "EXTERNAL_COLUMNS";
  }
  QueryDagBuildOptions options;
  options.stage = "base";
  options.parsed_feature_names = out.parsed_feature_names;
  out.graph = QueryDag::from_local_features(*out.local_features, options);
  return out;
}

} // namespace tarnvale::translator::static_analyses::testing_support
