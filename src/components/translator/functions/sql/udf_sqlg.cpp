/*
 * Turns a user-defined scalar SQL function, given as parameter names, signatures and SQL bodies by
 * dialect, into a function record that renders either as a Jinja template or as a syntax tree.
 * Both forms start from one bound tree, where parameter columns have become placeholders: the
 * template writer swaps these for Jinja references, the builder callable for argument trees. The
 * two pick argument casts by the same rule, so a change to one needs the same change in the other.
 * Stored features and raw request parameters are both reduced to a Declaration, then checked and
 * assembled by build_udf_function_config_dict. install_udf_builders hands the two entry points to
 * the registry.
 */
#include "components/translator/functions/sql/udf_sqlg.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <set>

#include "components/registry/features.h"
#include "components/translator/sqlg/render.h"
#include "components/translator/utils.h"
#include "datamodel/expr_and_features/classes.h"
#include "datamodel/functions/registry.h"
#include "datamodel/misc/models.h"
#include "shared/better_enum.h"
#include "shared/datafusion_dialect.h"
#include "shared/exceptions.h"
#include "shared/jinja.h"
#include "shared/utils.h"
#include "sqltree/builders.h"
#include "sqltree/parser.h"
#include "sqltree/tokenizer.h"
#include "value/unicode.h"

