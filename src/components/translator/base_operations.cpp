#include "components/translator/base_operations.h"

#include <fmt/format.h>

#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "components/translator/query_dag.h"
#include "components/translator/rewrites/rewrite_transform_method.h"
#include "datamodel/expr_and_features/classes.h"
#include "datamodel/types/Type.h"
#include "shared/enums.h"
#include "shared/exceptions.h"

namespace tarnvale::translator {

using datamodel::Feature;
using datamodel::LocalFeatures;
using value::Value;

namespace {

bool row_has_entity(const datamodel::TypePtr& type) {
  auto row = std::dynamic_pointer_cast<const datamodel::RowType>(type);
  if (!row)
    return false;
  if (row->entity)
    return true;
  for (const auto& name : row->field_names()) {
    const Value field = row->get_field(name);
    if (auto t = field.object_as<datamodel::Type>(); t && (t->entity || row_has_entity(t)))
      return true;
  }
  return false;
}

struct Guard {
  const char* operation;
  const char* construct;
  std::function<bool(const Feature&)> uses;
};

const std::vector<Guard>& guards() {
  static const std::vector<Guard> table = {
      {"validate_entity_marker_features", "the entity marker check",
       [](const Feature& f) { return f.function == "ENTITY"; }},
      {"validate_input_row_entity_annotations", "the INPUT row entity annotation check",
       [](const Feature& f) { return f.function == "INPUT" && row_has_entity(f.feature_type); }},
      {"validate_external_columns_field_entities", "the external column entity check",
       [](const Feature& f) { return f.function == "EXTERNAL_COLUMNS"; }},
  };
  return table;
}

} // namespace

void install_base_catalogue_operations() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!datamodel::has_local_features_operation("rewrite_transform_method"))
      install_rewrite_transform_method();
    if (!datamodel::has_local_features_operation("compute_local_features_base"))
      datamodel::register_local_features_operation(
          "compute_local_features_base", [](LocalFeatures& lf, const value::CallArgs& args) {
            if (const Value* language = args.kwarg("language"); language && !language->is_none())
              lf.set_language(shared::from_string<shared::LanguageEnum>(language->str()));
            lf.load_unnamed_features("compute_local_features_base");
            lf.refresh();
            return Value();
          });
    // The consistency audit of a prepared catalogue: every final node is one of its features.
    if (!datamodel::has_local_features_operation("audit"))
      datamodel::register_local_features_operation(
          "audit", [](LocalFeatures& lf, const value::CallArgs&) {
            std::set<std::string> held;
            for (const auto& [name, _] : lf.iter_full_closure())
              held.insert(name);
            for (const auto& name : lf.final_nodes)
              if (!held.contains(name))
                throw shared::ApplicationException(
                    "LOCAL-FEATURES-AUDIT-FAILED",
                    fmt::format("The final node {} is not a feature of the catalogue", name));
            return Value();
          });
    for (const auto& guard : guards()) {
      if (datamodel::has_local_features_operation(guard.operation))
        continue;
      datamodel::register_local_features_operation(
          guard.operation, [&guard](LocalFeatures& lf, const value::CallArgs&) {
            for (const auto& [name, feature] : lf.iter_full_closure())
              if (feature && guard.uses(*feature))
                throw shared::ApplicationException(
                    "BASE-OPERATION-NOT-AVAILABLE",
                    fmt::format("LocalFeatures.{}: {} is not built yet (feature {} needs it)",
                                guard.operation, guard.construct, name));
            return Value();
          });
    }
  });
}

} // namespace tarnvale::translator
