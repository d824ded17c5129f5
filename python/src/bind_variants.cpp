// Bindings of the expansions of prepared statements, macro and UDF calls and VARIANT features
// (tarnvale._engine.components.translator.rewrites.rewrite_variants), with the text helpers that
// the feature DDL shares, and of the UDF name rule (...functions.sql.udf_sqlg).
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <map>
#include <string>

#include "components/translator/functions/sql/udf_sqlg.h"
#include "components/translator/rewrites/rewrite_variants.h"
#include "context.h"
#include "registry.h"

namespace tarnvale::python {

TV_PYTHON_BINDING(522, bind_variants) {
  namespace tr = tarnvale::translator;
  namespace dm = tarnvale::datamodel;
  tr::install_variant_rewrites();

  py::module_ m = binder.module("components.translator.rewrites.rewrite_variants");
  m.def(
      "hash_str", [](const std::string& text) { return tr::hash_str(text); }, py::arg("string"));
  m.def(
      "is_serialized_array", [](const std::string& node) { return tr::is_serialized_array(node); },
      py::arg("node"));
  m.def(
      "extract_string_from_json_list_of_one",
      [](const std::string& text) { return tr::extract_string_from_json_list_of_one(text); },
      py::arg("input_str"));
  m.def(
      "sanitize_replacement_name",
      [](const std::string& name) { return tr::sanitize_replacement_name(name); },
      py::arg("replacement_name"));
  m.def(
      "create_unique_node_name",
      [](const std::string& base, const std::map<std::string, std::string>& replacements) {
        return tr::create_unique_node_name(
            base, tr::Replacements(replacements.begin(), replacements.end()));
      },
      py::arg("base_name"), py::arg("replacements"));
  m.def(
      "_generate_new_feature_name",
      [](const std::string& name, const std::string& id) {
        return tr::_generate_new_feature_name(name, id);
      },
      py::arg("feature_name"), py::arg("rewrite_id"));
  for (auto [name, rewrite] :
       {std::pair{"rewrite_prepared_statements", &tr::rewrite_prepared_statements},
        std::pair{"rewrite_macros", &tr::rewrite_macros},
        std::pair{"rewrite_udfs", &tr::rewrite_udfs},
        std::pair{"rewrite_variants", &tr::rewrite_variants}})
    m.def(
        name, [rewrite](dm::LocalFeatures& lf) { in_context([&] { rewrite(lf); }); },
        py::arg("local_features"));

  binder.module("components.translator.functions.sql.udf_sqlg")
      .def(
          "_normalize_param_name",
          [](const std::string& name) {
            return tr::functions::sql::udf_sqlg::_normalize_param_name(name);
          },
          py::arg("name"));
}

} // namespace tarnvale::python
