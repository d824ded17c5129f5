// The USE GLOBAL PROPERTIES statements of a request merged into one mapping: statements in
// order, each property set in turn, so the last statement's value wins while a property keeps the
// position at which it was first set. Names and values are taken over as parsed. The declared
// namespaces ("namespace_used_multiple") are the exception: a USE statement declares its
// namespaces for the whole request, so the lists of all statements are joined, each declaration
// once.
#pragma once

#include "components/parser/antlr/models.h"
#include "value/value.h"

namespace tarnvale::actions {

// A new dict owned by the caller.
value::Value use_global_properties(const parser::AntlrActions& actions);

// An alias stands for one namespace in a request: one that its USE statements declare for two
// namespaces is refused at the later one, UserException "USE-ALIAS-DECLARED-AGAIN". A FORMAT of
// the request only writes the statements again, and is not checked.
void check_use_aliases(const parser::AntlrActions& actions);

} // namespace tarnvale::actions
