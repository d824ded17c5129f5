// The wording of a call whose inferred argument types match none of its function's signatures:
// what was found and what would have been accepted, both written the way the call was written.
#include <algorithm>
#include <set>

#include "components/registry/functions.h"
#include "components/translator/feature_captions.h"
#include "components/translator/format/doc.h"
#include "components/translator/format/jterm_format.h"
#include "components/translator/inference.h"
#include "shared/exceptions.h"
#include "value/unicode.h"

namespace tarnvale::translator {

using value::Value;

namespace {

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i)
      out += sep;
    out += items[i];
  }
  return out;
}

// A function with no recorded positions yields an empty list, so no type string is filed under a
// position name and p answers every lookup with the empty expression.
std::vector<std::string> positions_of(std::string_view function) {
  return registry::get_function_positions(function).value_or(std::vector<std::string>{});
}

// A non-empty dict, else a new empty one.
Value details_or_empty(const Value& details) {
  if (details.is_dict() && details.len() > 0)
    return details;
  return Value::dict();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Placeholder operands

_PlaceholderExpr::_PlaceholderExpr(std::string label)
    : Expr(shared::ExpressionTypeEnum::LITERAL), _label(std::move(label)) {}

// The copy constructor carries the label over; copy_base_deep then handles the Expr part with the
// caller's memo, so both steps are needed for a full deep copy.
ExprPtr _PlaceholderExpr::clone_with(value::DeepCopyMemo& memo) const {
  auto copy = std::make_shared<_PlaceholderExpr>(*this);
  copy_base_deep(*copy, memo);
  return copy;
}

// The label goes through Value's repr, so it is written as a string value's repr and not as bare
// text.
std::string _PlaceholderExpr::repr_value() const {
  return "_label=" + Value(_label).repr();
}

// ---------------------------------------------------------------------------------------------

std::optional<std::string> _render_via_formatting_pipeline(
    std::string_view function, const std::vector<std::string>& positions,
    const datamodel::OrderedMap<std::string>& type_strings,
    std::optional<shared::StylisticFormEnum> stylistic_form, const Value& stylistic_details) {
  // Nullopt here, or for a function without a formatting function below, tells the callers to fall
  // back to the plain NAME(type, type) wording.
  if (!is_operator_stylistic_form(stylistic_form))
    return std::nullopt;
  datamodel::FunctionConfigPtr config = registry::get_function_config(function);
  if (config->formatting_function.is_none())
    return std::nullopt;
  Value details = details_or_empty(stylistic_details);
  auto placeholders = std::make_shared<datamodel::OrderedMap<std::string>>();
  // Each position gets a label even when its type was not supplied. With positions left and right
  // and only left given as INT, left is labelled INT and right is labelled "?".
  for (const auto& position : positions)
    placeholders->set(position, type_strings.get(position, "?"));
  // One empty expression for every lookup of a name that is not a position.
  Value empty = datamodel::expr_to_value(std::make_shared<datamodel::EmptyExpr>());
  auto argument = [](const value::CallArgs& args) -> ExprPtr {
    return args.args.empty() ? nullptr : datamodel::expr_from_value(args.args.front());
  };
  // Stands in for the operand lookup that a formatting function does by position name. The
  // placeholders are captured through a shared pointer, so the map lives as long as the callable
  // does.
  Value p = Value::function("p", [placeholders, empty](const value::CallArgs& args) -> Value {
    if (args.args.empty() || !args.args.front().is_str())
      return empty;
    if (const std::string* label = placeholders->find(args.args.front().as_str()))
      return datamodel::expr_to_value(std::make_shared<_PlaceholderExpr>(*label));
    return empty;
  });
  // Where a formatting function would recurse into an operand, it gets the operand's type label as
  // plain text. Anything that is not a placeholder, the empty expression included, becomes empty
  // text.
  Value recurse = Value::function("recurse", [argument](const value::CallArgs& args) -> Value {
    auto* placeholder = dynamic_cast<const _PlaceholderExpr*>(argument(args).get());
    return format::doc_to_value(format::text(placeholder ? placeholder->_label : std::string()));
  });
  // Says whether an operand is present. A placeholder counts as present even when its label is
  // "?", because only EmptyExpr gives false.
  Value ne = Value::function("ne", [argument](const value::CallArgs& args) -> Value {
    return Value(!dynamic_cast<const datamodel::EmptyExpr*>(argument(args).get()));
  });
  // Dereferencing stylistic_form relies on the check at the top having turned away a call without
  // a form.
  format::DocPtr doc =
      format::_call_formatting_function(config->formatting_function, recurse, p, ne, Value(),
                                        shared::to_value(*stylistic_form), Value(), details);
  // The stripped text can be empty, so callers test for that as well as for nullopt before using
  // it.
  return value::str_strip(format::pretty_print(doc, 999));
}

// Builds the tail of a signature line, such as " with T in [INT, STRING]". The leading space is
// part of the result, and with nothing to say the result is empty, so callers can append it
// unconditionally.
std::string _format_generic_constraints(const std::vector<datamodel::DocGenericType>& generics) {
  std::vector<std::string> constraints;
  for (const auto& g : generics) {
    std::vector<std::string> allowed;
    // An explicit type list takes precedence; the family is consulted only when that list is
    // empty.
    if (!g.custom_types.empty()) {
      allowed = g.custom_types;
    } else {
      std::string_view family = datamodel::doc_generic_type_family_value(g.family);
      std::optional<std::string_view> subset_name;
      for (const auto& [f, s] : _GENERIC_FAMILY_TO_SUBSET)
        if (f == family)
          subset_name = s;
      // A family without an entry in the table is left out of the text instead of being shown with
      // an empty list.
      if (!subset_name)
        continue;
      for (DataTypeEnum member : shared::subset(*subset_name))
        allowed.emplace_back(shared::member_name(member));
    }
    constraints.push_back(g.name + " in [" + join(allowed, ", ") + "]");
  }
  if (constraints.empty())
    return "";
  return " with " + join(constraints, ", ");
}

std::string _format_expected_from_doc_signatures(
    std::string_view function, const std::vector<datamodel::DocSignature>& doc_signatures,
    std::optional<shared::StylisticFormEnum> stylistic_form, const Value& stylistic_details) {
  std::vector<std::string> positions = positions_of(function);
  std::vector<std::string> lines;
  for (const auto& sig : doc_signatures) {
    // Signatures without parameters are passed over, so the result is empty if there are no
    // others.
    if (sig.parameters.empty())
      continue;
    std::vector<std::string> shown;
    datamodel::OrderedMap<std::string> type_strings;
    for (std::size_t i = 0; i < sig.parameters.size(); ++i) {
      const auto& param = sig.parameters[i];
      // A trailing "?" marks an optional parameter, so an optional INT is shown as "INT?".
      shown.push_back(param.type + (param.optional ? "?" : ""));
      // Parameters beyond the known positions have no name to be filed under. They stay in shown
      // and so appear only in the plain call wording.
      if (i < positions.size())
        type_strings.set(positions[i], shown.back());
    }
    std::string returns = sig.return_type ? " -> " + sig.return_type->type : "";
    std::optional<std::string> rendered = _render_via_formatting_pipeline(
        function, positions, type_strings, stylistic_form, stylistic_details);
    std::string line = rendered && !rendered->empty()
                           ? *rendered + returns
                           : std::string(function) + "(" + join(shown, ", ") + ")" + returns;
    lines.push_back(line + _format_generic_constraints(sig.generics_types));
  }
  return join(lines, " or ");
}

std::string _format_expected_from_signatures_dict(
    std::string_view function,
    const std::vector<std::pair<FunctionSignature, Value>>& signatures_dict,
    std::optional<shared::StylisticFormEnum> stylistic_form, const Value& stylistic_details) {
  std::vector<std::string> positions = positions_of(function);
  std::vector<std::string> lines;
  std::set<std::string> seen;
  for (const auto& [key, options] : signatures_dict) {
    std::vector<std::string> names;
    // A key holds the argument types followed by the result type. For a function f, the key INT,
    // INT, BOOL gives the names INT and INT with the result BOOL, and the plain wording "f(INT,
    // INT) -> BOOL".
    for (DataTypeEnum member : key)
      names.push_back(shared::display_name(member));
    std::string result = names.empty() ? std::string() : names.back();
    // The guard matters because pop_back on an empty vector is undefined behaviour.
    if (!names.empty())
      names.pop_back();
    datamodel::OrderedMap<std::string> type_strings;
    for (std::size_t i = 0; i < names.size() && i < positions.size(); ++i)
      type_strings.set(positions[i], names[i]);
    // A result of GUESS is not a type worth showing, so the arrow is dropped altogether.
    std::string returns = result == "GUESS" ? "" : " -> " + result;
    std::optional<std::string> rendered = _render_via_formatting_pipeline(
        function, positions, type_strings, stylistic_form, stylistic_details);
    std::string line;
    if (rendered && !rendered->empty()) {
      line = *rendered + returns;
    } else {
      std::vector<std::string> shown;
      for (const auto& n : names)
        if (n != "EMPTY")
          shown.push_back(n);
      line = std::string(function) + "(" + join(shown, ", ") + ")" + returns;
    }
    // Duplicates are judged by the finished text, not by the key, since different keys can read
    // alike: in the plain wording INT, EMPTY, BOOL and INT, BOOL both come out as "f(INT) ->
    // BOOL". The first occurrence keeps its place.
    if (seen.insert(line).second)
      lines.push_back(std::move(line));
  }
  return join(lines, " or ");
}

namespace {

// A documented ARRAY<T> that only some element types fill (an array of TIMESTAMPs refused where
// one of DATEs is taken) names them: "Expected ... ARRAY<T>" alone would read as accepting the
// refused array. The element types are those of the signatures at the parameter's position.
std::vector<datamodel::DocSignature>
with_array_element_types(std::vector<datamodel::DocSignature> doc_signatures,
                         const std::vector<std::pair<FunctionSignature, Value>>& signatures) {
  // The list was taken by value, so constraints are added to this copy and the caller's signatures
  // stay unchanged.
  for (auto& sig : doc_signatures) {
    const bool t_constrained =
        std::any_of(sig.generics_types.begin(), sig.generics_types.end(),
                    [](const datamodel::DocGenericType& g) { return g.name == "T"; });
    // A T that is already constrained keeps its documented wording; adding another entry would
    // print two constraints for the same name.
    if (t_constrained)
      continue;
    for (std::size_t i = 0; i < sig.parameters.size(); ++i) {
      if (sig.parameters[i].type != "ARRAY<T>")
        continue;
      std::vector<std::string> elements;
      for (const auto& [key, options] : signatures) {
        if (i >= key.size())
          continue;
        std::string name = shared::display_name(key[i]);
        if (!name.starts_with("ARRAY<"))
          continue;
        // Cuts off the six characters of "ARRAY<" and the closing bracket. "ARRAY<DATE>" has 11
        // characters, so substr(6, 4) leaves "DATE".
        name = name.substr(6, name.size() - 7);
        // The linear search drops repeats while keeping the order of the signatures, which a set
        // would not.
        if (std::find(elements.begin(), elements.end(), name) == elements.end())
          elements.push_back(std::move(name));
      }
      // With no element types found, no constraint is added. When there are some, the non-empty
      // custom_types makes _format_generic_constraints print them without looking at the family.
      if (!elements.empty())
        sig.generics_types.push_back(
            datamodel::DocGenericType{.name = "T", .custom_types = std::move(elements)});
      // Only the first ARRAY<T> parameter is examined, which keeps T to a single constraint.
      break;
    }
  }
  return doc_signatures;
}

} // namespace

std::string format_type_error_message(std::string_view function, std::string_view feature_name,
                                      const ParamFamilies& param_types_dict,
                                      const FeaturePtr& feature, LocalFeatures* local_features) {
  // The feature may be null. The form is then unset and the details are an empty dict, and both
  // halves of the message are still produced.
  std::optional<shared::StylisticFormEnum> form = feature ? feature->stylistic_form : std::nullopt;
  Value details = feature ? details_or_empty(feature->stylistic_details) : Value::dict();
  datamodel::FunctionConfigPtr config = registry::get_function_config(function);
  std::vector<std::string> positions = config->positions.value_or(std::vector<std::string>{});

  datamodel::OrderedMap<std::string> type_strings;
  // Types are matched to positions by order, not by the names in param_types_dict, so that order
  // must follow the function's positions.
  for (std::size_t i = 0; i < positions.size() && i < param_types_dict.size(); ++i)
    type_strings.set(positions[i], shared::display_name(param_types_dict[i].second));

  std::optional<std::string> found =
      _render_via_formatting_pipeline(function, positions, type_strings, form, details);
  // After this block found always holds a value, which the dereference in the final message
  // depends on. Arguments of type EMPTY are left out of the plain wording.
  if (!found || found->empty()) {
    std::vector<std::string> shown;
    for (const auto& [name, family] : param_types_dict)
      if (std::string d = shared::display_name(family); d != "EMPTY")
        shown.push_back(std::move(d));
    found = std::string(function) + "(" + join(shown, ", ") + ")";
  }

  std::string expected;
  // Documented signatures take precedence because they carry generics and optional marks; the
  // registered type keys are spelled out only when there are none.
  if (config->doc && !config->doc->signatures().empty())
    expected = _format_expected_from_doc_signatures(
        function, with_array_element_types(config->doc->signatures(), config->signatures), form,
        details);
  else
    expected = _format_expected_from_signatures_dict(function, config->signatures, form, details);

  return std::string(function) +
         "() has no matching signature for the inferred argument types when defining " +
         feature_label(feature_name, local_features) + "; got " + *found +
         ". Expected one of: " + expected + ".";
}

} // namespace tarnvale::translator
