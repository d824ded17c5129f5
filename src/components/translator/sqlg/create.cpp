#include "components/translator/sqlg/create.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "components/registry/features.h"
#include "components/translator/dialect_keys.h"
#include "components/translator/query_sql/aggregate.h"
#include "components/translator/query_sql/array_merge_join.h"
#include "components/translator/query_sql/extend.h"
#include "components/translator/query_sql/extend_on.h"
#include "components/translator/query_sql/keys_and_inputs.h"
#include "components/translator/query_sql/recurse.h"
#include "components/translator/query_sql/related.h"
#include "components/translator/query_sql/source_query.h"
#include "components/translator/query_sql/standard.h"
#include "components/translator/query_sql/transform_u.h"
#include "components/translator/query_sql/unnest.h"
#include "components/translator/sqlg/dialects.h"
#include "components/translator/sqlg/nodes.h"
#include "components/translator/sqlg/render.h"
#include "components/translator/utils.h"
#include "datamodel/misc/QueryAttributes.h"
#include "shared/context_vars.h"
#include "shared/debug/collect.h"
#include "shared/debug/output_store.h"
#include "shared/exceptions.h"
#include "shared/sql_identifier_canary.h"
#include "sqltree/builders.h"
#include "sqltree/datatype.h"
#include "sqltree/parser.h"
#include "value/unicode.h"

