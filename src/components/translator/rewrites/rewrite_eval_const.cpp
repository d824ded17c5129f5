#include "components/translator/rewrites/rewrite_eval_const.h"

#include <algorithm>
#include <cctype>
#include <list>
#include <mutex>
#include <set>
#include <unordered_map>

#include "components/actions/utils.h"
#include "components/orchestrator/orchestrator.h"
#include "components/parser/antlr/CustomQuelmListener.h"
#include "components/parser/antlr/state.h"
#include "components/parser/debugger.h"
#include "components/parser/parser_contexts.h"
#include "components/registry/features.h"
#include "components/translator/eval_strategy.h"
#include "components/translator/feature_captions.h"
#include "components/translator/inference.h"
#include "components/translator/query_literal_forms.h"
#include "components/translator/rewrites/rewrite_bind_keyset.h"
#include "components/translator/utils.h"
#include "datamodel/misc/models.h"
#include "datamodel/types/Type.h"
#include "libs/antlr/ast_builder.h"
#include "shared/better_enum.h"
#include "shared/context_vars.h"
#include "shared/debug/output_store.h"
#include "shared/exceptions.h"
#include "shared/jinja.h"
#include "shared/logging.h"
#include "shared/utils.h"
#include "value/unicode.h"

namespace tarnvale::translator {

namespace dm = tarnvale::datamodel;
using parser::NodeView;
using parser::TreeNode;
using shared::ApplicationException;
using shared::UserException;
using value::Value;

namespace {

const shared::StructuredLogger& logger() {
  static const shared::StructuredLogger& l =
      shared::get_logger("tarnvale.components.translator.rewrites.rewrite_eval_const");
  return l;
}

// --- the memo -----------------------------------------------------------------------------------

// Least recently used first out; a lookup counts as a use. The lock covers the list and the index
// only: analyses run outside it, so a slow parse never holds up other requests.
class FormulaMemo {
public:
  // Whether the formula has an entry, and the entry (null for a formula that does not parse).
  std::optional<FormulaAnalysisPtr> find(const std::string& formula) {
    std::lock_guard lock(mutex_);
    auto it = index_.find(formula);
    if (it == index_.end())
      return std::nullopt;
    order_.splice(order_.begin(), order_, it->second);
    return it->second->second;
  }
  // Keeps the entry another thread made first, so that every caller shares one record.
  FormulaAnalysisPtr insert(const std::string& formula, FormulaAnalysisPtr analysis) {
    std::lock_guard lock(mutex_);
    if (auto it = index_.find(formula); it != index_.end()) {
      order_.splice(order_.begin(), order_, it->second);
      return it->second->second;
    }
    order_.emplace_front(formula, std::move(analysis));
    index_.emplace(formula, order_.begin());
    if (order_.size() > _FORMULA_MEMO_SIZE) {
      index_.erase(order_.back().first);
      order_.pop_back();
    }
    return order_.front().second;
  }
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return order_.size();
  }
  void clear() {
    std::lock_guard lock(mutex_);
    index_.clear();
    order_.clear();
  }

private:
  using Entry = std::pair<std::string, FormulaAnalysisPtr>;
  std::mutex mutex_;
  std::list<Entry> order_;
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

FormulaMemo& memo() {
  static FormulaMemo m;
  return m;
}

// --- one analysis -------------------------------------------------------------------------------

std::string text_of(const NodeView* node) {
  return node ? std::string(node->text()) : std::string();
}

std::string errors_text(const std::vector<quelm::ParseError>& errors) {
  std::string out = "[";
  for (std::size_t i = 0; i < errors.size(); ++i)
    out += (i ? ", " : "") + value::py_str_repr(errors[i].message);
  return out + "]";
}

// Whether a node reads BASE: BASE itself, or a field access on it through any chain of further
// accesses.
bool reads_base(const TreeNode& node) {
  const TreeNode* read = &node;
  while (read && read->class_name() == "AccessOperatorFields")
    read = read->get("chainableExpression");
  return read && read->class_name() == "ChainablePrimaryExpr" &&
         value::str_upper(std::string(read->text())) == "BASE";
}

// The outermost aggregate calls under `root`, and the reads of BASE outside them (BASE, or the
// outermost field access on it), by byte offsets into the formula, which stands in `wrapped` from
// `origin` on for `length` bytes. False when a span falls outside it.
bool outermost_aggregates(const TreeNode& root, const std::string& wrapped, std::size_t origin,
                          std::size_t length, std::vector<FormulaAggregate>& out,
                          std::vector<std::pair<std::size_t, std::size_t>>& base_reads) {
  // The parser counts characters; the caller cuts bytes.
  std::vector<std::size_t> byte_of;
  byte_of.reserve(wrapped.size() + 1);
  for (std::size_t i = 0; i < wrapped.size(); ++i)
    if ((static_cast<unsigned char>(wrapped[i]) & 0xC0) != 0x80)
      byte_of.push_back(i);
  byte_of.push_back(wrapped.size());
  const auto offset = [&](std::int64_t index) -> std::optional<std::size_t> {
    if (index < 0 || static_cast<std::size_t>(index) >= byte_of.size())
      return std::nullopt;
    const std::size_t at = byte_of[static_cast<std::size_t>(index)];
    if (at < origin || at > origin + length)
      return std::nullopt;
    return at - origin;
  };
  std::vector<const NodeView*> stack{&root};
  while (!stack.empty()) {
    const NodeView* node = stack.back();
    stack.pop_back();
    const TreeNode* rule = node->as_tree();
    if (node->class_name() == "AggregateFunction" && rule) {
      const auto begin = offset(rule->source_span().start_index);
      const auto end = offset(rule->source_span().stop_index + 1);
      if (!begin || !end)
        return false;
      FormulaAggregate aggregate{.begin = *begin, .end = *end};
      if (const TreeNode* where = rule->get("where")) {
        const auto from = offset(where->source_span().start_index);
        const auto to = offset(where->source_span().stop_index + 1);
        if (!from || !to)
          return false;
        aggregate.where = std::pair{*from, *to};
      }
      aggregate.grouped = !rule->get_list("groupby").empty();
      out.push_back(aggregate);
      continue; // an aggregate inside another is the outer one's
    }
    if ((node->class_name() == "AccessOperatorFields" ||
         node->class_name() == "ChainablePrimaryExpr") &&
        rule && reads_base(*rule)) {
      const auto begin = offset(rule->source_span().start_index);
      const auto end = offset(rule->source_span().stop_index + 1);
      if (!begin || !end)
        return false;
      base_reads.emplace_back(*begin, *end);
      continue;
    }
    const auto& children = node->children();
    for (auto it = children.rbegin(); it != children.rend(); ++it)
      if (*it && !(*it)->is_terminal() && (*it)->class_name() != "Terminal")
        stack.push_back(*it);
  }
  return true;
}

bool is_boolean_expression(const NodeView& node) {
  const std::string& cls = node.class_name();
  return cls == "And" || cls == "Or" || cls == "LogicalNot" || cls == "Predicated";
}

// The equalities that are operands of the formula's outermost ANDs. The wrapper's select item is
// the first boolean expression of the tree, the formula (inside its parentheses) the second.
void conjunct_equalities(const TreeNode& root,
                         std::vector<std::pair<std::string, std::string>>& out) {
  const NodeView* formula = nullptr;
  int seen = 0;
  for (const NodeView* node : _walk_formula_tree(root))
    if (is_boolean_expression(*node) && ++seen == 2) {
      formula = node;
      break;
    }
  std::vector<const NodeView*> stack;
  if (formula)
    stack.push_back(formula);
  while (!stack.empty()) {
    const TreeNode* node = stack.back()->as_tree();
    stack.pop_back();
    if (!node)
      continue;
    if (node->class_name() == "And") {
      std::vector<const NodeView*> operands;
      for (const NodeView* child : node->children())
        if (child && !child->is_terminal() && is_boolean_expression(*child))
          operands.push_back(child);
      // Right first, so that the left operand is taken first.
      for (auto it = operands.rbegin(); it != operands.rend(); ++it)
        stack.push_back(*it);
      continue;
    }
    if (node->class_name() != "Predicated")
      continue;
    const TreeNode* left = node->get("leftExpr");
    const TreeNode* predicate = node->get("predicateExpr");
    if (!left || !predicate || predicate->class_name() != "ComparisonChained")
      continue;
    const parser::NodeList operators = predicate->get_list("operators");
    const parser::NodeList rights = predicate->get_list("rights");
    if (operators.size() == 1 && rights.size() == 1 && text_of(operators[0]) == "=")
      out.emplace_back(text_of(left), text_of(rights[0]));
  }
}

FormulaAnalysisPtr analyze(const std::string& formula) {
  parser::ensure_native_parser_loaded();
  quelm::ASTBuilder builder;
  builder.set_prediction_reports(false); // nothing here reads them
  builder.set_keep_nodes(false);
  const std::string prefix = "SELECT (";
  const std::string wrapped = prefix + formula + ") AS EVAL_CONST_WRAPPER;";
  auto result = builder.parse(wrapped, "multiStatement", false);
  if (!result.errors.empty()) {
    logger().warning("ANTLR parse failed for formula " + value::py_str_repr(formula) +
                     ", errors: " + errors_text(result.errors));
    return nullptr;
  }
  const auto tree = parser::build_tree(std::move(result.nodes));
  const TreeNode* root = tree->root();
  if (!root)
    return nullptr;

  auto contexts = std::make_shared<const parser::NativeContexts>();
  auto state = std::make_shared<parser::GlobalListenerState>(Value(), contexts);
  parser::CustomQuelmListener listener(state, parser::get_antlr_debugger(std::nullopt),
                                       std::make_shared<std::vector<std::string>>(), false,
                                       contexts);
  parser::ParseTreeWalkerNative().walk(listener, *root);

  FormulaAnalysis analysis;
  const Value tokens = state->get_values(parser::AntlrSetValueEnum::REGISTER_TOKEN);
  if (tokens.is_dict())
    for (auto tokens_items = tokens.as_dict().entries();
         const auto& [key, records] : tokens_items) {
      if (!records.is_sequence())
        continue;
      for (const Value& record : records.items()) {
        if (!record.is_dict())
          continue;
        const Value* function = record.as_dict().find(Value("function"));
        const Value* used = record.as_dict().find(Value("feature_used"));
        if (function && function->is_str() && function->as_str() == "FEATURE_IDENTIFIER" && used &&
            used->is_str())
          analysis.identifiers.insert(used->as_str());
      }
    }
  analysis.identifiers.erase("EVAL_CONST_WRAPPER");

  for (const NodeView* node : _walk_formula_tree(*root)) {
    const std::string& cls = node->class_name();
    const TreeNode* rule = node->as_tree();
    if (cls == "AggregateFunction") {
      analysis.has_aggregate = true;
    } else if (cls == "AccessOperatorFields" && rule) {
      const TreeNode* accessed = rule->get("chainableExpression");
      const TreeNode* spec = rule->get("extractSpec");
      if (!accessed || !spec)
        continue;
      std::vector<std::string> fields;
      for (const TreeNode* element : spec->get_list("elements"))
        fields.push_back(text_of(element ? element->get("fieldname") : nullptr));
      const std::string accessed_text = text_of(accessed);
      if (value::str_upper(accessed_text) == "BASE")
        analysis.base_fields.insert(fields.begin(), fields.end());
      analysis.field_accesses.emplace_back(accessed_text, std::move(fields));
    } else if (cls == "ComparisonChained" && rule) {
      const TreeNode* parent = rule->parentCtx();
      const TreeNode* left = parent ? parent->get("leftExpr") : nullptr;
      if (!left)
        continue;
      const parser::NodeList operators = rule->get_list("operators");
      const parser::NodeList rights = rule->get_list("rights");
      if (operators.size() != rights.size())
        throw ApplicationException("FORMULA-COMPARISON-CHAIN-MISMATCH",
                                   "A comparison chain of the formula " + formula + " has " +
                                       std::to_string(operators.size()) + " operators and " +
                                       std::to_string(rights.size()) + " operands.");
      std::string left_text = text_of(left);
      for (std::size_t i = 0; i < operators.size(); ++i) {
        std::string right_text = text_of(rights[i]);
        analysis.comparisons.emplace_back(left_text, text_of(operators[i]), right_text);
        left_text = std::move(right_text);
      }
    }
  }
  conjunct_equalities(*root, analysis.conjunct_equalities);
  // Without the spans the formula keeps its other readings; its aggregates are then unplaced.
  if (!outermost_aggregates(*root, wrapped, prefix.size(), formula.size(), analysis.aggregates,
                            analysis.base_reads)) {
    analysis.aggregates.clear();
    analysis.base_reads.clear();
  }
  return std::make_shared<const FormulaAnalysis>(std::move(analysis));
}

} // namespace

std::vector<const NodeView*> _walk_formula_tree(const NodeView& node) {
  std::vector<const NodeView*> out;
  std::vector<const NodeView*> stack{&node};
  while (!stack.empty()) {
    const NodeView* current = stack.back();
    stack.pop_back();
    out.push_back(current);
    const auto& children = current->children();
    for (auto it = children.rbegin(); it != children.rend(); ++it)
      if (*it && !(*it)->is_terminal() && (*it)->class_name() != "Terminal")
        stack.push_back(*it);
  }
  return out;
}

FormulaAnalysisPtr _analyze_formula(const std::string& formula) {
  if (auto hit = memo().find(formula))
    return *hit;
  return memo().insert(formula, analyze(formula));
}

std::optional<std::set<std::string>> _extract_identifiers_from_formula(const std::string& formula) {
  const FormulaAnalysisPtr analysis = _analyze_formula(formula);
  if (!analysis)
    return std::nullopt;
  return analysis->identifiers;
}

bool _formula_is_resolvable(const std::string& formula,
                            const std::set<std::string, std::less<>>& available_names) {
  const auto identifiers = _extract_identifiers_from_formula(formula);
  if (!identifiers)
    return false;
  return std::all_of(identifiers->begin(), identifiers->end(),
                     [&](const std::string& name) { return available_names.contains(name); });
}

std::size_t _formula_memo_entries() {
  return memo().size();
}
void _formula_memo_clear() {
  memo().clear();
}

// --- constant values as Quelm literals --------------------------------------------------------

std::string format_const_value_for_quelm(const Value& value) {
  if (value.is_none())
    return "NULL";
  if (value.is_bool())
    return value.as_bool() ? "TRUE" : "FALSE";
  if (value.is_int() || value.is_decimal())
    return value.str();
  if (value.is_float())
    return value.repr();
  if (value.is_str()) {
    std::string out = "'";
    for (char c : value.as_str())
      out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
  }
  if (value.is_datetime())
    return "TIMESTAMP '" + value.str() + "'";
  if (value.is_date())
    return "DATE '" + date_literal_payload_for_quelm(value) + "'";
  if (value.is_timedelta())
    return interval_with_clause_literal(value);
  if (value.is_sequence()) {
    std::string out = "ARRAY[";
    for (std::size_t i = 0; i < value.items().size(); ++i)
      out += (i ? ", " : "") + format_const_value_for_quelm(value.items()[i]);
    return out + "]";
  }
  return value.str();
}

// --- the rewrite --------------------------------------------------------------------------------

std::string _eval_const_formula_text(const dm::ExprPtr& formula_param) {
  // The parser keeps the formula as the source text the user wrote: its quotes belong to the
  // formula ('2024-01-15' is a text, not a subtraction).
  const Value v = formula_param->get_value();
  return v.is_str() ? v.as_str() : v.str();
}

namespace {

struct Entry {
  std::string name;
  std::string formula;
  std::string expected_type;
  dm::TypePtr declared_type;
  std::optional<dm::Location> formula_at = {}; // where the formula starts in the request's text
};

std::optional<std::size_t> byte_offset_of(std::string_view text, std::int64_t line,
                                          std::int64_t column);
dm::Location advanced(dm::Location start, std::string_view text, std::size_t bytes);

// Where the formula of an EVAL_CONST feature starts in the request's text: in the text the
// request parsed, the formula as written follows the call's keyword and its parenthesis (blanks
// and comments may stand between). None when the text does not read so there.
std::optional<dm::Location> formula_location(const dm::FeaturePtr& feature,
                                             const std::string& formula) {
  const std::string& text = shared::cv_parsed_request_text.get();
  if (!feature || !feature->meta.is_dict() || text.empty() || formula.empty())
    return std::nullopt;
  const std::vector<dm::Location> at =
      dm::position_info_to_locations(feature->meta.as_dict().get("position_info"));
  if (at.empty() || !at.front().line || !at.front().column)
    return std::nullopt;
  const std::optional<std::size_t> call =
      byte_offset_of(text, *at.front().line, *at.front().column);
  if (!call)
    return std::nullopt;
  const std::size_t open = text.find('(', *call);
  if (open == std::string::npos)
    return std::nullopt;
  const std::size_t start = text.find(formula, open + 1);
  if (start == std::string::npos)
    return std::nullopt;
  // Only blanks and comments between the parenthesis and the formula.
  for (std::size_t i = open + 1; i < start;) {
    if (std::isspace(static_cast<unsigned char>(text[i]))) {
      ++i;
    } else if (text.compare(i, 2, "--") == 0) {
      const std::size_t end = text.find('\n', i);
      i = end == std::string::npos ? text.size() : end + 1;
    } else if (text.compare(i, 2, "/*") == 0) {
      const std::size_t end = text.find("*/", i + 2);
      i = end == std::string::npos ? text.size() : end + 2;
    } else {
      return std::nullopt;
    }
  }
  return advanced(dm::Location{1, 0}, text, start);
}

// The byte offset of a (line from 1, column from 0 in characters) position of `text`.
std::optional<std::size_t> byte_offset_of(std::string_view text, std::int64_t line,
                                          std::int64_t column) {
  std::size_t i = 0;
  for (std::int64_t l = 1; l < line; ++l) {
    const std::size_t end = text.find('\n', i);
    if (end == std::string_view::npos)
      return std::nullopt;
    i = end + 1;
  }
  for (std::int64_t c = 0; c < column; ++c) {
    if (i >= text.size() || text[i] == '\n')
      return std::nullopt;
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
      ++i;
  }
  return i;
}

// `start` moved on over the first `bytes` bytes of `text`.
dm::Location advanced(dm::Location start, std::string_view text, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes && i < text.size(); ++i) {
    if (text[i] == '\n') {
      start.line = *start.line + 1;
      start.column = 0;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      start.column = *start.column + 1;
    }
  }
  return start;
}

// Where each formula stands in the evaluation query: [begin, end) bytes and the entry.
struct FormulaSpan {
  std::size_t begin;
  std::size_t end;
  const Entry* entry;
};

std::string cause_type(const std::exception& e) {
  if (dynamic_cast<const ApplicationException*>(&e))
    return "ApplicationException";
  if (dynamic_cast<const shared::OperationException*>(&e))
    return "OperationException";
  if (dynamic_cast<const value::TypeError*>(&e))
    return "TypeError";
  return "Exception";
}

// Where the definition of `name` is written, for a refusal of it; none when the text holds none.
shared::Locations place_of(const std::string& name, const dm::LocalFeatures& local_features) {
  auto at = dm::feature_name_to_location(name, local_features);
  return at.empty() ? nullptr : shared::make_locations(std::move(at));
}

[[noreturn]] void raise_unresolvable(std::vector<const Entry*> unresolvable,
                                     const dm::LocalFeatures& local_features) {
  std::sort(unresolvable.begin(), unresolvable.end(),
            [](const Entry* a, const Entry* b) { return a->name < b->name; });
  static const auto message = std::make_shared<const shared::TemplateCompiled>(
      "{{ n }} EVAL_CONST {{ 'feature uses' if n == 1 else 'features use' }} constants that have "
      "not been defined in the CONST block; see causes for details.");
  Value causes = Value::list();
  for (const Entry* e : unresolvable)
    causes.items().push_back(Value::dict(
        {{Value("feature_name"), Value(e->name)},
         {Value("message"),
          Value("formula '" + e->formula + "' references constants not defined in CONST")}}));
  throw UserException(
      "EVAL-CONST-UNRESOLVABLE-DEPENDENCIES",
      message->render({{"n", Value(static_cast<std::int64_t>(unresolvable.size()))}}),
      place_of(unresolvable.front()->name, local_features),
      Value::dict({{Value("causes"), causes}}));
}

// A feature's name as a column alias of the evaluation query: bare where it reads bare, else
// between double quotes, a quote doubled (a name holding a "/" or a keyword ends the syntax).
std::string alias_of(const std::string& name) {
  const bool bare =
      !name.empty() &&
      (std::isalpha(static_cast<unsigned char>(name.front())) || name.front() == '_') &&
      std::all_of(name.begin(), name.end(),
                  [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }) &&
      !is_reserved_sql_word(name);
  if (bare)
    return name;
  std::string out = "\"";
  for (char c : name)
    out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// The constants are bound as the literals of the types they were evaluated to where the request
// gives them (`literals`): the plain literal of a value loses a DOUBLE, an INTERVAL, the type of
// a NULL and of the NULLs of an array.
std::string evaluation_query(const Value& constants, const Value& literals,
                             const std::vector<Entry>& entries,
                             std::vector<FormulaSpan>* spans = nullptr) {
  std::string definitions;
  if (constants.is_dict())
    for (auto constants_items = constants.as_dict().entries();
         const auto& [name, v] : constants_items) {
      const Value* typed = literals.is_dict() ? literals.as_dict().find(name) : nullptr;
      definitions += (definitions.empty() ? "" : ", ") + name.str() + " := " +
                     (typed && typed->is_str() ? typed->as_str() : format_const_value_for_quelm(v));
    }
  std::string query = definitions.empty() ? "SELECT " : "WITH " + definitions + " SELECT ";
  auto formula = [&](const Entry& e) {
    if (spans)
      spans->push_back({query.size(), query.size() + e.formula.size(), &e});
    query += e.formula;
  };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    query += i ? ", (" : "(";
    formula(e);
    query += ") AS " + alias_of(e.name) + ", TYPEOF((";
    formula(e);
    query += ")) AS " + alias_of(e.name + "_TYPE");
  }
  return query;
}

// The compilation of the evaluation query of `entries`, which throws what the nested compilation
// throws.
Value compile_evaluation(const std::string& query,
                         const std::string& reference = "eval_const_rewrite") {
  orchestrator::QueryRequest request;
  request.query = query;
  request.language = shared::LanguageEnum::DUCKDB;
  request.emitter = shared::SqlEmitter::JINJA;
  request.reference = reference;
  Value response = orchestrator::query_tv_helper(request);
  if (!response.is_dict())
    throw value::TypeError("the nested query must return a dict");
  return response;
}

UserException at_the_formula(const UserException& inner, const std::string& query,
                             const std::vector<FormulaSpan>& spans);

// A user error of the evaluation's compilation, told of the formula that causes it: each formula
// is compiled alone, in entry order, so that the first that fails alone is named, by a location
// in the one copy of it that its query holds (in a TYPEOF argument, a compilation places errors at
// the argument as a whole). When none fails alone, the error is located in the query of all.
UserException users_error(const UserException& inner, const Value& constants, const Value& literals,
                          const std::vector<Entry>& entries, const std::string& query,
                          const std::vector<FormulaSpan>& spans) {
  if (entries.size() > 1 || inner.location)
    for (const Entry& e : entries) {
      std::vector<FormulaSpan> alone;
      std::string text = evaluation_query(constants, literals, {e}, &alone);
      text.resize(alone.front().end + 1); // "(formula)": the TYPEOF copy is left out
      text += " AS " + alias_of(e.name);
      alone.resize(1);
      alone.front().entry = &e;
      try {
        compile_evaluation(text);
      } catch (const UserException& own) {
        return at_the_formula(own, text, alone);
      } catch (const std::exception&) {
        break;
      }
    }
  return at_the_formula(inner, query, spans);
}

// A user error of the evaluation's compilation, as the user's own: its code, message and
// extensions, located in the formula the user wrote where it points into one (else at the only
// formula, when it points nowhere; else without location).
UserException at_the_formula(const UserException& inner, const std::string& query,
                             const std::vector<FormulaSpan>& spans) {
  std::optional<dm::Location> at;
  const bool located = inner.location && !inner.location->empty() && inner.location->front().line &&
                       inner.location->front().column;
  if (located) {
    const dm::Location& where = inner.location->front();
    if (const auto offset = byte_offset_of(query, *where.line, *where.column))
      for (const FormulaSpan& span : spans)
        // The parenthesis around a copy is the formula's too.
        if (*offset + 1 >= span.begin && *offset <= span.end && span.entry->formula_at) {
          const std::size_t into =
              std::clamp(*offset, span.begin, std::max(span.begin, span.end - 1));
          at = advanced(*span.entry->formula_at, span.entry->formula, into - span.begin);
          break;
        }
  } else if (!spans.empty() && spans.front().entry == spans.back().entry) {
    at = spans.front().entry->formula_at;
  }
  return UserException(inner.code, inner.message,
                       at ? shared::make_locations(std::vector<dm::Location>{*at}) : nullptr,
                       inner.extensions);
}

bool holds_row(const dm::TypePtr& type) {
  return type && type->holds_row();
}

std::string hex_digits_of(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

// A scalar of the evaluation row as the payload its literal takes (dates and intervals are read
// back from DuckDB's own forms; a BINARY literal holds its hexadecimal digits, not its bytes).
Value scalar_payload(const Value& v, const dm::TypePtr& type) {
  if (!type || v.is_none())
    return v;
  if (type->is_date())
    return Value(date_literal_payload_for_quelm(v));
  if (type->is_interval())
    return Value(interval_literal_payload_for_quelm(v));
  if (v.is_bytes() && type->get_family() == shared::DataTypeEnum::BINARY)
    return Value(hex_digits_of(v.as_bytes()));
  return v;
}

// The evaluated value (no row in it) as the expression the emitters write for a value of its
// type: an array as the constructor of its items, a scalar as a literal.
dm::ExprPtr value_expression(const Value& v, const dm::TypePtr& type, bool nested = false) {
  if (type && type->is_array() && v.is_list()) {
    std::vector<dm::ExprPtr> items;
    for (const Value& item : v.items())
      items.push_back(value_expression(item, type->get_array_inner_type(), true));
    return std::make_shared<dm::ArrayExpr>(std::move(items), type);
  }
  return interp_value_to_literal_expr(nested ? scalar_payload(v, type) : v, type);
}

// The type the folded value takes: the declared one where it has the evaluated value's shape (its
// rows the same number of fields at every depth: DuckDB answers INTEGER for a small integer
// literal where the declaration says BIGINT), else the evaluated one.
bool same_shape(const dm::TypePtr& declared, const dm::TypePtr& actual) {
  if (!declared || !actual)
    return false;
  if (declared->is_array() || actual->is_array())
    return declared->is_array() && actual->is_array() &&
           same_shape(declared->get_array_inner_type(), actual->get_array_inner_type());
  if (declared->is_row() || actual->is_row()) {
    if (!declared->is_row() || !actual->is_row())
      return false;
    const dm::RowFields& d = declared->get_row_inner_type();
    const dm::RowFields& a = actual->get_row_inner_type();
    if (d.size() != a.size())
      return false;
    for (std::size_t i = 0; i < d.size(); ++i)
      if (!same_shape(d[i].field_type, a[i].field_type))
        return false;
    return true;
  }
  return declared->get_family() == actual->get_family();
}

// Whether a scalar evaluated in the declared family still differs from the declared type in what
// the family leaves open: its time zone, or a width and scale written with it. Such a value folds
// as the formula cast to the declared type, else a TIMESTAMPTZ asked for would fold into a local
// TIMESTAMP and a DECIMAL keep the scale it was computed at. A DECIMAL written bare (read as the
// default width and scale) names only the family: the value keeps the width and scale it has. A
// DECIMAL(18, 3) written out asks for that width and scale, though they are the default's; a type
// read back from text, which cannot say how it was written, counts the default as bare.
bool asks_a_cast(const dm::TypePtr& declared, const dm::TypePtr& actual) {
  if (!declared || !actual)
    return false;
  // Inside a list or a row, each item and field is asked the same.
  if (declared->is_array() && actual->is_array())
    return asks_a_cast(declared->get_array_inner_type(), actual->get_array_inner_type());
  if (declared->is_row() && actual->is_row()) {
    const dm::RowFields& d = declared->get_row_inner_type();
    const dm::RowFields& a = actual->get_row_inner_type();
    if (d.size() != a.size())
      return false;
    for (std::size_t i = 0; i < d.size(); ++i)
      if (asks_a_cast(d[i].field_type, a[i].field_type))
        return true;
    return false;
  }
  const auto* d = dynamic_cast<const dm::ScalarType*>(declared.get());
  const auto* a = dynamic_cast<const dm::ScalarType*>(actual.get());
  if (!d || !a || d->get_family() != a->get_family())
    return false;
  if (d->get_family() == shared::DataTypeEnum::TIMESTAMP)
    return d->with_time_zone.value_or(false) != a->with_time_zone.value_or(false);
  if (d->get_family() == shared::DataTypeEnum::DECIMAL) {
    if (!d->width)
      return false;
    const auto [bare_width, bare_scale] = dm::get_decimal_default_width_and_scale();
    const Value* written = d->stylistic_details.is_dict()
                               ? d->stylistic_details.as_dict().find("has_explicit_params")
                               : nullptr;
    const bool bare = written && written->is_bool()
                          ? !written->truthy()
                          : *d->width == bare_width && d->scale.value_or(0) == bare_scale;
    if (bare)
      return false;
    return d->width != a->width || d->scale.value_or(0) != a->scale.value_or(0);
  }
  return false;
}

// A row or an array as the constructor feature the parser makes of the written value: a row is
// ROW_CONSTRUCTOR of its field values, an array ARRAY_CONSTRUCTOR of its items, an empty array
// the cast of the empty constructor, a NULL the typed NULL.
// Rows and arrays inside it become constructor features of their own, referenced by name (their
// names derive from the folded feature's name and their place in the value), so every level
// renders as the written constructor does on both emitters, with the type it is written with
// (an array of integers is BIGINT[], never the INTEGER[] of its bare literal).
dm::FeatureFields constructor_fields(const std::string& owner, const std::string& name,
                                     const Value& v, const dm::TypePtr& type,
                                     dm::FeatureMap& helpers, const dm::LocalFeatures& catalogue);

dm::FeatureFields empty_array_fields(const std::string& name, const dm::TypePtr& type,
                                     dm::FeatureMap& helpers, const dm::LocalFeatures& catalogue);

bool is_empty_typed_array(const Value& v, const dm::TypePtr& type) {
  return type && type->is_array() && v.is_list() && v.items().empty() && !type->has_unspecified();
}

dm::ExprPtr constructor_item(const std::string& owner, const std::string& place, const Value& v,
                             const dm::TypePtr& type, dm::FeatureMap& helpers,
                             const dm::LocalFeatures& catalogue) {
  if (!holds_row(type) && !(type && type->is_array() && !type->has_unspecified()))
    return value_expression(v, type, true);
  // Two places may hash alike, and the catalogue may hold the name: neither may be replaced.
  const std::string hashed =
      "UNNAMED_FEATURE_" + shared::alphanum_hash(std::string_view(owner + "|" + place));
  std::string name = hashed;
  for (int k = 2; helpers.contains(name) || catalogue.contains(name); ++k)
    name = hashed + "_" + std::to_string(k);
  helpers.set(name, dm::create_feature_or_raise(
                        is_empty_typed_array(v, type)
                            ? empty_array_fields(name, type, helpers, catalogue)
                            : constructor_fields(owner, name, v, type, helpers, catalogue)));
  return std::make_shared<dm::IdentifierExpr>(name);
}

dm::FeatureFields constructor_fields(const std::string& owner, const std::string& name,
                                     const Value& v, const dm::TypePtr& type,
                                     dm::FeatureMap& helpers, const dm::LocalFeatures& catalogue) {
  dm::FeatureFields fields;
  fields.name = name;
  fields.feature_type = type;
  const std::string place = name == owner ? std::string() : name;
  if (v.is_none()) {
    // A missing row or array is the typed NULL the parser makes of NULL::<type>.
    fields.function = "NULL";
    fields.params.set("type", dm::Expression::LiteralType(type));
    return fields;
  }
  if (type->is_row() && v.is_dict()) {
    const dm::RowFields& row_fields = type->get_row_inner_type();
    const auto entries = v.as_dict().entries();
    if (entries.size() != row_fields.size())
      throw ApplicationException("EVAL-CONST-ROW-VALUE",
                                 "An evaluated row has " + std::to_string(entries.size()) +
                                     " fields for the type " + type->repr() + ".");
    std::vector<dm::ExprPtr> items, names;
    for (std::size_t i = 0; i < row_fields.size(); ++i) {
      items.push_back(constructor_item(owner, place + "." + row_fields[i].name, entries[i].second,
                                       row_fields[i].field_type, helpers, catalogue));
      names.push_back(dm::Expression::LiteralField(row_fields[i].name));
    }
    fields.function = "ROW_CONSTRUCTOR";
    fields.params.set("expressions", std::make_shared<dm::ArrayExpr>(std::move(items)));
    fields.params.set("fields", std::make_shared<dm::ArrayExpr>(std::move(names)));
    return fields;
  }
  if (type->is_array() && v.is_list()) {
    std::vector<dm::ExprPtr> items;
    const dm::TypePtr inner = type->get_array_inner_type();
    for (std::size_t i = 0; i < v.items().size(); ++i)
      items.push_back(constructor_item(owner, place + "[" + std::to_string(i) + "]", v.items()[i],
                                       inner, helpers, catalogue));
    fields.function = "ARRAY_CONSTRUCTOR";
    fields.params.set("expressions", std::make_shared<dm::ArrayExpr>(std::move(items)));
    return fields;
  }
  throw ApplicationException("EVAL-CONST-ROW-VALUE", "An evaluated value " + v.repr() +
                                                         " does not have the shape of " +
                                                         type->repr() + ".");
}

// An empty array as the cast of the empty constructor to its type, the form ARRAY[]::T[] takes:
// the constructor alone is typed as an empty array of no element type.
dm::FeatureFields empty_array_fields(const std::string& name, const dm::TypePtr& type,
                                     dm::FeatureMap& helpers, const dm::LocalFeatures& catalogue) {
  const std::string hashed =
      "UNNAMED_FEATURE_" + shared::alphanum_hash(std::string_view(name + "|[]"));
  std::string helper = hashed;
  for (int k = 2; helpers.contains(helper) || catalogue.contains(helper); ++k)
    helper = hashed + "_" + std::to_string(k);
  dm::FeatureFields empty;
  empty.name = helper;
  empty.function = "ARRAY_CONSTRUCTOR";
  empty.params.set("expressions", std::make_shared<dm::ArrayExpr>(std::vector<dm::ExprPtr>{}));
  helpers.set(helper, dm::create_feature_or_raise(std::move(empty)));
  dm::FeatureFields fields;
  fields.name = name;
  fields.feature_type = type;
  fields.function = "CAST";
  fields.params.set("expr", std::make_shared<dm::IdentifierExpr>(helper));
  fields.params.set("as_type", dm::Expression::LiteralType(type));
  return fields;
}

const Value& column(const Value& row, const std::string& name) {
  const Value* v = row.is_dict() ? row.as_dict().find(Value(name)) : nullptr;
  if (!v)
    throw ApplicationException("EVAL-CONST-RESULT-COLUMN-MISSING",
                               "The evaluation row has no column " + name + ".");
  return *v;
}

} // namespace

namespace {

EvaluatedConstant evaluate_once(const std::vector<std::pair<std::string, std::string>>& constants,
                                const std::string& expression) {
  static const std::string kColumn = "METAPROGRAMMING_VALUE";
  std::string query;
  for (const auto& [name, literal] : constants)
    query += (query.empty() ? "WITH " : ", ") + name + " := " + literal;
  query += (query.empty() ? "SELECT (" : " SELECT (") + expression + ") AS " + kColumn +
           ", TYPEOF((" + expression + ")) AS " + kColumn + "_TYPE";
  orchestrator::QueryRequest request;
  request.query = query;
  request.language = shared::LanguageEnum::DUCKDB;
  request.emitter = shared::SqlEmitter::JINJA;
  request.reference = "meta_evaluation";
  // Every evaluation of a request records under the same reference: its outputs are dropped once
  // read, so that the next one is not answered with this one's SQL.
  struct DropOutputs {
    std::string prefix = shared::get_current_reference("meta_evaluation");
    ~DropOutputs() {
      Value data = shared::get_output_data();
      if (!data.is_dict())
        return;
      std::vector<Value> stale;
      for (auto data_items = data.as_dict().entries(); const auto& [key, v] : data_items)
        if (key.is_str() && (key.as_str() == prefix || key.as_str().starts_with(prefix + ".")))
          stale.push_back(key);
      for (const Value& key : stale)
        data.as_dict().erase(key);
    }
  } drop;
  const Value response = orchestrator::safe_query_tv_helper(request);
  const Value details = orchestrator::get_details_from_response(response);
  const Value sql = details.getitem(Value("query_sql"));
  const Value rows = actions::query_duckdb_engine_local(sql.is_str() ? sql.as_str() : sql.str());
  const std::size_t count = rows.is_sequence() ? rows.items().size() : 0;
  if (count != 1)
    throw UserException("EVAL-CONST-EVALUATION-UNEXPECTED-RESULT",
                        "A compile-time evaluation must return exactly one row; got " +
                            std::to_string(count) + ".");
  const Value& row = rows.items().front();
  const Value& type_value = column(row, kColumn + "_TYPE");
  const dm::TypePtr type =
      dm::deserialize_type(type_value.is_str() ? type_value.as_str() : type_value.str());
  return {column(row, kColumn), type, Value()};
}

} // namespace

EvaluatedConstant
evaluate_constant_expression(const std::vector<std::pair<std::string, std::string>>& constants,
                             const std::string& expression) {
  EvaluatedConstant out = evaluate_once(constants, expression);
  // A DECIMAL reaches us as a double, which may not hold its digits: its text does.
  if (out.type && out.type->get_family() == shared::DataTypeEnum::DECIMAL && !out.value.is_none())
    out.text = evaluate_once(constants, "CAST((" + expression + ") AS VARCHAR)").value;
  return out;
}

namespace {

// Functions whose value is drawn anew at each evaluation: computed now, it says nothing of the
// value the query will meet.
const std::set<std::string, std::less<>> kDrawnAnew = {"RANDOM", "RAND", "CURRENT_TIMESTAMP",
                                                       "NOW"};

// A name written as it stands in a definition: letters, digits and underscores, not a digit
// first.
bool plain_name(std::string_view name) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name.front())))
    return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
}

