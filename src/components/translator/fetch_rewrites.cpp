// The rewrite steps of the fetch whose stages this build does not provide yet. Each is installed
// only where no real one is: a catalogue without the step's construct passes through unchanged
// (the step would not change it), one that uses the construct stops with a coded error naming
// it, so that no query compiles into silently wrong SQL.
#include <fmt/format.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "components/translator/fetch.h"
#include "components/translator/functions/sql/udf_sqlg.h"
#include "components/translator/rewrites/rewrite_bind_keyset.h"
#include "components/translator/rewrites/rewrite_eval_const.h"
#include "components/translator/rewrites/rewrite_external_table.h"
#include "components/translator/rewrites/rewrite_features_agg_full_table.h"
#include "components/translator/rewrites/rewrite_features_agg_transform.h"
#include "components/translator/rewrites/rewrite_features_array_merge_join.h"
#include "components/translator/rewrites/rewrite_features_extend.h"
#include "components/translator/rewrites/rewrite_features_recurse.h"
#include "components/translator/rewrites/rewrite_features_related.h"
#include "components/translator/rewrites/rewrite_features_tables.h"
#include "components/translator/rewrites/rewrite_features_transform_u.h"
#include "components/translator/rewrites/rewrite_function_external.h"
#include "components/translator/rewrites/rewrite_misc.h"
#include "components/translator/rewrites/rewrite_related.h"
#include "components/translator/rewrites/rewrite_variants.h"
#include "shared/exceptions.h"

namespace tarnvale::translator {

using value::Value;

namespace {

struct PendingRewrite {
  std::string_view operation;
  std::string_view construct; // what the missing stage rewrites, as the message names it
  std::set<std::string, std::less<>> functions;
  // The step runs only when its option is given; then it always needs its stage.
  bool always = false;
};

const std::vector<PendingRewrite>& pending_rewrites() {
  static const std::vector<PendingRewrite> table = {};
  return table;
}

[[noreturn]] void raise_pending(const PendingRewrite& step, std::string_view detail) {
  throw shared::ApplicationException("REWRITE-NOT-AVAILABLE",
                                     fmt::format("LocalFeatures.{}: {} is not built yet{}",
                                                 step.operation, step.construct, detail));
}

datamodel::LocalFeaturesOperation guard(const PendingRewrite& step) {
  return [&step](LocalFeatures& lf, const value::CallArgs&) -> Value {
    if (step.always)
      raise_pending(step, "");
    for (const auto& [name, feature] : lf.iter_full_closure())
      if (feature && feature->function && step.functions.contains(*feature->function))
        raise_pending(step, fmt::format(" (feature {} uses {})", name, *feature->function));
    return Value();
  };
}

} // namespace

// A slot holding an empty function counts as empty: tests put back what they found. Naming the
// installers of the built rewrites here also links their modules into every program that fetches.
void install_fetch_rewrite_operations() {
  functions::sql::udf_sqlg::install_udf_builders();
  using Installer = void (*)();
  static const std::pair<std::string_view, Installer> kBuilt[] = {
      {"rewrite_external_table", &install_external_table_rewrites},
      {"rewrite_bind_columns", &install_external_table_rewrites},
      {"rewrite_bind_keyset", &install_bind_keyset_rewrite},
      {"rewrite_function_external", &install_function_external_rewrite},
      {"rewrite_bind_value", &install_misc_rewrites},
      {"rewrite_bound_feature_definitions", &install_misc_rewrites},
      {"rewrite_element_at_key_or_keys", &install_misc_rewrites},
      {"rewrite_features_tables", &install_rewrite_features_tables},
      {"rewrite_features_agg_full_table", &install_rewrite_features_agg_full_table},
      {"rewrite_features_array_merge_join", &install_rewrite_features_array_merge_join},
      {"rewrite_features_extend", &install_rewrite_features_extend},
      {"rewrite_features_recurse", &install_rewrite_features_recurse},
      {"rewrite_features_agg_transform", &install_rewrite_features_agg_transform},
      {"rewrite_features_transform_u", &install_rewrite_features_transform_u},
      {"rewrite_features_related_batch", &install_related_rewrites},
      {"rewrite_related", &install_related_rewrites},
      {"rewrite_features_related", &install_rewrite_features_related},
      {"rewrite_eval_const", &install_eval_const_rewrite},
      {"rewrite_prepared_statements", &install_variant_rewrites},
      {"rewrite_macros", &install_variant_rewrites},
      {"rewrite_udfs", &install_variant_rewrites},
      {"rewrite_variants", &install_variant_rewrites}};
  for (const auto& [operation, install] : kBuilt)
    if (!datamodel::get_local_features_operation(operation))
      install();
  for (const auto& step : pending_rewrites())
    if (!datamodel::get_local_features_operation(step.operation))
      datamodel::register_local_features_operation(step.operation, guard(step));
}

} // namespace tarnvale::translator