namespace tarnvale::translator::functions::sql::udf_sqlg {

namespace dm = tarnvale::datamodel;
using shared::ApplicationException;
using shared::UserException;
using sqltree::Kind;
using sqltree::NodePtr;
using value::Value;

namespace {

// Quoted values in messages: Python's repr of the text.
std::string quoted(std::string_view text) {
  return value::py_str_repr(text);
}

std::string dialect_name(LanguageEnum dialect) {
  return std::string(shared::member_name(dialect));
}

// Attaches the UDF's name and label to the exception. Without a location the error leaves here
// unplaced, and build_udf_function_config_dict adds the body's place when it has one.
[[noreturn]] void raise(std::string code, std::string message, std::string_view udf_name,
                        shared::Locations at = nullptr) {
  throw UserException(std::move(code), std::move(message), std::move(at),
                      _udf_definition_extensions(udf_name));
}

// Falls back both when the index is past the end and when the entry is null, so callers may pass a
// list that is shorter than the items it describes.
shared::Locations place_at(const std::vector<shared::Locations>& places, std::size_t index,
                           const shared::Locations& otherwise) {
  return index < places.size() && places[index] ? places[index] : otherwise;
}

// The library's name of the dialect, lower case; the DataFusion dialect is the system's own and
// is registered on first use.
std::string parser_dialect(LanguageEnum dialect) {
  // Both parsing and template rendering obtain the dialect name here, so the registration has
  // happened before the name is first used by either.
  if (dialect == LanguageEnum::DATAFUSION)
    shared::DataFusion();
  return value::str_lower(shared::get_sqlglot_name(dialect));
}

Value text_list(const std::vector<std::string>& items) {
  Value out = Value::list();
  for (const auto& item : items)
    out.items().push_back(Value(item));
  return out;
}

// Statements, subqueries, set operations and table references: what a scalar body cannot hold.
constexpr Kind kRelationalKinds[] = {Kind::Select, Kind::Subquery,  Kind::With,   Kind::Union,
                                     Kind::Except, Kind::Intersect, Kind::Insert, Kind::Update,
                                     Kind::Delete, Kind::Create,    Kind::Drop,   Kind::Table,
                                     Kind::Join,   Kind::From};

bool is_relational(const sqltree::Node& node) {
  for (Kind k : kRelationalKinds)
    if (node.kind() == k || node.is(k))
      return true;
  return false;
}

} // namespace

// The one spelling under which parameters are compared: " amount " and "Amount" both become
// "AMOUNT". Placeholders carry the upper-case name too, so lookups by key depend on parameter
// lists having passed through here.
std::string _normalize_param_name(std::string_view name) {
  return value::str_upper(value::str_strip(name));
}

Value _udf_definition_extensions(std::string_view udf_name) {
  return Value::dict({{Value("feature_name"), Value(std::string(udf_name))},
                      {Value("feature_label"), Value("UDF " + std::string(udf_name))}});
}

void _raise_udf_unknown_dialect(std::string_view dialect_name) {
  throw UserException(std::string(kUdfUnknownDialect), udf_unknown_dialect_message(dialect_name));
}

// Returns a dialect or throws, so callers need no check for an unrecognised name.
LanguageEnum parse_udf_sql_dialect(std::string_view dialect_name) {
  if (const std::optional<LanguageEnum> language = shared::udf_sql_dialect(dialect_name))
    return *language;
  _raise_udf_unknown_dialect(dialect_name);
}

// ---------------------------------------------------------------------------------------------
// Parsing and binding one body

NodePtr parse_and_bind_udf_expression(std::string_view sql, LanguageEnum dialect,
                                      const std::vector<std::string>& param_names,
                                      std::string_view udf_name) {
  // Stripping comes first, so a body of blanks alone is reported as empty and does not reach the
  // parser.
  const std::string text = value::str_strip(sql);
  const std::string udf = quoted(udf_name);
  if (text.empty())
    raise("UDF-EMPTY-EXPRESSION",
          "UDF " + udf + " requires a non-empty SQL expression for dialect " +
              dialect_name(dialect) + ".",
          udf_name);
  // The library would read the character into a name or a text and write it again as it is.
  refuse_nul_in_sql_text(text,
                         "UDF " + udf + " SQL expression for dialect " + dialect_name(dialect),
                         dialect, nullptr);
  NodePtr tree;
  // A syntax error in the body is the user's to correct, so the parser's exception is turned into
  // a UserException that names the UDF and the dialect and keeps the parser's message.
  try {
    tree = sqltree::parse_one(text, parser_dialect(dialect));
  } catch (const sqltree::SqlParseError& e) {
    raise("UDF-EXPRESSION-PARSE-ERROR",
          "UDF " + udf + " SQL expression for dialect " + dialect_name(dialect) +
              " failed to parse: " + e.message() + ".",
          udf_name);
  }
  // The whole tree is searched, not just its root: in "x + (SELECT 1)" the addition is scalar, yet
  // the nested Select is found and the body refused. Doing this before binding means that columns
  // inside a subquery are never reported as unknown parameters.
  if (tree->find_if([](const sqltree::Node& n) { return is_relational(n); }))
    raise("UDF-EXPRESSION-NOT-SCALAR",
          "UDF " + udf + " only accepts a scalar SQL expression for dialect " +
              dialect_name(dialect) +
              "; statements, subqueries, and table references are not supported.",
          udf_name);

  // Normalised here as well, so a caller may pass names as the user wrote them. The set also
  // leaves the list in the error message sorted and free of repeats.
  std::set<std::string> allowed;
  for (const auto& name : param_names)
    allowed.insert(_normalize_param_name(name));
  std::vector<std::string> unknown_columns;
  // Decides what a column stands for. With parameters X and R, "x" becomes placeholder X,
  // "r.amount" becomes field amount of placeholder R, and "y" or "t.x" is noted as unknown. An
  // unqualified name is tried as a parameter itself; a qualified one only by its qualifier, which
  // is how fields of a row parameter are read.
  auto bind = [&](const NodePtr& node) -> NodePtr {
    if (node->kind() != Kind::Column)
      return node;
    const std::string qualifier = value::str_upper(node->text("table"));
    const std::string column = node->text("this");
    const std::string col = value::str_upper(column);
    if (qualifier.empty() && allowed.contains(col))
      return sqltree::placeholder(col);
    if (!qualifier.empty() && allowed.contains(qualifier))
      return sqltree::dot(sqltree::placeholder(qualifier),
                          sqltree::to_identifier(column, /*quoted=*/false));
    std::string written = qualifier.empty() ? column : node->text("table") + "." + column;
    // Unknown names are gathered instead of thrown at the first one, so a single error lists them
    // together. Repeats are dropped by exact spelling: "y + y" reports y once, while "y + Y"
    // reports both spellings.
    if (std::find(unknown_columns.begin(), unknown_columns.end(), written) == unknown_columns.end())
      unknown_columns.push_back(std::move(written));
    return node;
  };
  NodePtr bound = tree->transform(bind, /*copy=*/true);
  if (!unknown_columns.empty()) {
    // The wording follows the count: one name gives "references column y that is not declared
    // parameters", two give "references columns y, z that are not declared parameters".
    static const std::string kUnknownColumn =
        "UDF {{ udf_name|tojson }} SQL expression for dialect {{ dialect_name }} references {{ "
        "'column' if unknown_columns|length == 1 else 'columns' }} {{ unknown_columns|sort|join(', "
        "') }} that {{ 'is' if unknown_columns|length == 1 else 'are' }} not declared parameters "
        "({{ allowed_columns|sort|join(', ') }}).";
    const std::vector<std::string> allowed_list(allowed.begin(), allowed.end());
    raise("UDF-UNKNOWN-COLUMN",
          shared::TemplateCompiled(kUnknownColumn)
              .render({{"udf_name", Value(std::string(udf_name))},
                       {"dialect_name", Value(dialect_name(dialect))},
                       {"unknown_columns", text_list(unknown_columns)},
                       {"allowed_columns", text_list(allowed_list)}}),
          udf_name);
  }
  return bound;
}

// ---------------------------------------------------------------------------------------------
// The template of one body

namespace {

// Text outside the parameter references: an opening brace that would start a template tag,
// comment or expression (with the next character, which may be a reference's own brace) is
// written as an expression that renders the brace.
void append_escaped(std::string& out, std::string_view text, bool reference_follows) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '{') {
      // For the last character of the piece there is no next one to look at, so the caller says
      // whether a reference comes after it. That matters because a reference with casts starts
      // with "{% if": a brace left bare before it would read as "{{%". A brace followed by an
      // ordinary character, as in "{a", is copied unchanged.
      const bool opens = i + 1 < text.size()
                             ? (text[i + 1] == '{' || text[i + 1] == '%' || text[i + 1] == '#')
                             : reference_follows;
      if (opens) {
        // Only this brace is replaced; the next one is judged on its own. A final "{{" with no
        // reference after it thus becomes the expression for the first brace followed by a plain
        // second brace, which renders back to "{{".
        out += "{{ '{' }}";
        continue;
      }
    }
    out += c;
  }
}

} // namespace