namespace tarnvale::translator::sqlg {

using datamodel::Expression;
using shared::ApplicationException;
using sqltree::Kind;
using sqltree::NodeList;
using sqltree::NodePtr;
using value::Value;

// ---------------------------------------------------------------------------------------------
// The plan

SqlgQueryPlan::SqlgQueryPlan(SqlgContextPtr ctx, std::string dialect, CteLayoutPtr layout,
                             std::string cte_prefix, std::string query_path,
                             std::int64_t last_layer, bool is_root)
    : ctx_(std::move(ctx)), dialect_(std::move(dialect)), layout_(std::move(layout)),
      cte_prefix_(std::move(cte_prefix)), query_path_(std::move(query_path)),
      last_layer_(last_layer), is_root_(is_root) {}

std::string SqlgQueryPlan::placeholder(std::int64_t layer,
                                       const std::optional<std::string>& sub_name) const {
  return layout_->placeholder(cte_prefix_, layer, sub_name);
}

NodePtr SqlgQueryPlan::table(std::int64_t layer, const std::optional<std::string>& sub_name,
                             std::string_view alias) const {
  return sqltree::table(placeholder(layer, sub_name), "", "", alias);
}

std::vector<std::string> SqlgQueryPlan::previous(std::int64_t layer) const {
  if (layer <= 0)
    return {};
  return {placeholder(layer - 1)};
}

std::string SqlgQueryPlan::add_cte(const std::string& placeholder, const NodePtr& query,
                                   std::vector<std::string> depends_on, CteTypeEnum cte_type,
                                   const std::optional<std::string>& feature_name,
                                   bool is_recursive) {
  std::string body = sqlglot_expression_to_sql(*query, dialect_, true);
  registered_.push_back(layout_->register_cte({.placeholder = placeholder,
                                               .body = body,
                                               .depends_on = std::move(depends_on),
                                               .cte_type = cte_type,
                                               .feature_name = feature_name,
                                               .query_path = query_path_,
                                               .is_recursive = is_recursive,
                                               .sql_tree = node_to_value(query)}));
  return body;
}

std::string SqlgQueryPlan::repr() const {
  return "SqlgQueryPlan(dialect=" + value::py_str_repr(dialect_) +
         ", cte_prefix=" + value::py_str_repr(cte_prefix_) + ")";
}

SqlgQueryPlanPtr sqlg_plan_of(const Value& jinja_params) {
  const Value* plan = jinja_params.is_dict() ? jinja_params.as_dict().find("sqlg_plan") : nullptr;
  auto out = plan ? plan->object_as<SqlgQueryPlan>() : nullptr;
  if (!out)
    throw ApplicationException("SQLG-PLAN-MISSING",
                               "The stage was handed to the syntax-tree builder without the plan "
                               "of its compilation (stage parameter \"sqlg_plan\").");
  return out;
}

// ---------------------------------------------------------------------------------------------
// Carried stand-ins

const shared::ContextVar<std::shared_ptr<CarriedStandInTable>> cv_carried_stand_ins{
    "cv_carried_stand_ins", nullptr};

std::string CarriedStandInTable::add(const QueryPlanStagePtr& stage, bool earlier_only) {
  std::string marker = "__TV_CARRIED_" + std::to_string(stages_.size()) + "__";
  if (earlier_only && last_earlier_only_ && stages_.back()->layer + 1 == stage->layer)
    bases_.emplace(&stage->fields_or_features_to_report,
                   &stages_.back()->fields_or_features_to_report);
  stages_.push_back(stage);
  last_earlier_only_ = earlier_only;
  markers_.emplace(marker, &stage->fields_or_features_to_report);
  return marker;
}

// ---------------------------------------------------------------------------------------------
// Token resolution and assembly

NodePtr resolve_cte_tokens(const NodePtr& tree,
                           const std::unordered_map<std::string, std::string>& names) {
  if (!tree || names.empty())
    return tree;
  auto rename = [&](const NodePtr& identifier, sqltree::Node& owner, std::string_view key) {
    if (!identifier || identifier->kind() != Kind::Identifier)
      return;
    auto found = names.find(identifier->text("this"));
    if (found != names.end())
      owner.set(key, sqltree::to_identifier(found->second));
  };
  // The tree holds its nodes while they are visited: a node is renamed before its children are
  // listed, so an identifier it lets go is never reached.
  std::vector<sqltree::Node*> pending{tree.get()};
  while (!pending.empty()) {
    sqltree::Node& node = *pending.back();
    pending.pop_back();
    if (node.kind() == Kind::Table && !node.has("db") && !node.has("catalog"))
      rename(node.this_(), node, "this");
    else if (node.kind() == Kind::Column && !node.has("db"))
      rename(node.node("table"), node, "table");
    node.for_each_child([&](const NodePtr& child) { pending.push_back(child.get()); });
  }
  return tree;
}

std::unordered_map<std::string, std::string> placeholder_names(const CteLayout& layout) {
  std::unordered_map<std::string, std::string> out;
  const auto& map = layout.placeholder_to_name().as_dict();
  out.reserve(map.size());
  for (const auto& [key, name] : map.entries())
    if (key.is_str() && name.is_str())
      out.emplace(key.as_str(), name.as_str());
  return out;
}

namespace {

// The body tree of a node, as a copy: its own tree, or its text read back in the dialect.
NodePtr body_tree(const CTENode& node, std::string_view dialect) {
  if (auto held = node.sql_tree.object_as<SqlglotNodeObject>())
    return held->node()->copy();
  try {
    return sqltree::parse_one(node.sql_body, dialect);
  } catch (const sqltree::Error& e) {
    throw ApplicationException("SQLG-CTE-BODY-UNREADABLE",
                               "The body of CTE " + node.name + " is no SQL of dialect " +
                                   std::string(dialect) + ": " + e.what());
  }
}

// The body tree of a node for an assembly that is the tree's last reader: the node's own tree
// when nothing but the node holds it (the node then keeps its text and no tree), else a copy.
NodePtr taken_body_tree(CTENode& node, std::string_view dialect) {
  auto held = node.sql_tree.object_as<SqlglotNodeObject>();
  if (!held)
    return body_tree(node, dialect);
  NodePtr tree = held->node();
  // Held by this function and by the node's value only; the tree by the holder and here only.
  if (held.use_count() != 2 || tree.use_count() != 2 || tree->parent())
    return tree->copy();
  held.reset();
  node.sql_tree = Value();
  return tree;
}

// A CTE body is a query: a parenthesised query or an unaliased subquery gives its inner query.
NodePtr as_query(NodePtr node) {
  while (node) {
    if (node->kind() == Kind::Paren && node->this_()) {
      node = node->this_();
      continue;
    }
    if (node->kind() == Kind::Subquery && node->alias().empty() && node->this_()) {
      node = node->this_();
      continue;
    }
    break;
  }
  return node;
}

NodePtr with_ctes(NodePtr main, const std::vector<CTENodePtr>& ctes,
                  const std::unordered_map<std::string, std::string>& names,
                  std::string_view dialect, bool take = false) {
  resolve_cte_tokens(main, names);
  if (ctes.empty())
    return main;
  const bool recursive =
      std::any_of(ctes.begin(), ctes.end(), [](const CTENodePtr& n) { return n->is_recursive; });
  // The list is attached at once: appending CTE by CTE would relink the list each time.
  NodeList list;
  list.reserve(ctes.size());
  for (const auto& n : ctes)
    list.push_back(sqltree::make(
        Kind::CTE,
        {{"this",
          resolve_cte_tokens(as_query(take ? taken_body_tree(*n, dialect) : body_tree(*n, dialect)),
                             names)},
         {"alias", sqltree::make(Kind::TableAlias, {{"this", sqltree::to_identifier(n->name)}})}}));
  if (NodePtr own = main->node("with_"))
    for (const auto& cte : own->expressions())
      list.push_back(cte->copy());
  NodePtr with = sqltree::make(Kind::With, {{"expressions", std::move(list)}});
  if (recursive)
    with->set("recursive", true);
  main->set("with_", with);
  return main;
}

NodePtr select_star_from(const std::string& name) {
  return sqltree::select({sqltree::star()})->from_(sqltree::table(name), false);
}

} // namespace

namespace {

// The assembly of assemble_layout_tree; with `take`, the trees the layout alone holds move into
// the query instead of being copied.
NodePtr assemble(const CteLayout& layout, std::string_view dialect, bool take) {
  const auto ordered = layout.topological_sort_depth_first();
  if (ordered.empty())
    throw ApplicationException("SQLG-LAYOUT-EMPTY", "The CTE layout holds no CTE to assemble.");
  std::vector<CTENodePtr> ctes;
  CTENodePtr final_node;
  for (const auto& n : ordered) {
    if (!n->is_final())
      ctes.push_back(n);
    else if (!final_node)
      final_node = n;
  }
  NodePtr main =
      final_node && (!final_node->sql_tree.is_none() || !final_node->sql_body.empty())
          ? as_query(take ? taken_body_tree(*final_node, dialect) : body_tree(*final_node, dialect))
          : select_star_from(ctes.back()->name);
  return with_ctes(std::move(main), ctes, placeholder_names(layout), dialect, take);
}

} // namespace

NodePtr assemble_layout_tree(const CteLayout& layout, std::string_view dialect) {
  return assemble(layout, dialect, false);
}

// ---------------------------------------------------------------------------------------------
// Stage branches

namespace {

using K = CteTypeEnum;

const Value& entry(const Value& params, std::string_view key) {
  const Value* v = params.as_dict().find(key);
  if (!v)
    throw value::KeyError(value::py_str_repr(key));
  return *v;
}

std::optional<std::string> stage_feature_name(const Value& params) {
  const Value* v = params.as_dict().find("feature_name_for_stage");
  if (!v || v->is_none() || v->str().empty())
    return std::nullopt;
  return v->str();
}

NodePtr quoted(std::string_view name) {
  return sqltree::to_identifier(name, true);
}

// The node sqltree::alias_(expr, name, false, true, false) builds, from argument lists moved in:
// a wide select aliases every one of its columns.
NodePtr aliased(NodePtr expr, std::string_view name) {
  std::vector<sqltree::Node::ArgEntry> identifier_args;
  identifier_args.reserve(2);
  identifier_args.emplace_back("this", std::string(name));
  identifier_args.emplace_back("quoted", true);
  std::vector<sqltree::Node::ArgEntry> alias_args;
  alias_args.reserve(2);
  alias_args.emplace_back("this", std::move(expr));
  alias_args.emplace_back("alias",
                          sqltree::Node::make(Kind::Identifier, std::move(identifier_args)));
  return sqltree::Node::make(Kind::Alias, std::move(alias_args));
}

// (SELECT 1 AS _unit) AS _unit: one row to read from where a stage has no table to read.
NodePtr one_row_source() {
  return sqltree::subquery(sqltree::select({aliased(sqltree::literal_number(1), "_unit")}), "_unit",
                           false);
}

NodePtr lower(const SqlgQueryPlan& plan, const ExprPtr& expr, std::int64_t layer,
              const LoweringOptions& options = {}) {
  return expr_to_sqlglot(expr, plan.ctx(), layer, options);
}

NodePtr lower_name(const SqlgQueryPlan& plan, const FeatureName& name, std::int64_t layer,
                   const LoweringOptions& options = {}) {
  return identifier_to_sqlglot(name, plan.ctx(), layer, options);
}

using NameSet = std::unordered_set<FeatureName>;

NameSet values_of(const ExprPtr& list, LocalFeatures& lf) {
  NameSet out;
  if (!list || list->is_empty())
    return out;
  for (auto inner_exprs = list->get_inner_exprs(&lf); const ExprPtr& e : *inner_exprs)
    out.insert(e->get_value_str());
  return out;
}

// The identifier expressions in order, the first of each value kept.
std::vector<ExprPtr> deduplicated(const std::vector<ExprPtr>& items) {
  std::vector<ExprPtr> out;
  std::unordered_set<std::string> seen;
  for (const ExprPtr& e : items) {
    if (!e || !e->is_identifier())
      throw ApplicationException("ITEM-IS-NOT-AN-IDENTIFIER-EXPR",
                                 "Expected an identifier expression, got " +
                                     (e ? e->repr() : std::string("None")));
    if (seen.insert(e->get_value_str()).second)
      out.push_back(e);
  }
  return out;
}

struct Stage {
  const QueryPlanStagePtr& owned;
  const QueryPlanStage& stage;
  Value params;
  ExprPtr where;
  // What the next layer carries on (its stage's report list), when the next stage is of the next
  // layer.
  const std::vector<FeatureName>* next_report = nullptr;
};

// Whether a STANDARD stage's carried features may be written as one stand-in star: they are all
// of its report list and the last of its projections (every feature it computes comes before
// them, and no WHERE leaves one out), each written as its plain column. `earlier_only` tells
// whether every carried feature is computed in an earlier layer (none is a column a binder
// gives in its place).
bool carries_as_stand_in(const Stage& s, const SqlglotQueryArgs& args, bool& earlier_only) {
  const std::int64_t layer = s.stage.layer;
  earlier_only = false;
  if (layer <= 0 || s.stage.fields_or_features_to_report.empty() ||
      (s.where && !s.where->is_empty()))
    return false;
  for (const FeatureName& node : s.stage.fields_or_features_to_compute)
    if (const std::int64_t* min_layer = args.layer_for_feature_min.find(node);
        !min_layer || *min_layer != layer)
      return false;
  bool earlier = true;
  for (const FeatureName& node : s.stage.fields_or_features_to_report) {
    const std::int64_t* min_layer = args.layer_for_feature_min.find(node);
    if (!min_layer || *min_layer == layer)
      return false;
    earlier = earlier && *min_layer < layer;
  }
  earlier_only = earlier;
  return true;
}

// STANDARD: the layer's features (computed ones aliased by their names, carried ones as
// columns), those only the WHERE reads left out, from the previous layer. `column_types` is
// shared by the consecutive STANDARD stages of a query, so that what it learns of a chain of
// features is learnt once. With a table of stand-ins, carried columns that may go as one
// stand-in do.
void standard_stage(SqlgQueryPlan& plan, const Stage& s, const SqlglotQueryArgs& args,
                    const NameSet& selected, IntegerColumnTypes& column_types,
                    CarriedStandInTable* stand_ins) {
  LocalFeatures& lf = *args.local_features;
  const std::int64_t layer = s.stage.layer;
  const auto& compute = s.stage.fields_or_features_to_compute;
  // Windows over an aggregation's results are computed over its groups and joined back.
  const std::vector<GrainWindows> grains = grain_windows(compute, s.params, layer, lf);
  std::vector<NodeList> grain_columns(grains.size());
  bool earlier_only = false;
  const bool stand_in = grains.empty() && stand_ins && carries_as_stand_in(s, args, earlier_only);
  // The report list goes as one stand-in; its names are still checked as their columns would be.
  if (stand_in)
    for (const FeatureName& node : s.stage.fields_or_features_to_report)
      registry::raise_if_const_used_as_feature(node, lf);
  static const std::vector<FeatureName> kNone;
  const auto& report = stand_in ? kNone : s.stage.fields_or_features_to_report;
  const NameSet where_values = values_of(s.where, lf);
  // Only a name the WHERE reads asks whether the next layer carries it on.
  NameSet next_report;
  if (!where_values.empty() && s.next_report)
    next_report = NameSet(s.next_report->begin(), s.next_report->end());
  // A wide layer casts many columns to the same few types: each type text is read once and its
  // tree copied for every further column.
  std::unordered_map<std::string, NodePtr> types_read;
  auto data_type_of = [&](const std::string& text) {
    auto found = types_read.find(text);
    if (found == types_read.end())
      found = types_read.emplace(text, sqltree::DataType::build(text, plan.dialect())).first;
    return found->second->copy();
  };
  NodeList projections;
  projections.reserve(compute.size() + report.size());
  for (std::size_t i = 0; i < compute.size() + report.size(); ++i) {
    const FeatureName& node = i < compute.size() ? compute[i] : report[i - compute.size()];
    if (where_values.contains(node) && !selected.contains(node) && !next_report.contains(node))
      continue;
    NodePtr e = lower_name(plan, node, layer, {.check_explicit_node = false});
    const std::int64_t* min_layer = args.layer_for_feature_min.find(node);
    if (!min_layer || *min_layer != layer) {
      projections.push_back(e);
      continue;
    }
    if (const TypePtr type = column_types(node)) {
      NodePtr data_type = data_type_of(type->serialize(plan.language()));
      // An expression that casts to the type already keeps its one cast.
      const NodePtr inner = e->unnest();
      if (!(inner->kind() == sqltree::Kind::Cast && inner->is_type(*data_type)))
        e = sqltree::cast(e, std::move(data_type), false);
    }
    if (const auto grain = std::find_if(grains.begin(), grains.end(),
                                        [&](const GrainWindows& g) {
                                          return std::find(g.windows.begin(), g.windows.end(),
                                                           node) != g.windows.end();
                                        });
        grain != grains.end()) {
      const std::size_t at = static_cast<std::size_t>(grain - grains.begin());
      grain_columns[at].push_back(aliased(e, node));
      projections.push_back(aliased(
          sqltree::column(quoted(node), sqltree::to_identifier("_grain" + std::to_string(at))),
          node));
      continue;
    }
    projections.push_back(aliased(e, node));
  }
  if (stand_in)
    projections.push_back(sqltree::Node::make(
        Kind::Column, {{"this", sqltree::Node::make(Kind::Star)},
                       {"table", sqltree::to_identifier(stand_ins->add(s.owned, earlier_only))}}));
  NodePtr select = sqltree::select(std::move(projections));
  if (layer > 0)
    select = select->from_(plan.table(layer - 1), false);
  else if (plan.language() == LanguageEnum::BIGQUERY) // which computes no window without FROM
    select = select->from_(one_row_source(), false);
  // Each grain's windows over its distinct groups, joined back to the rows on its keys.
  for (std::size_t at = 0; at < grains.size(); ++at) {
    if (grain_columns[at].empty())
      continue;
    const GrainWindows& grain = grains[at];
    const std::string alias = "_grain" + std::to_string(at);
    auto by_text = [&](const std::string& name) {
      return std::find(grain.by_text.begin(), grain.by_text.end(), name) != grain.by_text.end();
    };
    auto text_of = [](NodePtr value) { return sqlg_func("TO_JSON_STRING", {std::move(value)}); };
    NodeList told_apart;
    NodeList grouped;
    NodeList columns;
    NodeList on;
    // BigQuery tells no STRUCT or ARRAY apart: there the groups are those of every column's text.
    for (const auto* names : {&grain.keys, &grain.reads})
      for (const std::string& name : *names) {
        told_apart.push_back(by_text(name) ? aliased(sqlg_func("ANY_VALUE", {col(name)}), name)
                                           : col(name));
        grouped.push_back(by_text(name) ? text_of(col(name)) : col(name));
      }
    for (std::size_t k = 0; k < grain.keys.size(); ++k) {
      const std::string key_alias = "_grain_key" + std::to_string(k);
      columns.push_back(sqltree::alias_(col(grain.keys[k]), key_alias, false, false, false));
      if (by_text(grain.keys[k])) {
        on.push_back(sqltree::eq(text_of(col(grain.keys[k])),
                                 text_of(sqltree::column(sqltree::to_identifier(key_alias),
                                                         sqltree::to_identifier(alias)))));
        continue;
      }
      on.push_back(sqltree::make(Kind::NullSafeEQ,
                                 {{"this", col(grain.keys[k])},
                                  {"expression", sqltree::column(sqltree::to_identifier(key_alias),
                                                                 sqltree::to_identifier(alias))}}));
    }
    for (NodePtr& c : grain_columns[at])
      columns.push_back(std::move(c));
    NodePtr rows = sqltree::select(std::move(told_apart))->from_(plan.table(layer - 1), false);
    rows = grain.by_text.empty() ? rows->distinct() : rows->group_by(grouped, true, false);
    NodePtr groups = sqltree::subquery(rows, "_groups", false);
    NodePtr windows =
        sqltree::subquery(sqltree::select(std::move(columns))->from_(groups, false), alias, false);
    select = on.empty() ? select->join(windows, nullptr, "", "CROSS", false)
                        : select->join(windows, sqltree::and_(std::move(on), false), "", "", false);
  }
  NodeList conditions;
  if (s.where && !s.where->is_empty())
    for (auto inner_exprs = s.where->get_inner_exprs(&lf); const ExprPtr& w : *inner_exprs)
      conditions.push_back(lower(plan, w, layer, {.force_display_recursively = true}));
  if (!conditions.empty())
    select = select->where({sqltree::and_(std::move(conditions), false)}, true, false);
  plan.add_cte(plan.placeholder(layer), select, plan.previous(layer), K::STANDARD,
               stage_feature_name(s.params));
}

// KEYS_AND_INPUTS: the bindings of the layer, cross-joined when there are several. The rows of
// the bindings the catalogue keeps come first, and the cross product of the others is LEFT
// JOINed to them, on the catalogue's join keys when it has some, else ON TRUE.
void keys_and_inputs_stage(SqlgQueryPlan& plan, const Stage& s) {
  const LocalFeaturesPtr& lf = plan.ctx()->local_features;
  NodeList items, kept, joined;
  std::vector<FeatureName> kept_names, joined_names;
  for (const auto& name : s.stage.fields_or_features_to_compute) {
    items.push_back(lower_name(plan, name, s.stage.layer, {.force_display_recursively = true}));
    const bool keeps =
        lf && std::find(lf->row_keeping_binders.begin(), lf->row_keeping_binders.end(), name) !=
                  lf->row_keeping_binders.end();
    (keeps ? kept : joined).push_back(items.back());
    (keeps ? kept_names : joined_names).push_back(name);
  }
  if (items.empty())
    throw ApplicationException("KEYS-AND-INPUTS-NO-ITEM",
                               "A KEYS_AND_INPUTS stage needs at least one binding");
  std::size_t position = 0;
  auto source = [&](NodePtr item) {
    NodePtr q = as_query(item);
    const std::size_t at = position++;
    if (q->is(Kind::Query))
      return sqltree::subquery(q, "_keys_" + std::to_string(at), false);
    return item;
  };
  auto product = [&](const NodeList& parts) {
    NodePtr out = sqltree::select({sqltree::star()})->from_(source(parts[0]), false);
    for (std::size_t i = 1; i < parts.size(); ++i)
      out = out->join(source(parts[i]), nullptr, "", "CROSS", false);
    return out;
  };
  NodePtr body;
  if (!kept.empty() && !joined.empty()) {
    body = product(kept);
    NodePtr others = joined.size() == 1 ? source(joined[0]) : nullptr;
    if (!others) {
      NodePtr rows = product(joined);
      others = sqltree::subquery(rows, "_keys_" + std::to_string(position++), false);
    }
    const std::string condition = _keys_join_condition(*lf, kept_names, joined_names);
    body = body->join(others,
                      condition.empty() ? sqltree::true_()
                                        : sqltree::parse_one(condition, plan.dialect()),
                      "LEFT", "", false);
  } else if (items.size() == 1) {
    body = as_query(items[0]);
    if (!body->is(Kind::Query))
      body = sqltree::select({sqltree::star()})->from_(body, false);
  } else {
    body = product(items);
  }
  plan.add_cte(plan.placeholder(s.stage.layer), body, {}, K::KEYS_AND_INPUTS,
               stage_feature_name(s.params));
}

// GENERIC: the stage's first feature is the whole query of its CTE.
void generic_stage(SqlgQueryPlan& plan, const Stage& s) {
  const auto& compute = s.stage.fields_or_features_to_compute;
  const auto& report = s.stage.fields_or_features_to_report;
  const FeatureName& first = !compute.empty() ? compute[0] : report.at(0);
  NodePtr body = as_query(lower_name(plan, first, s.stage.layer, {.check_explicit_node = false}));
  plan.add_cte(plan.placeholder(s.stage.layer), body, plan.previous(s.stage.layer), K::GENERIC,
               stage_feature_name(s.params));
}

// SOURCE: the features an EXTERNAL_WITH_BINDINGS feature provides, read from its sources and
// cast to their types, beside the carried columns of the previous layer; a table that a
// BIND_COLUMNS source reads gets a validation CTE that reads no row.
void source_stage(SqlgQueryPlan& plan, const Stage& s, const SqlglotQueryArgs& args);

// The final projection.
NodePtr final_projection(const SqlgQueryPlan& plan, const SqlglotQueryArgs& args) {
  LocalFeatures& lf = *args.local_features;
  const datamodel::QueryAttributes& qa = *args.query_attributes;
  NodeList projections;
  for (auto inner_exprs = qa.select->get_inner_exprs(&lf); const ExprPtr& e : *inner_exprs)
    projections.push_back(aliased(lower(plan, e, 0), e->get_value_str()));
  NodePtr select =
      sqltree::select(std::move(projections))->from_(plan.table(args.last_layer), false);
  if (qa.where && qa.where->is_not_empty())
    select = select->where({lower(plan, qa.where, 0)}, true, false);
  if (qa.order_by && qa.order_by->is_not_empty()) {
    auto items = [&](const ExprPtr& list) {
      std::vector<ExprPtr> out;
      if (list && list->is_not_empty())
        out = *list->get_inner_exprs(&lf);
      return out;
    };
    const auto keys = items(qa.order_by);
    const auto directions = items(qa.order_by_asc_desc);
    const auto nulls = items(qa.order_by_nulls);
    NodeList ordered;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      std::optional<bool> desc, nulls_first;
      if (i < directions.size() && directions[i] && directions[i]->is_not_empty())
        desc = value::str_upper(directions[i]->get_value_str()).find("DESC") != std::string::npos;
      if (i < nulls.size() && nulls[i] && nulls[i]->is_not_empty())
        nulls_first =
            value::str_upper(nulls[i]->get_value_str()).find("FIRST") != std::string::npos;
      // The request means DuckDB's order, NULLs last either way; BigQuery sorts them first in
      // ascending order unless told, the serving runtime in descending order.
      else if (args.base_language == shared::LanguageEnum::BIGQUERY ||
               (args.base_language == shared::LanguageEnum::DATAFUSION && desc.value_or(false)))
        nulls_first = false;
      // BigQuery sorts a NaN below every number, DuckDB above: a float key is sorted first by
      // whether it is NaN, in the key's direction (a NULL key stays where its NULLS puts it).
      if (args.base_language == shared::LanguageEnum::BIGQUERY) {
        const TypePtr type = keys[i]->get_type(&lf);
        if (type && type->is_xxxfloat())
          ordered.push_back(sqltree::ordered(sqlg::sqlg_func("IS_NAN", {lower(plan, keys[i], 0)}),
                                             desc, nulls_first));
      }
      ordered.push_back(sqltree::ordered(lower(plan, keys[i], 0), desc, nulls_first));
    }
    select = select->order_by(ordered, true, false);
  }
  const bool discard = args.options && std::find(args.options->begin(), args.options->end(),
                                                 "transform_u") != args.options->end();
  if (!discard && qa.limit && qa.limit->is_not_empty())
    select = select->limit(lower(plan, qa.limit, 0), false);
  if (!discard && qa.offset && qa.offset->is_not_empty())
    select = select->offset(lower(plan, qa.offset, 0), false);
  return select;
}

// --- Array-of-rows stages (option "transform_a") ---
//
// Each row holds the array "intermediary_array"; a layer maps every element x to a row of the
// layer's features (the features read as fields of x) and keeps the elements its filter passes.

constexpr std::string_view kIntermediaryArray = "intermediary_array";
// The array functions are named as Trino names them; each dialect prints its own.
constexpr std::string_view kArrayFunctionsDialect = "trino";

// The columns of a lowered expression read as fields of the element `x`.
NodePtr element_fields(NodePtr tree) {
  for (const NodePtr& node : tree->walk())
    if (node->kind() == Kind::Column && !node->has("table"))
      node->set("table", sqltree::to_identifier("x"));
  return tree;
}

NodePtr element_lambda(NodePtr body) {
  return sqltree::lambda({"x"}, std::move(body));
}

// CAST(ROW(values) AS ROW(name type, ...)): the element rebuilt as a row of named fields.
NodePtr element_row(NodeList values, const std::vector<FeatureName>& names,
                    const SqlgQueryPlan& plan) {
  NodeList columns;
  for (const auto& name : names)
    columns.push_back(sqltree::make(Kind::ColumnDef, {{"this", sqltree::to_identifier(name)},
                                                      {"kind", type_for(name, *plan.ctx())}}));
  return sqltree::cast(sqltree::make(Kind::Struct, {{"expressions", std::move(values)}}),
                       sqltree::DataType::make("STRUCT", std::move(columns), true), false);
}

// STANDARD_ARRAY: the carried columns, then the array mapped to the layer's features and
// filtered by the layer's predicates, from the previous layer (the relation "source_transform"
// at layer 0).
void standard_array_stage(SqlgQueryPlan& plan, const Stage& s, const SqlglotQueryArgs& args) {
  LocalFeatures& lf = *args.local_features;
  const std::int64_t layer = s.stage.layer;
  std::vector<FeatureName> nodes = s.stage.fields_or_features_to_compute;
  for (const auto& n : s.stage.fields_or_features_to_report)
    nodes.push_back(n);
  NodeList projections;
  for (const auto& f : args.features_non_affected)
    projections.push_back(col(f));
  NodeList values;
  for (const auto& node : nodes)
    values.push_back(element_fields(lower_name(plan, node, layer, {.check_explicit_node = false})));
  NodeList conditions;
  if (s.where && !s.where->is_empty())
    for (auto inner_exprs = s.where->get_inner_exprs(&lf); const ExprPtr& w : *inner_exprs)
      conditions.push_back(
          sqltree::column(quoted(w->get_value_str()), sqltree::to_identifier("x")));
  NodePtr keep =
      conditions.empty() ? sqltree::true_() : sqltree::and_(std::move(conditions), false);
  NodePtr mapped =
      sqltree::func("TRANSFORM", {col(kIntermediaryArray),
                                  element_lambda(element_row(std::move(values), nodes, plan))});
  projections.push_back(
      aliased(sqltree::func("FILTER", {mapped, element_lambda(keep)}, kArrayFunctionsDialect),
              kIntermediaryArray));
  NodePtr select =
      sqltree::select(std::move(projections))
          ->from_(layer > 0 ? plan.table(layer - 1) : sqltree::table("source_transform"), false);
  plan.add_cte(plan.placeholder(layer), select, plan.previous(layer), K::STANDARD_ARRAY,
               stage_feature_name(s.params));
}

// SOURCE_ARRAY: every column of the transform's source, registered on the previous layer.
void source_array_stage(SqlgQueryPlan& plan, const Stage& s) {
  const std::int64_t layer = s.stage.layer;
  const std::string source = plan.placeholder(layer - 1, "source_transform");
  std::vector<std::string> depends_on{source};
  if (layer > 1)
    depends_on.push_back(plan.placeholder(layer - 1));
  plan.add_cte(plan.placeholder(layer),
               sqltree::select({sqltree::star()})->from_(sqltree::table(source), false),
               std::move(depends_on), K::SOURCE_ARRAY, stage_feature_name(s.params));
}

// FINAL_ARRAY: the carried columns and the array filtered by HAVING, sorted by the ORDER BY keys
// (a comparator a key, NULL first, reversed for DESC), sliced to the LIMIT and mapped to rows of
// the selected features, as "feature_transformed".
NodePtr final_array_projection(const SqlgQueryPlan& plan, const SqlglotQueryArgs& args) {
  LocalFeatures& lf = *args.local_features;
  const datamodel::QueryAttributes& qa = *args.query_attributes;
  auto items = [&](const ExprPtr& list) {
    std::vector<ExprPtr> out;
    if (list && list->is_not_empty())
      out = *list->get_inner_exprs(&lf);
    return out;
  };
  NodePtr array = col(kIntermediaryArray);
  if (qa.having && qa.having->is_not_empty())
    array =
        sqltree::func("FILTER", {array, element_lambda(element_fields(lower(plan, qa.having, 0)))});
  const auto keys = items(qa.order_by);
  if (!keys.empty()) {
    const auto directions = items(qa.order_by_asc_desc);
    NodeList sort_args{array};
    for (std::size_t i = 0; i < keys.size(); ++i) {
      auto side = [&](const char* element) {
        NodePtr key = lower(plan, keys[i], 0);
        for (const NodePtr& node : key->walk())
          if (node->kind() == Kind::Column && !node->has("table"))
            node->set("table", sqltree::to_identifier(element));
        return key;
      };
      auto number = [](std::int64_t n) {
        return n < 0 ? sqltree::neg(sqltree::literal_number(-n)) : sqltree::literal_number(n);
      };
      NodePtr compare = sqltree::case_();
      compare = compare->when(
          sqltree::and_({sqltree::is_null(side("x")), sqltree::is_null(side("y"))}, false),
          number(0), false);
      compare = compare->when(sqltree::is_null(side("x")), number(-1), false);
      compare = compare->when(sqltree::is_null(side("y")), number(1), false);
      compare = compare->when(sqltree::lt(side("x"), side("y")), number(-1), false);
      compare = compare->when(sqltree::gt(side("x"), side("y")), number(1), false);
      compare = compare->else_(number(0), false);
      const bool desc = i < directions.size() && directions[i] && directions[i]->is_not_empty() &&
                        value::str_upper(directions[i]->get_value_str()) == "DESC";
      if (desc)
        compare = sqltree::mul(compare, number(-1));
      sort_args.push_back(sqltree::lambda({"x", "y"}, compare));
    }
    array = sqltree::func("ARRAY_SORT", std::move(sort_args), kArrayFunctionsDialect);
  }
  if (qa.limit && qa.limit->is_not_empty())
    array = sqltree::make(Kind::ArraySlice, {{"this", array},
                                             {"start", sqltree::literal_number(1)},
                                             {"end", lower(plan, qa.limit, 0)}});
  NodeList values;
  std::vector<FeatureName> names;
  for (auto inner_exprs = qa.select->get_inner_exprs(&lf); const ExprPtr& e : *inner_exprs) {
    values.push_back(element_fields(lower(plan, e, 0)));
    names.push_back(e->get_value_str());
  }
  NodeList projections;
  for (const auto& f : args.features_non_affected)
    projections.push_back(col(f));
  projections.push_back(sqltree::alias_(
      sqltree::func("TRANSFORM",
                    {array, element_lambda(element_row(std::move(values), names, plan))}),
      "feature_transformed", false, std::nullopt, false));
  return sqltree::select(std::move(projections))->from_(plan.table(args.last_layer), false);
}

// The catalogue the EXTEND and RELATED stages read: the request's base catalogue beside the
// query's. It is made once for the stages of one query, and made again for a stage when any of
// the three changed since (a stage that loads or sets features): a chain of EXTENDs copied both
// catalogues at each step.
class StageCatalogue {
public:
  LocalFeaturesPtr of(const LocalFeaturesPtr& query_features) {
    const LocalFeaturesPtr base = shared::get_local_features_base();
    if (!base)
      return query_features;
    if (!joined_ || base != base_ || query_features != query_ ||
        base->edit_stamp() != base_stamp_ || query_features->edit_stamp() != query_stamp_ ||
        joined_->edit_stamp() != joined_stamp_ || joined_->language != language_ ||
        joined_->emitter != emitter_) {
      joined_ = *base | *query_features;
      base_ = base;
      query_ = query_features;
      base_stamp_ = base->edit_stamp();
      query_stamp_ = query_features->edit_stamp();
      joined_stamp_ = joined_->edit_stamp();
      language_ = joined_->language;
      emitter_ = joined_->emitter;
    }
    // What the query selects: an EXTEND's row that is selected is built where it is.
    joined_->final_nodes = query_features->final_nodes;
    return joined_;
  }

private:
  LocalFeaturesPtr joined_, base_, query_;
  LocalFeatures::EditStamp base_stamp_, query_stamp_, joined_stamp_;
  std::optional<shared::LanguageEnum> language_;
  std::optional<shared::SqlEmitter> emitter_;
};

// The stage builder of a kind that keeps its own checks and calls an emit_* function here.
std::optional<std::string> builder_road(const Stage& s, const SqlglotQueryArgs& args,
                                        const std::vector<FeatureName>& carried_before,
                                        RecurseCarriedColumns& recurse_carried,
                                        StageCatalogue& stage_catalogue) {
  const auto& compute = s.stage.fields_or_features_to_compute;
  const auto& report = s.stage.fields_or_features_to_report;
  switch (s.stage.cte_type) {
  case K::AGGREGATE:
    return query_aggregate(compute.at(0), args.local_features, s.params, report, args.options);
  case K::UNNEST:
    return query_unnest(compute.at(0), s.params, args.local_features, report);
  case K::ARRAY_MERGE_JOIN: {
    std::vector<FeatureName> carried = carried_before;
    carried.insert(carried.end(), report.begin(), report.end());
    return query_array_merge_join(compute.at(0), s.params, args.local_features, carried,
                                  args.base_language);
  }
  case K::EXTEND_ROW:
  case K::EXTEND_ARRAY_OF_ROWS: {
    // The stage reads the request's base catalogue beside the query's, as on the template road.
    return query_extend(compute.at(0), stage_catalogue.of(args.local_features), s.params, report,
                        args.base_language, args.cte_layout);
  }
  case K::RECURSE: {
    const RecurseCarried carried = recurse_carried.of(s.stage);
    std::string text =
        query_recurse(compute.at(0), carried.columns, s.params, args.reference.value_or(""),
                      *args.local_features, carried.as_source_star);
    recurse_carried.built(s.stage, false, &carried);
    return text;
  }
  case K::TRANSFORM_U:
    return query_transform_u(compute.at(0), report, s.params, args.reference.value_or(""),
                             args.local_features);
  case K::RELATED_LOOKUP:
  case K::RELATED_AGGREGATION: {
    return query_related(compute.at(0), stage_catalogue.of(args.local_features), s.params, report,
                         args.base_language, args.cte_layout);
  }
  default:
    return std::nullopt;
  }
}

// The layout records of the template road, kept only while output is collected.
void record_layout(const CteLayout& layout, const sqltree::Node& tree, const std::string& dialect) {
  if (!shared::should_collect(shared::cv_debug_mode.get(), false))
    return;
  auto record = [](const std::string& key, const Value& value) {
    shared::add_output_data(
        key, value,
        {.stage = shared::DebugStage::SQL_GENERATION, .level = shared::DebugLevel::DEBUG});
  };
  Value::List nodes;
  for (const auto& n : layout.topological_sort_depth_first())
    nodes.push_back(Value::dict(
        {{"name", Value(n->name)},
         {"cte_type", n->cte_type.is_enum() ? Value(n->cte_type.enum_name()) : n->cte_type},
         {"depends_on", n->depends_on},
         {"query_path", Value(n->query_path)},
         {"feature_name", n->feature_name ? Value(*n->feature_name) : Value()}}));
  record("cte_layout_nodes", Value::list(std::move(nodes)));
  record("cte_layout_explain", Value(layout.explain()));
  record("cte_layout_assembled", Value(sqlglot_expression_to_sql(tree, dialect, true)));
}

[[noreturn]] void raise_kind_not_built(CteTypeEnum kind) {
  throw ApplicationException("SQLG-STAGE-KIND-NOT-BUILT",
                             "The syntax-tree emitter has no branch for stages of kind " +
                                 std::string(shared::member_name(kind)) +
                                 "; compile this query with the template emitter.");
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The road

value::Value create_query_sqlglot(const SqlglotQueryArgs& args) {
  if (!args.local_features || !args.query_attributes)
    throw ApplicationException("SQLG-QUERY-ARGUMENTS",
                               "create_query_sqlglot needs the catalogue and query attributes");
  if (args.query_plan.empty())
    throw ApplicationException("QUERY-PLAN-EMPTY", "The layering placed no feature in any layer");
  auto layout = args.cte_layout.object_as<CteLayout>();
  if (!layout)
    throw ApplicationException("SQLG-CTE-LAYOUT-REQUIRED",
                               "The syntax-tree emitter assembles the query from the fetch's "
                               "CteLayout; got " +
                                   std::string(args.cte_layout.type_name()) + ".");
  if (!args.jinja_params_base.is_dict())
    throw ApplicationException("SQLG-QUERY-ARGUMENTS",
                               "create_query_sqlglot needs the query's stage parameters");
  LocalFeatures& lf = *args.local_features;
  load_sqlg_dialects();

  auto ctx = std::make_shared<SqlgContext>();
  ctx->local_features = args.local_features;
  ctx->base_language = args.sqlg_language;
  ctx->language = args.base_language;
  ctx->explicit_nodes = NameList(args.explicit_nodes);
  ctx->layer_for_feature_min = args.layer_for_feature_min;
  const std::string query_path = shared::get_current_reference();
  auto plan = std::make_shared<SqlgQueryPlan>(ctx, sqlglot_dialect_name(args.sqlg_language), layout,
                                              entry(args.jinja_params_base, "cte_prefix").as_str(),
                                              query_path, args.last_layer, args.is_root_cte_layout);
  std::shared_ptr<CarriedStandInTable> stand_ins = cv_carried_stand_ins.get();
  if (stand_ins && !(plan->is_root() && stand_ins->claim()))
    stand_ins.reset();
  const auto enclosed_see_none = shared::scoped_set(cv_carried_stand_ins, {});
  const bool recurse_source_star = plan->is_root() && cv_recurse_carries_source_star.get();
  const auto enclosed_list_theirs = shared::scoped_set(cv_recurse_carries_source_star, false);

  // Every stage is checked and classified before the first CTE is built.
  std::vector<Stage> stages;
  for (const auto& stage : args.query_plan) {
    ExprPtr where;
    // A STANDARD stage's branch reads the stage's lists, not their values.
    Value params = stage_jinja_params(args.jinja_params_base, *stage, lf, args.where_by_layer,
                                      query_path, &where, stage->cte_type != K::STANDARD);
    params.as_dict().set(Value("sqlg_plan"), Value(plan));
    switch (stage->cte_type) {
    case K::STANDARD:
    case K::KEYS_AND_INPUTS:
    case K::GENERIC:
    case K::SOURCE:
    case K::AGGREGATE:
    case K::UNNEST:
    case K::ARRAY_MERGE_JOIN:
    case K::EXTEND_ROW:
    case K::EXTEND_ARRAY_OF_ROWS:
    case K::TRANSFORM_U:
    case K::RELATED_LOOKUP:
    case K::RELATED_AGGREGATION:
    case K::STANDARD_ARRAY:
    case K::SOURCE_ARRAY:
    case K::RECURSE:
      break;
    default:
      raise_kind_not_built(stage->cte_type);
    }
    stages.push_back({stage, *stage, std::move(params), where, {}});
  }
  for (std::size_t i = 0; i + 1 < stages.size(); ++i)
    if (stages[i + 1].stage.layer == stages[i].stage.layer + 1)
      stages[i].next_report = &stages[i + 1].stage.fields_or_features_to_report;
  const NameSet selected = values_of(args.query_attributes->select, lf);
  const bool array_of_rows = lf.has_option("transform_a");
  // The wrapper a TRANSFORM_C inner query gets belongs to the TRANSFORM stages.
  if (lf.has_option("transform_c"))
    throw ApplicationException("SQLG-STAGE-KIND-NOT-BUILT",
                               "The syntax-tree emitter has no branch for the TRANSFORM_C wrapper "
                               "of the final query; compile this query with the template emitter.");

  // What the column types learnt serves the next STANDARD stages while the catalogue stays as
  // it was (a stage, or a lookup that loads features, may change it): else it is forgotten.
  std::optional<IntegerColumnTypes> column_types;
  LocalFeatures::EditStamp column_types_stamp;
  RecurseCarriedColumns recurse_carried(recurse_source_star);
  StageCatalogue stage_catalogue;
  for (const Stage& s : stages) {
    if (s.stage.cte_type != K::STANDARD)
      column_types.reset();
    if (builder_road(s, args, args.features_non_affected, recurse_carried, stage_catalogue)) {
      if (s.stage.cte_type != K::RECURSE)
        recurse_carried.built(s.stage, true);
      continue;
    }
    recurse_carried.built(s.stage, s.where && !s.where->is_empty());
    switch (s.stage.cte_type) {
    case K::STANDARD:
      if (column_types && column_types_stamp != lf.edit_stamp())
        column_types.reset();
      if (!column_types) {
        column_types.emplace(lf, plan->language());
        column_types_stamp = lf.edit_stamp();
      }
      standard_stage(*plan, s, args, selected, *column_types, stand_ins.get());
      break;
    case K::KEYS_AND_INPUTS:
      keys_and_inputs_stage(*plan, s);
      break;
    case K::GENERIC:
      generic_stage(*plan, s);
      break;
    case K::SOURCE:
      source_stage(*plan, s, args);
      break;
    case K::STANDARD_ARRAY:
      standard_array_stage(*plan, s, args);
      break;
    case K::SOURCE_ARRAY:
      source_array_stage(*plan, s);
      break;
    default:
      raise_kind_not_built(s.stage.cte_type);
    }
  }

  NodePtr projection =
      array_of_rows ? final_array_projection(*plan, args) : final_projection(*plan, args);
  if (plan->is_root()) {
    plan->add_cte(plan->placeholder(args.last_layer + 1, "final"), projection,
                  {plan->placeholder(args.last_layer)}, array_of_rows ? K::FINAL_ARRAY : K::FINAL,
                  std::nullopt);
    projection.reset(); // the layout holds it now, and hands it to the assembly
    // The compilation that made the layout reads its trees last: they move into the query, and
    // the layout keeps their texts.
    NodePtr tree = assemble(*layout, plan->dialect(), true);
    record_layout(*layout, *tree, plan->dialect());
    return node_to_value(tree);
  }
  // Nested: the compilation's own CTEs, in the layout's order, before its projection.
  const std::unordered_set<std::string> own(plan->registered().begin(), plan->registered().end());
  std::vector<CTENodePtr> ctes;
  for (const auto& n : layout->topological_sort_depth_first())
    if (own.contains(n->name))
      ctes.push_back(n);
  return node_to_value(with_ctes(projection, ctes, placeholder_names(*layout), plan->dialect()));
}

// ---------------------------------------------------------------------------------------------
// SOURCE

namespace {

std::vector<std::string> referenced_names(const ExprPtr& expr, LocalFeatures& lf) {
  std::vector<std::string> out;
  if (!expr || expr->is_empty())
    return out;
  for (auto inner_exprs = expr->get_inner_exprs(&lf); const ExprPtr& e : *inner_exprs)
    if (auto name = e->get_value_feature_name())
      out.push_back(*name);
  return out;
}

LocalFeatures carried_catalogue(const datamodel::Feature& source, LocalFeatures& lf) {
  LocalFeatures out;
  if (const ExprPtr catalog = source.param("catalog"); catalog && catalog->is_not_empty())
    for (auto inner_exprs = catalog->get_inner_exprs(&lf); const ExprPtr& e : *inner_exprs)
      if (auto* literal = dynamic_cast<const datamodel::LiteralExpr*>(e.get()))
        if (auto held = literal->get_value_feature())
          out.set(held->name, held);
  return out;
}

std::string literal_text(const ExprPtr& e) {
  return e ? e->get_value_str() : std::string();
}

NodePtr dotted_table(std::string_view dotted) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = dotted.find('.', start);
    parts.emplace_back(
        dotted.substr(start, dot == std::string_view::npos ? dotted.npos : dot - start));
    if (dot == std::string_view::npos)
      break;
    start = dot + 1;
  }
  NodePtr t = sqltree::make(Kind::Table, {{"this", quoted(parts.back())}});
  if (parts.size() >= 2)
    t->set("db", quoted(parts[parts.size() - 2]));
  if (parts.size() >= 3)
    t->set("catalog", quoted(parts[parts.size() - 3]));
  return t;
}

} // namespace

