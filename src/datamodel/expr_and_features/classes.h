// Expressions, features and the request's feature catalogue (`LocalFeatures`).
//
// Reference semantics: features and expressions are shared objects (`FeaturePtr`, `ExprPtr`).
// A catalogue lookup returns the stored feature itself, so changes made to it show through the
// catalogue. `clone()` is a deep, independent copy; `model_copy()` is a shallow copy with some
// fields replaced. The element list of an array expression is shared with whoever asks for it
// (`get_inner_exprs`), so appending to it extends the expression.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "datamodel/expr_and_features/ordered_map.h"
#include "datamodel/types/Type.h"
#include "datamodel/types/signature_text.h"
#include "shared/backend_profile.h"
#include "shared/enums.h"
#include "value/value.h"

namespace tarnvale::datamodel {

using FeatureName = std::string;
using ParamName = std::string;
using shared::ExpressionTypeEnum;

class Expr;
class LiteralExpr;
class ArrayExpr;
class RowExpr;
class Feature;
class LocalFeatures;
using ExprPtr = std::shared_ptr<Expr>;
using FeaturePtr = std::shared_ptr<Feature>;
using LocalFeaturesPtr = std::shared_ptr<LocalFeatures>;
// The element list of an array or row expression, shared by reference.
using ExprList = std::shared_ptr<std::vector<ExprPtr>>;
using Params = OrderedMap<ExprPtr>;
using FeatureMap = OrderedMap<FeaturePtr>;
using FeatureDependencyList = std::vector<FeatureName>;

inline ExprList make_expr_list(std::vector<ExprPtr> items = {}) {
  return std::make_shared<std::vector<ExprPtr>>(std::move(items));
}

// =============================================================================================
// Expressions

class Expr : public value::Object {
public:
  explicit Expr(ExpressionTypeEnum kind, TypePtr type = nullptr)
      : kind(kind), type(std::move(type)) {}
  ~Expr() override = default;

  ExpressionTypeEnum kind;
  TypePtr type; // may be null
  // Formatting details of the written expression ("literal_text", "quote_style"), or none.
  value::Value stylistic_details;

  bool is_empty() const { return kind == ExpressionTypeEnum::EMPTY; }
  bool is_not_empty() const { return !is_empty(); }
  bool is_literal() const { return kind == ExpressionTypeEnum::LITERAL; }
  bool is_identifier() const { return kind == ExpressionTypeEnum::IDENTIFIER; }
  // An array constructor, or a literal whose type is an array.
  bool is_array() const;
  bool is_row() const;
  bool truthy() const override { return !is_empty(); }
  // The expression as the class of its kind, or null: what the walks over every expression of a
  // catalogue ask, at the cost of a call rather than of a search of the class hierarchy.
  virtual const LiteralExpr* as_literal() const { return nullptr; }
  virtual const ArrayExpr* as_array_constructor() const { return nullptr; }
  virtual const RowExpr* as_row_constructor() const { return nullptr; }

  // The held value: a literal's plain value, an identifier's name, the values of an array's or
  // row's elements, none for the empty expression.
  virtual value::Value get_value() const = 0;
  // The value as unquoted text; the name as written for an identifier; "" when empty.
  virtual std::string get_value_str() const;
  // value::TypeError / value::ValueError when the value is not a whole number.
  std::int64_t get_value_int() const;
  bool get_value_bool() const;
  // The type a type literal holds; ApplicationException "EXPR-NOT-A-TYPE-LITERAL" otherwise.
  virtual TypePtr get_value_type() const;
  // The name of an identifier; none for every other expression. ApplicationException
  // "IDENTIFIER-WITHOUT-NAME" for an identifier that has no name.
  std::optional<FeatureName> get_value_identifier() const;
  // The feature an expression refers to: an identifier's name or a feature literal's name.
  virtual std::optional<FeatureName> get_value_feature_name() const;

  // The element expressions, expanded against the catalogue. Arrays and rows give their own list
  // (shared); the empty expression a new empty list; an identifier of an ARRAY_CONSTRUCTOR
  // feature that feature's elements.
  virtual ExprList get_inner_exprs(const LocalFeatures* local_features = nullptr) const;
  // Per element: an identifier's name, a literal's value, a feature literal's feature, else none.
  value::Value get_inner_values(const LocalFeatures* local_features = nullptr) const;

  // The expression's type; an identifier takes its feature's type from the catalogue.
  virtual TypePtr get_type(const LocalFeatures* local_features = nullptr) const;
  void set_type(TypePtr t) { type = std::move(t); }

  // A deep copy. Inside a larger deep copy, `clone_with` copies what several originals share
  // (types, element lists, features of feature literals) once.
  ExprPtr clone() const;
  virtual ExprPtr clone_with(value::DeepCopyMemo& memo) const = 0;
  virtual ExprPtr shallow_copy() const = 0; // this node only
  // A shallow copy with fields replaced: "type", "value", "stylistic_details".
  ExprPtr model_copy(const value::Value& update = value::Value()) const;
  virtual void set_field(std::string_view name, const value::Value& v);

  // The dictionary form: "kind", then "type" (QUELM text) when typed, then "value".
  value::Value to_json() const;