namespace {

// The text at a parameter reference: the argument, cast to the type its parameter declares in
// the matched signature, as the syntax-tree builder casts it.
std::string argument_reference(const std::string& param, const UdfParamCasts& casts,
                               LanguageEnum dialect) {
  // The parentheses keep the body's precedence: for the body "x * 2" and the argument "a + b" the
  // result is "(a + b) * 2", where bare text would multiply only b.
  const std::string argument = "({{ jterm(p('" + param + "')) }})";
  auto it = std::find_if(casts.begin(), casts.end(),
                         [&](const auto& entry) { return entry.first == param; });
  // A parameter without recorded casts is written as the bare argument. This is the case for row
  // parameters and for signatures whose types were not all available as type objects.
  if (it == casts.end() || it->second.empty())
    return argument;
  std::string out;
  // Builds one if/elif chain with a branch for each recorded signature, tested in recorded order,
  // so the first match wins just as it does in the syntax-tree builder. The check that signature
  // is set guards the endswith call, and a call that matches no branch gets its argument uncast
  // through the else part.
  for (const auto& [kinds, type] : it->second) {
    const std::string type_text = type->serialize(dialect);
    out += std::string(out.empty() ? "{% if " : "{% elif ") + "signature and signature.endswith(" +
           quoted(kinds) + ") %}CAST(" + argument + " AS " + type_text + ")";
  }
  return out + "{% else %}" + argument + "{% endif %}";
}

// Works by rendering the tree with marker columns in place of the placeholders and then cutting
// the SQL text at the markers. Letting the dialect's writer produce the SQL first keeps Jinja
// syntax out of the tree, where the writer could quote or reformat it.
std::string template_from_bound_tree(const NodePtr& bound, LanguageEnum dialect,
                                     const UdfParamCasts& casts = {}) {
  const std::string library_dialect = parser_dialect(dialect);
  // Each parameter reference is written as a column of a name the body cannot hold (it carries a
  // digest of the body's own text), and that column's text is then the place of the reference.
  const std::string salt =
      shared::sha256_hex(sqlg::sqlglot_expression_to_sql(*bound, library_dialect, false))
          .substr(0, 16);
  // The caller goes on to store the bound tree for the syntax-tree builder, which needs the
  // placeholders, so the markers go into a copy.
  NodePtr tree = bound->copy();
  std::vector<std::pair<std::string, std::string>> markers; // column text -> parameter
  for (const NodePtr& placeholder : tree->find_all({Kind::Placeholder})) {
    const std::string key = value::str_upper(placeholder->text("this"));
    const std::string marker = "tv_udf_arg_" + salt + "_" + std::to_string(markers.size());
    const NodePtr column = sqltree::column(marker);
    // The marker is rendered by the same writer and dialect as the body, so the text searched for
    // includes whatever quoting or case the dialect applies to a column name.
    markers.emplace_back(sqlg::sqlglot_expression_to_sql(*column, library_dialect, false), key);
    // A body that is nothing but a parameter, such as "x", has the placeholder as its root. There
    // is no parent to replace it in, so the tree variable itself is pointed at the column.
    if (placeholder == tree)
      tree = column;
    else
      placeholder->replace(column);
  }
  const std::string text = sqlg::sqlglot_expression_to_sql(*tree, library_dialect, false);
  std::string out;
  // Text before copied has already been written to out, and i is where the search stands. The
  // stretch between them is ordinary SQL that still has to be escaped, which is done in one piece
  // when a marker is met or the text ends.
  std::size_t copied = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    auto it = std::find_if(markers.begin(), markers.end(), [&](const auto& m) {
      return text.compare(i, m.first.size(), m.first) == 0;
    });
    if (it == markers.end()) {
      ++i;
      continue;
    }
    append_escaped(out, std::string_view(text).substr(copied, i - copied), true);
    // In parentheses: the argument's text stands where the tree had one operand.
    out += argument_reference(it->second, casts, dialect);
    // Both positions jump past the marker, so its text never reaches the output.
    i = copied = i + it->first.size();
  }
  append_escaped(out, std::string_view(text).substr(copied), false);
  // Rendering drops one line feed at the end of a template.
  if (out.ends_with('\n'))
    out += '\n';
  return out;
}

} // namespace

