// The syntax-tree emitter: data-model expressions, literals, intervals and types lowered to SQL
// syntax trees of one target dialect, and the context handed to the catalogue's syntax-tree
// builders.
//
// `expr_to_sqlglot` accepts arrays, literals and identifiers. A function call is always a feature
// that an identifier names, and lowering an identifier decides one thing: the name is referenced
// as a quoted column, or the feature's defining function is inlined by calling that function's
// `sqlglot_builder` with a `SqlgBuild`. The builder reads its parameters with `p`, lowers them
// with `recurse` (back into `expr_to_sqlglot` at the same layer), and raises located user errors
// through `raise_user_exception`.
//
// Every dialect decision reads the context's `base_language`. Lowering keeps no state between
// calls, takes no lock and is re-entrant through `recurse`; the context is only read. A failure
// propagates with no partial tree.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "components/translator/sqlg/nodes.h"
#include "datamodel/expr_and_features/classes.h"
#include "datamodel/expr_and_features/ordered_map.h"
#include "datamodel/types/Type.h"
#include "shared/enums.h"
#include "value/value.h"

namespace tarnvale::translator::sqlg {

using datamodel::Expr;
using datamodel::ExprList;
using datamodel::ExprPtr;
using datamodel::FeatureName;
using datamodel::LocalFeatures;
using datamodel::LocalFeaturesPtr;
using datamodel::Type;
using datamodel::TypePtr;
using shared::LanguageEnum;

// A list of feature names that answers membership in constant time. It keeps its order and its
// repeats; every change goes through its operations so that the index stays exact.
class NameList {
public:
  NameList() = default;
  NameList(std::vector<FeatureName> names); // NOLINT: a list of names reads as the container
  NameList(std::initializer_list<FeatureName> names) : NameList(std::vector<FeatureName>(names)) {}

  const std::vector<FeatureName>& names() const { return names_; }
  std::size_t size() const { return names_.size(); }
  bool empty() const { return names_.empty(); }
  const FeatureName& operator[](std::size_t i) const { return names_[i]; }
  auto begin() const { return names_.begin(); }
  auto end() const { return names_.end(); }
  bool contains(std::string_view name) const;

  void push_back(FeatureName name);
  void set(std::size_t index, FeatureName name);
  // Items [start, stop) replaced by `names`.
  void replace(std::size_t start, std::size_t stop, std::vector<FeatureName> names);
  void clear();

private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  void count(const FeatureName& name, int delta);
  std::vector<FeatureName> names_;
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> counts_;
};

// Threaded state for `expr_to_sqlglot` (the counterpart of the template emitter's closure
// parameters): created by the caller once per lowering run and handed unchanged down the
// recursion. Nothing in the emitter changes it.
struct SqlgContext {
  LocalFeaturesPtr local_features;
  LanguageEnum base_language = LanguageEnum::DUCKDB; // the dialect the trees are built for
  LanguageEnum language = LanguageEnum::DUCKDB;      // carried along; no decision reads it
  // Features referenced as columns instead of being lowered inline.
  NameList explicit_nodes = {};
  // Per feature, the lowest layer at which it is computed.
  datamodel::OrderedMap<std::int64_t> layer_for_feature_min = {};
};
using SqlgContextPtr = std::shared_ptr<SqlgContext>;

// The display options of one `expr_to_sqlglot` call.
struct LoweringOptions {
  bool check_explicit_node = true;        // `explicit_nodes` counts in the display decision
  bool force_display_recursively = false; // always inline, never a column
  NameList forced_explicit_nodes = {};    // names the caller wants as columns
};

class SqlgBuild;
using SqlgBuildPtr = std::shared_ptr<SqlgBuild>;

// `recurse` of a build: lowers a sub-expression with the build's context and layer. Options not
// given take their defaults, whatever the options of the call that inlined the feature.
struct SqlgRecurse {
  std::function<SqlglotNode(const ExprPtr& expr, const LoweringOptions& options)> fn;
  SqlglotNode operator()(const ExprPtr& expr, const LoweringOptions& options = {}) const {
    return fn(expr, options);
  }
};

// Context handed to each `FunctionConfig.sqlglot_builder`: the feature whose defining call is
// being built, the lowering context, its parameter accessor and the recursive lowering.
class SqlgBuild final : public value::Object {
public:
  SqlgBuild(FeatureName identifier, SqlgContextPtr ctx,
            std::function<ExprPtr(std::string_view param_name)> p, SqlgRecurse recurse)
      : identifier(std::move(identifier)), ctx(std::move(ctx)), p(std::move(p)),
        recurse(std::move(recurse)) {}

  FeatureName identifier;
  SqlgContextPtr ctx;
  // The argument bound to the named parameter in the definition of `identifier`.
  std::function<ExprPtr(std::string_view param_name)> p;
  SqlgRecurse recurse;
  // The layer the feature is lowered at.
  std::int64_t layer = 0;