// The named features an expression reads, through the unnamed ones, each after those it reads
// itself; none when it reads a feature drawn anew or a name that is not plain. The walk runs on
// an explicit stack: a long chain of definitions cannot exhaust the call stack.
std::optional<std::vector<std::string>> named_features_read(const dm::ExprPtr& root,
                                                            const dm::LocalFeatures& lf) {
  struct Step {
    dm::ExprPtr expr;
    std::string feature;
    bool done = false; // the feature's own reads are listed: it comes next
  };
  std::vector<std::string> order;
  std::set<std::string, std::less<>> seen;
  std::vector<Step> stack{{root, {}, false}};
  while (!stack.empty()) {
    Step step = std::move(stack.back());
    stack.pop_back();
    if (step.done) {
      if (!is_unnamed_feature_name(step.feature))
        order.push_back(step.feature);
      continue;
    }
    if (!step.feature.empty()) {
      if (!seen.insert(step.feature).second)
        continue;
      const dm::FeaturePtr feature = lf.features.get(step.feature);
      if (!feature)
        return std::nullopt;
      const std::string function = feature->function.value_or("");
      if (kDrawnAnew.contains(function) ||
          (!is_unnamed_feature_name(step.feature) && !plain_name(step.feature)))
        return std::nullopt;
      const bool skips_fields = eval_strategy::_FOLDABLE_CONTAINER_FUNCTIONS.contains(function) ||
                                eval_strategy::_FOLDABLE_KEYSET_FUNCTIONS.contains(function);
      stack.push_back({nullptr, step.feature, true});
      for (const auto& [param, expr] : feature->params)
        if (!(skips_fields && param == "fields"))
          stack.push_back({expr, {}, false});
      continue;
    }
    const dm::ExprPtr& expr = step.expr;
    if (!expr || expr->is_empty() || expr->is_literal())
      continue;
    if (expr->is_array() || expr->is_row()) {
      const dm::ExprList inner_exprs = expr->get_inner_exprs(&lf);
      for (const dm::ExprPtr& inner : *inner_exprs)
        stack.push_back({inner, {}, false});
      continue;
    }
    if (!expr->is_identifier())
      return std::nullopt;
    stack.push_back({nullptr, *expr->get_value_identifier(), false});
  }
  return order;
}

} // namespace