// Gives the template of the body alone: with no casts passed, arguments are written as they are,
// and the cast to the return type that build_udf_function_config_dict puts around a template is
// not added.
std::string jinja_template_from_udf_sql(std::string_view sql, LanguageEnum dialect,
                                        const std::vector<std::string>& param_names,
                                        std::string_view udf_name) {
  return template_from_bound_tree(
      parse_and_bind_udf_expression(sql, dialect, param_names, udf_name), dialect);
}

std::string udf_not_supported_dialect_message(std::string_view udf_name, LanguageEnum target,
                                              const std::vector<LanguageEnum>& implemented,
                                              std::string_view defining_feature_label) {
  // Compiled once, on the first call, and reused by later ones.
  static const shared::TemplateCompiled kNotSupported(
      "UDF {{ udf_name|tojson }} has no IMPLEMENTED AS {{ target_dialect }} SQL (...) body "
      "(implemented: {{ implemented_dialects|join(', ') }}) when defining {{ "
      "defining_feature_label }}. Add IMPLEMENTED AS {{ target_dialect }} SQL (...) for this "
      "backend.");
  std::vector<std::string> names;
  for (const LanguageEnum dialect : implemented)
    names.push_back(dialect_name(dialect));
  // Sorting makes the message independent of the order of the clauses, and it must come before
  // unique, which removes only neighbouring repeats.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return kNotSupported.render(
      {{"udf_name", Value(std::string(udf_name))},
       {"target_dialect", Value(dialect_name(target))},
       {"implemented_dialects", text_list(names)},
       {"defining_feature_label", Value(std::string(defining_feature_label))}});
}

// ---------------------------------------------------------------------------------------------
// The builder

value::Value make_udf_sqlglot_builder(const std::vector<std::string>& param_names,
                                      UdfImplementationAsts implementation_asts,
                                      std::string udf_name, UdfParamCasts param_casts) {
  // Held through a shared pointer that the callable captures, so copies of the callable use the
  // same trees. The state is filled before the callable is made and only read afterwards.
  struct State {
    UdfImplementationAsts asts;
    std::string udf_name;
    std::vector<std::string> params;
    std::vector<LanguageEnum> implemented_dialects;
    UdfParamCasts casts;
  };
  auto state = std::make_shared<State>();
  state->asts = std::move(implementation_asts);
  state->casts = std::move(param_casts);
  state->udf_name = std::move(udf_name);
  for (const auto& name : param_names)
    state->params.push_back(_normalize_param_name(name));
  for (const auto& [dialect, tree] : state->asts)
    state->implemented_dialects.push_back(dialect);

  // Runs for each call of the UDF: picks the body of the target dialect, builds the argument
  // trees, puts them in place of the placeholders and casts the whole to the call's type.
  auto build = [state](const sqlg::SqlgBuild& b) -> sqlg::SqlglotNode {
    const LanguageEnum target = b.ctx->base_language;
    NodePtr stored;
    for (const auto& [dialect, tree] : state->asts)
      if (dialect == target)
        stored = tree;
    // No other dialect's body is substituted: a target without one is a user error that lists the
    // dialects that do have a body.
    if (!stored)
      b.raise_user_exception(std::string(kUdfNotSupportedDialect),
                             udf_not_supported_dialect_message(state->udf_name, target,
                                                               state->implemented_dialects,
                                                               b.defining_feature_label()));
    // The stored tree serves later calls as well, so the placeholders are replaced in a copy;
    // otherwise the second call would find the first one's arguments in it.
    NodePtr result = stored->copy();
    // Stays empty when there are no local features, when the feature is not found or when it has
    // no signature. Arguments are then used without casts, which corresponds to the else branch in
    // the template.
    std::optional<std::string> matched;
    if (b.ctx && b.ctx->local_features)
      if (const dm::FeaturePtr feature =
              registry::get_feature_or_none(b.identifier, *b.ctx->local_features))
        matched = feature->signature.optional();
    std::vector<std::pair<std::string, NodePtr>> arguments;
    // Arguments are built by walking the declared parameters, not the placeholders, so an argument
    // is built once however often the body reads it, and also when the body does not read it.
    for (const auto& name : state->params) {
      const dm::ExprPtr argument = b.p(name);
      NodePtr tree = b.recurse(argument);
      // The body computes in the parameter's declared type whatever the argument's SQL is (a
      // DECIMAL(18,4) column, a literal 7 that DuckDB reads as an INTEGER), as the template
      // casts it.
      auto casts = std::find_if(state->casts.begin(), state->casts.end(),
                                [&](const auto& entry) { return entry.first == name; });
      if (matched && casts != state->casts.end())
        for (const auto& [kinds, type] : casts->second)
          if (matched->ends_with(kinds)) {
            // The cast is chosen by the tail of the matched signature, the same test the template
            // makes with endswith, and the loop stops at the first hit.
            tree = sqltree::cast(tree, sqlg::type_to_sqlglot(*type, target), false);
            break;
          }
      arguments.emplace_back(name, std::move(tree));
    }
    for (const NodePtr& placeholder : result->find_all({Kind::Placeholder})) {
      const std::string key = value::str_upper(placeholder->text("this"));
      auto it = std::find_if(arguments.begin(), arguments.end(),
                             [&](const auto& entry) { return entry.first == key; });
      // Binding creates placeholders only for declared parameters, so a miss here means that the
      // trees and the parameter list handed to the builder disagree. That is an internal error,
      // hence ApplicationException and not UserException.
      if (it == arguments.end())
        throw ApplicationException("UDF-PLACEHOLDER-MISSING-ARGUMENT",
                                   "UDF " + quoted(state->udf_name) + " placeholder " +
                                       quoted(key) + " has no matching argument when defining " +
                                       quoted(b.identifier) + ".");
      // As in the template writer, a placeholder that is the root is handled by replacing the
      // result itself. The argument is copied at each place because a node belongs to one parent:
      // "x * x" needs two separate trees.
      if (placeholder == result)
        result = it->second->copy();
      else
        placeholder->replace(it->second->copy());
    }
    // The body's own type is the dialect's (x + 1 of an INT is an INTEGER on DuckDB): the call
    // has the type its SIGNATURE returns, as the template gives it.
    return sqltree::cast(result, b.type_for(), false);
  };
  return sqlg::sqlglot_builder("_sqlg_udf", std::move(build));
}

