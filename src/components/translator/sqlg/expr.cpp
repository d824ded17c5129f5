// The builder context, the column and identifier helpers and expression lowering.
#include "components/translator/sqlg/expr.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "components/registry/features.h"
#include "components/registry/functions.h"
#include "components/translator/dependencies.h"
#include "components/translator/feature_captions.h"
#include "components/translator/jterm.h"
#include "components/translator/operator_chains.h"
#include "components/translator/utils.h"
#include "datamodel/misc/models.h"
#include "libs/antlr/call_stack.h"
#include "shared/compile_memory.h"
#include "shared/config.h"
#include "shared/exceptions.h"
#include "shared/sql_identifier_canary.h"
#include "sqltree/builders.h"
#include "value/unicode.h"

namespace tarnvale::translator::sqlg {

using shared::ApplicationException;
using shared::UserException;
using value::Value;

// --- NameList ---------------------------------------------------------------------------------

NameList::NameList(std::vector<FeatureName> names) : names_(std::move(names)) {
  counts_.reserve(names_.size());
  for (const auto& n : names_)
    count(n, 1);
}

bool NameList::contains(std::string_view name) const {
  return counts_.find(name) != counts_.end();
}

void NameList::count(const FeatureName& name, int delta) {
  if (delta > 0) {
    ++counts_[name];
    return;
  }
  auto it = counts_.find(name);
  if (it != counts_.end() && --it->second == 0)
    counts_.erase(it);
}

void NameList::push_back(FeatureName name) {
  count(name, 1);
  names_.push_back(std::move(name));
}

void NameList::set(std::size_t index, FeatureName name) {
  FeatureName& slot = names_.at(index);
  count(slot, -1);
  count(name, 1);
  slot = std::move(name);
}

void NameList::replace(std::size_t start, std::size_t stop, std::vector<FeatureName> names) {
  if (start > stop || stop > names_.size())
    throw std::out_of_range("NameList::replace: range outside the list");
  for (std::size_t i = start; i < stop; ++i)
    count(names_[i], -1);
  for (const auto& n : names)
    count(n, 1);
  auto first = names_.erase(names_.begin() + static_cast<std::ptrdiff_t>(start),
                            names_.begin() + static_cast<std::ptrdiff_t>(stop));
  names_.insert(first, std::make_move_iterator(names.begin()),
                std::make_move_iterator(names.end()));
}

void NameList::clear() {
  names_.clear();
  counts_.clear();
}

// --- Column and identifier helpers ------------------------------------------------------------

SqlglotNode col(std::string_view name) {
  // The node sqltree::column(sqltree::to_identifier(name, true)) builds, from argument lists
  // moved in: a carried column is written once per later layer, so no list is copied.
  std::vector<sqltree::Node::ArgEntry> identifier_args;
  identifier_args.reserve(2);
  identifier_args.emplace_back("this", std::string(name));
  identifier_args.emplace_back("quoted", true);
  std::vector<sqltree::Node::ArgEntry> column_args;
  column_args.reserve(1);
  column_args.emplace_back(
      "this", sqltree::Node::make(sqltree::Kind::Identifier, std::move(identifier_args)));
  return sqltree::Node::make(sqltree::Kind::Column, std::move(column_args));
}

SqlglotNode _row_field_identifier(std::string_view name, LanguageEnum base_language) {
  refuse_nul_in_sql_name(name, base_language);
  if (base_language == LanguageEnum::DUCKDB)
    return sqltree::to_identifier(shared::duckdb_row_type_field_name(name), true);
  const std::string lowered = value::str_lower(name);
  if (base_language == LanguageEnum::DATAFUSION)
    return sqltree::to_identifier(lowered, true);
  // The rule the template emitter spells names by: a plain name that no supported dialect
  // reserves stays bare, any other is quoted.
  return sqltree::to_identifier(lowered, sql_identifier_needs_quotes(lowered, base_language));
}

ExprPtr identifier_expr(const FeatureName& name) {
  return datamodel::Expression::Identifier(name);
}

// --- The builder context ----------------------------------------------------------------------

namespace {

LocalFeatures& catalogue_of(const SqlgContext& ctx) {
  if (!ctx.local_features)
    throw ApplicationException("SQLG-CONTEXT-WITHOUT-CATALOGUE",
                               "SQL emission needs the query's feature catalogue in its context.");
  return *ctx.local_features;
}

} // namespace

SqlglotNode type_for(std::string_view feature_name, const SqlgContext& ctx) {
  TypePtr type = registry::get_feature_type(feature_name, catalogue_of(ctx));
  if (!type)
    type = datamodel::unknown_type();
  return type_to_sqlglot(*type, ctx.base_language);
}

bool _expr_not_empty(const Expr& node) {
  TypePtr type = node.get_type();
  if (type && type->is_empty())
    return false;
  return !node.is_empty();
}

SqlglotNode SqlgBuild::col(std::string_view name) const {
  return sqlg::col(name);
}

SqlglotNode SqlgBuild::type_for(std::optional<FeatureName> feature_name) const {
  const FeatureName& name = feature_name && !feature_name->empty() ? *feature_name : identifier;
  return sqlg::type_for(name, *ctx);
}

TypePtr SqlgBuild::gto(const Value& expr) const {
  return _get_type_object(expr, catalogue_of(*ctx));
}

TypePtr SqlgBuild::gto(const ExprPtr& expr) const {
  return gto(datamodel::expr_to_value(expr));
}

ExprList SqlgBuild::inner_exprs(const ExprPtr& expr) const {
  return registry::get_inner_exprs_universal(expr, &catalogue_of(*ctx));
}

bool SqlgBuild::ne(const ExprPtr& expr) const {
  if (!expr)
    throw ApplicationException("EXPR-MUST-BE-EXPR",
                               "SQL emission expects an Expr, got <class 'NoneType'>");
  return _expr_not_empty(*expr);
}

bool SqlgBuild::inlines(const FeatureName& name) const {
  const LocalFeatures& lf = catalogue_of(*ctx);
  if (ctx->explicit_nodes.contains(name) || !registry::is_feature(name, lf))
    return false;
  const std::int64_t* min_layer = ctx->layer_for_feature_min.find(name);
  return !min_layer || *min_layer == layer;
}

std::string SqlgBuild::defining_feature_label() const {
  return feature_label(identifier, ctx ? ctx->local_features.get() : nullptr);
}

SqlglotNode SqlgBuild::stop_text(std::string_view message) const {
  return sqltree::literal_string(run_time_stop_message(message, identifier, &catalogue_of(*ctx)));
}

namespace {

[[noreturn]] void raise_defining(const SqlgBuild& b, std::string code, std::string message,
                                 shared::Locations location, const Value& extensions) {
  Value ext = Value::dict();
  ext.as_dict().set(Value("feature_name"),
                    Value(written_feature_name(b.identifier, &catalogue_of(*b.ctx))));
  ext.as_dict().set(Value("feature_label"), Value(b.defining_feature_label()));
  if (extensions.is_dict())
    for (const auto& [k, v] : extensions.as_dict().entries())
      ext.as_dict().set(k, v);
  // A feature the request writes nowhere (a stored feature's call) is named by the first selected
  // feature that reads it, for the caller that knows where the SELECT list writes that one.
  if ((!location || location->empty()) && !ext.as_dict().contains(Value("selected_reader"))) {
    const LocalFeatures& lf = catalogue_of(*b.ctx);
    for (const FeatureName& selected : lf.final_nodes)
      if (const auto upstream = get_upstream_dependencies({selected}, lf);
          std::find(upstream.begin(), upstream.end(), b.identifier) != upstream.end()) {
        ext.as_dict().set(Value("selected_reader"), Value(selected));
        break;
      }
  }
  throw UserException(std::move(code), std::move(message), std::move(location), ext);
}

} // namespace

void SqlgBuild::raise_user_exception(std::string code, std::string message,
                                     const Value& extensions) const {
  raise_defining(
      *this, std::move(code), std::move(message),
      shared::make_locations(datamodel::feature_name_to_location(identifier, catalogue_of(*ctx))),
      extensions);
}

void SqlgBuild::raise_user_exception_at(std::string_view param_name, std::string code,
                                        std::string message) const {
  raise_defining(*this, std::move(code), std::move(message),
                 shared::make_locations(
                     datamodel::param_name_to_location(identifier, param_name, catalogue_of(*ctx))),
                 Value());
}

std::string SqlgBuild::repr() const {
  return "SqlgBuild(identifier=" + value::py_str_repr(identifier) + ")";
}

Value SqlgBuilder::call(const value::CallArgs& args) {
  if (args.args.size() != 1 || !args.kwargs.empty())
    throw value::TypeError(name_ + "() takes exactly one argument (the SqlgBuild)");
  auto build = args.args[0].object_as<SqlgBuild>();
  if (!build)
    throw value::TypeError(name_ + "() expects a SqlgBuild, got " +
                           std::string(args.args[0].type_name()));
  return node_to_value(fn_(*build));
}

Value sqlglot_builder(std::string name, SqlgBuilderFn fn) {
  return Value(std::make_shared<SqlgBuilder>(std::move(name), std::move(fn)));
}

// --- Expression lowering ----------------------------------------------------------------------

namespace {

[[noreturn]] void raise_not_an_expr(std::string_view type_name) {
  throw ApplicationException("EXPR-MUST-BE-EXPR", "SQL emission expects an Expr, got <class '" +
                                                      std::string(type_name) + "'>");
}

SqlglotNode call_builder(const Value& builder, const SqlgBuildPtr& build) {
  if (auto native = builder.object_as<SqlgBuilder>())
    return native->fn()(*build);
  value::CallArgs args;
  args.args.emplace_back(build);
  return node_from_value(builder.call(args), "The result of the syntax-tree builder of feature " +
                                                 value::py_str_repr(build->identifier));
}

// How deep the features being inlined nest on this thread, and the stack the levels take. Each
// inlined feature nests its SQL at least one level: past the limit the SQL is deeper than a
// database parses, and a deep enough nesting would end the stack of the thread (hosts give threads
// 1 or 2 MB, or a reserve stack), so the guard reads the stack it runs on.
struct LoweringState {
  std::size_t depth = 0;
  std::uintptr_t frame = 0;
  std::uintptr_t widest_level = 0;
};
thread_local LoweringState tl_lowering;

// The levels of SQL a database counts in a tree, kept per node while the outermost feature is
// being lowered, so that a feature over a tall feature walks only what it adds. The weak link
// tells a node from a later one made at the same address.
struct KeptLevels {
  std::weak_ptr<sqltree::Node> node;
  std::uint32_t levels = 0;
};
thread_local std::unordered_map<const sqltree::Node*, KeptLevels> tl_kept_levels;

std::optional<std::uint32_t> kept_levels(const sqltree::NodePtr& node) {
  const auto it = tl_kept_levels.find(node.get());
  if (it == tl_kept_levels.end() || it->second.node.lock() != node)
    return std::nullopt;
  return it->second.levels;
}

// The levels a database's parser counts in `root`: one a node, none for parentheses, and a run of
// ANDs (or ORs) nested on the left is one list there, as its parser reads `a OR b OR c`. The tree's
// height counts every level, so it bounds this from above. The walk keeps a list, not the call
// stack: the tree may be deeper than the stack allows.
std::uint32_t sql_levels(const sqltree::NodePtr& root) {
  struct Pending {
    sqltree::NodePtr node;
    bool opened = false;
  };
  std::vector<Pending> pending{{root}};
  while (!pending.empty()) {
    if (kept_levels(pending.back().node)) {
      pending.pop_back();
      continue;
    }
    if (!pending.back().opened) {
      pending.back().opened = true;
      const sqltree::NodePtr node = pending.back().node;
      node->for_each_child([&](const sqltree::NodePtr& child) {
        if (!kept_levels(child))
          pending.push_back({child});
      });
      continue;
    }
    const sqltree::NodePtr node = std::move(pending.back().node);
    pending.pop_back();
    const bool list_kind = node->kind() == sqltree::Kind::And || node->kind() == sqltree::Kind::Or;
    const sqltree::NodePtr left = list_kind ? node->this_() : nullptr;
    std::uint32_t below = 0;
    node->for_each_child([&](const sqltree::NodePtr& child) {
      std::uint32_t levels = kept_levels(child).value_or(0);
      if (child == left && child->kind() == node->kind() && levels > 0)
        --levels;
      below = std::max(below, levels);
    });
    const std::uint32_t own = node->kind() == sqltree::Kind::Paren ? 0 : 1;
    tl_kept_levels[node.get()] = {node, own + below};
  }
  return kept_levels(root).value_or(0);
}

constexpr std::uintptr_t kLoweringStackReserve = 64 * 1024;
constexpr std::uintptr_t kWidestLoweringLevelsKept = 4;

class LoweringDepth {
public:
  LoweringDepth(const FeatureName& identifier, LocalFeatures& lf)
      : outer_frame_(tl_lowering.frame) {
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    const quelm::StackExtent stack = quelm::current_stack_extent();
    if (outer_frame_ > here && outer_frame_ <= stack.high)
      tl_lowering.widest_level = std::max(tl_lowering.widest_level, outer_frame_ - here);
    const std::uintptr_t needed =
        kLoweringStackReserve + kWidestLoweringLevelsKept * tl_lowering.widest_level;
    const bool stack_short =
        stack.known() && here > stack.low && here <= stack.high && here - stack.low < needed;
    if (stack_short || tl_lowering.depth >= kMaxInlineDepth)
      raise_expression_too_deep(identifier, &lf, stack_short ? tl_lowering.depth : kMaxInlineDepth,
                                stack_short);
    check_compile_memory(identifier, &lf);
    // The work of one feature's lowering, bounded by the size budget: the SQL of the whole query
    // is counted in bytes once it is written; the nodes made here (copies and forms a builder
    // discards included) are bounded by a few per byte the budget allows, so that a builder
    // that makes far more than it writes stops long before it runs out of time.
    // And the memory budget, watched as nodes are made: one builder may copy its arguments'
    // trees many times over.
    if (tl_lowering.depth == 0) {
      outer_node_limit_ = sqltree::tl_node_budget.limit;
      sqltree::tl_node_budget.limit =
          sqltree::tl_node_budget.made + shared::get_settings().max_sql_bytes * kNodesPerByte;
      outer_watched_ = sqltree::tl_node_budget.watched;
      outer_watched_limit_ = sqltree::tl_node_budget.watched_limit;
      if (const shared::CompileMemory* memory = shared::current_compile_memory()) {
        sqltree::tl_node_budget.watched = &memory->live;
        sqltree::tl_node_budget.watched_limit = memory->limit;
      }
    }
    tl_lowering.frame = here;
    ++tl_lowering.depth;
  }
  ~LoweringDepth() {
    tl_lowering.frame = outer_frame_;
    if (--tl_lowering.depth == 0) {
      tl_lowering.widest_level = 0;
      tl_kept_levels.clear();
      sqltree::tl_node_budget.limit = outer_node_limit_;
      sqltree::tl_node_budget.watched = outer_watched_;
      sqltree::tl_node_budget.watched_limit = outer_watched_limit_;
    }
  }
  LoweringDepth(const LoweringDepth&) = delete;
  LoweringDepth& operator=(const LoweringDepth&) = delete;

private:
  static constexpr std::size_t kNodesPerByte = 4;
  std::uintptr_t outer_frame_;
  std::uint64_t outer_node_limit_ = 0;
  const std::int64_t* outer_watched_ = nullptr;
  std::int64_t outer_watched_limit_ = 0;
};

// The arguments one builder has lowered with the default options. A builder may read an
// argument's tree more than once (a comparison staged and not, a form that names its argument
// twice): each reading after the first is a copy of the tree the first lowering made, so that
// nested calls are lowered once each and not once per reading, which doubles per level.
// Lowering is a function of the expression, the context and the layer, all fixed for one build.
class RecurseMemo {
public:
  SqlglotNode lower(const ExprPtr& expr, const SqlgContextPtr& ctx, std::int64_t layer,
                    const LoweringOptions& options) {
    const bool plain = options.check_explicit_node && !options.force_display_recursively &&
                       options.forced_explicit_nodes.empty();
    if (!plain || !expr)
      return expr_to_sqlglot(expr, ctx, layer, options);
    for (const auto& [lowered_expr, tree] : done_)
      if (lowered_expr == expr)
        return tree->copy();
    SqlglotNode tree = expr_to_sqlglot(expr, ctx, layer, options);
    // The builder may change the tree it is given: the one kept is a copy of its own.
    if (tree)
      done_.emplace_back(expr, tree->copy());
    return tree;
  }

private:
  // Few per builder: a list scanned is quicker than a map. The expressions are held so that no
  // other one takes the address meanwhile.
  std::vector<std::pair<ExprPtr, SqlglotNode>> done_;
};

SqlglotNode lower_identifier(const FeatureName& identifier, const SqlgContextPtr& ctx,
                             std::int64_t layer, const LoweringOptions& options) {
  LocalFeatures& lf = catalogue_of(*ctx);
  registry::raise_if_const_used_as_feature(identifier, lf);

  // Every condition is evaluated, so the feature lookup is always consulted.
  bool display_directly = options.forced_explicit_nodes.contains(identifier);
  display_directly |= options.check_explicit_node && ctx->explicit_nodes.contains(identifier);
  display_directly |= !registry::is_feature(identifier, lf);
  if (const std::int64_t* min_layer = ctx->layer_for_feature_min.find(identifier))
    display_directly |= *min_layer != layer;
  if (display_directly && !options.force_display_recursively)
    return col(identifier);

  const std::optional<std::string> function = registry::get_feature_function(identifier, lf);
  const auto no_builder = [&] {
    throw ApplicationException(
        "FUNCTION-BUILDER-NOT-IMPLEMENTED",
        "SQL emission has no builder for function " +
            (function ? value::py_str_repr(*function) : std::string("None")) + " (feature " +
            value::py_str_repr(identifier) + "); add one to its FunctionConfig.");
  };
  if (!function)
    no_builder();
  registry::ensure_function_available_for_language(*function, ctx->base_language);
  const datamodel::FunctionConfigPtr config = registry::get_function_config(*function);
  if (!config || config->sqlglot_builder.is_none())
    no_builder();

  LocalFeaturesPtr catalogue = ctx->local_features;
  auto build = std::make_shared<SqlgBuild>(
      identifier, ctx,
      [identifier, catalogue](std::string_view param_name) {
        return registry::get_feature_param(identifier, param_name, *catalogue);
      },
      SqlgRecurse{[ctx, layer, memo = std::make_shared<RecurseMemo>()](
                      const ExprPtr& expr, const LoweringOptions& recurse_options) {
        return memo->lower(expr, ctx, layer, recurse_options);
      }});
  build->layer = layer;
  const LoweringDepth depth(identifier, lf);
  try {
    SqlglotNode lowered = call_builder(config->sqlglot_builder, build);
    // One builder may write several levels (a cast, a call and a cast again), so the count of
    // features nested is not the depth of the SQL. The tree's height, kept as it is built, bounds
    // it; only a tree taller than the limit is walked for the levels a database counts.
    if (lowered && lowered->height() > kMaxSqlLevels && sql_levels(lowered) > kMaxSqlLevels)
      raise_expression_too_deep(identifier, &lf, kMaxSqlLevels, false);
    return lowered;
  } catch (const UserException& e) {
    // A name or text the dialect cannot write stands at the feature that writes it (an unnamed
    // one, written nowhere, leaves it to the feature around it), as on the template emitter.
    if ((!e.location || e.location->empty()) &&
        (e.code == "SQL-IDENTIFIER-EMPTY" || e.code == "SQL-IDENTIFIER-NUL-CHARACTER" ||
         e.code == "SQL-STRING-NUL-CHARACTER"))
      if (auto at = datamodel::feature_name_to_location(identifier, lf); !at.empty())
        throw UserException(e.code, e.message, shared::make_locations(std::move(at)), e.extensions);
    // A dialect's refusal of a literal, raised where the literal is lowered, names and places
    // the feature that holds it, as a builder's refusal does; the features around it find that.
    if (!e.code.ends_with("-NOT-SUPPORTED-DIALECT") || !e.message.ends_with(".") ||
        e.message.find(" when defining ") != std::string::npos ||
        (e.location && !e.location->empty()))
      throw;
    build->raise_user_exception(e.code, e.message.substr(0, e.message.size() - 1) +
                                            " when defining " + build->defining_feature_label() +
                                            ".");
  } catch (const sqltree::NodeBudgetExceeded&) {
    // Within the node count, it was the memory: what unwinding gave back may be under it again.
    if (sqltree::tl_node_budget.made <= sqltree::tl_node_budget.limit)
      raise_compile_memory_budget_exceeded(identifier, &lf);
    raise_sql_size_budget_exceeded(identifier, &lf);
  }
}

} // namespace

SqlglotNode expr_to_sqlglot(const ExprPtr& node, const SqlgContextPtr& ctx, std::int64_t layer,
                            const LoweringOptions& options) {
  if (!node)
    raise_not_an_expr("NoneType");
  if (!ctx)
    throw ApplicationException("SQLG-CONTEXT-MISSING", "SQL emission needs a SqlgContext.");

  if (node->is_array()) {
    ExprList items = registry::get_inner_exprs_universal(node, &catalogue_of(*ctx));
    sqltree::NodeList lowered;
    lowered.reserve(items->size());
    for (const ExprPtr& item : *items)
      lowered.push_back(expr_to_sqlglot(item, ctx, layer, options));
    return sqltree::array(std::move(lowered));
  }
  if (node->is_empty())
    throw ApplicationException("EMPTY-EXPR", "SQL emission received an empty expression");
  if (node->is_literal())
    return _literal_to_exp(*node, ctx->base_language);
  if (node->is_identifier())
    return lower_identifier(*node->get_value_identifier(), ctx, layer, options);
  throw ApplicationException(
      "NODE-NOT-LITERAL-OR-IDENTIFIER",
      "SQL emission only accepts a literal or feature identifier; got expression kind " +
          std::string(shared::member_name(node->kind)) + ".");
}

SqlglotNode identifier_to_sqlglot(const FeatureName& name, const SqlgContextPtr& ctx,
                                  std::int64_t layer, const LoweringOptions& options) {
  if (!ctx)
    throw ApplicationException("SQLG-CONTEXT-MISSING", "SQL emission needs a SqlgContext.");
  if (name.empty()) // the error every reader of a nameless identifier raises
    (void)datamodel::Expression::Identifier(name)->get_value_identifier();
  return lower_identifier(name, ctx, layer, options);
}

SqlglotNode expr_to_sqlglot_dynamic(const Value& node, const SqlgContextPtr& ctx,
                                    std::int64_t layer, const LoweringOptions& options) {
  auto expr = node.object_as<Expr>();
  if (!expr)
    raise_not_an_expr(node.is_object() ? node.as_object()->type_name()
                                       : std::string(node.type_name()));
  return expr_to_sqlglot(expr, ctx, layer, options);
}

} // namespace tarnvale::translator::sqlg
