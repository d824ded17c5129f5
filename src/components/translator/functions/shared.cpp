/*
 * Builds the diagram text of a variadic call by writing its six elements in order, each indented
 * on its own line.
 */
#include "components/translator/functions/shared.h"

namespace tarnvale::translator::functions {

namespace {

std::string quoted(std::string_view label) {
  return "\"" + std::string(label) + "\"";
}

} // namespace

std::string generate_unbounded_railroad(std::string_view name, std::string_view arg_label) {
  // Used twice, alone and inside OneOrMore, so the diagram asks for at least two arguments.
  const std::string label = "NonTerminal(" + quoted(arg_label) + ")";
  std::string out = "\nDiagram(\n  Sequence(\n";
  for (const std::string& element :
       {"Terminal(" + quoted(name) + ")", std::string("Terminal(\"(\")"), label,
        std::string("Terminal(\",\")"), "OneOrMore(" + label + ", Terminal(\",\"))",
        std::string("Terminal(\")\")")})
    out += "    " + element + ",\n";
  out += "  )\n)";
  return out;
}

} // namespace tarnvale::translator::functions