// ---------------------------------------------------------------------------------------------
// The record

dm::FunctionConfig
build_udf_function_config_dict(std::string_view name, const std::vector<std::string>& param_names,
                               const std::vector<std::vector<std::string>>& signatures,
                               const UdfImplementations& implementations,
                               const std::vector<std::vector<dm::TypePtr>>& declared_types,
                               const UdfPlaces& places) {
  // Checks run from the general to the particular: parameters present, names unique, a signature
  // and a body present, then each signature and each body. The later steps rely on the earlier
  // ones, for example on positions being non-empty and free of repeats.
  const std::string udf = quoted(name);
  if (param_names.empty())
    raise("UDF-NO-PARAMETERS",
          "UDF " + udf + " requires at least one named parameter in SIGNATURE.", name,
          places.declaration);
  std::vector<std::string> positions;
  for (const auto& p : param_names) {
    // Compared after normalising, so "x" and "X" count as the same parameter: the body could not
    // tell them apart once bound.
    std::string normalized = _normalize_param_name(p);
    if (std::find(positions.begin(), positions.end(), normalized) != positions.end())
      raise("UDF-DUPLICATE-PARAMETER", "UDF " + udf + " SIGNATURE parameter names must be unique.",
            name, places.declaration);
    positions.push_back(std::move(normalized));
  }
  if (signatures.empty())
    raise("UDF-NO-SIGNATURES_2", "UDF " + udf + " requires at least one SIGNATURE.", name,
          places.declaration);
  if (implementations.empty())
    raise("UDF-NO-IMPLEMENTATION_2",
          "UDF " + udf + " requires at least one IMPLEMENTED AS <dialect> SQL (...) clause.", name,
          places.declaration);

  std::vector<std::pair<dm::FunctionSignature, Value>> signature_map;
  UdfParamCasts param_casts;
  // One entry for each parameter, in the order of positions, even if it stays empty; the signature
  // loop below fills these entries by index.
  for (const auto& position : positions)
    param_casts.emplace_back(position, std::vector<std::pair<std::string, dm::TypePtr>>{});
  for (std::size_t s = 0; s < signatures.size(); ++s) {
    const auto& signature = signatures[s];
    // The return type is the last item, so two parameters need three types. The later uses of
    // types.back() and of declared_types[s][i] depend on this length.
    if (signature.size() != positions.size() + 1)
      raise("UDF-SIGNATURE-ARITY",
            "UDF " + udf + " SIGNATURE must declare " + std::to_string(positions.size()) +
                " parameter type(s) and one return type; got " + std::to_string(signature.size()) +
                " type(s).",
            name, places.declaration);
    dm::FunctionSignature types;
    for (const auto& type_text : signature) {
      const std::string key = value::str_upper(value::str_strip(type_text));
      const auto& members = shared::EnumMeta<shared::DataTypeEnum>::names;
      // The enumerator is taken from the name's offset in the table, so this relies on the names
      // being listed in order of enumerator values counted from zero.
      const auto* member = std::find(std::begin(members), std::end(members), key);
      if (member != std::end(members))
        types.push_back(static_cast<shared::DataTypeEnum>(member - std::begin(members)));
      else
        raise("UDF-SIGNATURE-UNKNOWN-TYPE",
              "UDF " + udf + " SIGNATURE contains unknown type " + quoted(key) + ".", name,
              places.declaration);
    }
    // A row parameter matches any row; a row result would carry no field names to type it by.
    if (types.back() == shared::DataTypeEnum::ROW || types.back() == shared::DataTypeEnum::ARRAYROW)
      raise("UDF-SIGNATURE-ROW-RESULT",
            "UDF " + udf +
                " SIGNATURE cannot return a row or an array of rows; return its fields "
                "one by one.",
            name, place_at(places.results, s, places.declaration));
    // Signatures are compared by their kinds, return type included. When a later one has the same
    // kinds as an earlier one, the first is kept with its declared types and casts, and the later
    // one adds nothing.
    if (std::none_of(signature_map.begin(), signature_map.end(),
                     [&](const auto& entry) { return entry.first == types; })) {
      Value options = Value::dict();
      // The written types are used only when there is one for every kind and none is null.
      // Otherwise the signature still matches calls, but it carries no declared_types and adds no
      // casts.
      if (s < declared_types.size() && declared_types[s].size() == types.size() &&
          std::all_of(declared_types[s].begin(), declared_types[s].end(),
                      [](const dm::TypePtr& t) { return t != nullptr; })) {
        Value written = Value::list();
        for (const dm::TypePtr& t : declared_types[s])
          written.items().push_back(Value(t));
        options.setitem(Value("declared_types"), std::move(written));
        // The tail of the signature text a call matching this signature carries (the function
        // name before it may be written in any case).
        std::string kinds;
        // Parameters X and Y of kind INT with an INT result give ".INT.INT.INT". The leading dot
        // makes the first kind match as a whole: without it, "INT.INT.INT" would also be the tail
        // of a signature ending in ".BIGINT.INT.INT".
        for (shared::DataTypeEnum member : types)
          kinds += "." + std::string(shared::member_name(member));
        for (std::size_t i = 0; i < positions.size(); ++i)
          // A row parameter takes any row and its body reads the fields by name: such an
          // argument reaches the body as it is.
          if (!declared_types[s][i]->holds_row())
            param_casts[i].second.emplace_back(value::str_upper(kinds), declared_types[s][i]);
      }
      // The moves come last because the kinds text and the casts above still read types.
      signature_map.emplace_back(std::move(types), std::move(options));
    }
  }

  UdfImplementationAsts asts;
  std::vector<dm::FunctionTemplate> templates;
  std::vector<dm::ArgumentWrites> argument_writes;
  for (std::size_t i = 0; i < implementations.size(); ++i) {
    const auto& [dialect, body] = implementations[i];
    NodePtr bound;
    try {
      bound = parse_and_bind_udf_expression(body, dialect, positions, name);
    } catch (const UserException& e) {
      const shared::Locations at = place_at(places.bodies, i, places.declaration);
      // The original exception goes on unchanged if it already has a location or if there is no
      // place to add. Otherwise it is thrown again with the same code, message and extensions,
      // placed at the body it came from.
      if ((e.location && !e.location->empty()) || !at)
        throw;
      throw UserException(e.code, e.message, at, e.extensions);
    }
    // The call has the type its SIGNATURE returns, whatever type the body computes.
    templates.push_back({dialect, "CAST(" + template_from_bound_tree(bound, dialect, param_casts) +
                                      " AS {{ gt(identifier) }})"});
    // A parameter the body reads more than once has its argument's SQL written at each read: the
    // argument then stays a column of its own rather than being written into the call, so that a
    // call over a call (F(F(x))) grows its SQL linearly, not by the reads at every level.
    const auto references = bound->find_all({Kind::Placeholder});
    for (const auto& position : positions) {
      // Counts by parameter: for the body "x * x + y" X is read twice and gets an entry for this
      // dialect, while Y, read once, gets none.
      const auto reads = std::count_if(references.begin(), references.end(), [&](const auto& r) {
        return value::str_upper(r->text("this")) == position;
      });
      if (reads > 1)
        argument_writes.push_back(
            {.param = position, .times = static_cast<int>(reads), .languages = {dialect}});
    }
    // The tree is moved away only now, since both the template and the count of reads need it
    // first. The entry keeps its placeholders, which the builder looks for.
    asts.emplace_back(dialect, std::move(bound));
  }

  dm::FunctionConfig config;
  config.name = std::string(name);
  config.category = shared::FunctionCategoryEnum::UDF;
  config.positions = positions;
  config.signatures = std::move(signature_map);
  config.templates = std::move(templates);
  config.inference_mode = shared::InferenceModeEnum::STATIC;
  // One strategy for each parameter, so this list has to keep the length of positions.
  config.eval_strategy = std::vector<shared::EvalStrategyEnum>(
      positions.size(), shared::EvalStrategyEnum::DYNAMIC_FULL);
  // The casts can be moved here because the last template has been written; both forms thus work
  // from the same list.
  config.sqlglot_builder = make_udf_sqlglot_builder(positions, std::move(asts), std::string(name),
                                                    std::move(param_casts));
  config.argument_writes = std::move(argument_writes);
  return config;
}