  std::string repr() const override;
  std::string str() const override { return repr(); }
  std::shared_ptr<value::Object> deepcopy() const override { return clone(); }
  std::shared_ptr<value::Object> deepcopy_with(value::DeepCopyMemo& memo) const override {
    return clone_with(memo);
  }
  bool equals(const value::Object& other) const override;
  std::size_t hash() const override;
  std::optional<value::Value> getattr(std::string_view name) const override;
  // An element of an array or row constructor by position (templates write nodes[0]).
  std::optional<value::Value> getitem(const value::Value& key) const override;
  void setattr(std::string_view name, const value::Value& v) override { set_field(name, v); }

protected:
  Expr(const Expr&) = default;
  void copy_base_deep(Expr& target, value::DeepCopyMemo& memo) const;
  virtual std::string repr_value() const = 0;
};

class EmptyExpr final : public Expr {
public:
  EmptyExpr() : Expr(ExpressionTypeEnum::EMPTY) {}
  value::Value get_value() const override { return {}; }
  std::string get_value_str() const override { return ""; }
  ExprPtr clone_with(value::DeepCopyMemo& memo) const override;
  ExprPtr shallow_copy() const override { return std::make_shared<EmptyExpr>(*this); }
  std::string type_name() const override { return "EmptyExpr"; }
  EmptyExpr(const EmptyExpr&) = default;

protected:
  std::string repr_value() const override { return ""; }
};

class IdentifierExpr final : public Expr {
public:
  explicit IdentifierExpr(FeatureName value, TypePtr type = nullptr)
      : Expr(ExpressionTypeEnum::IDENTIFIER, std::move(type)), value(std::move(value)) {}
  FeatureName value;

  value::Value get_value() const override { return value; }
  std::string get_value_str() const override { return value; }
  ExprList get_inner_exprs(const LocalFeatures* local_features = nullptr) const override;
  TypePtr get_type(const LocalFeatures* local_features = nullptr) const override;
  ExprPtr clone_with(value::DeepCopyMemo& memo) const override;
  ExprPtr shallow_copy() const override { return std::make_shared<IdentifierExpr>(*this); }
  void set_field(std::string_view name, const value::Value& v) override;
  std::string type_name() const override { return "IdentifierExpr"; }
  IdentifierExpr(const IdentifierExpr&) = default;

protected:
  std::string repr_value() const override;
};

// A literal: a host value (possibly none), a type (a type literal), a feature (a feature
// literal) or a list of literals (an array or row literal).
class LiteralExpr : public Expr {
public:
  using Held = std::variant<value::Value, TypePtr, FeaturePtr, ExprList>;
  LiteralExpr(Held value, TypePtr type);
  Held value;

  bool holds_type() const { return std::holds_alternative<TypePtr>(value); }
  bool holds_feature() const { return std::holds_alternative<FeaturePtr>(value); }
  bool holds_list() const { return std::holds_alternative<ExprList>(value); }

  value::Value get_value() const override;
  std::string get_value_str() const override;
  TypePtr get_value_type() const override;
  std::optional<FeatureName> get_value_feature_name() const override;
  // The feature of a feature literal; null for other literals.
  FeaturePtr get_value_feature() const;
  const LiteralExpr* as_literal() const override { return this; }
  ExprList get_inner_exprs(const LocalFeatures* local_features = nullptr) const override;
  ExprPtr clone_with(value::DeepCopyMemo& memo) const override;
  ExprPtr shallow_copy() const override { return std::make_shared<LiteralExpr>(*this); }
  void set_field(std::string_view name, const value::Value& v) override;
  std::string type_name() const override { return "LiteralExpr"; }
  LiteralExpr(const LiteralExpr&) = default;

protected:
  void copy_value_deep(LiteralExpr& target, value::DeepCopyMemo& memo) const;
  std::string repr_value() const override;
};

// A feature used as a literal (FEATURE-typed); walks follow it only on request.
class FeatureLiteral final : public LiteralExpr {
public:
  explicit FeatureLiteral(FeaturePtr feature);
  ExprPtr clone_with(value::DeepCopyMemo& memo) const override;
  ExprPtr shallow_copy() const override { return std::make_shared<FeatureLiteral>(*this); }
  std::string type_name() const override { return "FeatureLiteral"; }
  FeatureLiteral(const FeatureLiteral&) = default;
};

// An array constructor. Without a given type it works out ARRAY<first known element type>.
class ArrayExpr final : public Expr {
public:
  explicit ArrayExpr(std::vector<ExprPtr> value, TypePtr type = nullptr);
  explicit ArrayExpr(ExprList value, TypePtr type = nullptr);
  ExprList value;
  // Whether `value` is the list it was marked as holding no name (`mark_names_nothing`): a walk
  // for the names a definition reads need not look at each element of a long list of literals,
  // the catalogue an EXTEND lookup carries or the fields of an extraction.
  // Only that very list of that length counts; a list put in its place is read as any other.
  bool names_nothing() const {
    return extension_ ||
           (value && value.get() == names_nothing_list_ && value->size() == names_nothing_size_);
  }
  // Of a list that names nothing: whether it holds a feature literal.
  bool holds_feature_literal() const { return names_nothing() && holds_feature_literal_; }
  // Marks `value` as naming nothing: each element an empty expression or a literal that holds no
  // list (a feature literal among them). ApplicationException "ARRAY-NAMES-SOMETHING" for another
  // element.
  void mark_names_nothing();
  // Marks `value`, a list that names nothing and holds no feature literal, as never changed again,
  // nor any of its elements: a copy of this expression then holds that very list. The field lists
  // of the extractions of a chain of EXTENDs are a field longer at each step, and a copy of each
  // made every copy of the catalogue grow with the square of the chain's length.
  // ApplicationException "ARRAY-NOT-UNCHANGING" for another list.
  void mark_unchanging();
  bool unchanging() const {
    return extension_ || (unchanging_ && names_nothing() && !holds_feature_literal_);
  }

