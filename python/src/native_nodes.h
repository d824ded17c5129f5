// How a node of the native tree crosses into the node operations.
#pragma once

#include <pybind11/pybind11.h>

#include "components/parser/parser_contexts.h"

namespace tarnvale::python {

namespace py = pybind11;

// A view of a rebuilt tree or a record of the native parser (both borrowed for the call), or a
// plain key (absent, a boolean, an integer, a text); TypeError for anything else.
parser::ParseNode native_node_arg(py::handle obj);

} // namespace tarnvale::python