std::optional<Value> evaluate_closed_expression(const dm::ExprPtr& expr,
                                                dm::LocalFeatures& local_features) {
  if (!expr || !expr->is_identifier() || !expr_is_foldable_closed(expr, local_features))
    return std::nullopt;
  const std::optional<std::vector<std::string>> named = named_features_read(expr, local_features);
  if (!named)
    return std::nullopt;
  std::vector<std::pair<std::string, std::string>> definitions;
  for (const std::string& name : *named) {
    std::optional<std::string> formula = _formula_for(name, &local_features);
    if (!formula)
      return std::nullopt;
    definitions.emplace_back(name, "(" + *formula + ")");
  }
  const std::string root = *expr->get_value_identifier();
  std::string expression = root;
  if (is_unnamed_feature_name(root)) {
    const std::optional<std::string> formula = _formula_for(root, &local_features);
    if (!formula)
      return std::nullopt;
    expression = *formula;
  }
  try {
    return evaluate_constant_expression(definitions, expression).value;
  } catch (const std::exception& e) {
    logger().info(std::string("A closed expression could not be computed at compile time: ") +
                  e.what());
    return std::nullopt;
  }
}

void install_closed_expression_evaluation() {
  InferenceStageHooks hooks = inference_stage_hooks();
  hooks.evaluate_closed_expression = [](const dm::ExprPtr& expr, dm::LocalFeatures& lf) {
    return evaluate_closed_expression(expr, lf);
  };
  set_inference_stage_hooks(std::move(hooks));
}