  // A list of the first `count` elements of `prefix`, then `tail`; each element an empty
  // expression or a literal holding no list and no feature. The field lists of the extractions of
  // a chain of EXTENDs each extend the list of the step before by a field: held whole, they made
  // the chain hold a number of elements growing with the square of its length. Such a list names
  // nothing and is never changed: its `value` is null, and its elements are read with `items()`
  // (or `get_inner_exprs`), written out for the reader and not kept.
  static std::shared_ptr<ArrayExpr> extending(std::shared_ptr<const ArrayExpr> prefix,
                                              std::size_t count, std::vector<ExprPtr> tail,
                                              TypePtr type);
  bool extends_another() const { return extension_ != nullptr; }
  // The elements: `value`, or those of a list that extends another written out.
  ExprList items() const;
  std::size_t size() const;
  // The element at `i` (< size()), read without writing the list out.
  const ExprPtr& at(std::size_t i) const;
  // Whether the first `count` elements of this list are those of `prefix` as the lists are made:
  // this very list, or one made by `extending` (through lists made alike) at least `count`
  // elements of it. False only means unknown.
  bool begins_with(const ArrayExpr& prefix, std::size_t count) const;
  // The elements in order, as the runs of the lists that hold them: a reader of every element of
  // a list that extends another need not write it out (a chain's lists are a field longer a step).
  std::vector<std::span<const ExprPtr>> runs() const;

  value::Value get_value() const override;
  std::string get_value_str() const override;
  ExprList get_inner_exprs(const LocalFeatures* local_features = nullptr) const override;
  ExprPtr clone_with(value::DeepCopyMemo& memo) const override;
  ExprPtr shallow_copy() const override { return std::make_shared<ArrayExpr>(*this); }
  const ArrayExpr* as_array_constructor() const override { return this; }
  void set_field(std::string_view name, const value::Value& v) override;
  std::string type_name() const override { return "ArrayExpr"; }
  // The number of elements, as templates take it (`p('expressions')|length`).
  std::optional<std::size_t> len() const override { return size(); }
  ArrayExpr(const ArrayExpr&) = default;

protected:
  std::string repr_value() const override;

private:
  const std::vector<ExprPtr>* names_nothing_list_ = nullptr;
  std::size_t names_nothing_size_ = 0;
  bool holds_feature_literal_ = false;
  bool unchanging_ = false;
  struct Extension {
    std::shared_ptr<const ArrayExpr> prefix;
    std::size_t count = 0;
    std::vector<ExprPtr> tail;
    // Lists between this one and a list held whole: the chain is bounded, so that neither its
    // release nor the writing out of a list goes deeper than that.
    std::size_t depth = 0;
  };
  std::shared_ptr<const Extension> extension_;
};

// A row constructor: element expressions and their field names ("" for unnamed).
class RowExpr final : public Expr {
public:
  explicit RowExpr(std::vector<ExprPtr> value, std::vector<std::string> field_names = {},
                   TypePtr type = nullptr);
  ExprList value;
  std::vector<std::string> field_names;

  value::Value get_value() const override;
  ExprList get_inner_exprs(const LocalFeatures* local_features = nullptr) const override;
  TypePtr get_type(const LocalFeatures* local_features = nullptr) const override;
  ExprPtr clone_with(value::DeepCopyMemo& memo) const override;
  ExprPtr shallow_copy() const override { return std::make_shared<RowExpr>(*this); }
  const RowExpr* as_row_constructor() const override { return this; }
  void set_field(std::string_view name, const value::Value& v) override;
  std::string type_name() const override { return "RowExpr"; }
  RowExpr(const RowExpr&) = default;

protected:
  std::string repr_value() const override;
};

// Constructors of the common expression shapes.
struct Expression {
  static ExprPtr Empty();
  static ExprPtr Identifier(FeatureName name);
  // A select list: an array of identifiers, in order.
  static ExprPtr IdentifierList(const std::vector<FeatureName>& names);
  static ExprPtr Literal(value::Value value, shared::DataTypeEnum type);
  static ExprPtr Literal(value::Value value, TypePtr type);
  static ExprPtr LiteralBigint(std::int64_t value);
  static ExprPtr LiteralDouble(double value);
  static ExprPtr LiteralBoolean(bool value);
  static ExprPtr LiteralVarchar(std::string text);
  static ExprPtr LiteralField(std::string name);
  static ExprPtr LiteralFieldList(const std::vector<std::optional<std::string>>& names);
  static ExprPtr LiteralType(TypePtr type);
  static ExprPtr LiteralFeature(FeaturePtr feature);
  static ExprPtr LiteralTimestampTZ(std::string text);
};

// Reads an expression dictionary (the `to_json` form) back. Errors: ApplicationException
// "EXPR-NOT-SUPPORTED" (no "kind", or no "value" for a non-empty kind), "TYPE-NOT-SUPPORTED"
// (a kind other than EMPTY, IDENTIFIER, LITERAL, ARRAY).
ExprPtr expr_from_json(const value::Value& expr_as_dict);

// An expression inside a dynamic value, and back (null for None; TypeError for other values).
value::Value expr_to_value(const ExprPtr& e);
ExprPtr expr_from_value(const value::Value& v);
inline ExprPtr clone_expr(const ExprPtr& e) {
  return e ? e->clone() : nullptr;
}

// (width, scale) of a decimal literal's text: "123.45" gives (5, 2).
std::pair<std::int64_t, std::int64_t> get_decimal_params_from_value(std::string_view text);
// "y|mo|d|h|mi|s|ms|us|ns"; and back, missing trailing amounts read as 0 (value::ValueError on
// a malformed amount or more than nine).
std::string serialize_interval(const std::vector<std::int64_t>& amounts);
std::vector<std::int64_t> deserialize_interval(std::string_view text);

// =============================================================================================
// Features

// The fields of a feature, in declaration order (what `Feature::model_fields()` lists).
struct FeatureFields {
  std::optional<std::string> id = {}; // canonical UUID text, or none before it is assigned
  FeatureName name = {};
  std::optional<std::string> function = {};
  Params params = {};
  value::Value meta = value::Value::dict();
  shared::FeatureStatusEnum status = shared::FeatureStatusEnum::DEV;
  std::optional<std::string> description = {};
  value::Value properties = value::Value::dict(); // a dict or none
  TypePtr feature_type = unknown_type();
  SignatureText signature = {};
  std::vector<std::string> restrictions = {};
  std::optional<OrderedMap<std::int64_t>> dependencies = {};
  value::Value dependencies_full = {}; // a dict or none
  value::Value computed_properties = value::Value::dict();
  std::optional<std::string> formula = {};
  std::optional<FeatureMap> unnamed_dependencies = {};
  std::optional<shared::LiteralStatusEnum> literal_status = {};
  std::optional<shared::QueryClauseEnum> query_clause = {};
  std::optional<std::int64_t> declaration_order = {};
  std::optional<shared::StylisticFormEnum> stylistic_form = {};
  std::optional<shared::ChainingOperatorEnum> chaining_operator = {};
  value::Value stylistic_details = {}; // a dict or none
};

// The declared fields of a feature, in the order of `Feature::model_fields()`.
enum class FeatureField : std::uint8_t {
  ID,
  NAME,
  FUNCTION,
  PARAMS,
  META,
  STATUS,
  DESCRIPTION,
  PROPERTIES,
  FEATURE_TYPE,
  SIGNATURE,
  RESTRICTIONS,
  DEPENDENCIES,
  DEPENDENCIES_FULL,
  COMPUTED_PROPERTIES,
  FORMULA,
  UNNAMED_DEPENDENCIES,
  LITERAL_STATUS,
  QUERY_CLAUSE,
  DECLARATION_ORDER,
  STYLISTIC_FORM,
  CHAINING_OPERATOR,
  STYLISTIC_DETAILS,
  NONE, // no declared field
};
// The field a name stands for; NONE for a name that is no field.
FeatureField feature_field(std::string_view name);

class Feature : public value::Object, public FeatureFields {
public:
  Feature() = default;
  explicit Feature(FeatureFields fields) : FeatureFields(std::move(fields)) {}
  Feature(const Feature&) = default;