// ---------------------------------------------------------------------------------------------
// Host builders: a UDF definition of the request as the declaration's four parts

namespace {

// A SIGNATURE type as the data-type member name it stands for: a scalar's name, an array of a
// scalar as ARRAY followed by the element's name, a row (whatever its fields) as ROW and an array
// of rows as ARRAYROW, the kinds signatures match; any other type its text (which names no
// member, so the declaration reports it).
std::string type_text(const dm::ExprPtr& expr) {
  if (!expr)
    return "";
  // Only a literal that holds a type object is translated to a kind. Another expression gives its
  // value's text, so a type may also arrive as plain text; written_type then returns null for it
  // and the signature goes without casts.
  if (auto* literal = dynamic_cast<const dm::LiteralExpr*>(expr.get());
      literal && literal->holds_type()) {
    const dm::TypePtr type = literal->get_value_type();
    if (auto* scalar = dynamic_cast<const dm::ScalarType*>(type.get()))
      return scalar->name;
    // The row tests come before the general array test, which only accepts arrays with a scalar
    // element: an array of INT becomes "ARRAYINT", and an array of rows has to be recognised on
    // its own.
    if (type && type->is_row())
      return "ROW";
    if (type && type->is_array_of_rows())
      return "ARRAYROW";
    if (auto* array = dynamic_cast<const dm::ArrayType*>(type.get()))
      if (auto* element = dynamic_cast<const dm::ScalarType*>(array->element_type.get()))
        return "ARRAY" + element->name;
    return type ? type->str() : "";
  }
  return expr->get_value_str();
}

// A SIGNATURE type as written, or none where the expression holds no type.
dm::TypePtr written_type(const dm::ExprPtr& expr) {
  if (auto* literal = dynamic_cast<const dm::LiteralExpr*>(expr.get());
      literal && literal->holds_type())
    return literal->get_value_type();
  return nullptr;
}

// The common form of both sources. signatures and declared run in parallel, outer and inner:
// declared[s][i] is the type object for the text in signatures[s][i], or null. dialects[i] belongs
// to sqls[i].
struct Declaration {
  std::vector<std::string> param_names;
  std::vector<std::vector<std::string>> signatures;
  std::vector<std::vector<dm::TypePtr>> declared;
  std::vector<std::string> dialects;
  std::vector<std::string> sqls;
  Value places; // the definition's position meta, or none
};

shared::Locations locations_of(const Value& position_info) {
  auto at = dm::position_info_to_locations(position_info);
  // An empty list becomes null, so callers can ask whether there is a place by testing the pointer
  // alone.
  return at.empty() ? nullptr : shared::make_locations(std::move(at));
}

// The place of item `index` of the definition's list parameter `param`, or none.
shared::Locations item_place(const Value& places, std::string_view param, std::size_t index) {
  // Position data is optional and loosely shaped, so each level is tested before it is entered;
  // anything absent or too short means no place, not an error.
  if (!places.is_dict())
    return nullptr;
  const Value items = places.as_dict().get(Value("item_positions"));
  const Value of_param = items.is_dict() ? items.as_dict().get(Value(param)) : Value();
  if (!of_param.is_sequence() || index >= of_param.items().size())
    return nullptr;
  return locations_of(of_param.items()[index]);
}

dm::FunctionConfig from_declaration(std::string_view name, const Declaration& d) {
  UdfImplementations implementations;
  UdfPlaces places;
  places.declaration =
      d.places.is_dict() ? locations_of(d.places.as_dict().get(Value("position_info"))) : nullptr;
  for (std::size_t i = 0; i < d.dialects.size() && i < d.sqls.size(); ++i) {
    const LanguageEnum dialect = parse_udf_sql_dialect(d.dialects[i]);
    // Compared as parsed dialects, not as text, so two spellings of one dialect meet. For dialects
    // A, B, A the result has two entries: A first, with the third body and its place, then B.
    auto it = std::find_if(implementations.begin(), implementations.end(),
                           [&](const auto& entry) { return entry.first == dialect; });
    // A later body of a dialect replaces the earlier one, and so does its place.
    if (it != implementations.end()) {
      it->second = d.sqls[i];
      places.bodies[static_cast<std::size_t>(it - implementations.begin())] =
          item_place(d.places, "impl_sqls", i);
    } else {
      implementations.emplace_back(dialect, d.sqls[i]);
      // places.bodies grows together with implementations and keeps the same index, which
      // build_udf_function_config_dict uses to find the place of a failing body.
      places.bodies.push_back(item_place(d.places, "impl_sqls", i));
    }
  }
  for (std::size_t s = 0; s < d.signatures.size(); ++s)
    places.results.push_back(item_place(d.places, "signatures", s));
  return build_udf_function_config_dict(name, d.param_names, d.signatures, implementations,
                                        d.declared, places);
}

dm::FunctionConfig from_feature(std::string_view name, const dm::LocalFeatures& local_features) {
  auto& lf = const_cast<dm::LocalFeatures&>(local_features);
  const dm::FeaturePtr feature = registry::get_feature(name, lf);
  // A parameter the definition does not have gives an empty list; the checks in
  // build_udf_function_config_dict then report the lack of names, signatures or bodies.
  auto inner = [&](std::string_view param) {
    const dm::ExprPtr e = feature->param(param);
    return e ? *e->get_inner_exprs(&lf) : std::vector<dm::ExprPtr>{};
  };
  Declaration d;
  for (const auto& e : inner("param_names"))
    d.param_names.push_back(e->get_value_str());
  for (const auto& group : inner("signatures")) {
    std::vector<std::string> types;
    std::vector<dm::TypePtr> written;
    // The result is named in the loop's initialiser so that it lives as long as the loop; a
    // temporary dereferenced directly in the range could be gone before the first item is read.
    for (auto items = group->get_inner_exprs(&lf); const auto& t : *items) {
      types.push_back(type_text(t));
      written.push_back(written_type(t));
    }
    d.signatures.push_back(std::move(types));
    d.declared.push_back(std::move(written));
  }
  for (const auto& e : inner("impl_dialects"))
    d.dialects.push_back(e->get_value_str());
  for (const auto& e : inner("impl_sqls"))
    d.sqls.push_back(e->get_value_str());
  // The feature's meta is what the lookups of position_info and item_positions read when an error
  // needs a place.
  d.places = feature->meta;
  return from_declaration(name, d);
}

// Reads a definition that is still a list of expression ids: entry 0 holds the parameter names, 1
// the signatures as groups of ids, 2 the dialects and 3 the bodies.
dm::FunctionConfig from_params(std::string_view name, const Value& params,
                               const Value& ids_to_exprs, const Value& places) {
  auto expr_of = [&](const Value& id) -> dm::ExprPtr {
    if (ids_to_exprs.is_dict())
      if (const Value* v = ids_to_exprs.as_dict().find(id))
        return dm::expr_from_value(*v);
    return nullptr;
  };
  auto entry = [&](std::size_t i) -> Value {
    // A missing entry reads as an empty list, so a short parameter list ends in the ordinary
    // declaration errors and not in an access out of range.
    return params.is_sequence() && i < params.items().size() ? params.items()[i] : Value::list();
  };
  auto texts = [&](const Value& ids) {
    std::vector<std::string> out;
    if (ids.is_sequence())
      for (const Value& id : ids.items()) {
        const dm::ExprPtr e = expr_of(id);
        // An id with no expression behind it is used as the text itself. Signature types differ:
        // there an unresolved id gives an empty type text and a null type.
        out.push_back(e ? e->get_value_str() : id.str());
      }
    return out;
  };
  Declaration d;
  d.param_names = texts(entry(0));
  if (const Value groups = entry(1); groups.is_sequence())
    for (const Value& group : groups.items()) {
      std::vector<std::string> types;
      std::vector<dm::TypePtr> written;
      // A group that is not a sequence still adds an empty signature, which keeps the index in
      // step with the recorded places and later fails the arity check at its own turn.
      if (group.is_sequence())
        for (const Value& id : group.items()) {
          const dm::ExprPtr e = expr_of(id);
          types.push_back(type_text(e));
          written.push_back(written_type(e));
        }
      d.signatures.push_back(std::move(types));
      d.declared.push_back(std::move(written));
    }
  d.dialects = texts(entry(2));
  d.sqls = texts(entry(3));
  d.places = places;
  return from_declaration(name, d);
}

} // namespace

void install_udf_builders() {
  // Repeated or concurrent calls register the pair of functions once; a concurrent caller waits
  // until the registration is done. It has to run before the registry is asked to build a UDF from
  // a definition.
  static std::once_flag once;
  std::call_once(once,
                 [] { dm::LocalFunctionRegistry::set_udf_builders(&from_feature, &from_params); });
}

} // namespace tarnvale::translator::functions::sql::udf_sqlg