  // Whether `recurse` with its default options writes the named feature inline rather than as a
  // column.
  bool inlines(const FeatureName& name) const;
  // The quoted column reference of a name (`col`).
  SqlglotNode col(std::string_view name) const;
  // The data type of a feature's output type in the context's dialect; of `identifier` when no
  // name (or an empty one) is given.
  SqlglotNode type_for(std::optional<FeatureName> feature_name = std::nullopt) const;
  // The data-model type of a feature name, an identifier, a literal, an array or a row.
  // UserException "TYPE-RESOLUTION-NODE-NOT-LITERAL-OR-IDENTIFIER" for anything else.
  TypePtr gto(const value::Value& expr) const;
  TypePtr gto(const ExprPtr& expr) const;
  // The element expressions of an array-shaped argument.
  ExprList inner_exprs(const ExprPtr& expr) const;
  // Whether an optional argument was given (`_expr_not_empty`).
  bool ne(const ExprPtr& expr) const;
  // The display label of `identifier` for messages.
  std::string defining_feature_label() const;
  // The string literal of the text a run-time stop of the call defining `identifier` raises:
  // `message`, then the feature and the line and column of the call (run_time_stop_message).
  SqlglotNode stop_text(std::string_view message) const;
  // Raises a UserException located at the definition of `identifier`; its extensions are
  // "feature_name" and "feature_label", then the given ones in their order (which replace those
  // two). The message is passed unchanged.
  [[noreturn]] void raise_user_exception(std::string code, std::string message,
                                         const value::Value& extensions = value::Value()) const;
  // The same, located at the argument of the parameter `param_name` where the parser recorded
  // it (else at the definition).
  [[noreturn]] void raise_user_exception_at(std::string_view param_name, std::string code,
                                            std::string message) const;