  // The declared field names, in declaration order.
  static const std::vector<std::string_view>& model_fields();

  // One field as a dynamic value (types, expressions and features as objects), and assignment
  // of one field from a dynamic value (value::TypeError for a value of the wrong kind,
  // value::AttributeError for an unknown field).
  value::Value get_field(std::string_view name) const;
  void set_field(std::string_view name, const value::Value& v);
  // The same for a field already told from its name (never NONE).
  void set_field(FeatureField field, const value::Value& v);

  // A deep copy: nothing of it is shared with the original, while what the original's parts share
  // among themselves (one unnamed feature reached twice, one type object) stays shared in the
  // copy. `clone_with` does the same inside a larger deep copy.
  FeaturePtr clone() const;
  FeaturePtr clone_with(value::DeepCopyMemo& memo) const;
  // A shallow copy with the given fields (a dict: field name -> value) replaced. The one rule for
  // every field: the copy holds its own first level (its own parameter map, dicts, lists and
  // maps), whose entries are the original's objects (the same expressions, types, features and
  // nested values). Adding, replacing or removing an entry of the copy's field leaves the
  // original as it was; changing an expression or a nested value in place shows in both.
  FeaturePtr model_copy(const value::Value& update = value::Value()) const;
  // An overlay's empty feature, which removes a name.
  bool is_empty() const;
  // The map form that DESCRIBE shows: field name -> plain value (types as QUELM text,
  // expressions in their dictionary form).
  value::Value to_dict() const;
  // One field of that map form (a declared field name), built alone.
  value::Value dict_field(std::string_view field) const;
  value::Value model_dump() const { return to_dict(); }
  // The parameter, or null when absent.
  ExprPtr param(std::string_view name) const { return params.get(name); }

