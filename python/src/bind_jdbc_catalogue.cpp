// The JDBC catalogue listings of SHOW read the host's catalogue helpers, which live in the host
// package; the module is imported when a listing first needs it, not when the engine loads.
#include <pybind11/pybind11.h>

#include <string>

#include "components/actions/show_entities.h"
#include "convert.h"
#include "registry.h"
#include "shared/better_enum.h"
#include "value/value.h"

namespace tarnvale::python {

namespace {

namespace py = pybind11;
using shared::LanguageEnum;
using value::Value;

constexpr const char* kHelpers = "tarnvale._engine.components.jdbc.convert";

// The rows of a helper's answer: its second member, of exactly two. The caller holds the GIL, for
// the arguments too.
template <class... Args> Value call_helper(const char* name, Args&&... args) {
  py::object helper = py::module_::import(kHelpers).attr(name);
  py::object answer = helper(std::forward<Args>(args)...);
  if (!py::isinstance<py::tuple>(answer) && !py::isinstance<py::list>(answer))
    throw value::TypeError(std::string(name) + " must answer a pair, not " +
                           py::str(py::type::of(answer).attr("__name__")).cast<std::string>());
  py::sequence pair = answer.cast<py::sequence>();
  if (pair.size() != 2)
    throw value::TypeError(std::string(name) + " must answer a pair of two members");
  return to_value(pair[1]);
}

py::object language_object(LanguageEnum language) {
  return to_python(shared::to_value(language));
}

} // namespace

TV_PYTHON_BINDING(610, bind_jdbc_catalogue) {
  (void)binder;
  actions::set_jdbc_catalogue(
      {.get_schemas =
           [](LanguageEnum language, const std::string& project) {
             py::gil_scoped_acquire gil;
             return call_helper("get_schemas", language_object(language), project);
           },
       .get_tables_by_schema =
           [](LanguageEnum language, const std::string& project, const std::string& schema) {
             py::gil_scoped_acquire gil;
             return call_helper("get_tables_by_schema", language_object(language), project, schema);
           },
       .get_columns_by_table =
           [](LanguageEnum language, const std::string& project, const std::string& schema,
              const std::string& table) {
             py::gil_scoped_acquire gil;
             return call_helper("get_columns_by_table", language_object(language), project, schema,
                                table);
           }});
}

} // namespace tarnvale::python