  std::string type_name() const override { return "SqlgBuild"; }
  std::string repr() const override;
};

// What a `FunctionConfig.sqlglot_builder` holds for a builder written here: a callable that takes
// the `SqlgBuild` and returns the node. Expression lowering calls the function directly; host
// code calls it as any callable value.
using SqlgBuilderFn = std::function<SqlglotNode(const SqlgBuild& build)>;
class SqlgBuilder final : public value::Object {
public:
  SqlgBuilder(std::string name, SqlgBuilderFn fn) : name_(std::move(name)), fn_(std::move(fn)) {}
  const SqlgBuilderFn& fn() const { return fn_; }
  std::string type_name() const override { return "function"; }
  std::string repr() const override { return "<function " + name_ + ">"; }
  bool callable() const override { return true; }
  value::Value call(const value::CallArgs& args) override;

private:
  std::string name_;
  SqlgBuilderFn fn_;
};
value::Value sqlglot_builder(std::string name, SqlgBuilderFn fn);

// --- Module-level operations -----------------------------------------------------------------

// The data type of a feature's output type in the context's dialect (`type_to_sqlglot`).
SqlglotNode type_for(std::string_view feature_name, const SqlgContext& ctx);
// False when the node's type is the empty type, else whether the node itself is not empty.
bool _expr_not_empty(const Expr& node);

// --- Column and identifier helpers ------------------------------------------------------------

// The column reference through which a feature computed elsewhere is written: one identifier
// holding the whole name (dots included), always quoted, its case kept.
SqlglotNode col(std::string_view name);
// A ROW/STRUCT field name in the dialect: lower-cased; quoted always on DUCKDB (with the debug
// suffix while that switch is on) and DATAFUSION, elsewhere only when the name is not a plain SQL
// name (the rule by which generated SQL spells every name).
SqlglotNode _row_field_identifier(std::string_view name, LanguageEnum base_language);
// The data model's identifier expression of a feature name.
ExprPtr identifier_expr(const FeatureName& name);

// --- Types -----------------------------------------------------------------------------------

// A data-model type as the dialect's data type: rows as STRUCT of column definitions, arrays as
// ARRAY of the element type (nested at any depth), intervals on TRINO as INTERVAL DAY TO SECOND,
// every other type parsed from its serialised text. UserException
// "ROW-TYPE-NOT-SUPPORTED-DIALECT" for a row anywhere in a type on POSTGRES and SQLITE.
SqlglotNode type_to_sqlglot(const Type& type_obj, LanguageEnum base_language);
// The dialect's data type of a type text. UserException "BITSTRING-NOT-SUPPORTED-DIALECT" for the
// text "BITSTRING" on TRINO and DATAFUSION; the library's parse error for a text that is no type.
SqlglotNode _dialect_data_type(LanguageEnum base_language, std::string_view type_sql);

// --- Literals --------------------------------------------------------------------------------

// The node of one literal in the dialect (see the rules in expr_literals.cpp).
SqlglotNode _literal_to_exp(const Expr& node, LanguageEnum base_language);
// The node of an interval literal: DUCKDB one interval text, BIGQUERY a sum of single-unit
// intervals, TRINO one YEAR TO MONTH or DAY TO SECOND interval (see TrinoIntervalKinds), others a
// per-unit text.
SqlglotNode _interval_literal_to_exp(const Expr& node, LanguageEnum base_language);

// The fields of Trino's interval literals of an interval's nine amounts (years ... nanoseconds).
// A Trino literal has one sign, before its fields, and refuses a field with a sign of its own:
// amounts of one sign are written as they are under that sign, amounts of both signs summed and
// written as the sum's fields. `seconds` is the magnitude of the seconds with their fraction.
struct TrinoIntervalFields {
  bool year_month_negative = false;
  std::int64_t years = 0, months = 0;
  bool day_second_negative = false;
  std::int64_t days = 0, hours = 0, minutes = 0;
  double seconds = 0.0;
};
TrinoIntervalFields _trino_interval_fields(const std::int64_t (&amounts)[9]);

// Trino's two interval types, YEAR TO MONTH and DAY TO SECOND, of an interval literal: the kinds
// its amounts have (none for a zero interval). Trino adds no interval of one kind to one of the
// other, so a literal of both is written only where it moves a DATE or TIMESTAMP, one kind after
// the other; anywhere else it is refused with "INTERVAL-LITERAL-NOT-SUPPORTED-DIALECT".
struct TrinoIntervalKinds {
  SqlglotNode year_to_month;
  SqlglotNode day_to_second;
};
inline constexpr std::string_view kTrinoMixedIntervalRefusal =
    "An INTERVAL of both years or months and days or times is available for SQL dialect TRINO "
    "only added to or subtracted from a DATE or TIMESTAMP (Trino adds no interval of one kind to "
    "one of the other).";
TrinoIntervalKinds _trino_interval_literal_kinds(const Expr& node);
// Whether `node` is an interval literal of both of Trino's kinds.
bool is_trino_mixed_interval_literal(const Expr& node);
// Whether `node` is an interval literal of years or months alone, which Trino cannot cast to its
// INTERVAL (one of days and times).
bool is_trino_year_month_interval_literal(const Expr& node);
inline constexpr std::string_view kTrinoYearMonthIntervalCastRefusal =
    "A CAST of an INTERVAL of years or months to INTERVAL is not available for SQL dialect TRINO "
    "(its INTERVAL holds days and times only)";
// The same for a value of an INTERVAL element, field or column, which Trino's INTERVAL types.
inline constexpr std::string_view kTrinoYearMonthIntervalValueRefusal =
    "An INTERVAL of years or months is no value of an INTERVAL element, field or column for SQL "
    "dialect TRINO (its INTERVAL holds days and times only)";
// `moved` (a TIMESTAMP) moved by the interval literal `interval` with `kind` (Add or Sub): by its
// years and months first, then by its days and time, as DuckDB moves a date or timestamp.
SqlglotNode _trino_interval_literal_shift(SqlglotNode moved, const Expr& interval,
                                          sqltree::Kind kind);

// The geospatial builders that literal lowering uses: builder key ("st_geomfromtext",
// "st_geogfromtext") -> dialect key ("duckdb", "trino") -> builder of the shape's constructor
// call from its well-known-text string literal. Installed by the geospatial builder module;
// until then a geospatial literal is ApplicationException "SQLG-STAGE-NOT-AVAILABLE".
using SpatialBuilder = std::function<SqlglotNode(const sqltree::NodeList& args)>;
using SpatialBuilders =
    std::unordered_map<std::string, std::unordered_map<std::string, SpatialBuilder>>;
void install_spatial_builders(std::shared_ptr<const SpatialBuilders> builders);
std::shared_ptr<const SpatialBuilders> installed_spatial_builders();

// --- Expression lowering ---------------------------------------------------------------------

// One expression lowered at `layer`. ApplicationException "EXPR-MUST-BE-EXPR" (null),
// "EMPTY-EXPR", "FUNCTION-BUILDER-NOT-IMPLEMENTED", "NODE-NOT-LITERAL-OR-IDENTIFIER"; the errors
// of the lookups, of literal lowering and of the builders pass through unchanged.
SqlglotNode expr_to_sqlglot(const ExprPtr& node, const SqlgContextPtr& ctx, std::int64_t layer = 0,
                            const LoweringOptions& options = {});
// The same for the identifier expression of `name` (identifier_expr), without building it.
SqlglotNode identifier_to_sqlglot(const FeatureName& name, const SqlgContextPtr& ctx,
                                  std::int64_t layer = 0, const LoweringOptions& options = {});
// The same for a node handed in by dynamic code (the host): anything but an expression is
// "EXPR-MUST-BE-EXPR", before any node method is called.
SqlglotNode expr_to_sqlglot_dynamic(const value::Value& node, const SqlgContextPtr& ctx,
                                    std::int64_t layer = 0, const LoweringOptions& options = {});

} // namespace tarnvale::translator::sqlg