  std::string type_name() const override { return "Feature"; }
  std::string repr() const override;
  std::shared_ptr<value::Object> deepcopy() const override { return clone(); }
  std::shared_ptr<value::Object> deepcopy_with(value::DeepCopyMemo& memo) const override {
    return clone_with(memo);
  }
  std::optional<value::Value> getattr(std::string_view name) const override;
  void setattr(std::string_view name, const value::Value& v) override { set_field(name, v); }
};

// Builds and validates a feature. An invalid definition: UserException
// "INVALID-FEATURE-DEFINITION".
FeaturePtr create_feature_or_raise(FeatureFields fields);
// The same from keyword fields (a dict: field name -> value), as stored forms carry them.
FeaturePtr create_feature_or_raise(const value::Value& fields);
FeaturePtr _shallow_copy_feature(const FeaturePtr& feature);

value::Value feature_to_value(const FeaturePtr& f);
FeaturePtr feature_from_value(const value::Value& v);

// The canonical form of a name; two names denote the same feature iff their forms are equal.
std::string standardize_identifier(std::string_view name);
// A row field's name: the given one, or "field_<position>" (1-based) for an unnamed field.
std::string create_field_name(const std::optional<std::string>& name, std::int64_t position,
                              const ExprPtr& expr_source = nullptr);
ExprPtr feature_names_to_expr(const std::vector<FeatureName>& names);
// The feature names an expression references directly, in order.
std::vector<FeatureName> expr_to_feature_names(const ExprPtr& expr);
// A readable form of an expression: none, a name, a list, or {"kind", "value", "type"}.
value::Value format_expr_readable(const ExprPtr& expr);

// =============================================================================================
// The feature catalogue of a request

// The partition of the catalogue around the selected features. Computed by the closure pass and
// shared with the query DAGs; never changed once built.
struct ClosurePartition {
  virtual ~ClosurePartition() = default;
  std::vector<FeatureName> seeds;
  std::vector<FeatureName> direct_deps;
  std::vector<FeatureName> indirect_deps;
  std::vector<FeatureName> unused;
  std::set<FeatureName> structural_closure;
};
using ClosurePartitionPtr = std::shared_ptr<const ClosurePartition>;

using FeaturePairs = std::vector<std::pair<FeatureName, FeaturePtr>>;

// An operation of the catalogue that a later compilation stage provides (rewrites, layering,
// inference, the query DAG). It receives the catalogue itself and changes it in place.
using LocalFeaturesOperation = std::function<value::Value(LocalFeatures&, const value::CallArgs&)>;

// How an operation changes the catalogue, for the count of edits that lets a refresh or an
// inference round answer at once (see `LocalFeatures::edit_count`).
enum class OperationEdits : std::uint8_t {
  // It may change held features in place: each call counts as an edit.
  IN_PLACE,
  // It changes the catalogue only through its mutators and the operations it calls, which count
  // their own edits.
  THROUGH_CATALOGUE,
  // It sets what inference finds (feature and expression types, signatures, restrictions,
  // literal statuses) in place, and counts any other edit itself: counted as an edit of types,
  // which only a refresh that read a type looks at.
  TYPES_IN_PLACE,
};
// Which functions a rewrite rewrites: true for the function of a feature it may change.
using RewrittenFunctions = std::function<bool(std::string_view function)>;
// The functions of the list, as a rewrite's `rewrites_only`.
RewrittenFunctions functions_among(std::initializer_list<std::string_view> functions);
// Installs the implementation of a named catalogue operation (see `local_features_operations`).
// `rewrites_only`, when given, says that the operation changes in place only features of the
// functions it names, held by the catalogue or reached as unnamed dependencies: on a catalogue
// that holds none, its call counts no edit of its own (what it does through the mutators and
// the operations it calls still counts). An unknown name: ApplicationException
// "LOCAL-FEATURES-OPERATION-UNKNOWN".
void register_local_features_operation(std::string_view name, LocalFeaturesOperation operation,
                                       OperationEdits edits = OperationEdits::IN_PLACE,
                                       RewrittenFunctions rewrites_only = nullptr);
bool has_local_features_operation(std::string_view name);
// The installed implementation (empty when none), so that a caller can put it back later.
LocalFeaturesOperation get_local_features_operation(std::string_view name);
// Every operation name, with the stage that provides it.
const std::vector<std::pair<std::string_view, std::string_view>>& local_features_operations();

class LocalFeatures : public value::Object {
public:
  LocalFeatures() = default;
  explicit LocalFeatures(FeatureMap features) : features(std::move(features)) {}
  LocalFeatures(const LocalFeatures&) = default;
  ~LocalFeatures() override = default;

  FeatureMap features;

  // Mapping protocol. Lookups return the stored feature itself.
  bool contains(std::string_view name) const { return features.contains(name); }
  bool contains(const std::string& name) const { return features.contains(name); }
  bool contains(const char* name) const { return name && features.contains(name); }
  FeaturePtr at(std::string_view name) const; // value::KeyError when absent
  FeaturePtr get(std::string_view name, FeaturePtr fallback = nullptr) const;
  void set(std::string_view name, FeaturePtr feature);
  FeaturePtr pop(std::string_view name, FeaturePtr fallback = nullptr);
  void update(const LocalFeatures& other) { update(other.features); }
  void update(const FeatureMap& other);
  std::vector<FeatureName> keys() const { return features.keys(); }
  FeaturePairs items() const { return features.items(); }
  std::vector<FeaturePtr> values() const { return features.values(); }
  std::size_t size() const { return features.size(); }
  std::vector<FeatureName> sorted_names() const;
  // The held names that equal `name` once both are upper-cased (full Unicode mapping), in
  // catalogue order; `name` itself among them when held. Answered from an index kept beside the
  // catalogue and brought up to date with its keys, so that a lookup costs the same whatever
  // the catalogue's size.
  std::vector<FeatureName> names_equal_ignoring_case(std::string_view name) const;

  // Walks: each a snapshot of the current state, in a stable order, safe to change the catalogue
  // during the walk. The full closure is the catalogue's own features followed by the unnamed
  // dependencies they carry (depth first) that the catalogue does not hold.
  FeaturePairs iter_all() const { return features.items(); }
  FeaturePairs iter_full_closure() const;
  // The full closure's walk when a feature in it (held, or reached as an unnamed dependency) has a
  // function of `functions`, and an empty walk otherwise: for a walk that passes over every
  // other feature, it copies the catalogue only when some feature calls for the walk.
  FeaturePairs iter_full_closure_if_holding(const RewrittenFunctions& functions) const;
  // Whether a feature held, or an unnamed dependency reached beyond them, has a function of
  // `functions`. Copies nothing.
  bool holds_function_of(const RewrittenFunctions& functions) const;
  FeaturePairs iter_structural_closure() const;
  // The structural closure's walk, or an empty one when no feature of the full closure has a
  // function of `functions` (as `iter_full_closure_if_holding`).
  FeaturePairs iter_structural_closure_if_holding(const RewrittenFunctions& functions) const;
  bool is_off_closure(std::string_view name) const;