namespace {

// A name as written between double quotes or backticks, as the formula names it: the quotes
// dropped, a doubled quote inside read as one.
std::string unquoted_name(const std::string& name) {
  if (name.size() < 2 || (name.front() != '"' && name.front() != '`') ||
      name.back() != name.front())
    return name;
  const char quote = name.front();
  std::string out;
  for (std::size_t i = 1; i + 1 < name.size(); ++i) {
    out += name[i];
    if (name[i] == quote && i + 2 < name.size() && name[i + 1] == quote)
      ++i;
  }
  return out;
}

} // namespace

void rewrite_eval_const(dm::LocalFeatures& local_features) {
  const Value constants = local_features.get_const_values();
  std::vector<Entry> entries;
  for (const auto& [name, feature] :
       local_features.iter_full_closure_if_holding(dm::functions_among({"EVAL_CONST"}))) {
    if (!feature || !feature->function || *feature->function != "EVAL_CONST")
      continue;
    if (local_features.is_off_closure(name))
      continue;
    const dm::ExprPtr formula_param = registry::get_feature_param(name, "formula", local_features);
    const dm::ExprPtr type_param = registry::get_feature_param(name, "type", local_features);
    // The parser reads a call whose AS type is missing as a call without one; a type written
    // after a comma (EVAL_CONST(2, BIGINT)) is read as a name, which holds no type either.
    const auto* type_literal = dynamic_cast<const dm::LiteralExpr*>(type_param.get());
    if (!type_param || type_param->is_empty() || !type_literal || !type_literal->holds_type()) {
      const std::vector<dm::Location> at =
          feature->meta.is_dict()
              ? dm::position_info_to_locations(feature->meta.as_dict().get("position_info"))
              : std::vector<dm::Location>{};
      throw UserException("EVAL-CONST-MISSING-TYPE",
                          "EVAL_CONST() requires the type of its value after AS, as in "
                          "EVAL_CONST(1 + 2 AS BIGINT).",
                          at.empty() ? nullptr : shared::make_locations(at));
    }
    Entry entry{name, _eval_const_formula_text(formula_param),
                std::string(shared::member_name(type_param->get_value_type()->get_family())),
                type_param->get_value_type()};
    entry.formula_at = formula_location(feature, entry.formula);
    logger().info("Found EVAL_CONST " + entry.name + " with formula " + entry.formula +
                  " and type " + entry.expected_type);
    entries.push_back(std::move(entry));
  }
  if (entries.empty())
    return;

  // A formula's names are read upper-cased, as every name is, and without the quotes a name may
  // be written in; a constant keeps the spelling it was written in.
  std::set<std::string, std::less<>> available;
  if (constants.is_dict())
    for (auto constants_items = constants.as_dict().entries();
         const auto& [name, v] : constants_items)
      available.insert(value::str_upper(unquoted_name(name.str())));
  std::vector<const Entry*> unresolvable;
  for (const Entry& e : entries)
    if (!_formula_is_resolvable(e.formula, available))
      unresolvable.push_back(&e);
  if (!unresolvable.empty())
    raise_unresolvable(std::move(unresolvable), local_features);

  std::vector<FormulaSpan> spans;
  const std::string query =
      evaluation_query(constants, local_features.const_literals, entries, &spans);
  dm::FeatureMap replacements;
  try {
    // The evaluation query is ours; an error of the user's formula in it is the user's, at the
    // text the user wrote.
    Value response;
    try {
      response = compile_evaluation(query);
    } catch (const UserException& inner) {
      throw users_error(inner, constants, local_features.const_literals, entries, query, spans);
    }
    const Value details = orchestrator::get_details_from_response(response);
    const Value sql = details.getitem(Value("query_sql"));
    const Value rows = actions::query_duckdb_engine_local(sql.is_str() ? sql.as_str() : sql.str());
    const std::size_t count = rows.is_sequence() ? rows.items().size() : 0;
    if (count != 1)
      throw UserException("EVAL-CONST-EVALUATION-UNEXPECTED-RESULT",
                          "EVAL_CONST() evaluation must return exactly one row; got " +
                              std::to_string(count) + ".");
    const Value& row = rows.items().front();
    // The formulas whose value must be cast to the declared type are evaluated once more, cast:
    // the cast is only written once the family is known to match, so a formula of another family
    // is still refused as such rather than failing in the cast.
    std::vector<Entry> recast;
    for (const Entry& e : entries) {
      const std::string upper = value::str_upper(e.name);
      const Value& typed = column(row, upper + "_TYPE");
      const dm::TypePtr actual_type =
          dm::deserialize_type(typed.is_str() ? typed.as_str() : typed.str());
      if (asks_a_cast(e.declared_type, actual_type)) {
        Entry cast = e;
        cast.formula = "CAST((" + e.formula + ") AS " +
                       e.declared_type->serialize(shared::LanguageEnum::QUELM) + ")";
        recast.push_back(std::move(cast));
      }
    }
    Value recast_row;
    if (!recast.empty()) {
      const Value recast_details = orchestrator::get_details_from_response(
          compile_evaluation(evaluation_query(constants, local_features.const_literals, recast)));
      const Value recast_sql = recast_details.getitem(Value("query_sql"));
      const Value recast_rows = actions::query_duckdb_engine_local(
          recast_sql.is_str() ? recast_sql.as_str() : recast_sql.str());
      if (!recast_rows.is_sequence() || recast_rows.items().size() != 1)
        throw value::TypeError("the cast evaluation must give one row");
      recast_row = recast_rows.items().front();
    }
    for (const Entry& e : entries) {
      const std::string upper = value::str_upper(e.name);
      const bool cast = std::any_of(recast.begin(), recast.end(),
                                    [&](const Entry& r) { return r.name == e.name; });
      const Value& from = cast ? recast_row : row;
      Value v = column(from, upper);
      const Value& actual_value = column(from, upper + "_TYPE");
      const std::string actual = actual_value.is_str() ? actual_value.as_str() : actual_value.str();
      // The declared type names a family (DECIMAL, ARRAY, ROW): the evaluated type matches when it
      // is of that family, whatever its width, scale, element or field types.
      const dm::TypePtr actual_type = dm::deserialize_type(actual);
      const std::string family(shared::member_name(actual_type->get_family()));
      if (v.is_none()) {
        // A NULL keeps the evaluated type: it folds into the typed NULL below, never into the
        // payload of a literal.
      } else if (family == "DATE")
        v = Value(date_literal_payload_for_quelm(v));
      else if (family == "INTERVAL")
        v = Value(interval_literal_payload_for_quelm(v));
      else if (family == "BINARY" && v.is_bytes())
        v = Value(hex_digits_of(v.as_bytes())); // a BINARY literal holds its hexadecimal digits
      if (family != e.expected_type)
        throw UserException("EVAL-CONST-TYPE-MISMATCH",
                            "eval_const formula in " + e.name + " evaluated to " + actual +
                                ", expected " + e.expected_type + ". Evaluation query: " + query,
                            place_of(e.name, local_features));
      dm::FeatureFields fields;
      fields.name = e.name;
      fields.function = "VALUE";
      const dm::TypePtr folded_type =
          holds_row(actual_type) && same_shape(e.declared_type, actual_type) ? e.declared_type
                                                                             : actual_type;
      if (is_empty_typed_array(v, folded_type))
        fields = empty_array_fields(e.name, folded_type, replacements, local_features);
      else if (holds_row(folded_type) || v.is_none() ||
               (folded_type->is_array() && !folded_type->has_unspecified()))
        fields = constructor_fields(e.name, e.name, v, folded_type, replacements, local_features);
      else
        fields.params.set("value", value_expression(v, folded_type));
      replacements.set(e.name, dm::create_feature_or_raise(std::move(fields)));
      logger().info("Replaced EVAL_CONST " + e.name + " with literal value " + v.str() + " (" +
                    actual + ")");
    }
    local_features.update(replacements);
    for (const Entry& e : entries)
      local_features.folded_constants.push_back(e.name);
  } catch (const UserException&) {
    throw;
  } catch (const std::exception& e) {
    logger().warning("EVAL_CONST evaluation failed", {{"error", Value(std::string(e.what()))}});
    throw UserException(
        "EVAL-CONST-EVALUATION-FAILED",
        "EVAL_CONST() evaluation failed; check the formula and available CONST bindings.",
        // Evaluated together, the formulas share one failure: placed only where there is one.
        entries.size() == 1 ? place_of(entries.front().name, local_features) : nullptr,
        Value::dict({{Value("cause_type"), Value(cause_type(e))}}));
  }
}

void install_eval_const_rewrite() {
  datamodel::register_local_features_operation(
      "rewrite_eval_const",
      [](dm::LocalFeatures& lf, const value::CallArgs&) -> Value {
        rewrite_eval_const(lf);
        return {};
      },
      dm::OperationEdits::IN_PLACE, dm::functions_among({"EVAL_CONST"}));
  set_keyset_format_const_value(
      [](const Value& value) { return format_const_value_for_quelm(value); });
  // A keyset parameter computed from constants is the one row of its query run once, as a
  // formula is; whatever fails there is the parameter's.
  set_keyset_evaluate_query([](const std::string& query) -> Value {
    const Value details =
        orchestrator::get_details_from_response(compile_evaluation(query, "bind_keyset_param"));
    const Value sql = details.getitem(Value("query_sql"));
    const Value rows = actions::query_duckdb_engine_local(sql.is_str() ? sql.as_str() : sql.str());
    if (!rows.is_sequence() || rows.items().size() != 1 || !rows.items().front().is_dict())
      throw value::TypeError("a keyset parameter's query must give one row");
    return rows.items().front();
  });
}

} // namespace tarnvale::translator
