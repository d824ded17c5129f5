// Function and operator records as host objects: read-only views of the records themselves
// (bound in tarnvale._engine.datamodel.functions.function), for every binding file that hands
// records out.
#pragma once

#include <pybind11/pybind11.h>

#include "datamodel/functions/function.h"

namespace tarnvale::python {

namespace py = pybind11;

py::object function_config_out(datamodel::FunctionConfigPtr config);
py::object operator_config_out(datamodel::OperatorConfigPtr config);

} // namespace tarnvale::python