  // A deep copy that accepts further rewrites (a frozen catalogue's copy is not frozen). Copied
  // as one deep copy: a feature the catalogue holds and also reaches elsewhere (as another
  // feature's unnamed dependency, through a feature literal) is one feature in the copy too.
  LocalFeaturesPtr clone() const;
  // As clone(), but holding this catalogue's features themselves rather than copies of them.
  LocalFeaturesPtr clone_sharing_features() const;
  std::shared_ptr<value::Object> deepcopy() const override;
  std::shared_ptr<value::Object> deepcopy_with(value::DeepCopyMemo& memo) const override;
  void freeze() { frozen_ = true; }
  bool is_frozen() const { return frozen_; }
  // Set directly by the fetch pipeline to skip refreshes during batches of rewrites.
  bool _suppress_refresh = false;
  // Counts the edits a refresh cannot see in the catalogue's own fields: every operation counts
  // (on entry and on return), and so do the mutators below. Code that changes a held feature in
  // place outside an operation says so here, so that the next refresh looks again.
  void note_edit() { ++edits_; }
  std::uint64_t edit_count() const { return edits_; }
  // The counts of edits and the keys held at one moment. The same stamp later says that nothing
  // was counted as edited in between: no feature set, dropped, loaded or changed in place by an
  // operation, no type written, no partition set.
  struct EditStamp {
    std::uint64_t edits = 0;
    std::uint64_t type_edits = 0;
    std::uint64_t key_lineage = 0;
    std::size_t size = 0;
    bool operator==(const EditStamp&) const = default;
  };
  EditStamp edit_stamp() const { return {edits_, type_edits_, features.key_lineage(), size()}; }
  // Said by the refresh's analysis when what it found depended on a type.
  void note_types_read() { refresh_read_types_ = true; }
  // Steps its holder knows to change nothing (rewrites that find none of the features they
  // rewrite) leave the counts of edits as they found them.
  class UnchangedSteps {
  public:
    explicit UnchangedSteps(LocalFeatures& lf)
        : lf_(lf), edits_(lf.edits_), type_edits_(lf.type_edits_) {}
    ~UnchangedSteps() {
      lf_.edits_ = edits_;
      lf_.type_edits_ = type_edits_;
    }
    UnchangedSteps(const UnchangedSteps&) = delete;
    UnchangedSteps& operator=(const UnchangedSteps&) = delete;

  private:
    LocalFeatures& lf_;
    std::uint64_t edits_, type_edits_;
  };
  // Said by an inference round that left every feature it reached typed, without changing a
  // definition or the function registry: a later round over some of those features, with no
  // edit counted in between, would find nothing to do and is not run.
  void settle_inference(std::vector<FeatureName> reached, bool follow_feature_literals);

  // The bindings of the catalogue and the names each binds, as the EXTEND and RELATED stages
  // list them, kept from the last listing: every step of a chain asks for them, and a walk of the
  // whole catalogue each time made long chains compile in the square of their length. Valid
  // while no edit is counted and each kept binding is still held, unchanged, where it was; a
  // copy of the catalogue starts without one.
  struct BinderListing {
    BinderListing() = default;
    BinderListing(const BinderListing&) {}
    BinderListing& operator=(const BinderListing&) {
      valid = false;
      return *this;
    }
    struct Held {
      FeaturePtr feature;
      std::optional<std::string> function;
      ExprPtr bound; // the "features" parameter listed
    };
    bool valid = false;
    EditStamp stamp;
    std::vector<std::pair<FeatureName, std::vector<FeatureName>>> binders;
    std::vector<Held> held; // one per binder, in the same order
  };
  BinderListing binder_listing;

  // Compilation target and options.
  std::optional<shared::LanguageEnum> language;
  std::optional<shared::SqlEmitter> emitter;
  std::optional<shared::LanguageEnum> get_language() const { return language; }
  void set_language(std::optional<shared::LanguageEnum> l) { language = l; }
  shared::SqlEmitter get_emitter() const { return emitter.value_or(shared::SqlEmitter::SQLGLOT); }
  void set_emitter(std::optional<shared::SqlEmitter> e) { emitter = e; }
  void set_compilation_target(shared::LanguageEnum l, shared::SqlEmitter e) {
    language = l;
    emitter = e;
  }
  bool is_sqlglot_emitter() const { return get_emitter() == shared::SqlEmitter::SQLGLOT; }
  std::optional<std::vector<std::string>> options;
  void set_options(std::optional<std::vector<std::string>> o) { options = std::move(o); }
  bool has_option(std::string_view option) const;
  bool for_cross = false;
  // The bindings whose every row the query keeps: the rows of the other bindings are joined to
  // each of theirs, and a row of theirs that finds none stays, with NULL for the other bindings'
  // inputs (the outer keys of a nested aggregation over a binding that holds no row).
  std::vector<FeatureName> row_keeping_binders;
  // Equalities every row that counts in the query's aggregates meets, `row[field] = inner`, where
  // a row-keeping binder (`row_binder`) binds the row and another binder (`inner_binder`) the
  // input: the other bindings' rows are joined to a kept row on them, not to every kept row. The
  // aggregates still test the whole condition; an inner row the join leaves out fails it.
  struct RowKeepingJoinKey {
    FeatureName row;
    std::string field;
    FeatureName inner;
    FeatureName row_binder;
    FeatureName inner_binder;
    // Whether the row binder gives the row in the row feature's own type (else it is cast first).
    bool row_typed = false;
  };
  std::vector<RowKeepingJoinKey> row_keeping_join_keys;