namespace {

void source_stage(SqlgQueryPlan& plan, const Stage& s, const SqlglotQueryArgs& args) {
  LocalFeatures& lf = *args.local_features;
  const std::int64_t layer = s.stage.layer;
  const LanguageEnum language = plan.language();
  const std::optional<std::string> feature_name = stage_feature_name(s.params);
  NodeList items, provided_items, from;
  const std::vector<std::string> report =
      source_carried_columns(s.stage.fields_or_features_to_report, lf);
  for (const auto& name : report)
    items.push_back(sqltree::column(quoted(name), sqltree::to_identifier("_previous")));
  if (layer > 0)
    from.push_back(plan.table(layer - 1, std::nullopt, "_previous"));

  struct Validation {
    NodePtr table;
    std::vector<std::pair<std::string, TypePtr>> columns;
  };
  std::vector<Validation> validations;
  std::vector<std::pair<NodePtr, NodePtr>> joins;
  for (const auto& name : s.stage.fields_or_features_to_compute) {
    const datamodel::FeaturePtr feature = registry::get_feature(name, lf);
    if (feature->function != "EXTERNAL_WITH_BINDINGS") {
      items.push_back(aliased(lower_name(plan, name, layer, {.check_explicit_node = false}), name));
      continue;
    }
    LocalFeatures carried = carried_catalogue(*feature, lf);
    const LocalFeaturesPtr scope = lf | carried;
    const std::vector<std::string> provided =
        referenced_names(registry::get_feature_param(name, "features", lf), lf);
    auto source_ctx = std::make_shared<SqlgContext>(*plan.ctx());
    source_ctx->local_features = scope;
    source_ctx->explicit_nodes = NameList(provided);
    source_ctx->layer_for_feature_min = {};
    std::map<std::string, std::string> source_of;
    std::vector<std::string> lookups;
    std::map<std::string, std::string> lookup_alias;
    auto next_alias = [&] {
      return "_source_" + std::to_string(from.size() + joins.size() - (layer > 0 ? 1 : 0));
    };
    for (const auto& source_name :
         referenced_names(registry::get_feature_param(name, "sources", lf), lf)) {
      const datamodel::FeaturePtr source = registry::get_feature(source_name, *scope);
      if (is_lookup_source(*source)) {
        lookups.push_back(source_name);
        continue;
      }
      refuse_view_source(*source, *scope);
      const std::string alias = next_alias();
      const std::string function = source->function.value_or("");
      const ExprPtr query = source->param("query");
      NodePtr sql;
      if ((function == "BIND_VALUES" || function == "BIND_COLUMNS") && query &&
          query->is_literal() && !literal_text(query).empty())
        sql = as_query(sqltree::parse_one(literal_text(query), plan.dialect()));
      else
        sql = as_query(expr_to_sqlglot(Expression::Identifier(source_name), source_ctx, 0,
                                       {.force_display_recursively = true}));
      from.push_back(sql->is(Kind::Query) ? sqltree::subquery(sql, alias, false)
                                          : sqltree::alias_(sql, alias, true, false, false));
      const std::vector<std::string> bound = referenced_names(source->param("features"), *scope);
      for (const auto& b : bound)
        source_of.emplace(b, alias);
      if (function == "BIND_COLUMNS" && literal_text(source->param("source_type")) != "SQL") {
        Validation v{dotted_table(literal_text(source->param("source_content"))), {}};
        const ExprPtr columns = source->param("columns");
        const datamodel::ExprList column_exprs =
            columns ? columns->get_inner_exprs(scope.get()) : datamodel::make_expr_list();
        for (std::size_t i = 0; i < column_exprs->size() && i < bound.size(); ++i)
          v.columns.emplace_back(literal_text((*column_exprs)[i]),
                                 registry::get_feature_type(bound[i], *scope));
        validations.push_back(std::move(v));
      }
    }
    // A provided feature as the stage reads it: a lookup's row column once the lookup is joined
    // (none before, `pending` set), a source's column, else a column of its own name.
    bool pending = false;
    auto provided_column = [&](const std::string& p) -> NodePtr {
      if (std::find(provided.begin(), provided.end(), p) == provided.end())
        return nullptr;
      const datamodel::FeaturePtr definition = registry::get_feature(p, *scope);
      NodePtr column;
      if (auto extract = lookup_extract_column(*definition, lookups, language)) {
        const auto joined = lookup_alias.find(extract->first);
        if (joined == lookup_alias.end()) {
          pending = true;
          return nullptr;
        }
        column = sqltree::parse_one(joined->second + "." + extract->second, plan.dialect());
      } else if (auto at = source_of.find(p); at != source_of.end()) {
        column = sqltree::column(quoted(p), sqltree::to_identifier(at->second));
      } else {
        column = sqltree::column(quoted(p));
      }
      const TypePtr type = registry::get_feature_type(p, *scope);
      return sqltree::cast(column, type_to_sqlglot(*type, language), false);
    };
    auto provided_sql = [&](const std::string& p) -> std::optional<std::string> {
      if (NodePtr column = provided_column(p))
        return column->sql(plan.dialect());
      return std::nullopt;
    };
    // Lookups come after every source whose features their conditions read, and after the
    // lookups that provide the features their conditions rest on.
    std::vector<std::string> waiting = lookups;
    while (!waiting.empty()) {
      std::vector<std::string> still_waiting;
      for (const auto& source_name : waiting) {
        const datamodel::FeaturePtr source = registry::get_feature(source_name, *scope);
        pending = false;
        if (from.empty())
          from.push_back(one_row_source());
        const std::string alias = next_alias();
        const std::string condition = lookup_join_condition(
            *source, alias, source_of, report, layer > 0, language,
            [&](const std::string& feature) {
              const NodePtr written =
                  rests_on_provided(feature, provided, *scope)
                      ? expr_to_sqlglot(Expression::Identifier(feature), source_ctx, 0,
                                        {.force_display_recursively = true})
                      : lower_name(plan, feature, layer, {.check_explicit_node = false});
              return write_stage_columns(written->sql(plan.dialect()), provided_sql, layer > 0, lf,
                                         language);
            });
        if (pending) {
          still_waiting.push_back(source_name);
          continue;
        }
        joins.emplace_back(
            sqltree::subquery(
                as_query(sqltree::parse_one(literal_text(source->param("query")), plan.dialect())),
                alias, false),
            sqltree::parse_one(condition, plan.dialect()));
        lookup_alias.emplace(source_name, alias);
      }
      if (still_waiting.size() == waiting.size())
        throw ApplicationException("SOURCE-LOOKUPS-CYCLIC",
                                   "The ON conditions of the lookups " + still_waiting.front() +
                                       " and others rest on each other's rows");
      waiting = std::move(still_waiting);
    }
    for (const auto& p : provided)
      provided_items.push_back(aliased(provided_column(p), p));
  }
  for (auto& item : provided_items)
    items.push_back(std::move(item));
  if (from.empty())
    throw ApplicationException("SOURCE-STAGE-WITHOUT-SOURCE",
                               "A SOURCE stage needs a previous layer or a source to read");
  if (items.empty())
    items.push_back(sqltree::star());
  NodePtr select = sqltree::select(std::move(items))->from_(from[0], false);
  for (std::size_t i = 1; i < from.size(); ++i)
    select = select->join(from[i], nullptr, "", "CROSS", false);
  for (const auto& [table, on] : joins)
    select = select->join(table, on, "LEFT", "", false);

  for (std::size_t idx = 0; idx < validations.size(); ++idx) {
    NodeList casts;
    for (const auto& [column, type] : validations[idx].columns)
      casts.push_back(aliased(
          sqltree::cast(sqltree::column(quoted(column)), type_to_sqlglot(*type, language), false),
          column));
    NodePtr check =
        sqltree::select(std::move(casts))
            ->from_(validations[idx].table, false)
            ->where({sqltree::eq(sqltree::literal_number(1), sqltree::literal_number(0))}, true,
                    false);
    plan.add_cte(plan.placeholder(layer, "validate_" + std::to_string(idx)), check, {}, K::SOURCE,
                 feature_name);
  }
  plan.add_cte(plan.placeholder(layer), select, plan.previous(layer), K::SOURCE, feature_name);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The branches the stage builders call

std::string emit_aggregate_sqlglot(const AggregateSqlgArgs& args) {
  SqlgQueryPlan& plan = *sqlg_plan_of(args.jinja_params);
  const std::int64_t layer = entry(args.jinja_params, "layer").as_int();
  const std::optional<std::string> name =
      stage_feature_name(args.jinja_params).value_or(args.feature_final);
  std::vector<ExprPtr> keys =
      args.keep_rows ? std::vector<ExprPtr>{} : args.features_non_affected_exprs;
  if (args.fields_aggregate)
    keys.insert(keys.end(), args.fields_aggregate->begin(), args.fields_aggregate->end());
  keys = deduplicated(keys);

  const LanguageEnum language = plan.language();
  // BigQuery groups by no ARRAY, STRUCT or JSON value: such a key groups by its text (equal
  // values give equal texts), the value itself taken from its group.
  const auto by_text = [&](const ExprPtr& k) {
    return language == LanguageEnum::BIGQUERY &&
           !bigquery_groups_by(k->get_type(plan.ctx()->local_features.get()));
  };
  const auto text_of = [](NodePtr value) {
    return sqlg_func("TO_JSON_STRING", {std::move(value)});
  };
  // The distinct rows of the previous layer told apart by `told_apart`; BigQuery tells no STRUCT
  // apart: there the rows are grouped by every column instead, a row by its text, as the
  // aggregation groups its keys.
  const auto distinct_rows = [&](const std::vector<ExprPtr>& told_apart) {
    NodeList columns;
    for (const ExprPtr& f : told_apart)
      columns.push_back(by_text(f) ? aliased(sqlg_func("ANY_VALUE", {col(f->get_value_str())}),
                                             f->get_value_str())
                                   : col(f->get_value_str()));
    NodePtr distinct = sqltree::select(std::move(columns))->from_(plan.table(layer - 1), false);
    if (language == LanguageEnum::BIGQUERY) {
      NodeList group;
      for (const ExprPtr& f : told_apart)
        group.push_back(by_text(f) ? text_of(col(f->get_value_str())) : col(f->get_value_str()));
      return distinct->group_by(group, true, false);
    }
    return distinct->distinct();
  };
  // The rows the members of a part read: their distinct rows, or the previous layer's.
  const auto part_rows = [&](const AggregateSqlgPart* part) -> NodePtr {
    if (part && !part->distinct_columns.empty())
      return sqltree::subquery(distinct_rows(part->distinct_columns), "_rows", false);
    if (layer > 0)
      return plan.table(layer - 1);
    if (language == LanguageEnum::BIGQUERY) // which aggregates in no SELECT without FROM
      return one_row_source();
    return nullptr;
  };
  const auto grouped = [&](NodePtr select) {
    if (keys.empty())
      return select;
    NodeList group;
    for (const ExprPtr& k : keys)
      group.push_back(by_text(k) ? text_of(lower(plan, k, layer)) : lower(plan, k, layer));
    return select->group_by(group, true, false);
  };
  const auto key_projections = [&](NodeList& projections) {
    for (const ExprPtr& k : keys)
      projections.push_back(
          by_text(k) ? aliased(sqlg_func("ANY_VALUE", {lower(plan, k, layer)}), k->get_value_str())
                     : lower(plan, k, layer));
  };
  // With several parts, each computes its members as columns of its own over its rows; the
  // aggregation reads them from the parts joined on the keys.
  std::map<std::string, std::string> part_of;
  NodeList part_sources;
  if (args.parts.size() > 1)
    for (std::size_t i = 0; i < args.parts.size(); ++i) {
      const AggregateSqlgPart& part = args.parts[i];
      const std::string alias = "_g" + std::to_string(i);
      NodeList columns;
      key_projections(columns);
      for (const ExprPtr& m : part.members) {
        columns.push_back(aliased(lower(plan, m, layer, {.force_display_recursively = true}),
                                  m->get_value_str()));
        part_of.emplace(m->get_value_str(), alias);
      }
      part_sources.push_back(sqltree::subquery(
          grouped(sqltree::select(std::move(columns))->from_(part_rows(&part), false)), alias,
          false));
    }
  NodeList projections;
  for (const ExprPtr& c : args.written_out)
    projections.push_back(
        aliased(sqltree::cast(lower(plan, c, layer, {.force_display_recursively = true}),
                              type_for(c->get_value_str(), *plan.ctx()), false),
                c->get_value_str()));
  if (part_of.empty())
    key_projections(projections);
  else
    for (const ExprPtr& k : keys)
      projections.push_back(
          aliased(sqltree::column(quoted(k->get_value_str()), quoted("_g0")), k->get_value_str()));
  const auto member_value = [&](const ExprPtr& f) {
    if (auto at = part_of.find(f->get_value_str()); at != part_of.end())
      return sqltree::column(quoted(f->get_value_str()), quoted(at->second));
    return lower(plan, f, layer, {.force_display_recursively = true});
  };
  NodePtr value;
  if (args.features_to_aggregate.size() == 1) {
    value = member_value(args.features_to_aggregate[0]);
  } else {
    NodeList fields;
    NodeList columns;
    for (const ExprPtr& f : args.features_to_aggregate) {
      const std::string field = f->get_value_str();
      // Field names as the row types spell them: DuckDB and DataFusion fold them to lower case.
      NodePtr field_name = language == LanguageEnum::BIGQUERY || language == LanguageEnum::TRINO
                               ? sqltree::to_identifier(field)
                               : _row_field_identifier(field, language);
      fields.push_back(
          sqltree::make(Kind::PropertyEQ, {{"this", field_name}, {"expression", member_value(f)}}));
      columns.push_back(sqltree::make(
          Kind::ColumnDef, {{"this", quoted(field)}, {"kind", type_for(field, *plan.ctx())}}));
    }
    value = sqltree::make(Kind::Struct, {{"expressions", std::move(fields)}});
    // Trino's ROW has no field names of its own: the row type names them.
    if (language == LanguageEnum::TRINO)
      value =
          sqltree::cast(value, sqltree::DataType::make("STRUCT", std::move(columns), true), false);
  }
  projections.push_back(aliased(value, args.feature_final));
  NodePtr aggregation = sqltree::select(std::move(projections));
  if (!part_sources.empty()) {
    aggregation = aggregation->from_(part_sources[0], false);
    for (std::size_t i = 1; i < part_sources.size(); ++i) {
      if (keys.empty()) {
        aggregation = aggregation->join(part_sources[i], nullptr, "", "CROSS", false);
        continue;
      }
      NodeList on;
      for (const ExprPtr& k : keys) {
        NodePtr first = sqltree::column(quoted(k->get_value_str()), quoted("_g0"));
        NodePtr other =
            sqltree::column(quoted(k->get_value_str()), quoted("_g" + std::to_string(i)));
        on.push_back(
            by_text(k) ? sqltree::eq(text_of(first), text_of(other))
                       : sqltree::make(Kind::NullSafeEQ, {{"this", first}, {"expression", other}}));
      }
      aggregation =
          aggregation->join(part_sources[i], sqltree::and_(std::move(on), false), "", "", false);
    }
  } else {
    if (NodePtr rows = part_rows(args.parts.empty() ? nullptr : &args.parts[0]))
      aggregation = aggregation->from_(rows, false);
    aggregation = grouped(aggregation);
  }

  const std::string sub = plan.placeholder(layer, "aggregation");
  plan.add_cte(sub, aggregation, plan.previous(layer), K::AGGREGATE, name);

  if (args.keep_rows) {
    // Every row of the previous layer keeps its columns and receives its group's value.
    std::vector<ExprPtr> carried = args.features_non_affected_exprs;
    if (args.fields_aggregate)
      carried.insert(carried.end(), args.fields_aggregate->begin(), args.fields_aggregate->end());
    NodeList reselected;
    for (const ExprPtr& f : deduplicated(carried))
      reselected.push_back(sqltree::column(quoted(f->get_value_str()), quoted("_rows")));
    reselected.push_back(sqltree::column(quoted(args.feature_final), quoted("_agg")));
    NodePtr rows = plan.table(layer - 1, std::nullopt, "_rows");
    if (args.distinct_rows) {
      std::vector<ExprPtr> told_apart = carried;
      told_apart.insert(told_apart.end(), args.distinct_keys.begin(), args.distinct_keys.end());
      rows = sqltree::subquery(distinct_rows(deduplicated(told_apart)), "_rows", false);
    }
    NodePtr joined = sqltree::select(std::move(reselected))->from_(rows, false);
    NodePtr aggregated = plan.table(layer, "aggregation", "_agg");
    if (args.fields_aggregate && !args.fields_aggregate->empty()) {
      NodeList on;
      for (const ExprPtr& k : *args.fields_aggregate) {
        NodePtr own = sqltree::column(quoted(k->get_value_str()), quoted("_rows"));
        NodePtr group = sqltree::column(quoted(k->get_value_str()), quoted("_agg"));
        on.push_back(by_text(k)
                         ? sqltree::eq(text_of(own), text_of(group))
                         : sqltree::make(Kind::NullSafeEQ, {{"this", own}, {"expression", group}}));
      }
      joined = joined->join(aggregated, sqltree::and_(std::move(on), false), "", "", false);
    } else {
      joined = joined->join(aggregated, nullptr, "", "CROSS", false);
    }
    std::vector<std::string> deps = {sub};
    for (auto& d : plan.previous(layer))
      deps.push_back(std::move(d));
    return plan.add_cte(plan.placeholder(layer), joined, std::move(deps), K::AGGREGATE, name);
  }

  std::vector<ExprPtr> finals = args.written_out;
  finals.insert(finals.end(), keys.begin(), keys.end());
  finals.push_back(Expression::Identifier(args.feature_final));
  NodeList reselected;
  for (const ExprPtr& f : deduplicated(finals))
    reselected.push_back(col(f->get_value_str()));
  NodePtr reselection =
      sqltree::select(std::move(reselected))->from_(plan.table(layer, "aggregation"), false);
  return plan.add_cte(plan.placeholder(layer), reselection, {sub}, K::AGGREGATE, name);
}

std::string emit_unnest_sqlglot(const UnnestSqlgArgs& args) {
  SqlgQueryPlan& plan = *sqlg_plan_of(args.jinja_params);
  const std::int64_t layer = args.layer;
  const std::optional<std::string> name =
      stage_feature_name(args.jinja_params).value_or(args.feature_final);
  NodeList projections;
  for (const auto& f : args.features_non_affected)
    projections.push_back(col(f));
  const LanguageEnum language = plan.language();
  NodePtr select;
  if (language == LanguageEnum::TRINO || language == LanguageEnum::BIGQUERY) {
    // The elements as rows of a joined UNNEST; Trino spreads a row element over one column per
    // field, which the projection puts back together.
    NodePtr unnested;
    const TypePtr type =
        registry::get_feature_type(args.feature_final, *plan.ctx()->local_features);
    if (language == LanguageEnum::BIGQUERY) {
      unnested = sqltree::alias_(sqltree::unnest({col(args.feature_base)}), args.feature_final,
                                 true, true, false);
      projections.push_back(col(args.feature_final));
    } else if (type && type->is_row()) {
      // Each element is wrapped in a row of one field, so that UNNEST hands the element on whole:
      // a NULL element stays NULL, where its fields spread would make a row of NULLs.
      const NodePtr element = sqltree::to_identifier("_tv_e");
      const NodePtr wrapped = sqltree::make(
          Kind::Transform,
          {{"this", col(args.feature_base)},
           {"expression",
            sqltree::make(
                Kind::Lambda,
                {{"this", sqltree::make(Kind::Struct, {{"expressions", NodeList{element}}})},
                 {"expressions", NodeList{element->copy()}}})}});
      unnested = sqltree::unnest({wrapped}, "_u", {args.feature_final});
      projections.push_back(aliased(
          sqltree::cast(sqltree::column(quoted(args.feature_final), sqltree::to_identifier("_u")),
                        type_to_sqlglot(*type, language), false),
          args.feature_final));
    } else {
      unnested = sqltree::unnest({col(args.feature_base)}, "_u", {args.feature_final});
      projections.push_back(
          sqltree::column(quoted(args.feature_final), sqltree::to_identifier("_u")));
    }
    select = sqltree::select(std::move(projections));
    if (layer > 0)
      select =
          select->from_(plan.table(layer - 1), false)->join(unnested, nullptr, "", "CROSS", false);
    else
      select = select->from_(unnested, false);
  } else {
    projections.push_back(
        aliased(sqltree::make(Kind::Unnest, {{"expressions", NodeList{col(args.feature_base)}}}),
                args.feature_final));
    select = sqltree::select(std::move(projections));
    if (layer > 0)
      select = select->from_(plan.table(layer - 1), false);
  }
  return plan.add_cte(plan.placeholder(layer), select, plan.previous(layer), K::UNNEST, name);
}

namespace {

// What both ARRAY_MERGE forms share: names, the carried features under their outer names, the
// expansion of one array with its 1-based positions, the reaggregation and the main CTE.
struct ArrayMerge {
  const ArrayMergeSqlgArgs& a;
  SqlgQueryPlan& plan;
  std::int64_t layer;
  std::optional<std::string> feature_name;

  std::string outer(const std::string& feature) const {
    const std::string* renamed = a.outer_renames.find(feature);
    return renamed ? *renamed : feature;
  }
  static NodePtr qualified(std::string_view name, std::string_view table) {
    return sqltree::column(quoted(name), sqltree::to_identifier(table));
  }
  // A field of an element row: <table>.<element column>.<field>, the field read from the
  // qualified column, so that a pass renaming the table's alias renames it here too. The field
  // is named as the row's type names it.
  static NodePtr element_field(std::string_view table, std::string_view element,
                               std::string_view field) {
    return sqltree::make(
        Kind::Dot,
        {{"this", sqltree::column(sqltree::to_identifier(element), sqltree::to_identifier(table))},
         {"expression", sqltree::to_identifier(shared::duckdb_row_type_field_name(field))}});
  }
  // The first array expands to one placeholder element without a position when it is empty or
  // NULL (`keeps_row`), so that its entity row keeps its place; the reaggregation leaves the
  // placeholder out.
  static NodePtr kept_row(const std::string& array, NodePtr expanded) {
    return sqltree::case_()
        ->when(sqltree::gt(sqltree::func("ARRAY_LENGTH", {col(array)}), sqltree::literal_number(0)),
               std::move(expanded))
        ->else_(sqltree::array({sqltree::null()}));
  }
  // Trino has no UNNEST in a select list, and its UNNEST spreads an array of rows over one column
  // per field, where a NULL element would read as a row of NULLs: there the array's positions are
  // expanded by a joined UNNEST (position_source) and each element is read at its position.
  bool joins_positions() const { return plan.language() == LanguageEnum::TRINO; }
  static NodePtr position_column() {
    return sqltree::column(sqltree::to_identifier("_tv_array_merge_position"));
  }
  NodePtr unnested(const std::string& array, std::string_view alias, bool keeps_row = false) const {
    if (joins_positions())
      return sqltree::alias_(sqltree::bracket(col(array), position_column(), 1, true), alias, false,
                             std::nullopt, false);
    NodePtr expanded = keeps_row ? kept_row(array, col(array)) : col(array);
    return sqltree::alias_(sqltree::make(Kind::Unnest, {{"expressions", NodeList{expanded}}}),
                           alias, false, std::nullopt, false);
  }
  NodePtr positions(const std::string& array, std::string_view alias,
                    bool keeps_row = false) const {
    if (joins_positions())
      return sqltree::alias_(position_column(), alias, false, std::nullopt, false);
    NodePtr series =
        sqltree::func("GENERATE_SERIES",
                      {sqltree::literal_number(1), sqltree::func("ARRAY_LENGTH", {col(array)})});
    if (keeps_row)
      series = kept_row(array, std::move(series));
    return sqltree::alias_(sqltree::make(Kind::Unnest, {{"expressions", NodeList{series}}}), alias,
                           false, std::nullopt, false);
  }
  // The entity rows are told apart by a number, as on the template road: each expansion numbers
  // them in the order of their keys (rows alike in every key are alike in their arrays too), and
  // a merge without keys, whose arrays read no input of the outer rows, in any order.
  bool numbered() const { return layer > 0; }
  static NodePtr row_number_column(std::string_view table = "") {
    return table.empty() ? sqltree::column(sqltree::to_identifier("_tv_array_merge_row"))
                         : sqltree::column(sqltree::to_identifier("_tv_array_merge_row"),
                                           sqltree::to_identifier(table));
  }
  // The positions of `array` from 1, as an UNNEST source: none for an empty or NULL array, or,
  // where the array keeps its row, one NULL position.
  static NodePtr position_source(const std::string& array, bool keeps_row) {
    NodePtr length = sqltree::func("ARRAY_LENGTH", {col(array)});
    NodePtr series = sqltree::func("GENERATE_SERIES", {sqltree::literal_number(1), length});
    NodePtr expanded =
        sqltree::case_()
            ->when(sqltree::gt(length, sqltree::literal_number(0)), series)
            ->else_(sqltree::array(keeps_row ? NodeList{sqltree::null()} : NodeList{}));
    return sqltree::unnest({expanded}, "array_merge_positions", {"_tv_array_merge_position"});
  }
  // The previous layer's rows (numbered where the keys number them) as the FROM of `select`,
  // joined to the positions of `expanded` where the dialect expands positions.
  NodePtr from_previous(NodePtr select, const std::string& expanded = "",
                        bool keeps_row = false) const {
    NodePtr positions =
        joins_positions() && !expanded.empty() ? position_source(expanded, keeps_row) : nullptr;
    if (layer <= 0)
      return positions ? select->from_(positions, false) : select;
    NodePtr rows = plan.table(layer - 1);
    if (numbered()) {
      NodeList order;
      for (const auto& key : a.features_key)
        order.push_back(sqltree::ordered(col(key)));
      NodePtr numbering =
          sqltree::alias_(sqltree::window(sqltree::func("ROW_NUMBER", {}), {}, std::move(order)),
                          "_tv_array_merge_row", false, std::nullopt, false);
      rows = sqltree::subquery(
          sqltree::select({sqltree::star(), std::move(numbering)})->from_(rows, false),
          "array_merge_numbered", false);
    }
    select = select->from_(rows, false);
    return positions ? select->join(positions, nullptr, "", "CROSS", false) : select;
  }
  // One merged element: the output fields under their row keys. Trino's row literal names no
  // fields, so there the row is cast to its named type.
  NodePtr merged_row() const {
    NodeList fields;
    NodeList columns;
    for (const auto& field : a.output_fields) {
      NodePtr key = quoted(shared::duckdb_row_type_field_name(field.name));
      if (plan.language() != LanguageEnum::TRINO) {
        fields.push_back(
            sqltree::make(Kind::PropertyEQ, {{"this", key}, {"expression", col(field.name)}}));
        continue;
      }
      fields.push_back(col(field.name));
      columns.push_back(sqltree::make(
          Kind::ColumnDef,
          {{"this", key}, {"kind", type_to_sqlglot(*field.field_type, LanguageEnum::TRINO)}}));
    }
    NodePtr row = sqltree::make(Kind::Struct, {{"expressions", std::move(fields)}});
    if (columns.empty())
      return row;
    return sqltree::cast(row, sqltree::DataType::make("STRUCT", std::move(columns), true), false);
  }
  // The joined rows gathered back into one array per key, ordered by the positions.
  NodePtr reaggregation(const std::string& joined, const std::vector<std::string>& order) const {
    NodeList projections;
    for (const auto& key : a.features_key)
      projections.push_back(col(key));
    for (const auto& f : a.features_non_affected_filtered)
      projections.push_back(aliased(sqltree::func("ANY_VALUE", {col(outer(f))}), f));
    for (const auto& arr : a.arrays_info)
      projections.push_back(aliased(sqltree::func("ANY_VALUE", {col(arr.name)}), arr.name));
    NodeList keys;
    for (const auto& o : order)
      keys.push_back(sqltree::ordered(sqltree::column(sqltree::to_identifier(o))));
    // A NULL element of the first array stays a NULL element: it has no fields to merge.
    NodePtr element = sqltree::if_(sqltree::column(sqltree::to_identifier("_tv_array_merge_null")),
                                   sqltree::null(), merged_row());
    NodePtr ordered = sqltree::make(
        Kind::Order, {{"this", std::move(element)}, {"expressions", std::move(keys)}});
    // The placeholder of an empty or NULL first array has no position: [] or NULL for the row.
    // LIST is DuckDB's own name of the aggregate; the serving runtime knows only ARRAY_AGG.
    NodePtr merged = sqltree::make(
        Kind::Filter,
        {{"this", plan.language() != LanguageEnum::DUCKDB
                      ? sqltree::make(Kind::ArrayAgg, {{"this", std::move(ordered)}})
                      : sqltree::anonymous("LIST", {std::move(ordered)})},
         {"expression",
          sqltree::make(Kind::Where, {{"this", sqltree::not_(sqltree::is_null(sqltree::column(
                                                   sqltree::to_identifier(order.at(0)))))}})}});
    NodePtr first = col(a.arrays_info.at(0).name);
    projections.push_back(
        aliased(sqltree::case_()
                    ->when(sqltree::is_null(sqltree::func("ANY_VALUE", {first})), sqltree::null())
                    ->else_(sqltree::func("COALESCE", {std::move(merged), sqltree::array({})})),
                a.feature_final));
    NodePtr select = sqltree::select(std::move(projections))->from_(sqltree::table(joined), false);
    if (!a.features_key.empty() || numbered()) {
      NodeList group;
      for (const auto& key : a.features_key)
        group.push_back(col(key));
      if (numbered())
        group.push_back(row_number_column());
      select = select->group_by(group, true, false);
    }
    return select;
  }
  NodePtr main(const std::string& reaggregated) const {
    NodeList projections;
    for (const auto& key : a.features_key)
      projections.push_back(col(key));
    for (const auto& f : a.features_non_affected_filtered)
      projections.push_back(col(f));
    for (const auto& arr : a.arrays_info)
      projections.push_back(col(arr.name));
    projections.push_back(col(a.feature_final));
    return sqltree::select(std::move(projections))->from_(sqltree::table(reaggregated), false);
  }
  // Registers the sub-CTEs in order, then the main CTE; returns the main CTE's text.
  std::string
  finish(const std::vector<std::tuple<std::string, NodePtr, std::vector<std::string>>>& subs,
         const NodePtr& main_query, const std::string& last_sub) {
    for (const auto& [sub, query, deps] : subs)
      plan.add_cte(plan.placeholder(layer, sub), query, deps, K::ARRAY_MERGE_JOIN, feature_name);
    return plan.add_cte(plan.placeholder(layer), main_query, {plan.placeholder(layer, last_sub)},
                        K::ARRAY_MERGE_JOIN, feature_name);
  }
};

ArrayMerge array_merge(const ArrayMergeSqlgArgs& a) {
  SqlgQueryPlan& plan = *sqlg_plan_of(a.jinja_params);
  return ArrayMerge{a, plan, entry(a.jinja_params, "layer").as_int(),
                    stage_feature_name(a.jinja_params).value_or(a.feature_final)};
}

} // namespace

std::string emit_array_merge_join_sqlglot(const ArrayMergeSqlgArgs& args) {
  ArrayMerge m = array_merge(args);
  SqlgQueryPlan& plan = m.plan;
  const std::int64_t layer = m.layer;
  if (args.arrays_info.empty())
    throw ApplicationException("ARRAY-MERGE-WITHOUT-ARRAYS",
                               "An ARRAY_MERGE_JOIN stage needs at least one array");
  std::vector<std::tuple<std::string, NodePtr, std::vector<std::string>>> subs;
  std::vector<std::string> expansions;
  for (std::size_t i = 0; i < args.arrays_info.size(); ++i) {
    const ArrayMergeArray& arr = args.arrays_info[i];
    NodeList projections;
    for (const auto& key : args.features_key)
      projections.push_back(col(key));
    if (m.numbered())
      projections.push_back(ArrayMerge::row_number_column());
    if (i == 0) {
      for (const auto& f : args.features_non_affected_filtered)
        projections.push_back(m.outer(f) == f ? col(f) : aliased(col(f), m.outer(f)));
      for (const auto& other : args.arrays_info)
        projections.push_back(col(other.name));
    }
    projections.push_back(m.unnested(arr.name, arr.unnested_alias, i == 0));
    projections.push_back(m.positions(arr.name, arr.ord_col, i == 0));
    const std::string sub = "unnested_" + std::to_string(i);
    expansions.push_back(plan.placeholder(layer, sub));
    subs.emplace_back(sub,
                      m.from_previous(sqltree::select(std::move(projections)), arr.name, i == 0),
                      plan.previous(layer));
  }

  const ArrayMergeArray& first = args.arrays_info[0];
  NodeList projections;
  for (const auto& field : first.fields)
    projections.push_back(
        sqltree::alias_(ArrayMerge::element_field(first.alias, first.unnested_alias, field.name),
                        field.name, false, std::nullopt, false));
  for (const auto& item : args.subsequent_non_join_fields)
    projections.push_back(
        sqltree::alias_(ArrayMerge::element_field(item.alias, item.unnested_alias, item.field_name),
                        item.field_name, false, std::nullopt, false));
  for (const auto& key : args.features_key)
    projections.push_back(aliased(ArrayMerge::qualified(key, first.alias), key));
  if (m.numbered())
    projections.push_back(sqltree::alias_(ArrayMerge::row_number_column(first.alias),
                                          "_tv_array_merge_row", false, std::nullopt, false));
  for (const auto& f : args.features_non_affected_filtered)
    projections.push_back(aliased(ArrayMerge::qualified(m.outer(f), first.alias), m.outer(f)));
  for (const auto& arr : args.arrays_info)
    projections.push_back(aliased(ArrayMerge::qualified(arr.name, first.alias), arr.name));
  for (const auto& arr : args.arrays_info)
    projections.push_back(sqltree::alias_(
        sqltree::column(sqltree::to_identifier(arr.ord_col), sqltree::to_identifier(arr.alias)),
        arr.ord_col, false, std::nullopt, false));
  projections.push_back(
      sqltree::alias_(sqltree::is_null(sqltree::column(sqltree::to_identifier(first.unnested_alias),
                                                       sqltree::to_identifier(first.alias))),
                      "_tv_array_merge_null", false, std::nullopt, false));
  NodePtr joined = sqltree::select(std::move(projections))
                       ->from_(plan.table(layer, "unnested_0", first.alias), false);
  for (std::size_t i = 1; i < args.arrays_info.size(); ++i) {
    const ArrayMergeArray& arr = args.arrays_info[i];
    NodeList conditions;
    if (m.numbered())
      conditions.push_back(sqltree::eq(ArrayMerge::row_number_column(first.alias),
                                       ArrayMerge::row_number_column(arr.alias)));
    for (const auto& field : args.join_field_names)
      conditions.push_back(
          sqltree::eq(ArrayMerge::element_field(first.alias, first.unnested_alias, field),
                      ArrayMerge::element_field(arr.alias, arr.unnested_alias, field)));
    NodePtr on =
        conditions.empty() ? sqltree::true_() : sqltree::and_(std::move(conditions), false);
    joined = joined->join(plan.table(layer, "unnested_" + std::to_string(i), arr.alias), on, "LEFT",
                          "", false);
  }
  subs.emplace_back("joined", joined, expansions);

  std::vector<std::string> order;
  for (const auto& arr : args.arrays_info)
    order.push_back(arr.ord_col);
  subs.emplace_back("reaggregated", m.reaggregation(plan.placeholder(layer, "joined"), order),
                    std::vector<std::string>{plan.placeholder(layer, "joined")});
  return m.finish(subs, m.main(plan.placeholder(layer, "reaggregated")), "reaggregated");
}

std::string emit_array_merge_on_sqlglot(const ArrayMergeSqlgArgs& args) {
  if (args.arrays_info.size() != 2 || !args.on_predicate)
    throw ApplicationException("ARRAY-MERGE-ON-ARGUMENTS",
                               "The ON form of ARRAY_MERGE joins two arrays on a predicate");
  ArrayMerge m = array_merge(args);
  SqlgQueryPlan& plan = m.plan;
  const std::int64_t layer = m.layer;
  const ArrayMergeArray& left = args.arrays_info[0];
  const ArrayMergeArray& right = args.arrays_info[1];

  // One side: the array expanded in an inner select, its element fields spread out.
  auto side = [&](const ArrayMergeArray& arr, const std::string& ord, bool carries) {
    NodeList inner;
    for (const auto& key : args.features_key)
      inner.push_back(col(key));
    if (m.numbered())
      inner.push_back(ArrayMerge::row_number_column());
    if (carries) {
      for (const auto& f : args.features_non_affected_filtered)
        inner.push_back(aliased(col(f), m.outer(f)));
      for (const auto& other : args.arrays_info)
        inner.push_back(col(other.name));
    }
    inner.push_back(m.unnested(arr.name, arr.unnested_alias, carries));
    inner.push_back(m.positions(arr.name, ord, carries));
    NodeList outer;
    // The right side's keys go by names of their own, so that the predicate reads the left's.
    for (const auto& key : args.features_key)
      outer.push_back(carries ? col(key) : aliased(col(key), "_TV_XRIGHT_" + key));
    if (carries) {
      for (const auto& f : args.features_non_affected_filtered)
        outer.push_back(col(m.outer(f)));
      for (const auto& other : args.arrays_info)
        outer.push_back(col(other.name));
    }
    if (m.numbered())
      outer.push_back(sqltree::alias_(ArrayMerge::row_number_column("s"),
                                      carries ? "_tv_array_merge_row" : "_tv_array_merge_right_row",
                                      false, std::nullopt, false));
    outer.push_back(
        sqltree::alias_(sqltree::column(sqltree::to_identifier(ord), sqltree::to_identifier("s")),
                        ord, false, std::nullopt, false));
    if (carries)
      outer.push_back(sqltree::alias_(
          sqltree::is_null(sqltree::column(sqltree::to_identifier(arr.unnested_alias),
                                           sqltree::to_identifier("s"))),
          "_tv_array_merge_null", false, std::nullopt, false));
    for (const auto& field : arr.fields)
      outer.push_back(
          aliased(ArrayMerge::element_field("s", arr.unnested_alias, field.name), field.name));
    return sqltree::select(std::move(outer))
        ->from_(
            sqltree::subquery(m.from_previous(sqltree::select(std::move(inner)), arr.name, carries),
                              "s", false),
            false);
  };

  NodeList projections;
  for (const auto& key : args.features_key)
    projections.push_back(aliased(ArrayMerge::qualified(key, "l"), key));
  for (const auto& f : args.features_non_affected_filtered)
    projections.push_back(aliased(ArrayMerge::qualified(m.outer(f), "l"), m.outer(f)));
  for (const auto& arr : args.arrays_info)
    projections.push_back(aliased(ArrayMerge::qualified(arr.name, "l"), arr.name));
  if (m.numbered())
    projections.push_back(sqltree::alias_(ArrayMerge::row_number_column("l"), "_tv_array_merge_row",
                                          false, std::nullopt, false));
  for (const char* ord : {"_tv_array_merge_left_ord", "_tv_array_merge_right_ord"})
    projections.push_back(sqltree::alias_(
        sqltree::column(
            sqltree::to_identifier(ord),
            sqltree::to_identifier(
                std::string_view(ord).find("left") != std::string_view::npos ? "l" : "r")),
        ord, false, std::nullopt, false));
  projections.push_back(sqltree::alias_(
      sqltree::column(sqltree::to_identifier("_tv_array_merge_null"), sqltree::to_identifier("l")),
      "_tv_array_merge_null", false, std::nullopt, false));
  for (const auto& field : args.output_fields)
    projections.push_back(aliased(col(field.name), field.name));
  // Rows of one entity only meet rows of the same entity: the same row number, then the predicate.
  NodeList conditions;
  if (m.numbered())
    conditions.push_back(
        sqltree::eq(ArrayMerge::row_number_column("l"),
                    sqltree::column(sqltree::to_identifier("_tv_array_merge_right_row"),
                                    sqltree::to_identifier("r"))));
  conditions.push_back(sqltree::paren(args.on_predicate, true));
  NodePtr joined = sqltree::select(std::move(projections))
                       ->from_(plan.table(layer, "left_unnested", "l"), false)
                       ->join(plan.table(layer, "right_unnested", "r"),
                              sqltree::and_(std::move(conditions), false), "LEFT", "", false);

  const std::vector<std::string> previous = plan.previous(layer);
  return m.finish(
      {{"left_unnested", side(left, "_tv_array_merge_left_ord", true), previous},
       {"right_unnested", side(right, "_tv_array_merge_right_ord", false), previous},
       {"joined",
        joined,
        {plan.placeholder(layer, "left_unnested"), plan.placeholder(layer, "right_unnested")}},
       {"reaggregated",
        m.reaggregation(plan.placeholder(layer, "joined"),
                        {"_tv_array_merge_left_ord", "_tv_array_merge_right_ord"}),
        {plan.placeholder(layer, "joined")}}},
      m.main(plan.placeholder(layer, "reaggregated")), "reaggregated");
}

// ---------------------------------------------------------------------------------------------
// EXTEND: the bodies the stage writes once for both roads, read as trees; the inner query keeps
// the tree its own compilation built.

namespace {

std::string emit_extend(const ExtendSqlgArgs& a, ExtendForm form) {
  SqlgQueryPlan& plan = *sqlg_plan_of(a.jinja_params);
  const std::int64_t layer = entry(a.jinja_params, "layer").as_int();
  const std::optional<std::string> name =
      stage_feature_name(a.jinja_params).value_or(a.feature_final);
  const bool array =
      form == ExtendForm::ARRAY_OF_ROWS || form == ExtendForm::ARRAY_OF_ROWS_WITH_AGGREGATION;
  const Value* kind_value = a.jinja_params.as_dict().find("cte_type");
  const CteTypeEnum kind = kind_value && kind_value->is_enum()
                               ? shared::from_dynamic<CteTypeEnum>(*kind_value)
                               : (array ? K::EXTEND_ARRAY_OF_ROWS : K::EXTEND_ROW);
  const ExtendPlaceholder ph = [&plan](std::int64_t l, const std::optional<std::string>& sub) {
    return plan.placeholder(l, sub);
  };
  ExtendBodies bodies =
      extend_stage_bodies(form, a, *plan.ctx()->local_features, plan.language(), ph, layer);
  auto tree_of = [&plan](const std::string& text) {
    try {
      return as_query(sqltree::parse_one(text, plan.dialect()));
    } catch (const sqltree::Error& e) {
      throw ApplicationException("SQLG-EXTEND-BODY-UNREADABLE",
                                 "An EXTEND stage body is no SQL of dialect " + plan.dialect() +
                                     ": " + e.what());
    }
  };
  for (const auto& sub : bodies.sub_ctes) {
    NodePtr tree;
    if (sub.inner) {
      if (auto held = a.inner_tree.object_as<SqlglotNodeObject>()) {
        // A tree only these arguments hold is the inner query's own, handed over by its stage:
        // taken as it is. Its base row's cast grows a field a step of a chain, so a copy of each
        // would cost the chain's length squared.
        const bool handed_over = held.use_count() == 2 && held->node().use_count() == 1;
        tree = as_query(handed_over ? held->node() : held->node()->copy());
      } else
        tree = tree_of(a.inner_sql);
    } else {
      tree = tree_of(sub.body);
    }
    plan.add_cte(ph(layer, sub.sub_name), tree, sub.depends_on, kind, name);
  }
  return plan.add_cte(plan.placeholder(layer), tree_of(bodies.main_body), bodies.main_depends_on,
                      kind, name);
}

// The EXTEND ON stage: the same bodies as on the template road; the inner aggregate keeps the
// tree of its own compilation.
std::string emit_extend_on(const ExtendOnSqlgArgs& a, bool array) {
  SqlgQueryPlan& plan = *sqlg_plan_of(a.jinja_params);
  const std::int64_t layer = entry(a.jinja_params, "layer").as_int();
  const std::optional<std::string> name =
      stage_feature_name(a.jinja_params).value_or(a.feature_final);
  const Value* kind_value = a.jinja_params.as_dict().find("cte_type");
  const CteTypeEnum kind = kind_value && kind_value->is_enum()
                               ? shared::from_dynamic<CteTypeEnum>(*kind_value)
                               : (array ? K::EXTEND_ARRAY_OF_ROWS : K::EXTEND_ROW);
  const ExtendPlaceholder ph = [&plan](std::int64_t l, const std::optional<std::string>& sub) {
    return plan.placeholder(l, sub);
  };
  ExtendBodies bodies =
      extend_on_stage_bodies(a, *plan.ctx()->local_features, plan.language(), ph, layer);
  auto tree_of = [&plan](const std::string& text) {
    try {
      return as_query(sqltree::parse_one(text, plan.dialect()));
    } catch (const sqltree::Error& e) {
      throw ApplicationException("SQLG-EXTEND-BODY-UNREADABLE",
                                 "An EXTEND ON stage body is no SQL of dialect " + plan.dialect() +
                                     ": " + e.what());
    }
  };
  for (const auto& sub : bodies.sub_ctes) {
    NodePtr tree;
    if (sub.inner) {
      if (auto held = a.compile_result->query_tree.object_as<SqlglotNodeObject>()) {
        std::unordered_map<std::string, std::string> references;
        for (const auto& [stand_in, ref] : a.compile_result->stage_references)
          if (!ref.empty())
            references.emplace(stand_in, ref);
        tree = resolve_cte_tokens(as_query(held->node()->copy()), references);
      } else
        tree = tree_of(a.compile_result->query_sql);
    } else {
      tree = tree_of(sub.body);
    }
    plan.add_cte(ph(layer, sub.sub_name), tree, sub.depends_on, kind, name);
  }
  return plan.add_cte(plan.placeholder(layer), tree_of(bodies.main_body), bodies.main_depends_on,
                      kind, name);
}

} // namespace

std::string emit_extend_on_row_sqlglot(const ExtendOnSqlgArgs& args) {
  return emit_extend_on(args, false);
}
std::string emit_extend_on_array_of_rows_sqlglot(const ExtendOnSqlgArgs& args) {
  return emit_extend_on(args, true);
}

std::string emit_extend_row_without_aggregation_sqlglot(const ExtendSqlgArgs& args) {
  return emit_extend(args, ExtendForm::ROW);
}
std::string emit_extend_array_of_rows_without_aggregation_sqlglot(const ExtendSqlgArgs& args) {
  return emit_extend(args, ExtendForm::ARRAY_OF_ROWS);
}
std::string emit_extend_row_with_aggregation_sqlglot(const ExtendSqlgArgs& args) {
  return emit_extend(args, ExtendForm::ROW_WITH_AGGREGATION);
}
std::string emit_extend_array_of_rows_with_aggregation_sqlglot(const ExtendSqlgArgs& args) {
  return emit_extend(args, ExtendForm::ARRAY_OF_ROWS_WITH_AGGREGATION);
}

// ---------------------------------------------------------------------------------------------
// RECURSE: the stage writes its DuckDB body itself; the tree is that body read back.

std::string emit_recurse_sqlglot(const RecurseSqlgArgs& args) {
  SqlgQueryPlan& plan = *sqlg_plan_of(args.jinja_params);
  const std::int64_t layer = entry(args.jinja_params, "layer").as_int();
  NodePtr tree;
  try {
    tree = as_query(sqltree::parse_one(args.main_body, plan.dialect()));
  } catch (const sqltree::Error& e) {
    throw ApplicationException("SQLG-RECURSE-BODY-UNREADABLE",
                               "A RECURSE stage body is no SQL of dialect " + plan.dialect() +
                                   ": " + e.what());
  }
  std::optional<std::string> name = stage_feature_name(args.jinja_params);
  if (!name && !args.feature_name.empty())
    name = args.feature_name;
  return plan.add_cte(plan.placeholder(layer), tree, plan.previous(layer), K::RECURSE, name);
}

// ---------------------------------------------------------------------------------------------
// RELATED: the bodies the stage writes once for both roads, read as trees.

namespace {

std::string emit_related(const RelatedSqlgArgs& a) {
  SqlgQueryPlan& plan = *sqlg_plan_of(a.jinja_params);
  const std::int64_t layer = entry(a.jinja_params, "layer").as_int();
  const std::optional<std::string> name =
      stage_feature_name(a.jinja_params).value_or(a.feature_final);
  const Value* kind_value = a.jinja_params.as_dict().find("cte_type");
  const CteTypeEnum kind = kind_value && kind_value->is_enum()
                               ? shared::from_dynamic<CteTypeEnum>(*kind_value)
                               : (a.kind == "lookup" ? K::RELATED_LOOKUP : K::RELATED_AGGREGATION);
  const RelatedPlaceholder ph = [&plan](std::int64_t l, const std::optional<std::string>& sub) {
    return plan.placeholder(l, sub);
  };
  RelatedBodies bodies = related_stage_bodies(a, plan.language(), ph, layer);
  auto tree_of = [&plan](const std::string& text) {
    try {
      return as_query(sqltree::parse_one(text, plan.dialect()));
    } catch (const sqltree::Error& e) {
      throw ApplicationException("SQLG-RELATED-BODY-UNREADABLE",
                                 "A RELATED stage body is no SQL of dialect " + plan.dialect() +
                                     ": " + e.what());
    }
  };
  NodePtr inner;
  if (auto held = a.inner_tree.object_as<SqlglotNodeObject>())
    inner = as_query(held->node()->copy());
  else
    inner = tree_of(a.inner_sql);
  plan.add_cte(ph(layer, bodies.sub.sub_name), inner, bodies.sub.depends_on, kind, name);
  return plan.add_cte(plan.placeholder(layer), tree_of(bodies.main_body), bodies.main_depends_on,
                      kind, name);
}

} // namespace

std::string emit_related_lookup_sqlglot(const RelatedSqlgArgs& args) {
  return emit_related(args);
}
std::string emit_related_aggregation_sqlglot(const RelatedSqlgArgs& args) {
  return emit_related(args);
}
std::string emit_related_on_aggregation_sqlglot(const RelatedSqlgArgs& args) {
  return emit_related(args);
}

// ---------------------------------------------------------------------------------------------
// Installation

void install_sqlg_create() {
  install_query_stages({.create_query_sqlglot = &create_query_sqlglot});
  install_emit_transform_u_sqlglot(&emit_transform_u_sqlglot);
  install_sqlg_stage_services(
      {.emit_aggregate_sqlglot = &emit_aggregate_sqlglot,
       .emit_unnest_sqlglot = &emit_unnest_sqlglot,
       .emit_array_merge_join_sqlglot = &emit_array_merge_join_sqlglot,
       .emit_array_merge_on_sqlglot = &emit_array_merge_on_sqlglot,
       .emit_extend_row_without_aggregation_sqlglot = &emit_extend_row_without_aggregation_sqlglot,
       .emit_extend_array_of_rows_without_aggregation_sqlglot =
           &emit_extend_array_of_rows_without_aggregation_sqlglot,
       .emit_extend_row_with_aggregation_sqlglot = &emit_extend_row_with_aggregation_sqlglot,
       .emit_extend_array_of_rows_with_aggregation_sqlglot =
           &emit_extend_array_of_rows_with_aggregation_sqlglot,
       .emit_recurse_sqlglot = &emit_recurse_sqlglot,
       .emit_related_lookup_sqlglot = &emit_related_lookup_sqlglot,
       .emit_related_aggregation_sqlglot = &emit_related_aggregation_sqlglot,
       .emit_related_on_aggregation_sqlglot = &emit_related_on_aggregation_sqlglot,
       .emit_extend_on_row_sqlglot = &emit_extend_on_row_sqlglot,
       .emit_extend_on_array_of_rows_sqlglot = &emit_extend_on_array_of_rows_sqlglot});
}

namespace {
[[maybe_unused]] const bool sqlg_create_installed = (install_sqlg_create(), true);
} // namespace

} // namespace tarnvale::translator::sqlg