  // Selected features, closure and extra dependency edges.
  std::vector<FeatureName> final_nodes;
  void set_final_nodes(std::vector<FeatureName> nodes, std::string_view caller = "",
                       std::string_view reference = "");
  std::vector<FeatureName> nodes_off_closure;
  void set_nodes_off_closure(std::vector<FeatureName> nodes) {
    nodes_off_closure = std::move(nodes);
  }
  std::vector<FeatureName> intermediary_nodes;
  // Features that the layering computes alone in their layers.
  std::vector<FeatureName> isolated_features;
  // Replaces the partition and records the change in the "closure_evolution" trace: the tiers
  // of the first partition, then per change the names each tier gained and lost and the names
  // that moved between tiers.
  void set_closure(ClosurePartitionPtr closure, std::string_view trigger = "");
  ClosurePartitionPtr get_closure() const { return closure_; }
  OrderedMap<FeatureDependencyList> additional_dependencies;
  OrderedMap<FeatureDependencyList>& get_additional_dependencies() {
    return additional_dependencies;
  }
  void set_additional_dependencies(OrderedMap<FeatureDependencyList> deps) {
    additional_dependencies = std::move(deps);
  }

  // Constants, preserved WITH entries, names a query may reference.
  value::Value const_values; // a dict or none
  value::Value get_const_values() const { return const_values; }
  void set_const_values(value::Value v) { const_values = std::move(v); }
  // The constants as Quelm literals of the types they were evaluated to (a typed NULL, a DOUBLE,
  // an INTERVAL, a row), by name: what a query that binds them again writes. A dict or none.
  value::Value const_literals;
  // The features the EVAL_CONST rewrite folded into values: compile-time constants still, which a
  // BIND TO target may name where a plain VALUE feature of the request may not.
  std::vector<FeatureName> folded_constants;
  bool is_folded_constant(std::string_view name) const {
    return std::find(folded_constants.begin(), folded_constants.end(), name) !=
           folded_constants.end();
  }
  value::Value format_preserved_with; // name -> {"function", "params", "stylistic_details"}
  std::vector<FeatureName> available_features_named() const;
  // Sets one entry of a feature's properties (creating the map). value::KeyError for an
  // unknown feature.
  void update_feature_property(std::string_view name, std::string_view property,
                               const value::Value& v);

  // Adds, in place, the unnamed dependencies the catalogue's features carry and it lacks.
  void load_unnamed_features(std::string_view caller = "");

  // Debug traces the catalogue records ("final_nodes_changes", "closure_evolution",
  // "feature_mutations", "inference_rounds"), appended under the trace's name to the request's
  // output data. Only while the request collects output (debug mode, or a nested compilation in
  // a request that debugs): otherwise no record is built at all, and the catalogue itself keeps
  // none.
  static bool traces_collected();
  // Whether rewrites trace their feature mutations: only while traces are collected for someone
  // who reads them (debug mode, or the developer-mode summaries), as each step compares the
  // catalogue's functions.
  static bool mutations_traced();
  void add_trace(std::string_view trace, value::Value record);
  // Records in "feature_mutations" what changed since `before` (a snapshot of this catalogue):
  // {"caller", "mutations": [{"change": "added" | "function_changed" | "removed", "name",
  // "function", "old", "new"}]}. Nothing is recorded when nothing changed.
  void record_feature_mutations(std::string_view caller, const LocalFeatures& before);
  // The function of every held feature, in order: what `record_feature_mutations` compares, at a
  // fraction of a catalogue copy.
  using FunctionSnapshot = std::vector<std::pair<FeatureName, std::optional<std::string>>>;
  FunctionSnapshot function_snapshot() const;
  void record_feature_mutations(std::string_view caller, const FunctionSnapshot& before);

  // Stages that later parts of the compiler provide (see `local_features_operations`); each
  // raises ApplicationException "LOCAL-FEATURES-OPERATION-NOT-AVAILABLE" until installed.
  value::Value call_operation(std::string_view name, const value::CallArgs& args = {});
  void load_features(const std::vector<FeatureName>& names, std::string_view caller = "");
  void load_functions_in_local_function_registry();
  // Returns whether it set only the closure and the intermediary and isolated lists: no
  // feature set, loaded or typed, no operation called but its own.
  bool refresh();
  // The layering of the catalogue's final nodes (a ComputeFeaturesPerLayerOutput object).
  value::Value prepare_query();
  void prime_transform_output_types();
  void audit();
  // Runs the inference stage on the named features, then records the round in
  // "inference_rounds": {"phase": "infer_attributes", "follow_feature_literals", "features",
  // "types_gained" (name -> QUELM text of a type the round determined), "still_unknown" (names
  // still without a known type)}; and, when the round set or changed a literal status,
  // {"phase": "literal_statuses", "statuses" (name -> status, for each named feature that has
  // one)}. A failed round records nothing.
  void infer_attributes(const std::vector<FeatureName>& names,
                        bool follow_feature_literals = false);
  value::Value compute_features_per_layer(const value::Value& additional_dependencies = {},
                                          bool follow_feature_literals = false);
  void compute_local_features_base(std::optional<shared::LanguageEnum> language = std::nullopt);
  void validate_entity_marker_features();
  void validate_input_row_entity_annotations();
  void validate_external_columns_field_entities();
  value::Value build_query_dag(std::string_view stage, bool lightweight = false);
  void recompute_closure(std::string_view trigger = "");

  void rewrite_external_table();
  void rewrite_bind_keyset();
  void rewrite_function_external();
  void rewrite_bind_columns();
  void rewrite_bind_value();
  void rewrite_bound_feature_definitions(bool strict_mode = false);
  void rewrite_element_at_key_or_keys();
  void rewrite_related();
  void rewrite_features_related_batch();
  void rewrite_features_extend();
  void rewrite_features_related();
  void rewrite_features_recurse();
  void rewrite_features_array_merge_join();
  void rewrite_eval_const();
  void rewrite_features_tables(std::optional<shared::LanguageEnum> language = std::nullopt);
  void rewrite_features_agg_full_table();
  // Returns the new final-node list.
  std::vector<FeatureName> rewrite_features_agg_transform(const value::Value& query_attributes);
  void rewrite_features_transform_u();
  void rewrite_transform_method();
  void rewrite_external_ml();
  void rewrite_variants();
  void rewrite_macros();
  void rewrite_udfs();
  void rewrite_prepared_statements();

  // value::Object
  std::string type_name() const override { return "LocalFeatures"; }
  std::string repr() const override;
  std::optional<std::size_t> len() const override { return features.size(); }
  std::optional<value::Value::List> iterate() const override;
  std::optional<bool> contains(const value::Value& item) const override;
  std::optional<value::Value> getitem(const value::Value& key) const override;
  // What templates read by name: the name lists ("final_nodes", "intermediary_nodes",
  // "isolated_features", "nodes_off_closure", as copies), "options", "language", and "get" (a
  // callable: name -> feature or none) of a catalogue held through a shared pointer.
  std::optional<value::Value> getattr(std::string_view name) const override;
  value::Value to_dict() const;

private:
  // Whether the counts since `before` are a refresh's own: its call and a new partition.
  bool refreshed_only_since(const EditStamp& before,
                            const ClosurePartitionPtr& closure_before) const;
  // Deep copies of the catalogue's own values (not its features) into `copy`.
  void deepcopy_values_into(LocalFeatures& copy, value::DeepCopyMemo& memo) const;

  bool frozen_ = false;
  ClosurePartitionPtr closure_;
  std::uint64_t edits_ = 0;
  std::uint64_t type_edits_ = 0;
  bool refresh_read_types_ = false;

  // What the last refresh read besides the definitions: while all of it stands and no edit was
  // counted since, a refresh would compute what it left, and answers at once. A copy of the
  // catalogue starts without one.
  struct RefreshStamp {
    RefreshStamp() = default;
    RefreshStamp(const RefreshStamp&) {}
    RefreshStamp& operator=(const RefreshStamp&) {
      valid = false;
      return *this;
    }
    bool valid = false;
    std::uint64_t edits = 0;
    bool read_types = false;
    std::uint64_t type_edits = 0;
    std::uint64_t key_lineage = 0;
    // Held, not only pointed at: a feature replaced twice cannot come back at an old address.
    std::vector<FeaturePtr> held;
    std::vector<FeatureName> final_nodes, nodes_off_closure, intermediary_nodes, isolated_features;
    std::optional<std::vector<std::string>> options;
    std::optional<shared::LanguageEnum> language;
    std::vector<std::pair<FeatureName, FeatureDependencyList>> additional_dependencies;
    ClosurePartitionPtr closure;
    const void* function_registry = nullptr;
    std::uint64_t function_registry_revision = 0;
  };
  RefreshStamp refresh_stamp_;
  bool refresh_stamp_holds() const;
  void take_refresh_stamp();

  // The features the last inference round settled (see `settle_inference`); a copy of the
  // catalogue starts without them.
  struct SettledInference {
    SettledInference() = default;
    SettledInference(const SettledInference&) {}
    SettledInference& operator=(const SettledInference&) {
      valid = pending = false;
      return *this;
    }
    bool valid = false;
    bool pending = false; // said during the round, holds once the round returned
    std::uint64_t edits = 0;
    std::uint64_t type_edits = 0;
    bool follow_feature_literals = false;
    std::optional<shared::LanguageEnum> language;
    bool skip_function_availability = false;
    const void* function_registry = nullptr;
    std::uint64_t function_registry_revision = 0;
    std::unordered_set<FeatureName> names;
  };
  SettledInference settled_inference_;
  bool inference_settled(const std::vector<FeatureName>& names, bool follow) const;
  void run_inference_round(const std::vector<FeatureName>& names, bool follow);

  // Upper-cased name -> the held names with that form. Built from the keys of `features` and
  // extended while keys are only added; rebuilt when the key lineage changes. A copy of the
  // catalogue starts without one.
  struct CaseFoldedNames {
    CaseFoldedNames() = default;
    CaseFoldedNames(const CaseFoldedNames&) {}
    CaseFoldedNames& operator=(const CaseFoldedNames&) { return *this; }
    std::mutex mutex;
    std::uint64_t lineage = 0;
    std::size_t indexed = 0;
    std::unordered_map<std::string, std::vector<FeatureName>> names;
  };
  mutable CaseFoldedNames case_folded_;

  // Whether each of the first entries of `features` is in the structural closure of `closure`,
  // by position: valid while the partition is the same and keys have only been added (the key
  // lineage), extended for keys added since. The walks over the closure ask it many times a
  // request, each a set lookup per catalogue entry. A copy of the catalogue starts without one.
  struct ClosureMembership {
    ClosureMembership() = default;
    ClosureMembership(const ClosureMembership&) {}
    ClosureMembership& operator=(const ClosureMembership&) { return *this; }
    std::mutex mutex;
    ClosurePartitionPtr closure; // held, so that its address is not reused while it is the key
    std::uint64_t lineage = 0;
    std::vector<bool> in_closure;
  };
  mutable ClosureMembership closure_membership_;
};

// Dictionary union: the left operand's entries first; for a name both hold, the right's wins.
LocalFeaturesPtr operator|(const LocalFeatures& a, const LocalFeatures& b);

// name -> {"function", "params" (name -> readable expression), "feature_type" (QUELM text),
// "dependencies"}.
value::Value local_features_to_readable_format(const LocalFeatures& lf);
// {"has_changes", "added", "removed", "modified" (name -> {field: {"old", "new"}})}.
value::Value compare_local_features_readable(const value::Value& previous,
                                             const value::Value& current);

} // namespace tarnvale::datamodel
