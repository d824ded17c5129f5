/*
 * Implements the expressions and features that describe a query, and the catalogue that holds
 * features by name. Expressions convert to and from dynamic values and a dictionary form, and a
 * feature's fields are read and written by name through one field lookup. A deep copy threads one
 * memo through both, so that parts shared in the original stay shared in the copy. The catalogue
 * hands its larger passes to operations that stages register by name, and counts edits around
 * them. Those counts, with the stamps taken after a refresh or an inference round, let a repeated
 * pass be skipped, so a change to a held feature has to be counted.
 */
#include "datamodel/expr_and_features/classes.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <mutex>

#include <unordered_map>
#include <unordered_set>

#include "datamodel/functions/registry.h"
#include "shared/config.h"
#include "shared/context_vars.h"
#include "shared/debug/collect.h"
#include "shared/debug/output_store.h"
#include "shared/exceptions.h"
#include "shared/published.h"
#include "value/unicode.h"

namespace tarnvale::datamodel {

using shared::ApplicationException;
using shared::UserException;
using value::Value;

namespace {

Value str_list(const std::vector<std::string>& items) {
  Value::List out;
  out.reserve(items.size());
  for (const auto& s : items)
    out.emplace_back(s);
  return Value::list(std::move(out));
}

std::vector<std::string> to_str_vector(const Value& v) {
  std::vector<std::string> out;
  for (const auto& item : v.iterate())
    out.push_back(item.as_str());
  return out;
}

Value opt_str(const std::optional<std::string>& s) {
  return s ? Value(*s) : Value();
}

// None becomes an absent value, while "" stays a present, empty text. The difference matters for a
// function name: validate_feature accepts a feature without a function but rejects one whose
// function is "".
std::optional<std::string> to_opt_str(const Value& v, std::string_view field) {
  if (v.is_none())
    return std::nullopt;
  if (!v.is_str())
    throw value::TypeError(fmt::format("{} must be a str or None, not {}", field, v.type_name()));
  return v.as_str();
}

template <shared::BetterEnum E> Value opt_enum(const std::optional<E>& e) {
  return e ? shared::to_value(*e) : Value();
}

template <shared::BetterEnum E> std::optional<E> to_opt_enum(const Value& v) {
  if (v.is_none())
    return std::nullopt;
  return shared::from_dynamic<E>(v);
}

// None gives a fresh dictionary, so `meta` and `computed_properties` hold a dictionary after
// set_field. A field that may stay None goes through dict_or_none instead, and its readers have to
// check, as update_feature_property does for `properties`.
Value dict_or_new(const Value& v, std::string_view field) {
  if (v.is_none())
    return Value::dict();
  if (!v.is_dict())
    throw value::TypeError(fmt::format("{} must be a dict, not {}", field, v.type_name()));
  return v;
}

Value dict_or_none(const Value& v, std::string_view field) {
  if (v.is_none() || v.is_dict())
    return v;
  throw value::TypeError(fmt::format("{} must be a dict or None, not {}", field, v.type_name()));
}

std::string type_text_or_none(const TypePtr& t) {
  return t ? t->serialize(shared::LanguageEnum::QUELM) : "None";
}

// Structural equality of two expressions (same class, kind, type and value).
bool same_expr(const Expr* a, const Expr* b);

// Two absent lists are equal, but an absent list and an empty one are not. The sizes are compared
// before the walk, so `b` is not read past its end.
bool same_list(const ExprList& a, const ExprList& b) {
  if (!a || !b)
    return !a && !b;
  if (a->size() != b->size())
    return false;
  for (std::size_t i = 0; i < a->size(); ++i)
    if (!same_expr((*a)[i].get(), (*b)[i].get()))
      return false;
  return true;
}

// The class name, kind and type are compared first. The static_casts further down rest on this:
// `b` is cast to a class that was tested on `a` alone.
bool same_expr(const Expr* a, const Expr* b) {
  if (!a || !b)
    return !a && !b;
  if (a->type_name() != b->type_name() || a->kind != b->kind || !types_equal(a->type, b->type))
    return false;
  if (auto* ia = dynamic_cast<const IdentifierExpr*>(a))
    return ia->value == static_cast<const IdentifierExpr*>(b)->value;
  if (auto* la = dynamic_cast<const LiteralExpr*>(a)) {
    const auto& lb = *static_cast<const LiteralExpr*>(b);
    // Both literals must hold the same alternative of the variant, otherwise the std::get calls on
    // `lb` below would throw std::bad_variant_access.
    if (la->value.index() != lb.value.index())
      return false;
    if (auto* v = std::get_if<Value>(&la->value))
      return v->equals(std::get<Value>(lb.value));
    if (auto* t = std::get_if<TypePtr>(&la->value))
      return types_equal(*t, std::get<TypePtr>(lb.value));
    if (auto* f = std::get_if<FeaturePtr>(&la->value)) {
      const auto& g = std::get<FeaturePtr>(lb.value);
      // Feature literals are equal when they hold the same object, or two features with the same
      // name and function. Parameters are not compared, which also keeps the comparison from
      // walking into the features' own expressions.
      return *f == g || (*f && g && (*f)->name == g->name && (*f)->function == g->function);
    }
    return same_list(std::get<ExprList>(la->value), std::get<ExprList>(lb.value));
  }
  if (auto* aa = dynamic_cast<const ArrayExpr*>(a)) {
    const auto& ab = *static_cast<const ArrayExpr*>(b);
    // An extending list has a null `value`, so comparing `value` would find two of them equal
    // whatever they hold. The sizes are compared first, because items() builds a flat list for
    // each side.
    if (aa->extends_another() || ab.extends_another())
      return aa->size() == ab.size() && same_list(aa->items(), ab.items());
    return same_list(aa->value, ab.value);
  }
  if (auto* ra = dynamic_cast<const RowExpr*>(a)) {
    const auto& rb = *static_cast<const RowExpr*>(b);
    // Field names take part in row equality: rows with equal elements but other names differ.
    return ra->field_names == rb.field_names && same_list(ra->value, rb.value);
  }
  return true; // empty expressions
}

// The copy of a part inside a larger deep copy. A part of one owner, the original that holds
// it, is reached by no other way: it is copied directly, and the memo is neither asked nor told
// (see `Expr::copy_base_deep`). A shared one is copied once; its `clone_with` records the copy.
// The copy being built must not hold `part` meanwhile, or the part counts as shared.
ExprPtr copy_expr(const ExprPtr& part, value::DeepCopyMemo& memo) {
  if (!part)
    return nullptr;
  if (part.use_count() > 1)
    if (auto done = memo.object(part.get()))
      return std::static_pointer_cast<Expr>(done);
  return part->clone_with(memo);
}

// A feature is asked of the memo whoever holds it; its `clone_with` records the copy.
FeaturePtr copy_feature(const FeaturePtr& part, value::DeepCopyMemo& memo) {
  if (!part)
    return nullptr;
  if (auto done = memo.object(part.get()))
    return std::static_pointer_cast<Feature>(done);
  return part->clone_with(memo);
}

// An element list may be shared by several expressions: it is copied once per deep copy (a list
// of one owner as `copy_expr` copies an expression).
ExprList clone_list(const ExprList& list, value::DeepCopyMemo& memo) {
  // An absent list is copied as a new empty one, so the copy has a list to walk even where the
  // original held none.
  if (!list)
    return make_expr_list();
  const bool shared = list.use_count() > 1;
  if (shared)
    if (auto done = memo.part(list.get()))
      return std::static_pointer_cast<std::vector<ExprPtr>>(done);
  auto out = make_expr_list();
  // Recorded while the copy is still empty, so that an element leading back to this list ends at
  // the copy and does not start it again.
  if (shared)
    memo.remember_part(list.get(), out, list);
  out->reserve(list->size());
  for (const auto& e : *list)
    out->push_back(copy_expr(e, memo));
  return out;
}

std::string list_repr(const ExprList& list) {
  std::string out = "[";
  if (list)
    for (std::size_t i = 0; i < list->size(); ++i) {
      if (i)
        out += ", ";
      out += (*list)[i] ? (*list)[i]->repr() : "None";
    }
  return out + "]";
}

// The plain values of the elements, with None for a null element. A nested list becomes a nested
// list of values, because get_value of an inner array calls this again. list_objects is the
// counterpart that keeps the expressions themselves.
Value list_values(const ExprList& list) {
  Value::List out;
  if (list)
    for (const auto& e : *list)
      out.push_back(e ? e->get_value() : Value());
  return Value::list(std::move(out));
}

Value list_objects(const ExprList& list) {
  Value::List out;
  if (list)
    for (const auto& e : *list)
      out.push_back(expr_to_value(e));
  return Value::list(std::move(out));
}

// A None item is kept as a null pointer at its position, since expr_from_value gives null for
// None. An item that is neither None nor an expression throws TypeError.
ExprList list_from_value(const Value& v) {
  auto out = make_expr_list();
  for (const auto& item : v.iterate())
    out->push_back(expr_from_value(item));
  return out;
}

// The dictionary form of one expression. Strict: only the shapes a stored parameter can take.
// Lenient (for display): rows and catalogue expressions too.
Value expr_json(const Expr& e, bool strict) {
  Value out = Value::dict();
  auto& d = out.as_dict();
  d.set("kind", Value(std::string(shared::member_name(e.kind))));
  // The type is written as Quelm text, the form deserialize_type reads. An expression without a
  // type has no "type" key.
  if (e.type)
    d.set("type", e.type->serialize(shared::LanguageEnum::QUELM));
  Value v;
  if (e.is_literal()) {
    auto& lit = static_cast<const LiteralExpr&>(e);
    TypePtr t = lit.get_type();
    // A type literal is written as the Quelm text of the type it holds. expr_from_json_at reads
    // that text back as a type when the "type" entry is TYPE, and as a plain value otherwise.
    if (t && t->is_type() && lit.holds_type()) {
      TypePtr held = lit.get_value_type();
      v = held ? Value(held->serialize(shared::LanguageEnum::QUELM)) : Value();
    } else if (lit.holds_list()) {
      Value::List items;
      for (const auto& item : *std::get<ExprList>(lit.value))
        items.push_back(expr_json(*item, strict));
      v = Value::list(std::move(items));
    } else {
      // For a feature literal this is the feature's name, not its definition, since get_value
      // gives the name.
      v = lit.get_value();
    }
  } else if (e.is_array() || (!strict && e.is_row())) {
    Value::List items;
    // `inner_exprs` owns the list for the whole loop. An extending list builds a new one on each
    // call, and looping over the dereferenced temporary would read it after it was freed.
    for (auto inner_exprs = e.get_inner_exprs(nullptr); const auto& item : *inner_exprs)
      items.push_back(expr_json(*item, strict));
    v = Value::list(std::move(items));
  } else if (e.is_identifier()) {
    v = *e.get_value_identifier();
  } else if (e.is_empty()) {
    v = Value();
  } else if (!strict) {
    // In the display form an expression with no dictionary shape of its own is shown as its repr
    // text. The strict form throws instead, so that nothing is stored that expr_from_json has no
    // case for.
    v = Value(e.repr());
  } else {
    throw ApplicationException("EXPR-NOT-SUPPORTED-FOR-SERIALIZATION",
                               "Expr = " + e.repr() + " not supported for serialization");
  }
  // A None value leaves the key out. An empty expression is therefore written without "value", and
  // expr_from_json_at returns for the kind EMPTY before it asks for that key.
  if (!v.is_none())
    d.set("value", v);
  return out;
}

} // namespace

// =============================================================================================
// Expr

bool Expr::is_array() const {
  if (kind == ExpressionTypeEnum::ARRAY)
    return true;
  // A literal counts as an array when its type says so, whichever alternative it holds. Code that
  // needs an ArrayExpr has to test the class (or as_array_constructor) and not this method.
  return is_literal() && type && type->is_array();
}

bool Expr::is_row() const {
  if (kind == ExpressionTypeEnum::ROW)
    return true;
  return is_literal() && type && type->is_row();
}

std::string Expr::get_value_str() const {
  return get_value().str();
}

// Converts in the manner of int(): true gives 1, 2.9 gives 2 and -2.9 gives -2 (cut towards zero),
// and the text " +42 " gives 42. None, lists and other kinds throw TypeError.
std::int64_t Expr::get_value_int() const {
  Value v = get_value();
  if (v.is_bool())
    return v.as_bool() ? 1 : 0;
  if (v.is_int())
    return v.as_int();
  if (v.is_float())
    return static_cast<std::int64_t>(v.as_float());
  if (v.is_str()) {
    std::string_view s = v.as_str();
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
      s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
      s.remove_suffix(1);
    // std::from_chars reads a leading minus but no plus, so the plus is taken off here.
    if (!s.empty() && s.front() == '+')
      s.remove_prefix(1);
    std::int64_t out = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // The whole text has to be a number: "4.5" stops at the dot and leaves characters unread, a
    // number beyond 64 bits sets `ec`, and blanks alone leave `s` empty. Each of these throws
    // ValueError.
    if (s.empty() || ec != std::errc() || ptr != s.data() + s.size())
      throw value::ValueError("invalid literal for int() with base 10: " + v.repr());
    return out;
  }
  throw value::TypeError(
      fmt::format("int() argument must be a string, a bytes-like object or a real number, not '{}'",
                  v.type_name()));
}

bool Expr::get_value_bool() const {
  Value v = get_value();
  if (v.is_bool())
    return v.as_bool();
  return v.truthy();
}

// The answer for expressions that hold no type. LiteralExpr overrides it and comes back here for
// its other alternatives, so a caller gets a type or an exception.
TypePtr Expr::get_value_type() const {
  throw ApplicationException("EXPR-NOT-A-TYPE-LITERAL",
                             "Expr = " + repr() + " does not hold a type");
}

// Gives nothing for an expression that is no identifier, and throws for an identifier with an
// empty name. After an is_identifier() check the result can therefore be dereferenced directly, as
// expr_json and collect_names do.
std::optional<FeatureName> Expr::get_value_identifier() const {
  if (!is_identifier())
    return std::nullopt;
  const auto* id = dynamic_cast<const IdentifierExpr*>(this);
  if (!id || id->value.empty())
    throw ApplicationException("IDENTIFIER-WITHOUT-NAME",
                               "Identifier expression " + repr() + " has no name");
  return id->value;
}

std::optional<FeatureName> Expr::get_value_feature_name() const {
  return get_value_identifier();
}

// The base answer: an empty expression has an empty list of elements, and anything else throws.
// Arrays, rows, literals and identifiers override it.
ExprList Expr::get_inner_exprs(const LocalFeatures*) const {
  if (is_empty())
    return make_expr_list();
  throw ApplicationException("GET-INNER-EXPRS-NOT-A-LIST",
                             "get_inner_exprs: expr=" + repr() + " has no inner expressions");
}

// One value per element, so positions match those of get_inner_exprs. A feature literal gives the
// feature object here, where get_value would give its name. Elements that are empty, or that are
// arrays or rows themselves, give None.
Value Expr::get_inner_values(const LocalFeatures* local_features) const {
  Value::List out;
  for (auto inner_exprs = get_inner_exprs(local_features); const auto& e : *inner_exprs) {
    if (!e || e->is_empty()) {
      out.emplace_back();
    } else if (e->is_identifier()) {
      out.emplace_back(*e->get_value_identifier());
    } else if (auto* lit = dynamic_cast<const LiteralExpr*>(e.get())) {
      out.push_back(lit->holds_feature() ? feature_to_value(lit->get_value_feature())
                                         : lit->get_value());
    } else {
      out.emplace_back();
    }
  }
  return Value::list(std::move(out));
}

// Does not return null for want of a type: an expression without one is of the empty type when it
// is empty and of the unknown type otherwise. Reading the `type` member directly needs a null
// check.
TypePtr Expr::get_type(const LocalFeatures*) const {
  if (type)
    return type;
  return is_empty() ? empty_type() : unknown_type();
}

// One memo serves the whole copy, so a part that two places share is copied once and both places
// of the copy share it again.
ExprPtr Expr::clone() const {
  value::DeepCopyMemo memo;
  return clone_with(memo);
}

// `target` starts as a member-wise copy of this expression, and this replaces the parts it still
// shares with the original. It must already be held by a shared_ptr, because shared_from_this()
// throws std::bad_weak_ptr otherwise. The clone_with overrides call it first and then copy their
// own value.
void Expr::copy_base_deep(Expr& target, value::DeepCopyMemo& memo) const {
  // Known before the parts are copied, so that a part leading back here ends at the copy; no
  // part leads back to an expression of one owner.
  if (weak_from_this().use_count() > 1)
    memo.remember(this, target.shared_from_this());
  // The member-wise copy holds the type too. Its share is dropped first, so that the owner count
  // seen while the type is copied is that of the original alone.
  target.type.reset();
  target.type = Type::copy_part(type, memo);
  target.stylistic_details = stylistic_details.deepcopy(memo);
}

// A shallow copy with some fields replaced: parts not named in `update` stay shared with this
// expression. The fields are set on the copy, so a bad name or value throws and leaves the
// original as it was.
ExprPtr Expr::model_copy(const Value& update) const {
  ExprPtr copy = shallow_copy();
  if (!update.is_none())
    for (const auto& [k, v] : update.as_dict().entries())
      copy->set_field(k.as_str(), v);
  return copy;
}

// Handles the fields common to all expressions. Overrides take "value" themselves and pass other
// names on to here. `kind` cannot be set: it is fixed by the class, and the name ends in the
// AttributeError.
void Expr::set_field(std::string_view name, const Value& v) {
  if (name == "type") {
    type = type_from_value(v);
  } else if (name == "stylistic_details") {
    stylistic_details = dict_or_none(v, "stylistic_details");
  } else {
    throw value::AttributeError(
        fmt::format("'{}' object has no attribute '{}'", type_name(), name));
  }
}

Value Expr::to_json() const {
  return expr_json(*this, true);
}

std::string Expr::repr() const {
  std::string out = type_name() + "(" + repr_value();
  if (type)
    out += std::string(repr_value().empty() ? "" : ", ") + "type=" + type->str();
  return out + ")";
}

// An object that is no expression turns into a null pointer in the cast, and same_expr finds null
// different from `this`.
bool Expr::equals(const value::Object& other) const {
  return same_expr(this, dynamic_cast<const Expr*>(&other));
}

// Consistent with equality: equal expressions share class, kind and type (and, for an
// identifier, the name); literal values that compare equal may print apart (1 and 1.0).
std::size_t Expr::hash() const {
  // Literal, array and row contents are left out of the key. Two VARCHAR literals 'a' and 'b' hash
  // alike and are told apart by equals, so a hash table with many literals of one type degrades to
  // comparing them.
  std::string key = type_name() + "|" + std::string(shared::member_name(kind)) + "|" +
                    (type ? type->serialize(shared::LanguageEnum::QUELM) : "");
  if (auto* id = dynamic_cast<const IdentifierExpr*>(this))
    key += "|" + id->value;
  return std::hash<std::string>{}(key);
}

// Attribute access for templates. An unknown name gives nullopt and not an exception.
std::optional<Value> Expr::getattr(std::string_view name) const {
  if (name == "kind")
    return shared::to_value(kind);
  if (name == "type")
    return type_to_value(type);
  if (name == "stylistic_details")
    return stylistic_details;
  // Gives the held parts as objects: the elements of an array or a row are expressions here, while
  // get_value turns them into plain values such as names.
  if (name == "value") {
    if (auto* lit = dynamic_cast<const LiteralExpr*>(this)) {
      if (lit->holds_type())
        return type_to_value(std::get<TypePtr>(lit->value));
      if (lit->holds_feature())
        return feature_to_value(std::get<FeaturePtr>(lit->value));
      if (lit->holds_list())
        return list_objects(std::get<ExprList>(lit->value));
      return std::get<Value>(lit->value);
    }
    if (auto* arr = dynamic_cast<const ArrayExpr*>(this))
      return list_objects(arr->items());
    if (auto* row = dynamic_cast<const RowExpr*>(this))
      return list_objects(row->value);
    return get_value();
  }
  if (name == "get_inner_exprs") {
    // The element expressions as templates ask for them: get_inner_exprs(local_features=...).
    auto self = std::dynamic_pointer_cast<const Expr>(weak_from_this().lock());
    // The returned function keeps the expression alive through `self`, since a template may call
    // it after its own handle has gone. An expression that no shared_ptr owns cannot be kept, so
    // it offers no such method.
    if (!self)
      return std::nullopt;
    return Value::function("get_inner_exprs", [self](const value::CallArgs& args) -> Value {
      const Value* given = args.kwarg("local_features");
      // The catalogue may be passed by keyword or as the first positional argument, and the
      // keyword wins. None counts as no catalogue.
      if (!given && !args.args.empty())
        given = &args.args[0];
      std::shared_ptr<LocalFeatures> lf =
          given && !given->is_none() ? given->object_as<LocalFeatures>() : nullptr;
      // A given argument of another class is refused. Treating it as no catalogue would surface
      // later as an identifier that is not found.
      if (given && !given->is_none() && !lf)
        throw value::TypeError("local_features must be a LocalFeatures");
      return list_objects(self->get_inner_exprs(lf.get()));
    });
  }
  // The other methods stage templates call on expressions.
  if (name == "get_inner_values") {
    auto self = std::dynamic_pointer_cast<const Expr>(weak_from_this().lock());
    if (!self)
      return std::nullopt;
    return Value::function("get_inner_values", [self](const value::CallArgs& args) -> Value {
      const Value* given = args.kwarg("local_features");
      if (!given && !args.args.empty())
        given = &args.args[0];
      std::shared_ptr<LocalFeatures> lf =
          given && !given->is_none() ? given->object_as<LocalFeatures>() : nullptr;
      if (given && !given->is_none() && !lf)
        throw value::TypeError("local_features must be a LocalFeatures");
      return self->get_inner_values(lf.get());
    });
  }
  if (name == "get_value" || name == "get_value_str" || name == "is_empty" ||
      name == "is_not_empty" || name == "is_array" || name == "is_row" || name == "is_literal" ||
      name == "is_identifier") {
    auto self = std::dynamic_pointer_cast<const Expr>(weak_from_this().lock());
    if (!self)
      return std::nullopt;
    // `name` is a view of the caller's text and may end before the function is called, so the
    // closure carries its own string.
    const std::string method(name);
    return Value::function(method, [self, method](const value::CallArgs&) -> Value {
      if (method == "get_value")
        return self->get_value();
      if (method == "get_value_str")
        return Value(self->get_value_str());
      if (method == "is_array")
        return Value(self->is_array());
      if (method == "is_row")
        return Value(self->is_row());
      if (method == "is_literal")
        return Value(self->is_literal());
      if (method == "is_identifier")
        return Value(self->is_identifier());
      return Value(method == "is_empty" ? self->is_empty() : self->is_not_empty());
    });
  }
  return std::nullopt;
}

std::optional<Value> Expr::getitem(const Value& key) const {
  ExprList items;
  // An extending list is read through at(), which follows the chain to one element. Going through
  // items() would build the whole list for each index.
  if (auto* arr = dynamic_cast<const ArrayExpr*>(this); arr && arr->extends_another()) {
    if (!key.is_int())
      return std::nullopt;
    std::int64_t i = key.as_int();
    const auto n = static_cast<std::int64_t>(arr->size());
    // A negative index counts from the end: with 3 elements -1 becomes 2, while -4 becomes -1 and
    // throws IndexError.
    if (i < 0)
      i += n;
    if (i < 0 || i >= n)
      throw value::IndexError("list index out of range");
    return expr_to_value(arr->at(static_cast<std::size_t>(i)));
  } else if (arr)
    items = arr->value;
  else if (auto* row = dynamic_cast<const RowExpr*>(this))
    items = row->value;
  // `items` is still null for identifiers, literals and empty expressions, which have no elements
  // to index here.
  if (!items || !key.is_int())
    return std::nullopt;
  std::int64_t i = key.as_int();
  const auto n = static_cast<std::int64_t>(items->size());
  if (i < 0)
    i += n;
  if (i < 0 || i >= n)
    throw value::IndexError("list index out of range");
  return expr_to_value((*items)[static_cast<std::size_t>(i)]);
}

Value expr_to_value(const ExprPtr& e) {
  return e ? Value(std::static_pointer_cast<value::Object>(e)) : Value();
}

// None becomes a null pointer, and callers decide whether that is allowed: list_from_value keeps
// it, while setting a feature's params throws for it.
ExprPtr expr_from_value(const Value& v) {
  if (v.is_none())
    return nullptr;
  if (auto e = v.object_as<Expr>())
    return e;
  throw value::TypeError(v.repr() + " must be an Expr, not " + std::string(v.type_name()) + ".");
}

// ---------------------------------------------------------------------------------------------

ExprPtr EmptyExpr::clone_with(value::DeepCopyMemo& memo) const {
  auto copy = std::make_shared<EmptyExpr>(*this);
  copy_base_deep(*copy, memo);
  return copy;
}

// Follows the name to its feature. When that feature is an ARRAY_CONSTRUCTOR, the elements are
// those of its "expressions" parameter, which may be an identifier again and is then followed the
// same way; without that parameter the list is empty. A feature of another function throws, and so
// does a name that is not found, which includes a call without a catalogue.
ExprList IdentifierExpr::get_inner_exprs(const LocalFeatures* local_features) const {
  FeaturePtr feature = local_features ? local_features->get(value) : nullptr;
  if (!feature)
    throw ApplicationException("GET-INNER-EXPRS-IDENTIFIER-NOT-FOUND",
                               "get_inner_exprs: expr=" + repr() +
                                   " is an identifier of no feature in the catalogue");
  if (feature->function == "ARRAY_CONSTRUCTOR") {
    ExprPtr elements = feature->param("expressions");
    return elements ? elements->get_inner_exprs(local_features) : make_expr_list();
  }
  throw ApplicationException("GET-INNER-EXPRS-IDENTIFIER-FUNCTION",
                             "get_inner_exprs: expr=" + repr() +
                                 " is an identifier of a function feature.");
}

// The type in the catalogue goes before the one written on the identifier, which may date from
// before inference. Without a catalogue, or while the feature has no type, the identifier's own
// type is used, then the unknown type.
TypePtr IdentifierExpr::get_type(const LocalFeatures* local_features) const {
  if (local_features)
    if (FeaturePtr f = local_features->get(value); f && f->feature_type)
      return f->feature_type;
  return type ? type : unknown_type();
}

ExprPtr IdentifierExpr::clone_with(value::DeepCopyMemo& memo) const {
  auto copy = std::make_shared<IdentifierExpr>(*this);
  copy_base_deep(*copy, memo);
  return copy;
}

void IdentifierExpr::set_field(std::string_view name, const Value& v) {
  if (name == "value") {
    value = v.as_str();
  } else {
    Expr::set_field(name, v);
  }
}

std::string IdentifierExpr::repr_value() const {
  return "value=" + Value(value).repr();
}

// ---------------------------------------------------------------------------------------------

LiteralExpr::LiteralExpr(Held value_, TypePtr type_)
    : Expr(ExpressionTypeEnum::LITERAL, std::move(type_)), value(std::move(value_)) {
  // Code that builds a literal may pass no type, and the literal then starts with the unknown type
  // and not with null.
  if (!type)
    type = unknown_type();
}

// What the value looks like depends on the alternative held: a plain value as it is, a type as a
// type object, a feature as its name (None when null), and a list as the list of its elements'
// values.
Value LiteralExpr::get_value() const {
  if (auto* v = std::get_if<Value>(&value))
    return *v;
  if (auto* t = std::get_if<TypePtr>(&value))
    return type_to_value(*t);
  if (auto* f = std::get_if<FeaturePtr>(&value))
    return *f ? Value((*f)->name) : Value();
  return list_values(std::get<ExprList>(value));
}

// Differs from the base version in two cases: None gives "" and not the text of None, and a type
// gives its Quelm text.
std::string LiteralExpr::get_value_str() const {
  if (auto* t = std::get_if<TypePtr>(&value))
    return *t ? (*t)->serialize(shared::LanguageEnum::QUELM) : "";
  // A held value is read in place: the field literals of a wide extraction are read one by one.
  if (auto* held = std::get_if<Value>(&value))
    return held->is_none() ? "" : held->str();
  Value v = get_value();
  return v.is_none() ? "" : v.str();
}

TypePtr LiteralExpr::get_value_type() const {
  if (auto* t = std::get_if<TypePtr>(&value))
    return *t;
  return Expr::get_value_type();
}

std::optional<FeatureName> LiteralExpr::get_value_feature_name() const {
  if (auto* f = std::get_if<FeaturePtr>(&value)) {
    if (*f)
      return (*f)->name;
  }
  return std::nullopt;
}

FeaturePtr LiteralExpr::get_value_feature() const {
  if (auto* f = std::get_if<FeaturePtr>(&value))
    return *f;
  return nullptr;
}

// A held list is returned itself and not a copy, so changing it changes the literal. A literal
// that is neither a list nor a sequence value with an array type falls through to the base
// version, which throws unless the expression is empty.
ExprList LiteralExpr::get_inner_exprs(const LocalFeatures* local_features) const {
  if (auto* list = std::get_if<ExprList>(&value))
    return *list;
  // An array literal holding plain values: its elements as literals of the element type (a new
  // list each time: the values themselves are what the literal holds).
  if (auto* v = std::get_if<Value>(&value); v && v->is_sequence() && type && type->is_array()) {
    TypePtr element = type->get_array_inner_type();
    auto out = make_expr_list();
    for (const auto& item : v->items())
      out->push_back(std::make_shared<LiteralExpr>(item, element ? element : unknown_type()));
    return out;
  }
  return Expr::get_inner_exprs(local_features);
}

ExprPtr LiteralExpr::clone_with(value::DeepCopyMemo& memo) const {
  auto copy = std::make_shared<LiteralExpr>(*this);
  copy_base_deep(*copy, memo);
  copy_value_deep(*copy, memo);
  return copy;
}

// Replaces the value that the member-wise copy shares with the original. One alternative is held
// at a time, so one of the branches runs.
void LiteralExpr::copy_value_deep(LiteralExpr& target, value::DeepCopyMemo& memo) const {
  if (auto* v = std::get_if<Value>(&value))
    target.value = v->deepcopy(memo);
  // The copy's share of a type or a list goes before the original's is copied.
  if (auto* t = std::get_if<TypePtr>(&value)) {
    target.value = TypePtr();
    target.value = Type::copy_part(*t, memo);
  }
  // The copy's share need not be dropped first, as it is for types and lists: copy_feature asks
  // the memo whatever the owner count is.
  if (auto* f = std::get_if<FeaturePtr>(&value))
    target.value = copy_feature(*f, memo);
  if (auto* l = std::get_if<ExprList>(&value)) {
    target.value = ExprList();
    target.value = clone_list(*l, memo);
  }
}

// The class of the new value chooses the alternative: type and feature objects are held as such. A
// sequence turns into an expression list when it is not empty and each item is an expression. An
// empty sequence, or one that mixes expressions with plain values, stays a plain value.
void LiteralExpr::set_field(std::string_view name, const Value& v) {
  if (name != "value")
    return Expr::set_field(name, v);
  if (auto t = v.object_as<Type>()) {
    value = t;
  } else if (auto f = v.object_as<Feature>()) {
    value = f;
  } else if (v.is_sequence() && !v.items().empty() &&
             std::all_of(v.items().begin(), v.items().end(),
                         [](const Value& i) { return i.object_as<Expr>() != nullptr; })) {
    value = list_from_value(v);
  } else {
    value = v;
  }
}

std::string LiteralExpr::repr_value() const {
  if (auto* t = std::get_if<TypePtr>(&value))
    return "value=" + type_text_or_none(*t);
  if (auto* f = std::get_if<FeaturePtr>(&value))
    return "value=" + (*f ? "Feature(name=" + Value((*f)->name).repr() + ")" : std::string("None"));
  if (auto* l = std::get_if<ExprList>(&value))
    return "value=" + list_repr(*l);
  return "value=" + std::get<Value>(value).repr();
}

FeatureLiteral::FeatureLiteral(FeaturePtr feature)
    : LiteralExpr(std::move(feature), scalar_type("FEATURE")) {}

// Has its own override so that the copy is a FeatureLiteral again. The version of LiteralExpr
// would build a plain LiteralExpr from it and lose the class.
ExprPtr FeatureLiteral::clone_with(value::DeepCopyMemo& memo) const {
  auto copy = std::make_shared<FeatureLiteral>(*this);
  copy_base_deep(*copy, memo);
  copy_value_deep(*copy, memo);
  return copy;
}

// ---------------------------------------------------------------------------------------------

namespace {
// The first element with a known type decides: elements typed unknown, BIGINT, VARCHAR give an
// array of BIGINT. The written `type` is read, not get_type, so an identifier without a type is
// passed over. An empty list, or one with no known type, gives an array of unknown.
TypePtr array_type_of(const ExprList& items) {
  for (const auto& e : *items)
    if (e && e->type && !e->type->is_unknown())
      return array_type(e->type);
  return array_type(unknown_type());
}
} // namespace

ArrayExpr::ArrayExpr(std::vector<ExprPtr> items, TypePtr type_)
    : ArrayExpr(make_expr_list(std::move(items)), std::move(type_)) {}

// A null list is replaced by an empty one, so that the code reading `value` of a plain list needs
// no check. The type is derived from `value` and not from `items`, which has been moved from by
// then.
ArrayExpr::ArrayExpr(ExprList items, TypePtr type_)
    : Expr(ExpressionTypeEnum::ARRAY, std::move(type_)),
      value(items ? std::move(items) : make_expr_list()) {
  if (!type)
    type = array_type_of(value);
}

Value ArrayExpr::get_value() const {
  return list_values(items());
}

std::string ArrayExpr::get_value_str() const {
  return get_value().str();
}

ExprList ArrayExpr::get_inner_exprs(const LocalFeatures*) const {
  return items();
}

namespace {
// The depth of a chain of lists each extending the one before, past which a list is held whole.
constexpr std::size_t kMaxExtensionDepth = 64;
} // namespace

// Builds a list of the first `count` elements of `prefix` followed by `tail`, without copying the
// first part: prefix [a, b, c], count 2 and tail [d] read as [a, b, d]. The new list points at the
// prefix, which therefore has to be unchanging. Without a prefix the result is the tail alone and
// `count` is not used.
std::shared_ptr<ArrayExpr> ArrayExpr::extending(std::shared_ptr<const ArrayExpr> prefix,
                                                std::size_t count, std::vector<ExprPtr> tail,
                                                TypePtr type_) {
  // A list given no type has the type of the list it extends.
  if (!type_ && prefix)
    type_ = prefix->type;
  // A prefix that could still change would change the lists built on it too. A `count` beyond its
  // size would leave positions that no link of the chain holds.
  if (prefix && (count > prefix->size() || !prefix->unchanging()))
    throw shared::ApplicationException(
        "ARRAY-NOT-UNCHANGING", "A list can only extend a part of a list kept unchanged: " +
                                    prefix->repr() + " (" + std::to_string(count) + " elements)");
  // A list extending a plain one has depth 1, and a list extending that one has depth 2.
  const std::size_t depth =
      prefix && prefix->extension_ ? prefix->extension_->depth + 1 : std::size_t{1};
  // The list that would reach depth 65 is copied whole, so at(), runs() and items() follow at most
  // 64 links. The whole list has no extension, so the next list built on it starts at depth 1
  // again.
  if (!prefix || count == 0 || depth > kMaxExtensionDepth) {
    std::vector<ExprPtr> whole;
    if (prefix && count) {
      whole.reserve(count + tail.size());
      // Held in a local, because items() may return a list built for this call, and the iterators
      // below point into it.
      const ExprList held = prefix->items();
      whole.insert(whole.end(), held->begin(), held->begin() + static_cast<std::ptrdiff_t>(count));
    }
    whole.insert(whole.end(), std::make_move_iterator(tail.begin()),
                 std::make_move_iterator(tail.end()));
    auto out = std::make_shared<ArrayExpr>(std::move(whole), std::move(type_));
    // The order matters: mark_unchanging throws unless the list is already marked as naming
    // nothing. It also refuses feature literals, so a tail holding one fails here as it does in
    // the check further down.
    out->mark_names_nothing();
    out->mark_unchanging();
    return out;
  }
  // The tail gets the same test that the marks give to a plain list: empty expressions and
  // literals holding a plain value or a type pass, while identifiers, nested lists, feature
  // literals and null elements throw. Walkers such as collect_names rely on it when they skip the
  // list.
  for (const ExprPtr& item : tail) {
    const LiteralExpr* literal = item ? item->as_literal() : nullptr;
    if (item && item->is_empty())
      continue;
    if (!literal || literal->holds_list() || literal->holds_feature())
      throw shared::ApplicationException("ARRAY-NAMES-SOMETHING",
                                         "A list that extends another holds " +
                                             (item ? item->repr() : std::string("None")));
  }
  auto out = std::make_shared<ArrayExpr>(std::vector<ExprPtr>{}, std::move(type_));
  // An extending list has no list of its own. Code that reads `value` directly sees null for it
  // and has to go through items(), at() or runs().
  out->value.reset();
  // Set without mark_unchanging: the tail was checked above, and the prefix was required to be
  // unchanging.
  out->unchanging_ = true;
  out->extension_ = std::make_shared<const Extension>(Extension{
      .prefix = std::move(prefix), .count = count, .tail = std::move(tail), .depth = depth});
  return out;
}

// For an extending list this is the part taken from the prefix plus the tail, which can be less
// than the size of the prefix: a prefix of 5 with count 2 and a tail of 1 has size 3.
std::size_t ArrayExpr::size() const {
  if (extension_)
    return extension_->count + extension_->tail.size();
  return value ? value->size() : 0;
}

// Whether the first `count` elements are known to come from `prefix` itself. The chain is followed
// by address and elements are not compared, so an equal list built separately gives false. If B
// takes 3 elements of A, then B.begins_with(A, 3) is true and B.begins_with(A, 4) is false.
bool ArrayExpr::begins_with(const ArrayExpr& prefix, std::size_t count) const {
  if (count > size() || count > prefix.size())
    return false;
  for (const ArrayExpr* list = this;; list = list->extension_->prefix.get()) {
    if (list == &prefix)
      return true;
    // A link that takes fewer than `count` elements from its prefix cannot have its first `count`
    // elements there, so the search ends. The same test ends it at a plain list.
    if (!list->extension_ || list->extension_->count < count)
      return false;
  }
}

// An index below a link's count belongs to its prefix, and the rest lies in its tail: with count
// 3, index 4 is element 1 of the tail. The index stays the same when moving to the prefix, since
// both lists start at the same element. An index past the end throws std::out_of_range.
const ExprPtr& ArrayExpr::at(std::size_t i) const {
  const ArrayExpr* list = this;
  while (list->extension_) {
    const Extension& e = *list->extension_;
    if (i >= e.count)
      return e.tail.at(i - e.count);
    list = e.prefix.get();
  }
  return list->value->at(i);
}

// The elements as consecutive spans, in order, without copying. The spans point into the lists of
// the chain, so this list has to outlive them and stay as it is.
std::vector<std::span<const ExprPtr>> ArrayExpr::runs() const {
  std::vector<std::span<const ExprPtr>> out;
  // `upto` is how many elements of the current link still belong to the result. Take A = [a, b, c,
  // d], B = 3 of A plus [e, f], and C = 4 of B plus [g]. For C it goes 5, 4, 3 and gives [g], then
  // [e] (f is cut off), then [a, b, c].
  std::size_t upto = size();
  const ArrayExpr* list = this;
  for (; list->extension_; list = list->extension_->prefix.get()) {
    const Extension& e = *list->extension_;
    if (upto > e.count)
      out.emplace_back(e.tail.data(), std::min(e.tail.size(), upto - e.count));
    upto = std::min(upto, e.count);
  }
  if (upto && list->value)
    out.emplace_back(list->value->data(), upto);
  // The chain is walked from the last elements to the first, so the spans are turned round to read
  // in list order.
  std::reverse(out.begin(), out.end());
  return out;
}

// A plain list is returned itself, so writing to the result changes the expression. For an
// extending list a flat copy is built on each call, so a caller that needs it more than once
// should keep it.
ExprList ArrayExpr::items() const {
  if (!extension_)
    return value;
  std::vector<ExprPtr> out(size());
  std::size_t upto = out.size();
  const ArrayExpr* list = this;
  for (; list->extension_; list = list->extension_->prefix.get()) {
    const Extension& e = *list->extension_;
    // Elements at or past `upto` were cut off by a later link and must not overwrite what that
    // link placed there.
    for (std::size_t i = 0; i < e.tail.size() && e.count + i < upto; ++i)
      out[e.count + i] = e.tail[i];
    upto = std::min(upto, e.count);
  }
  // The walk ended at the plain list at the bottom of the chain, and its first `upto` elements
  // fill the positions the tails left open.
  std::copy_n(list->value->begin(), upto, out.begin());
  return make_expr_list(std::move(out));
}

// An unchanging list shares its elements or its extension with the copy and copies just the type
// and the stylistic details. For other lists the elements are copied, and the copy may be changed.
ExprPtr ArrayExpr::clone_with(value::DeepCopyMemo& memo) const {
  auto copy = std::make_shared<ArrayExpr>(*this);
  copy_base_deep(*copy, memo);
  if (unchanging())
    return copy;
  copy->unchanging_ = false;
  copy->value.reset();
  copy->value = clone_list(value, memo);
  // The mark of naming nothing is tied to the address and size of one list. Copied member by
  // member it would still point at the original's list, so it is cleared and then set for the new
  // one. Whether the copy deserves it is asked of the original, whose elements were just copied.
  copy->names_nothing_list_ = nullptr;
  if (names_nothing()) {
    copy->names_nothing_list_ = copy->value.get();
    copy->names_nothing_size_ = copy->value->size();
  }
  return copy;
}

// Checks the elements and records which list was checked and its size. Empty expressions and
// literals without a list pass, and feature literals pass but are noted, since mark_unchanging
// refuses them. A null element, an identifier or a nested list throws before anything is recorded.
// A list that extends another had its tail checked when it was built.
void ArrayExpr::mark_names_nothing() {
  if (extension_)
    return;
  bool feature_literal = false;
  for (const ExprPtr& item : *value) {
    const LiteralExpr* literal = item ? item->as_literal() : nullptr;
    if (item && item->is_empty())
      continue;
    if (!literal || literal->holds_list())
      throw shared::ApplicationException("ARRAY-NAMES-SOMETHING",
                                         "A list marked as naming nothing holds " +
                                             (item ? item->repr() : std::string("None")));
    feature_literal = feature_literal || literal->holds_feature();
  }
  names_nothing_list_ = value.get();
  names_nothing_size_ = value->size();
  holds_feature_literal_ = feature_literal;
}

// Needs mark_names_nothing first. From then on other lists may extend this one and copies share
// its elements, so nobody may change them in place. A feature literal rules this out, because the
// feature it holds has to be copied with the catalogue.
void ArrayExpr::mark_unchanging() {
  if (!names_nothing() || holds_feature_literal_)
    throw shared::ApplicationException("ARRAY-NOT-UNCHANGING",
                                       "Only a list that names nothing and holds no feature can "
                                       "be kept unchanged: " +
                                           repr());
  unchanging_ = true;
}

void ArrayExpr::set_field(std::string_view name, const Value& v) {
  if (name == "value") {
    value = list_from_value(v);
    // The new value replaces the whole list, so the link to a prefix goes and the list may change
    // again. Lists that extend this expression object read their prefix through it, so a list in
    // use as a prefix should not be given a new value.
    extension_.reset();
    unchanging_ = false;
  } else {
    Expr::set_field(name, v);
  }
}

std::string ArrayExpr::repr_value() const {
  return "value=" + list_repr(items());
}

// There may be fewer names than items: get_type gives the fields past the last name the empty
// name.
RowExpr::RowExpr(std::vector<ExprPtr> items, std::vector<std::string> names, TypePtr type_)
    : Expr(ExpressionTypeEnum::ROW, std::move(type_)), value(make_expr_list(std::move(items))),
      field_names(std::move(names)) {}

Value RowExpr::get_value() const {
  return list_values(value);
}

ExprList RowExpr::get_inner_exprs(const LocalFeatures*) const {
  return value;
}

// A type set on the row goes first. Otherwise one is built from the elements on each call and not
// stored, so it follows the types in the catalogue as they are inferred.
TypePtr RowExpr::get_type(const LocalFeatures* local_features) const {
  if (type)
    return type;
  std::vector<RowField> fields;
  for (std::size_t i = 0; i < value->size(); ++i) {
    const auto& e = (*value)[i];
    fields.emplace_back(i < field_names.size() ? field_names[i] : std::string(),
                        e ? e->get_type(local_features) : unknown_type());
  }
  return row_type(std::move(fields));
}

ExprPtr RowExpr::clone_with(value::DeepCopyMemo& memo) const {
  auto copy = std::make_shared<RowExpr>(*this);
  copy_base_deep(*copy, memo);
  copy->value.reset();
  copy->value = clone_list(value, memo);
  return copy;
}

void RowExpr::set_field(std::string_view name, const Value& v) {
  if (name == "value") {
    value = list_from_value(v);
  } else {
    Expr::set_field(name, v);
  }
}

std::string RowExpr::repr_value() const {
  return "value=" + list_repr(value);
}

// ---------------------------------------------------------------------------------------------
// Expression constructors

ExprPtr Expression::Empty() {
  return std::make_shared<EmptyExpr>();
}

ExprPtr Expression::Identifier(FeatureName name) {
  return std::make_shared<IdentifierExpr>(std::move(name));
}

ExprPtr Expression::IdentifierList(const std::vector<FeatureName>& names) {
  std::vector<ExprPtr> items;
  items.reserve(names.size());
  for (const auto& n : names)
    items.push_back(Identifier(n));
  return std::make_shared<ArrayExpr>(std::move(items));
}

// A DECIMAL given as text or as a decimal value gets width and scale from its digits: "12.340"
// becomes a decimal of width 5 and scale 3. Other values take the general type of the family.
ExprPtr Expression::Literal(Value value, shared::DataTypeEnum type) {
  if (type == shared::DataTypeEnum::DECIMAL &&
      (value.is_str() || value.kind() == value::Kind::DECIMAL)) {
    // Read before `value` is moved into the literal below.
    auto [w, s] =
        get_decimal_params_from_value(value.is_str() ? value.as_str() : value.decimal_text());
    return Literal(std::move(value), decimal_type(w, s));
  }
  return Literal(std::move(value), type_of_family(type));
}

// Sorts the value into the right alternative: a type object is held as a type, and a feature
// becomes a FeatureLiteral, which brings its own type, so the `type` argument is not used for it.
ExprPtr Expression::Literal(Value value, TypePtr type) {
  if (auto t = value.object_as<Type>())
    return std::make_shared<LiteralExpr>(t, std::move(type));
  if (auto f = value.object_as<Feature>())
    return std::make_shared<FeatureLiteral>(f);
  return std::make_shared<LiteralExpr>(std::move(value), std::move(type));
}

ExprPtr Expression::LiteralBigint(std::int64_t value) {
  // std::int64_t is `long` on some platforms and `long long` on others. The cast names one integer
  // type for the constructor on both.
  return Literal(Value(static_cast<long long>(value)), scalar_type("BIGINT"));
}
ExprPtr Expression::LiteralDouble(double value) {
  return Literal(Value(value), scalar_type("DOUBLE"));
}
ExprPtr Expression::LiteralBoolean(bool value) {
  return Literal(Value(value), scalar_type("BOOLEAN"));
}
ExprPtr Expression::LiteralVarchar(std::string text) {
  return Literal(Value(std::move(text)), scalar_type("VARCHAR"));
}
ExprPtr Expression::LiteralField(std::string name) {
  return Literal(Value(std::move(name)), scalar_type("FIELD"));
}
// A missing name becomes a literal holding None, so the positions of the list match those of
// `names`.
ExprPtr Expression::LiteralFieldList(const std::vector<std::optional<std::string>>& names) {
  // The elements share one type: types are never changed in place, and an extraction of a wide
  // row lists every field.
  const TypePtr field = scalar_type("FIELD");
  std::vector<ExprPtr> items;
  items.reserve(names.size());
  for (const auto& n : names)
    items.push_back(Literal(n ? Value(*n) : Value(), field));
  auto list = std::make_shared<ArrayExpr>(std::move(items), array_type(scalar_type("FIELD")));
  // The elements are literals built just above, so the check passes, and collect_names can then
  // skip the list without reading its elements.
  list->mark_names_nothing();
  return list;
}
ExprPtr Expression::LiteralType(TypePtr type) {
  return std::make_shared<LiteralExpr>(std::move(type), scalar_type("TYPE"));
}
ExprPtr Expression::LiteralFeature(FeaturePtr feature) {
  return std::make_shared<FeatureLiteral>(std::move(feature));
}
ExprPtr Expression::LiteralTimestampTZ(std::string text) {
  return Literal(Value(std::move(text)), timestamp_type(true));
}

namespace {
ExprPtr expr_from_json_at(const Value& expr_as_dict, int depth);
}

ExprPtr expr_from_json(const Value& expr_as_dict) {
  return expr_from_json_at(expr_as_dict, 0);
}

namespace {
// Nesting is bounded so that a hostile stored form fails with a coded error, not a stack
// overflow.
constexpr int kMaxExprDepth = 200;

ExprPtr expr_from_json_at(const Value& expr_as_dict, int depth) {
  // The outermost expression has depth 0 and each array adds one, so depth 200 is still read and
  // 201 throws.
  if (depth > kMaxExprDepth)
    throw ApplicationException("EXPR-NOT-SUPPORTED", "Expr = nested deeper than " +
                                                         std::to_string(kMaxExprDepth) +
                                                         " levels not supported");
  if (!expr_as_dict.is_dict())
    throw value::TypeError(
        fmt::format("expression dictionary must be a dict, not {}", expr_as_dict.type_name()));
  const auto& d = expr_as_dict.as_dict();
  const Value* kind = d.find("kind");
  // Tested before "value" is demanded, because expr_json writes no "value" for an empty
  // expression.
  if (kind && (kind->is_str() || kind->is_enum()) && kind->as_str() == "EMPTY")
    return Expression::Empty();
  const Value* v = d.find("value");
  if (!kind || !v)
    throw ApplicationException("EXPR-NOT-SUPPORTED",
                               "Expr = " + expr_as_dict.repr() + " not supported");
  if (!kind->is_str() && !kind->is_enum())
    throw value::TypeError(fmt::format("kind must be a str, not {}", kind->type_name()));
  const std::string& k = kind->as_str();
  if (k == "IDENTIFIER") {
    if (!v->is_str())
      throw value::TypeError(fmt::format("identifier name must be a str, not {}", v->type_name()));
    return Expression::Identifier(v->as_str());
  }
  if (k == "LITERAL") {
    const Value* t = d.find("type");
    if (!t)
      throw ApplicationException("EXPR-NOT-SUPPORTED",
                                 "Expr = " + expr_as_dict.repr() + " not supported");
    if (!t->is_str())
      throw value::TypeError(fmt::format("literal type must be a str, not {}", t->type_name()));
    TypePtr literal_type = deserialize_type(t->as_str());
    // For the type TYPE the value is itself the text of a type and is parsed once more. For other
    // types the value is held as it came, unchecked against the type.
    if (t->as_str() == "TYPE") {
      if (!v->is_str())
        throw value::TypeError(
            fmt::format("type literal value must be a str, not {}", v->type_name()));
      return std::make_shared<LiteralExpr>(deserialize_type(v->as_str()), literal_type);
    }
    return std::make_shared<LiteralExpr>(*v, literal_type);
  }
  if (k == "ARRAY") {
    // The elements are read one level deeper. A "type" entry of the array is not read: the
    // constructor derives the type from the elements, so an empty array comes back as an array of
    // unknown.
    if (!v->is_list())
      throw value::TypeError(fmt::format("array value must be a list, not {}", v->type_name()));
    std::vector<ExprPtr> items;
    for (const auto& item : v->items())
      items.push_back(expr_from_json_at(item, depth + 1));
    return std::make_shared<ArrayExpr>(std::move(items));
  }
  // Kinds without a case end here, ROW among them.
  throw ApplicationException("TYPE-NOT-SUPPORTED",
                             "Expr = " + expr_as_dict.repr() + " not supported");
}
} // namespace

// Counts digits instead of converting the number: the sign and leading zeros do not count,
// trailing zeros after the dot do. "-00123.450" gives width 6 and scale 3, "0.05" gives width 2
// and scale 2.
std::pair<std::int64_t, std::int64_t> get_decimal_params_from_value(std::string_view text) {
  std::string_view s = text;
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
    s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
    s.remove_suffix(1);
  if (!s.empty() && (s.front() == '-' || s.front() == '+'))
    s.remove_prefix(1);
  auto dot = s.find('.');
  // Without a dot `dot` is npos and substr takes the whole text as the integer part.
  std::string_view int_part = s.substr(0, dot);
  std::string_view frac = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
  while (!int_part.empty() && int_part.front() == '0')
    int_part.remove_prefix(1);
  auto scale = static_cast<std::int64_t>(frac.size());
  // The width is at least 1, which "0" needs: its integer part is empty once the leading zeros are
  // gone.
  auto width = std::max<std::int64_t>(static_cast<std::int64_t>(int_part.size()) + scale, 1);
  return {width, scale};
}

// Writes nine amounts, with 0 for the missing ones: {1, 2} becomes "1|2|0|0|0|0|0|0|0". Amounts
// past the ninth are not written.
std::string serialize_interval(const std::vector<std::int64_t>& amounts) {
  std::string out;
  for (std::size_t i = 0; i < 9; ++i) {
    if (i)
      out += "|";
    out += std::to_string(i < amounts.size() ? amounts[i] : 0);
  }
  return out;
}

// The reverse of serialize_interval, which also takes fewer than nine amounts: "1|2" gives 1, 2
// and seven zeros.
std::vector<std::int64_t> deserialize_interval(std::string_view text) {
  std::vector<std::int64_t> out;
  std::size_t start = 0;
  // The condition includes text.size() so that an empty last part is still looked at. That makes
  // "" and "1|" throw ValueError, where a plain less-than would accept them.
  while (start <= text.size()) {
    auto end = text.find('|', start);
    if (end == std::string_view::npos)
      end = text.size();
    std::string_view part = text.substr(start, end - start);
    std::int64_t n = 0;
    if (!part.empty() && part.front() == '+')
      part.remove_prefix(1);
    auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    if (part.empty() || ec != std::errc() || ptr != part.data() + part.size())
      throw value::ValueError("invalid interval amount " + Value(std::string(part)).repr());
    out.push_back(n);
    start = end + 1;
  }
  if (out.size() > 9)
    throw value::ValueError("an interval has at most 9 amounts");
  out.resize(9, 0);
  return out;
}

// =============================================================================================
// Feature

const std::vector<std::string_view>& Feature::model_fields() {
  // This order is the key order of to_dict, and getattr answers for these names alone. A new field
  // needs an entry here as well as a case in feature_field, read_field and set_field.
  static const std::vector<std::string_view> fields = {"id",
                                                       "name",
                                                       "function",
                                                       "params",
                                                       "meta",
                                                       "status",
                                                       "description",
                                                       "properties",
                                                       "feature_type",
                                                       "signature",
                                                       "restrictions",
                                                       "dependencies",
                                                       "dependencies_full",
                                                       "computed_properties",
                                                       "formula",
                                                       "unnamed_dependencies",
                                                       "literal_status",
                                                       "query_clause",
                                                       "declaration_order",
                                                       "stylistic_form",
                                                       "chaining_operator",
                                                       "stylistic_details"};
  return fields;
}

// The field of a name, told apart by its length and one letter, then checked with one
// comparison: templates and dumps read every field of every feature, and a comparison per field
// before the one asked for cost more than reading it.
FeatureField feature_field(std::string_view f) {
  using enum FeatureField;
  if (f.size() < 2)
    return NONE;
  // The length and the letter pick a candidate, and this comparison decides. "nope" has four
  // letters and starts with n, is compared with "name" and gives NONE.
  auto only = [&](std::string_view name, FeatureField field) { return f == name ? field : NONE; };
  switch (f.size()) {
  case 2:
    return only("id", ID);
  case 4:
    return f[0] == 'n' ? only("name", NAME) : only("meta", META);
  case 6:
    return f[0] == 'p' ? only("params", PARAMS) : only("status", STATUS);
  case 7:
    return only("formula", FORMULA);
  case 8:
    return only("function", FUNCTION);
  case 9:
    return only("signature", SIGNATURE);
  case 10:
    return only("properties", PROPERTIES);
  case 11:
    return only("description", DESCRIPTION);
  case 12:
    switch (f[0]) {
    case 'f':
      return only("feature_type", FEATURE_TYPE);
    case 'r':
      return only("restrictions", RESTRICTIONS);
    case 'd':
      return only("dependencies", DEPENDENCIES);
    default:
      return only("query_clause", QUERY_CLAUSE);
    }
  case 14:
    return f[0] == 'l' ? only("literal_status", LITERAL_STATUS)
                       : only("stylistic_form", STYLISTIC_FORM);
  case 17:
    // The third letter is used because two of these names begin with "de": dependencies_full has p
    // there and declaration_order has c.
    switch (f[2]) {
    case 'p':
      return only("dependencies_full", DEPENDENCIES_FULL);
    case 'c':
      return only("declaration_order", DECLARATION_ORDER);
    case 'a':
      return only("chaining_operator", CHAINING_OPERATOR);
    default:
      return only("stylistic_details", STYLISTIC_DETAILS);
    }
  case 19:
    return only("computed_properties", COMPUTED_PROPERTIES);
  case 20:
    return only("unnamed_dependencies", UNNAMED_DEPENDENCIES);
  default:
    return NONE;
  }
}

namespace {

// One field as a dynamic value; `f` names it for the error of no field.
Value read_field(const FeatureFields& x, FeatureField which, std::string_view f) {
  switch (which) {
  case FeatureField::ID:
    if (!x.id)
      return Value();
    // An id assigned directly as text that is no UUID is handed back as that text.
    try {
      return Value::uuid(*x.id);
    } catch (const value::PyError&) {
      return Value(*x.id);
    }
  case FeatureField::NAME:
    return x.name;
  case FeatureField::FUNCTION:
    return opt_str(x.function);
  case FeatureField::PARAMS: {
    // The dictionary is built anew on each read, so adding a key to it does not reach the feature.
    // The expressions in it are the feature's own objects, and changing one of those does.
    Value out = Value::dict();
    for (const auto& [k, e] : x.params)
      out.as_dict().set(k, expr_to_value(e));
    return out;
  }
  case FeatureField::META:
    return x.meta;
  case FeatureField::STATUS:
    return shared::to_value(x.status);
  case FeatureField::DESCRIPTION:
    return opt_str(x.description);
  case FeatureField::PROPERTIES:
    return x.properties;
  case FeatureField::FEATURE_TYPE:
    return type_to_value(x.feature_type);
  case FeatureField::SIGNATURE:
    return opt_str(x.signature.optional());
  case FeatureField::RESTRICTIONS:
    return str_list(x.restrictions);
  case FeatureField::DEPENDENCIES: {
    // Dependencies that were not computed read as None, which is not the same as an empty
    // dictionary (computed, and none found).
    if (!x.dependencies)
      return {};
    Value out = Value::dict();
    for (const auto& [k, depth] : *x.dependencies)
      out.as_dict().set(k, Value(static_cast<long long>(depth)));
    return out;
  }
  case FeatureField::DEPENDENCIES_FULL:
    return x.dependencies_full;
  case FeatureField::COMPUTED_PROPERTIES:
    return x.computed_properties;
  case FeatureField::FORMULA:
    return opt_str(x.formula);
  case FeatureField::UNNAMED_DEPENDENCIES: {
    if (!x.unnamed_dependencies)
      return {};
    Value out = Value::dict();
    for (const auto& [k, dep] : *x.unnamed_dependencies)
      out.as_dict().set(k, feature_to_value(dep));
    return out;
  }
  case FeatureField::LITERAL_STATUS:
    return opt_enum(x.literal_status);
  case FeatureField::QUERY_CLAUSE:
    return opt_enum(x.query_clause);
  case FeatureField::DECLARATION_ORDER:
    return x.declaration_order ? Value(static_cast<long long>(*x.declaration_order)) : Value();
  case FeatureField::STYLISTIC_FORM:
    return opt_enum(x.stylistic_form);
  case FeatureField::CHAINING_OPERATOR:
    return opt_enum(x.chaining_operator);
  case FeatureField::STYLISTIC_DETAILS:
    return x.stylistic_details;
  case FeatureField::NONE:
    break;
  }
  throw value::AttributeError(fmt::format("'Feature' object has no attribute '{}'", f));
}

} // namespace

Value Feature::get_field(std::string_view f) const {
  return read_field(*this, feature_field(f), f);
}

// The entry by name, as model_copy uses it. create_feature_or_raise looks the field up itself and
// calls the other overload, so that it can report an unknown name as a definition error.
void Feature::set_field(std::string_view f, const Value& v) {
  const FeatureField field = feature_field(f);
  if (field == FeatureField::NONE)
    throw value::AttributeError(fmt::format("'Feature' object has no attribute '{}'", f));
  set_field(field, v);
}

// In each case the new value is checked and built before it is assigned, so a value that throws
// leaves the field as it was. The catalogue does not learn of the change: whoever sets a field of
// a held feature has to count the edit.
void Feature::set_field(FeatureField field, const Value& v) {
  switch (field) {
  case FeatureField::ID: {
    if (v.is_none()) {
      id.reset();
    } else if (v.kind() == value::Kind::UUID) {
      id = v.uuid_text();
    } else if (v.is_str()) {
      // Passing the text through Value::uuid checks it, and the id is stored in the form uuid_text
      // gives. Text that is no UUID throws.
      id = Value::uuid(v.as_str()).uuid_text();
    } else {
      throw value::TypeError(fmt::format("id must be a UUID, not {}", v.type_name()));
    }
    break;
  }
  case FeatureField::NAME: {
    if (!v.is_str())
      throw value::TypeError(fmt::format("name must be a str, not {}", v.type_name()));
    name = v.as_str();
    break;
  }
  case FeatureField::FUNCTION: {
    function = to_opt_str(v, "function");
    break;
  }
  case FeatureField::PARAMS: {
    Params out;
    if (!v.is_none()) {
      if (!v.is_dict())
        throw value::TypeError(fmt::format("params must be a dict, not {}", v.type_name()));
      // Read in place: the definition's parameters are not copied for the walk.
      v.as_dict().for_each([&out](const Value& k, const Value& e) {
        if (!k.is_str())
          throw value::TypeError(fmt::format("parameter names must be str, not {}", k.type_name()));
        ExprPtr expr = expr_from_value(e);
        // Unlike an item of an array, a parameter cannot be null, so None is refused here.
        // validate_feature repeats the check for features built from a FeatureFields record.
        if (!expr)
          throw value::TypeError("parameter " + k.repr() + " must be an Expr, not None.");
        out.set(k.as_str(), std::move(expr));
      });
    }
    params = std::move(out);
    break;
  }
  case FeatureField::META: {
    meta = dict_or_new(v, "meta");
    break;
  }
  case FeatureField::STATUS: {
    // The status is required and has no None case, while the enums further down accept None as
    // absent.
    status = shared::from_dynamic<shared::FeatureStatusEnum>(v);
    break;
  }
  case FeatureField::DESCRIPTION: {
    description = to_opt_str(v, "description");
    break;
  }
  case FeatureField::PROPERTIES: {
    properties = dict_or_none(v, "properties");
    break;
  }
  case FeatureField::FEATURE_TYPE: {
    feature_type = type_from_value(v);
    break;
  }
  case FeatureField::SIGNATURE: {
    signature = to_opt_str(v, "signature");
    break;
  }
  case FeatureField::RESTRICTIONS: {
    if (v.is_none()) {
      restrictions.clear();
    } else {
      if (!v.is_sequence())
        throw value::TypeError(fmt::format("restrictions must be a list, not {}", v.type_name()));
      restrictions = to_str_vector(v);
    }
    break;
  }
  case FeatureField::DEPENDENCIES: {
    if (v.is_none()) {
      dependencies.reset();
    } else {
      if (!v.is_dict())
        throw value::TypeError(fmt::format("dependencies must be a dict, not {}", v.type_name()));
      OrderedMap<std::int64_t> out;
      for (const auto& [k, depth] : v.as_dict().entries()) {
        if (!depth.is_int())
          throw value::TypeError(
              fmt::format("dependency depths must be int, not {}", depth.type_name()));
        out.set(k.as_str(), depth.as_int());
      }
      dependencies = std::move(out);
    }
    break;
  }
  case FeatureField::DEPENDENCIES_FULL: {
    dependencies_full = dict_or_none(v, "dependencies_full");
    break;
  }
  case FeatureField::COMPUTED_PROPERTIES: {
    computed_properties = dict_or_new(v, "computed_properties");
    break;
  }
  case FeatureField::FORMULA: {
    formula = to_opt_str(v, "formula");
    break;
  }
  case FeatureField::UNNAMED_DEPENDENCIES: {
    if (v.is_none()) {
      unnamed_dependencies.reset();
    } else {
      if (!v.is_dict())
        throw value::TypeError(
            fmt::format("unnamed_dependencies must be a dict, not {}", v.type_name()));
      FeatureMap out;
      for (const auto& [k, dep] : v.as_dict().entries()) {
        FeaturePtr feature = feature_from_value(dep);
        if (!feature)
          throw value::TypeError("unnamed dependency " + k.repr() + " must be a Feature");
        out.set(k.as_str(), feature);
      }
      unnamed_dependencies = std::move(out);
    }
    break;
  }
  case FeatureField::LITERAL_STATUS: {
    literal_status = to_opt_enum<shared::LiteralStatusEnum>(v);
    break;
  }
  case FeatureField::QUERY_CLAUSE: {
    query_clause = to_opt_enum<shared::QueryClauseEnum>(v);
    break;
  }
  case FeatureField::DECLARATION_ORDER: {
    declaration_order = v.is_none() ? std::nullopt : std::optional<std::int64_t>(v.as_int());
    break;
  }
  case FeatureField::STYLISTIC_FORM: {
    stylistic_form = to_opt_enum<shared::StylisticFormEnum>(v);
    break;
  }
  case FeatureField::CHAINING_OPERATOR: {
    chaining_operator = to_opt_enum<shared::ChainingOperatorEnum>(v);
    break;
  }
  case FeatureField::STYLISTIC_DETAILS: {
    stylistic_details = dict_or_none(v, "stylistic_details");
    break;
  }
  case FeatureField::NONE:
    throw ApplicationException("FEATURE-FIELD-NONE", "No field of a feature is named NONE");
  }
}

FeaturePtr Feature::clone() const {
  value::DeepCopyMemo memo;
  return clone_with(memo);
}

// Starts from a member-wise copy and then replaces the parts still shared with the original. Plain
// members such as the names, the restrictions and the dependency depths are complete after the
// first step.
FeaturePtr Feature::clone_with(value::DeepCopyMemo& memo) const {
  auto copy = std::make_shared<Feature>(*this);
  // Known before its parts are copied, so that a part leading back here ends at the copy.
  memo.remember(this, copy);
  // The copy's share of each part goes before the original's is copied.
  auto original = params.begin();
  // The parameters of the copy were copied from this feature a moment ago, so both maps have the
  // same keys in the same order and one iterator can follow the other.
  for (auto& [k, e] : copy->params) {
    e.reset();
    e = copy_expr((original++)->second, memo);
  }
  copy->meta = meta.deepcopy(memo);
  copy->properties = properties.deepcopy(memo);
  copy->feature_type.reset();
  copy->feature_type = Type::copy_part(feature_type, memo);
  copy->dependencies_full = dependencies_full.deepcopy(memo);
  copy->computed_properties = computed_properties.deepcopy(memo);
  // The copy still holds each dependency while it is copied. That is harmless here, since
  // copy_feature asks the memo whatever the owner count is. A dependency that appears in several
  // features is copied once.
  if (copy->unnamed_dependencies)
    for (auto& [k, dep] : *copy->unnamed_dependencies)
      dep = copy_feature(dep, memo);
  copy->stylistic_details = stylistic_details.deepcopy(memo);
  return copy;
}

// A copy one level deep: its parameter map is its own, but the expressions, the type and the
// unnamed dependencies are the same objects as in the original, and a change made inside one of
// them shows in both. clone() is the deep copy.
FeaturePtr Feature::model_copy(const Value& update) const {
  // The containers held by value (parameters, maps, lists) are copied with the record; the dicts
  // held as values are shared payloads, so they get their own first level here.
  auto copy = std::make_shared<Feature>(*this);
  copy->meta = meta.copy();
  copy->properties = properties.copy();
  copy->dependencies_full = dependencies_full.copy();
  copy->computed_properties = computed_properties.copy();
  copy->stylistic_details = stylistic_details.copy();
  if (!update.is_none())
    for (const auto& [k, v] : update.as_dict().entries())
      copy->set_field(k.as_str(), v);
  return copy;
}

bool Feature::is_empty() const {
  // A feature without a function still counts as filled when it has parameters.
  return function == "EMPTY" || (!function && params.empty());
}

// The display form of one field. Parameters, the type, the id and the unnamed dependencies get
// their own text or dictionary form, and an enum becomes its text. An unknown name reaches
// read_field as NONE and throws AttributeError there.
Value Feature::dict_field(std::string_view field) const {
  const FeatureField which = feature_field(field);
  switch (which) {
  case FeatureField::PARAMS: {
    Value p = Value::dict();
    for (const auto& [k, e] : params)
      p.as_dict().set(k, e ? expr_json(*e, false) : Value());
    return p;
  }
  case FeatureField::FEATURE_TYPE:
    return feature_type ? Value(feature_type->serialize(shared::LanguageEnum::QUELM)) : Value();
  case FeatureField::ID:
    return opt_str(id);
  case FeatureField::UNNAMED_DEPENDENCIES: {
    if (!unnamed_dependencies)
      return Value();
    Value deps = Value::dict();
    // to_dict of a dependency comes back here for its own unnamed dependencies, so the whole tree
    // is written out. This relies on the dependencies forming no cycle.
    for (const auto& [k, dep] : *unnamed_dependencies)
      deps.as_dict().set(k, dep ? dep->to_dict() : Value());
    return deps;
  }
  default: {
    Value v = read_field(*this, which, field);
    return v.is_enum() ? Value(v.as_str()) : v;
  }
  }
}

Value Feature::to_dict() const {
  Value out = Value::dict();
  auto& d = out.as_dict();
  for (auto field : model_fields())
    d.set(std::string(field), dict_field(field));
  return out;
}

std::string Feature::repr() const {
  return fmt::format("Feature(name={}, function={}, feature_type={})", Value(name).repr(),
                     opt_str(function).repr(), type_text_or_none(feature_type));
}

std::optional<Value> Feature::getattr(std::string_view name_) const {
  const auto& fields = model_fields();
  // Checked first because get_field throws for an unknown name, while attribute access answers
  // with nullopt.
  if (std::find(fields.begin(), fields.end(), name_) == fields.end())
    return std::nullopt;
  return get_field(name_);
}

namespace {

[[noreturn]] void invalid_feature(std::string_view name, const std::string& reason) {
  throw UserException("INVALID-FEATURE-DEFINITION",
                      fmt::format("Invalid definition of feature '{}': {}", name, reason));
}

// Checks what can be told from the feature alone: a name, no empty function name, and no null
// parameter or unnamed dependency. A missing function is allowed, and whether the function exists
// is not asked.
void validate_feature(const Feature& f) {
  if (f.name.empty())
    invalid_feature(f.name, "a feature needs a name");
  if (f.function && f.function->empty())
    invalid_feature(f.name, "the function name is empty");
  for (const auto& [k, e] : f.params)
    if (!e)
      invalid_feature(f.name, fmt::format("parameter '{}' has no expression", k));
  if (f.unnamed_dependencies)
    for (const auto& [k, dep] : *f.unnamed_dependencies)
      if (!dep)
        invalid_feature(f.name, fmt::format("unnamed dependency '{}' is missing", k));
}

} // namespace

FeaturePtr create_feature_or_raise(FeatureFields fields) {
  auto f = std::make_shared<Feature>(std::move(fields));
  validate_feature(*f);
  return f;
}

// Builds a feature from a mapping of field names to values. Fields that are not given keep the
// defaults of a new Feature, and an unknown field is an error and is not passed over.
FeaturePtr create_feature_or_raise(const Value& fields) {
  auto f = std::make_shared<Feature>();
  if (!fields.is_dict())
    throw UserException("INVALID-FEATURE-DEFINITION",
                        "A feature definition must be a mapping of fields, not " +
                            std::string(fields.type_name()));
  // The name is looked up before the walk, since another field may fail before "name" is reached
  // and the message has to say which feature it is about.
  std::string name = "?";
  if (const Value* n = fields.as_dict().find("name"); n && n->is_str())
    name = n->as_str();
  // Read in place (no snapshot of the entries), each field's name told once.
  fields.as_dict().for_each([&](const Value& k, const Value& v) {
    if (!k.is_str())
      invalid_feature(name, "field names must be texts");
    const FeatureField field = feature_field(k.as_str());
    if (field == FeatureField::NONE)
      invalid_feature(name, fmt::format("unknown field '{}'", k.as_str()));
    // Errors about a value, such as a wrong type, become a UserException that names the feature
    // and the field. Exceptions of other classes pass through unchanged.
    try {
      f->set_field(field, v);
    } catch (const value::PyError& e) {
      invalid_feature(name, fmt::format("field '{}': {}", k.as_str(), e.what()));
    }
  });
  validate_feature(*f);
  return f;
}

FeaturePtr _shallow_copy_feature(const FeaturePtr& feature) {
  return feature ? feature->model_copy() : nullptr;
}

Value feature_to_value(const FeaturePtr& f) {
  return f ? Value(std::static_pointer_cast<value::Object>(f)) : Value();
}

FeaturePtr feature_from_value(const Value& v) {
  if (v.is_none())
    return nullptr;
  if (auto f = v.object_as<Feature>())
    return f;
  throw value::TypeError(fmt::format("Feature expected, got {}", v.type_name()));
}

// Works byte by byte: "ab_1" becomes "AB_1". In the default "C" locale the bytes of letters
// outside ASCII stay as they are, unlike in names_equal_ignoring_case, which folds with
// value::str_upper.
std::string standardize_identifier(std::string_view name) {
  std::string out(name);
  for (auto& c : out)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// An absent name and an empty one are treated alike: position 3 then gives "field_3". The position
// is used as passed, so the caller decides where counting starts.
std::string create_field_name(const std::optional<std::string>& name, std::int64_t position,
                              const ExprPtr&) {
  if (name && !name->empty())
    return *name;
  return fmt::format("field_{}", position);
}

ExprPtr feature_names_to_expr(const std::vector<FeatureName>& names) {
  return Expression::IdentifierList(names);
}

namespace {
// Collects the identifiers depth first in the order they are written. A name that appears twice is
// listed twice, and callers that need a set have to remove duplicates.
void collect_names(const ExprPtr& e, std::vector<FeatureName>& out) {
  if (!e)
    return;
  if (e->is_identifier()) {
    out.push_back(*e->get_value_identifier());
    return;
  }
  const ExprList* inner = nullptr;
  if (const ArrayExpr* a = e->as_array_constructor()) {
    // A list marked as naming nothing (the catalogue an EXTEND lookup carries, the fields of an
    // extraction) holds no identifier and no list: each lookup of a chain of EXTENDs carries the
    // whole catalogue, which a walk element by element read once per lookup.
    if (a->names_nothing())
      return;
    inner = &a->value;
  } else if (const RowExpr* r = e->as_row_constructor()) {
    inner = &r->value;
  } else if (const LiteralExpr* l = e->as_literal(); l && l->holds_list()) {
    inner = &std::get<ExprList>(l->value);
  }
  // The inner pointer can be null: an extending list has no `value` of its own. It holds literals
  // and empty expressions alone, so passing over it loses no name.
  if (inner && *inner)
    for (const auto& item : **inner)
      collect_names(item, out);
}
} // namespace

std::vector<FeatureName> expr_to_feature_names(const ExprPtr& expr) {
  std::vector<FeatureName> out;
  collect_names(expr, out);
  return out;
}

// The short form for people: an empty expression gives None, an identifier its bare name, and an
// array a plain list. Rows and literals become a dictionary with kind, value and type.
Value format_expr_readable(const ExprPtr& expr) {
  if (!expr || expr->is_empty())
    return {};
  if (expr->is_identifier())
    return *expr->get_value_identifier();
  if (auto* a = dynamic_cast<const ArrayExpr*>(expr.get())) {
    Value::List items;
    for (const ExprList held = a->items(); const auto& e : *held)
      items.push_back(format_expr_readable(e));
    return Value::list(std::move(items));
  }
  Value node = Value::dict();
  auto& d = node.as_dict();
  d.set("kind", Value(std::string(shared::member_name(expr->kind))));
  if (auto* r = dynamic_cast<const RowExpr*>(expr.get())) {
    Value::List items;
    for (const auto& e : *r->value)
      items.push_back(format_expr_readable(e));
    d.set("value", Value::list(std::move(items)));
  } else if (auto* l = dynamic_cast<const LiteralExpr*>(expr.get()); l && l->holds_type()) {
    // The text form, because get_value would put a type object into the dictionary.
    d.set("value", l->get_value_str());
  } else {
    d.set("value", expr->get_value());
  }
  d.set("type", expr->type ? Value(expr->type->serialize(shared::LanguageEnum::QUELM)) : Value());
  return node;
}

// =============================================================================================
// Catalogue operations provided by later stages

namespace {

// Constant-initialised: stages register their operations from static initialisers of other files.
constexpr std::pair<std::string_view, std::string_view> kOperations[] = {
    {"load_features", "the feature registry"},
    {"load_functions_in_local_function_registry", "the local function registry"},
    {"refresh", "the closure pass"},
    {"recompute_closure", "the closure pass"},
    {"prepare_query", "type inference"},
    {"prime_transform_output_types", "type inference"},
    {"infer_attributes", "type inference"},
    {"audit", "the catalogue audit"},
    {"compute_features_per_layer", "the layering pass"},
    {"compute_local_features_base", "the canonical base rewrites"},
    {"validate_entity_marker_features", "the entity checks"},
    {"validate_input_row_entity_annotations", "the entity checks"},
    {"validate_external_columns_field_entities", "the entity checks"},
    {"build_query_dag", "the query DAG"},
    {"rewrite_external_table", "the external table rewrites"},
    {"rewrite_bind_keyset", "the keyset binding rewrites"},
    {"rewrite_function_external", "the external function rewrites"},
    {"rewrite_bind_columns", "the external table rewrites"},
    {"rewrite_bind_value", "the binding rewrites"},
    {"rewrite_bound_feature_definitions", "the binding rewrites"},
    {"rewrite_element_at_key_or_keys", "the binding rewrites"},
    {"rewrite_related", "the RELATED rewrites"},
    {"rewrite_features_related_batch", "the RELATED rewrites"},
    {"rewrite_features_extend", "the EXTEND rewrites"},
    {"rewrite_features_related", "the RELATED rewrites"},
    {"rewrite_features_recurse", "the RECURSE rewrites"},
    {"rewrite_features_array_merge_join", "the array merge join rewrites"},
    {"rewrite_eval_const", "the constant evaluation rewrites"},
    {"rewrite_features_tables", "the table rewrites"},
    {"rewrite_features_agg_full_table", "the full-table aggregation rewrites"},
    {"rewrite_features_agg_transform", "the aggregation transform rewrites"},
    {"rewrite_features_transform_u", "the TRANSFORM_U rewrites"},
    {"rewrite_transform_method", "the transform method rewrites"},
    {"rewrite_external_ml", "the external ML rewrites"},
    {"rewrite_variants", "the variant rewrites"},
    {"rewrite_macros", "the macro rewrites"},
    {"rewrite_udfs", "the UDF rewrites"},
    {"rewrite_prepared_statements", "the prepared statement rewrites"},
};

// What a stage registers under an operation's name, read by call_operation: the function to run,
// how its edits are counted, and which functions it rewrites.
struct RegisteredOperation {
  LocalFeaturesOperation run;
  // The cautious setting: a stage that does not say how it edits is counted as changing features
  // in place, which makes earlier stamps stale.
  OperationEdits edits = OperationEdits::IN_PLACE;
  // When empty, nothing is known about what the operation rewrites and its run is counted as an
  // edit.
  RewrittenFunctions rewrites_only;
};
using OperationTable = std::map<std::string, RegisteredOperation, std::less<>>;

// Registered at load, then read by every operation of every request without a lock.
shared::Published<OperationTable>& operation_table() {
  // A local static is built at the first call, so an operation registered from a static
  // initialiser of another file finds the table whatever the order of initialisation.
  static shared::Published<OperationTable> table;
  return table;
}

const RegisteredOperation* find_operation(std::string_view name) {
  const OperationTable& table = operation_table().get();
  auto it = table.find(name);
  return it == table.end() ? nullptr : &it->second;
}

// Gives an empty text for a name that is no operation, which is how
// register_local_features_operation recognises a misspelt one.
std::string_view operation_stage(std::string_view name) {
  for (const auto& [op, stage] : kOperations)
    if (op == name)
      return stage;
  return {};
}

Value names_value(const std::vector<FeatureName>& names) {
  return str_list(names);
}

} // namespace

const std::vector<std::pair<std::string_view, std::string_view>>& local_features_operations() {
  static const std::vector<std::pair<std::string_view, std::string_view>> operations(
      std::begin(kOperations), std::end(kOperations));
  return operations;
}

RewrittenFunctions functions_among(std::initializer_list<std::string_view> functions) {
  // The names are copied into strings owned by the predicate, which is kept in the operation table
  // long after the initializer list has gone.
  return [names = std::vector<std::string>(functions.begin(), functions.end())](
             std::string_view function) {
    return std::find(names.begin(), names.end(), function) != names.end();
  };
}

// The name has to be in kOperations, so a new operation needs an entry there first. Registering a
// name again replaces the earlier operation.
void register_local_features_operation(std::string_view name, LocalFeaturesOperation operation,
                                       OperationEdits edits, RewrittenFunctions rewrites_only) {
  if (operation_stage(name).empty())
    throw ApplicationException("LOCAL-FEATURES-OPERATION-UNKNOWN",
                               fmt::format("LocalFeatures has no operation '{}'", name));
  operation_table().apply([&](OperationTable& table) {
    table[std::string(name)] = {std::move(operation), edits, std::move(rewrites_only)};
  });
}

bool has_local_features_operation(std::string_view name) {
  return find_operation(name) != nullptr;
}

// Gives an empty function when nothing is registered, which the caller has to test before calling
// it.
LocalFeaturesOperation get_local_features_operation(std::string_view name) {
  const RegisteredOperation* op = find_operation(name);
  return op ? op->run : LocalFeaturesOperation();
}

// The way by which the catalogue's methods reach the stages. It looks the operation up, refuses to
// rewrite a frozen base, decides how the run is counted as an edit, and then runs it. Code that
// takes the function from get_local_features_operation and calls it directly goes round the last
// three.
Value LocalFeatures::call_operation(std::string_view name, const value::CallArgs& args) {
  const RegisteredOperation* op = find_operation(name);
  if (op == nullptr || !op->run) {
    std::string_view stage = operation_stage(name);
    throw ApplicationException(
        "LOCAL-FEATURES-OPERATION-NOT-AVAILABLE",
        fmt::format("LocalFeatures.{} needs {}, which this build does not provide", name,
                    stage.empty() ? std::string_view("a stage") : stage));
  }
  // The check goes by the prefix of the name, so an operation that rewrites features has to be
  // named "rewrite_...". Others, such as a refresh, still run on a frozen base.
  if (frozen_ && name.starts_with("rewrite_"))
    throw ApplicationException(
        "LOCAL-FEATURES-FROZEN",
        fmt::format("LocalFeatures.{}: the frozen canonical base cannot be rewritten; rewrite a "
                    "clone of it",
                    name));
  // Such an operation makes its changes through set, pop, update and the like, which count their
  // own edits. Counting the call as well would make stamps stale after a run that changed nothing.
  if (op->edits == OperationEdits::THROUGH_CATALOGUE)
    return op->run(*this, args);
  // A rewrite that finds no feature of the functions it rewrites changes nothing in place.
  if (op->rewrites_only && !holds_function_of(op->rewrites_only))
    return op->run(*this, args);
  // The operation may change held features in place, before a refresh of its own as well as
  // after it (or fail half-way): it counts as an edit on entry and on return.
  struct CountedEdit {
    // A reference to one of two counters: an operation that writes types alone counts in
    // `type_edits_`, so a refresh that read no types still holds after it.
    std::uint64_t& count;
    explicit CountedEdit(std::uint64_t& c) : count(c) { ++count; }
    ~CountedEdit() { ++count; }
  } counted(op->edits == OperationEdits::TYPES_IN_PLACE ? type_edits_ : edits_);
  // The second count comes when `counted` is destroyed, after `run` has returned or thrown. A
  // stamp of the counter taken inside the operation is therefore out of date once this returns,
  // which is why run_inference_round takes its stamp afterwards.
  return op->run(*this, args);
}

void LocalFeatures::load_features(const std::vector<FeatureName>& names, std::string_view caller) {
  call_operation("load_features", {{names_value(names)}, {{"caller", Value(caller)}}});
}
void LocalFeatures::load_functions_in_local_function_registry() {
  call_operation("load_functions_in_local_function_registry");
}
namespace {

// The address and the revision together identify the state of the registry: the address tells a
// replaced registry, the revision one that changed in place. Without a registry they are null and
// 0.
const void* current_function_registry(std::uint64_t& revision) {
  const std::shared_ptr<const FunctionRegistry> registry = get_function_registry();
  revision = registry ? registry->revision() : 0;
  return registry.get();
}

} // namespace

// Runs the closure pass unless nothing it reads has changed since the last one. The result is true
// when the catalogue was not edited beyond what a refresh itself counts, so a caller can tell
// whether features changed.
bool LocalFeatures::refresh() {
  if (_suppress_refresh)
    return true;
  // Both are taken before anything runs, since the operation and set_closure move the counters.
  const EditStamp before = edit_stamp();
  const ClosurePartitionPtr closure_before = closure_;
  if (refresh_stamp_holds()) {
    // The same partition again: recorded as the pass records an unchanged one.
    set_closure(closure_, "refresh");
    return refreshed_only_since(before, closure_before);
  }
  // Cleared before the pass and read by take_refresh_stamp after it, so that it speaks of this
  // pass alone.
  refresh_read_types_ = false;
  // The refresh reads the features and sets the closure and the intermediary and isolated lists,
  // none of which an inference round reads: a round settled before it stays settled, as long as
  // the refresh counted no edit beyond its own call and the closure it set (a feature it set or
  // loaded, an operation it called, a type it wrote would count more).
  SettledInference& settled = settled_inference_;
  // Has to be read before the call: the call itself raises `edits_`, after which the round would
  // look stale.
  const bool was_settled =
      settled.valid && settled.edits == edits_ && settled.type_edits == type_edits_;
  call_operation("refresh");
  const bool only = refreshed_only_since(before, closure_before);
  // The refresh changed nothing inference reads, so the settled round is carried over to the new
  // count. `type_edits` needs no update, because `only` is false if that counter moved.
  if (was_settled && settled.valid && only)
    settled.edits = edits_;
  // Taken after the call, so that it includes the edits the call counted. Taken earlier it would
  // not hold at the next refresh.
  take_refresh_stamp();
  return only;
}

bool LocalFeatures::refreshed_only_since(const EditStamp& before,
                                         const ClosurePartitionPtr& closure_before) const {
  const EditStamp now = edit_stamp();
  if (now == before)
    return true;
  // An operation's call counts two edits, a new partition one.
  EditStamp expected = before;
  // With 10 edits before, an unchanged partition gives 12 and a new one 13. A higher number means
  // that the pass also set a feature or ran another operation. The other counters of the stamp
  // must not have moved at all.
  expected.edits += 2 + (closure_ != closure_before ? 1 : 0);
  return now == expected;
}

// Compares the present state with what the last refresh saw, the cheap tests first. Edits inside
// features show in the counters, and replaced features in the pointers. Whatever refresh starts to
// read has to be added here and in take_refresh_stamp, or a stale closure would be kept.
bool LocalFeatures::refresh_stamp_holds() const {
  const RefreshStamp& s = refresh_stamp_;
  // Within one key lineage names are added at the end alone, so the same lineage and size mean the
  // same names in the same order, and the loop below compares just the features. The size test
  // also keeps its index inside `s.held`. Type edits count only if the refresh read types.
  if (!s.valid || s.edits != edits_ || (s.read_types && s.type_edits != type_edits_) ||
      s.key_lineage != features.key_lineage() || s.held.size() != features.size() ||
      s.closure != closure_ || !closure_)
    return false;
  std::size_t i = 0;
  for (const auto& [name, feature] : features)
    if (s.held[i++] != feature)
      return false;
  // These members can be assigned without counting an edit (set_final_nodes counts none), so they
  // are compared by content.
  if (s.final_nodes != final_nodes || s.nodes_off_closure != nodes_off_closure ||
      s.intermediary_nodes != intermediary_nodes || s.isolated_features != isolated_features ||
      s.options != options || s.language != language ||
      s.additional_dependencies.size() != additional_dependencies.size())
    return false;
  i = 0;
  for (const auto& [name, deps] : additional_dependencies) {
    // The sizes were found equal above, so the index stays in range. The order counts too: the
    // same entries in another order lead to a new refresh.
    const auto& [held_name, held_deps] = s.additional_dependencies[i++];
    if (held_name != name || held_deps != deps)
      return false;
  }
  std::uint64_t revision = 0;
  const void* registry = current_function_registry(revision);
  return s.function_registry == registry && s.function_registry_revision == revision;
}

// Records each thing refresh_stamp_holds compares. It is called when the refresh has finished,
// since the pass itself sets the closure and the intermediary and isolated lists.
void LocalFeatures::take_refresh_stamp() {
  RefreshStamp& s = refresh_stamp_;
  s.valid = true;
  s.edits = edits_;
  s.read_types = refresh_read_types_;
  s.type_edits = type_edits_;
  s.key_lineage = features.key_lineage();
  s.held.clear();
  s.held.reserve(features.size());
  for (const auto& [name, feature] : features)
    s.held.push_back(feature);
  s.final_nodes = final_nodes;
  s.nodes_off_closure = nodes_off_closure;
  s.intermediary_nodes = intermediary_nodes;
  s.isolated_features = isolated_features;
  s.options = options;
  s.language = language;
  s.additional_dependencies.clear();
  for (const auto& [name, deps] : additional_dependencies)
    s.additional_dependencies.emplace_back(name, deps);
  s.closure = closure_;
  s.function_registry = current_function_registry(s.function_registry_revision);
}
Value LocalFeatures::prepare_query() {
  return call_operation("prepare_query");
}
void LocalFeatures::prime_transform_output_types() {
  call_operation("prime_transform_output_types");
}
void LocalFeatures::audit() {
  call_operation("audit");
}
namespace {

bool has_known_type(const FeaturePtr& f) {
  return f && f->feature_type && !f->feature_type->is_unknown();
}

} // namespace

// Without traces this is one inference round. With them, the types and literal statuses are read
// before and after the round, and the difference is recorded.
void LocalFeatures::infer_attributes(const std::vector<FeatureName>& names,
                                     bool follow_feature_literals) {
  // What the round changes is read off the catalogue around the call, so that the record does
  // not depend on how the inference stage reports.
  const bool traced = traces_collected();
  if (!traced) {
    run_inference_round(names, follow_feature_literals);
    return;
  }
  // A settled round is not run: it would gain no type and change no literal status, and every
  // feature it names is typed.
  if (inference_settled(names, follow_feature_literals)) {
    // Even a skipped round leaves a record, with nothing gained and nothing unknown, so that the
    // trace shows the request for it.
    add_trace("inference_rounds",
              Value::dict({{"phase", "infer_attributes"},
                           {"follow_feature_literals", Value(follow_feature_literals)},
                           {"features", names_value(names)},
                           {"types_gained", Value::dict()},
                           {"still_unknown", Value::list()}}));
    return;
  }
  // What each name's feature held before the round, by the name's position (a name listed
  // twice holds the same both times).
  struct Before {
    // `known` is whether the feature had a type other than unknown, and `status` its literal
    // status, absent also when there was no such feature.
    bool known = false;
    std::optional<shared::LiteralStatusEnum> status;
  };
  std::vector<Before> before;
  before.reserve(names.size());
  for (const auto& name : names) {
    FeaturePtr f = get(name);
    before.push_back({has_known_type(f), f ? f->literal_status : std::nullopt});
  }
  run_inference_round(names, follow_feature_literals);

  Value types_gained = Value::dict();
  Value::List still_unknown;
  bool statuses_changed = false;
  // By position, because `before` was filled in the order of `names`. The features are fetched
  // again, since the round may have replaced them.
  for (std::size_t i = 0; i < names.size(); ++i) {
    const FeatureName& name = names[i];
    FeaturePtr f = get(name);
    // A name without a feature counts as still unknown. A type that was known before and is
    // another one now is listed in neither group.
    if (!has_known_type(f))
      still_unknown.emplace_back(name);
    else if (!before[i].known)
      types_gained.as_dict().set(Value(name),
                                 Value(f->feature_type->serialize(shared::LanguageEnum::QUELM)));
    if (f && f->literal_status)
      statuses_changed = statuses_changed || before[i].status != f->literal_status;
  }
  add_trace("inference_rounds",
            Value::dict({{"phase", "infer_attributes"},
                         {"follow_feature_literals", Value(follow_feature_literals)},
                         {"features", names_value(names)},
                         {"types_gained", types_gained},
                         {"still_unknown", Value::list(std::move(still_unknown))}}));
  if (statuses_changed) {
    // Only a changed status is recorded, with every name's status.
    Value statuses = Value::dict();
    for (const auto& name : names)
      if (FeaturePtr f = get(name); f && f->literal_status)
        statuses.as_dict().set(Value(name),
                               Value(std::string(shared::member_value(*f->literal_status))));
    add_trace("inference_rounds",
              Value::dict({{"phase", "literal_statuses"}, {"statuses", statuses}}));
  }
}
// Notes which features a round reached. The note is just pending: run_inference_round makes it
// valid once the operation has returned, as the edit counter still moves until then. A note left
// pending has no effect on inference_settled.
void LocalFeatures::settle_inference(std::vector<FeatureName> reached,
                                     bool follow_feature_literals) {
  SettledInference& s = settled_inference_;
  s.pending = true;
  s.follow_feature_literals = follow_feature_literals;
  s.names.clear();
  s.names.insert(std::make_move_iterator(reached.begin()), std::make_move_iterator(reached.end()));
}

// True when a round over `names` would repeat a finished one: the same counters, the same mode,
// language and function registry, and names that were all reached then. A subset of the settled
// names is enough, and an empty list counts as settled while the rest holds.
bool LocalFeatures::inference_settled(const std::vector<FeatureName>& names, bool follow) const {
  const SettledInference& s = settled_inference_;
  if (!s.valid || s.edits != edits_ || s.type_edits != type_edits_ ||
      s.follow_feature_literals != follow || s.language != language ||
      s.skip_function_availability != shared::cv_skip_function_availability.get())
    return false;
  std::uint64_t revision = 0;
  if (current_function_registry(revision) != s.function_registry ||
      revision != s.function_registry_revision)
    return false;
  return std::all_of(names.begin(), names.end(),
                     [&](const FeatureName& n) { return s.names.contains(n); });
}

void LocalFeatures::run_inference_round(const std::vector<FeatureName>& names, bool follow) {
  // A round over features an earlier round settled, with nothing edited since, would type no
  // feature and set again what each holds.
  if (inference_settled(names, follow))
    return;
  SettledInference& s = settled_inference_;
  // Cleared before the call, so that a round that throws leaves nothing settled behind.
  s.valid = s.pending = false;
  call_operation("infer_attributes",
                 {{names_value(names)}, {{"follow_feature_literals", Value(follow)}}});
  // The stage did not report the round as settled, so the next call runs it again.
  if (!s.pending)
    return;
  // Taken once the operation returned, whose return counts as an edit.
  s.pending = false;
  s.valid = true;
  s.edits = edits_;
  s.type_edits = type_edits_;
  s.language = language;
  s.skip_function_availability = shared::cv_skip_function_availability.get();
  s.function_registry = current_function_registry(s.function_registry_revision);
}

Value LocalFeatures::compute_features_per_layer(const Value& additional,
                                                bool follow_feature_literals) {
  return call_operation("compute_features_per_layer",
                        {{},
                         {{"additional_dependencies", additional},
                          {"follow_feature_literals", Value(follow_feature_literals)}}});
}
void LocalFeatures::compute_local_features_base(std::optional<shared::LanguageEnum> lang) {
  call_operation("compute_local_features_base",
                 {{}, {{"language", lang ? shared::to_value(*lang) : Value()}}});
}
void LocalFeatures::validate_entity_marker_features() {
  call_operation("validate_entity_marker_features");
}
void LocalFeatures::validate_input_row_entity_annotations() {
  call_operation("validate_input_row_entity_annotations");
}
void LocalFeatures::validate_external_columns_field_entities() {
  call_operation("validate_external_columns_field_entities");
}
Value LocalFeatures::build_query_dag(std::string_view stage, bool lightweight) {
  return call_operation("build_query_dag",
                        {{}, {{"stage", Value(stage)}, {"lightweight", Value(lightweight)}}});
}
void LocalFeatures::recompute_closure(std::string_view trigger) {
  call_operation("recompute_closure", {{}, {{"trigger", Value(trigger)}}});
}

// Defines a method that runs the operation of the same name. The name is turned into text, so it
// has to match an entry of kOperations, and its "rewrite_" prefix puts it under the frozen check
// of call_operation.
#define TV_REWRITE(NAME)                                                                           \
  void LocalFeatures::NAME() {                                                                     \
    call_operation(#NAME);                                                                         \
  }
TV_REWRITE(rewrite_external_table)
TV_REWRITE(rewrite_bind_keyset)
TV_REWRITE(rewrite_function_external)
TV_REWRITE(rewrite_bind_columns)
TV_REWRITE(rewrite_bind_value)
TV_REWRITE(rewrite_element_at_key_or_keys)
TV_REWRITE(rewrite_related)
TV_REWRITE(rewrite_features_related_batch)
TV_REWRITE(rewrite_features_extend)
TV_REWRITE(rewrite_features_related)
TV_REWRITE(rewrite_features_recurse)
TV_REWRITE(rewrite_features_array_merge_join)
TV_REWRITE(rewrite_eval_const)
TV_REWRITE(rewrite_features_agg_full_table)
TV_REWRITE(rewrite_features_transform_u)
TV_REWRITE(rewrite_transform_method)
TV_REWRITE(rewrite_external_ml)
TV_REWRITE(rewrite_variants)
TV_REWRITE(rewrite_macros)
TV_REWRITE(rewrite_udfs)
TV_REWRITE(rewrite_prepared_statements)
#undef TV_REWRITE

void LocalFeatures::rewrite_bound_feature_definitions(bool strict_mode) {
  call_operation("rewrite_bound_feature_definitions", {{}, {{"strict_mode", Value(strict_mode)}}});
}
void LocalFeatures::rewrite_features_tables(std::optional<shared::LanguageEnum> lang) {
  call_operation("rewrite_features_tables",
                 {{}, {{"language", lang ? shared::to_value(*lang) : Value()}}});
}
std::vector<FeatureName>
LocalFeatures::rewrite_features_agg_transform(const Value& query_attributes) {
  Value result = call_operation("rewrite_features_agg_transform", {{query_attributes}, {}});
  return to_str_vector(result);
}

// =============================================================================================
// LocalFeatures

FeaturePtr LocalFeatures::at(std::string_view name) const {
  return features.at(name);
}

// An entry that holds a null feature is treated like a missing one and gives the fallback.
FeaturePtr LocalFeatures::get(std::string_view name, FeaturePtr fallback) const {
  if (const FeaturePtr* f = features.find(name); f && *f)
    return *f;
  return fallback;
}

void LocalFeatures::set(std::string_view name, FeaturePtr feature) {
  note_edit();
  features.set(name, std::move(feature));
}

// Counts an edit only when the name is there. The returned feature can be null if the entry held
// null.
FeaturePtr LocalFeatures::pop(std::string_view name, FeaturePtr fallback) {
  const FeaturePtr* f = features.find(name);
  if (!f)
    return fallback;
  note_edit();
  // `f` points into the map, so the feature is copied out before erase ends the entry.
  FeaturePtr out = *f;
  features.erase(name);
  return out;
}

void LocalFeatures::update(const FeatureMap& other) {
  // An empty update counts no edit, so the stamps of refresh and inference stay good.
  if (other.empty())
    return;
  note_edit();
  for (const auto& [k, f] : other)
    features.set(k, f);
}

std::vector<FeatureName> LocalFeatures::sorted_names() const {
  auto names = features.keys();
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// Calls `fn(name, feature)` for each unnamed dependency that the catalogue itself does not hold,
// each once, depth first from the catalogue's features in their order. The catalogue's own index
// answers for its names, and each map of unnamed dependencies is read in place: a long sum's
// feature holds every term, and copying those names on each walk cost an allocation per term.
template <class Fn> void for_each_unnamed_beyond(const FeatureMap& features, Fn&& fn) {
  auto holds_some = [](const FeaturePtr& f) {
    return f && f->unnamed_dependencies && !f->unnamed_dependencies->empty();
  };
  // Most catalogues carry no unnamed dependency: they need no set of the names met.
  auto first = std::find_if(features.begin(), features.end(),
                            [&](const auto& entry) { return holds_some(entry.second); });
  if (first == features.end())
    return;
  std::unordered_set<std::string> added;
  std::function<void(const FeaturePtr&)> visit = [&](const FeaturePtr& f) {
    if (!holds_some(f))
      return;
    for (const auto& [k, dep] : *f->unnamed_dependencies) {
      // A name the catalogue holds is skipped with its own unnamed dependencies: the outer loop
      // visits that feature itself. Inserting the name before the descent makes a cycle end, and
      // when two features carry the same name the first one met is used.
      if (features.contains(k) || !added.insert(k).second)
        continue;
      fn(k, dep);
      visit(dep);
    }
  };
  // The features before `first` hold no unnamed dependencies, as the search above found, so the
  // walk starts there. `fn` must not add to the catalogue, because the iterators of this loop
  // point into it.
  for (auto it = first; it != features.end(); ++it)
    visit(it->second);
}

} // namespace

// Looks at the catalogue's features first and stops at the first match. The unnamed dependencies,
// which take a deeper walk, are looked at only when none was found.
bool LocalFeatures::holds_function_of(const RewrittenFunctions& rewritten) const {
  // Neighbouring features mostly call one function: a run of them asks about it once.
  const std::string* asked = nullptr;
  bool answer = false;
  auto of = [&](const FeaturePtr& f) {
    if (!f || !f->function)
      return false;
    // `asked` points at the function name inside a feature, which stays in place during the walk.
    // For the functions SUM, SUM, SUM, MAX the predicate is called twice.
    if (!asked || *asked != *f->function) {
      asked = &*f->function;
      answer = rewritten(*asked);
    }
    return answer;
  };
  for (const auto& [name, f] : features)
    if (of(f))
      return true;
  // The walk over unnamed dependencies cannot be stopped early, but once `found` is true the
  // predicate is not asked again.
  bool found = false;
  for_each_unnamed_beyond(features,
                          [&](const std::string&, const FeaturePtr& f) { found = found || of(f); });
  return found;
}

// The catalogue's entries in their order, followed by the unnamed dependencies it does not hold.
// The pairs are a copy, so the caller may change the catalogue while going through them.
FeaturePairs LocalFeatures::iter_full_closure() const {
  FeaturePairs out = features.items();
  for_each_unnamed_beyond(
      features, [&](const std::string& k, const FeaturePtr& f) { out.emplace_back(k, f); });
  return out;
}

FeaturePairs
LocalFeatures::iter_full_closure_if_holding(const RewrittenFunctions& functions) const {
  // For a rewrite with nothing to do this saves building the list of pairs. An empty result means
  // that no feature calls one of the functions, not that the catalogue is empty.
  return holds_function_of(functions) ? iter_full_closure() : FeaturePairs{};
}

FeaturePairs LocalFeatures::iter_structural_closure() const {
  // Without a partition nothing is known to be outside the closure, so everything is given.
  if (!closure_)
    return iter_full_closure();
  // Filtered as it is gathered: a name outside the closure is never copied.
  const auto& keep = closure_->structural_closure;
  FeaturePairs out;
  {
    // The method is const but fills a cache, and several threads may read one catalogue at once,
    // so the cache is used under its own lock.
    std::lock_guard lock(closure_membership_.mutex);
    auto& known = closure_membership_;
    // The cache holds one answer per position in the catalogue. It is valid for one partition and
    // one key lineage, and a catalogue that has become shorter makes it start again.
    if (known.closure != closure_ || known.lineage != features.key_lineage() ||
        known.in_closure.size() > features.size()) {
      known.closure = closure_;
      known.lineage = features.key_lineage();
      known.in_closure.clear();
    }
    // Looks up just the names added since the last call: with 100 answers and 103 features, the
    // last three.
    for (auto it = features.begin() + static_cast<std::ptrdiff_t>(known.in_closure.size());
         it != features.end(); ++it)
      known.in_closure.push_back(keep.contains(it->first));
    std::size_t i = 0;
    for (const auto& [k, f] : features)
      if (known.in_closure[i++])
        out.emplace_back(k, f);
  }
  // Unnamed dependencies have no position in the catalogue, so their membership is looked up on
  // each call.
  for_each_unnamed_beyond(features, [&](const std::string& k, const FeaturePtr& f) {
    if (keep.contains(k))
      out.emplace_back(k, f);
  });
  return out;
}

FeaturePairs
LocalFeatures::iter_structural_closure_if_holding(const RewrittenFunctions& functions) const {
  return holds_function_of(functions) ? iter_structural_closure() : FeaturePairs{};
}

// Names listed in `nodes_off_closure` are off whatever the partition says. Without a partition
// that list alone decides.
bool LocalFeatures::is_off_closure(std::string_view name) const {
  if (std::find(nodes_off_closure.begin(), nodes_off_closure.end(), name) !=
      nodes_off_closure.end())
    return true;
  return closure_ && !closure_->structural_closure.contains(std::string(name));
}

// Answers from an index that maps the upper-case form to the names: if Total and TOTAL are both
// held, "total" gives both in catalogue order. The index is kept between calls under a lock, since
// const callers may share the catalogue.
std::vector<FeatureName> LocalFeatures::names_equal_ignoring_case(std::string_view name) const {
  std::lock_guard lock(case_folded_.mutex);
  auto& index = case_folded_;
  // Another lineage or a shorter catalogue means that names were removed or replaced, so the index
  // is built again from the start.
  if (index.lineage != features.key_lineage() || index.indexed > features.size()) {
    index.names.clear();
    index.indexed = 0;
    index.lineage = features.key_lineage();
  }
  // Keys are only ever added at the end within one lineage: index the new ones.
  for (auto it = features.begin() + static_cast<std::ptrdiff_t>(index.indexed);
       it != features.end(); ++it)
    index.names[value::str_upper(it->first)].push_back(it->first);
  index.indexed = features.size();
  auto found = index.names.find(value::str_upper(name));
  // Returned as a copy, because another call may extend the index once the lock is released.
  return found == index.names.end() ? std::vector<FeatureName>{} : found->second;
}

std::optional<Value> LocalFeatures::getattr(std::string_view name) const {
  if (name == "final_nodes")
    return str_list(final_nodes);
  if (name == "intermediary_nodes")
    return str_list(intermediary_nodes);
  if (name == "isolated_features")
    return str_list(isolated_features);
  if (name == "nodes_off_closure")
    return str_list(nodes_off_closure);
  if (name == "options")
    return options ? str_list(*options) : Value();
  if (name == "language")
    return language ? shared::to_value(*language) : Value();
  if (name == "get") {
    auto self = std::dynamic_pointer_cast<const LocalFeatures>(weak_from_this().lock());
    if (!self)
      return std::nullopt;
    return Value::function("get", [self](const value::CallArgs& args) -> Value {
      if (args.args.empty() || !args.args[0].is_str())
        throw value::TypeError("LocalFeatures.get() takes a feature name");
      FeaturePtr f = self->get(args.args[0].as_str());
      // Works like get() of a dictionary: a second argument is the answer for a missing feature,
      // None without one.
      return f ? feature_to_value(f) : (args.args.size() > 1 ? args.args[1] : Value());
    });
  }
  return std::nullopt;
}

// A deep copy that may be rewritten: the frozen mark is cleared here, while deepcopy() keeps it.
// This is the clone that the error about a frozen base asks for.
LocalFeaturesPtr LocalFeatures::clone() const {
  value::DeepCopyMemo memo;
  auto copy = std::static_pointer_cast<LocalFeatures>(deepcopy_with(memo));
  copy->frozen_ = false;
  return copy;
}

// The copy has its own map but the same feature objects, so adding, replacing or removing a
// feature stays local, while changing one in place shows in both catalogues. Use clone() when
// features will be edited in place.
LocalFeaturesPtr LocalFeatures::clone_sharing_features() const {
  value::DeepCopyMemo memo;
  auto copy = std::make_shared<LocalFeatures>(*this);
  deepcopy_values_into(*copy, memo);
  copy->frozen_ = false;
  return copy;
}

// These members are dynamic values whose contents would otherwise be shared after a member-wise
// copy, so both ways of cloning copy them here.
void LocalFeatures::deepcopy_values_into(LocalFeatures& copy, value::DeepCopyMemo& memo) const {
  copy.const_values = const_values.deepcopy(memo);
  copy.const_literals = const_literals.deepcopy(memo);
  copy.format_preserved_with = format_preserved_with.deepcopy(memo);
}

std::shared_ptr<value::Object> LocalFeatures::deepcopy() const {
  value::DeepCopyMemo memo;
  return deepcopy_with(memo);
}

std::shared_ptr<value::Object> LocalFeatures::deepcopy_with(value::DeepCopyMemo& memo) const {
  auto copy = std::make_shared<LocalFeatures>(*this);
  memo.remember(this, copy);
  // One memo serves all entries, so a feature that is also held by another one (in a feature
  // literal or as an unnamed dependency) is copied once, and the copies refer to each other and
  // not to the originals.
  for (auto& [k, f] : copy->features)
    f = copy_feature(f, memo);
  deepcopy_values_into(*copy, memo);
  return copy;
}

bool LocalFeatures::has_option(std::string_view option) const {
  return options && std::find(options->begin(), options->end(), option) != options->end();
}

namespace {

// Where each trace of the catalogue goes in the request's output data.
struct TraceOutput {
  std::string_view trace;
  shared::DebugStage stage;
  std::string_view description;
};
constexpr TraceOutput kTraceOutputs[] = {
    {"feature_mutations", shared::DebugStage::REWRITES, "Feature catalogue mutations"},
    {"final_nodes_changes", shared::DebugStage::REWRITES, "Final nodes change"},
    {"closure_evolution", shared::DebugStage::QUERY_DAG, "Closure partition change"},
    {"inference_rounds", shared::DebugStage::INFERENCE, "Feature inference round"},
};

} // namespace

bool LocalFeatures::traces_collected() {
  return shared::should_collect(shared::cv_debug_mode.get(), false);
}

// Narrower than traces_collected: mutations also need the debug mode or a development setting.
bool LocalFeatures::mutations_traced() {
  return traces_collected() && (shared::cv_debug_mode.get() || shared::get_settings().is_dev);
}

// A name that is not in kTraceOutputs is dropped without an error, so a new trace needs an entry
// there. Records are appended, and a trace keeps its earlier ones.
void LocalFeatures::add_trace(std::string_view trace, Value record) {
  for (const auto& out : kTraceOutputs)
    if (out.trace == trace)
      shared::add_output_data(std::string(trace), record,
                              {.stage = out.stage,
                               .level = shared::DebugLevel::DEBUG,
                               .description = std::string(out.description),
                               .mode = shared::AddOutputMode::APPEND});
}

void LocalFeatures::record_feature_mutations(std::string_view caller, const LocalFeatures& before) {
  if (!traces_collected())
    return;
  record_feature_mutations(caller, before.function_snapshot());
}

// Copies the function names as text. Holding the features would not do, because a rewrite that
// changes one in place would change the "before" as well.
LocalFeatures::FunctionSnapshot LocalFeatures::function_snapshot() const {
  FunctionSnapshot out;
  out.reserve(features.size());
  for (const auto& [name, f] : features)
    out.emplace_back(name, f ? f->function : std::nullopt);
  return out;
}

// Compares the catalogue with the snapshot by name and function. From A: SUM, B: MAX to A: AVG, C:
// MIN it records A as changed, C as added and B as removed. A feature whose parameters alone
// changed is not listed.
void LocalFeatures::record_feature_mutations(std::string_view caller,
                                             const FunctionSnapshot& before) {
  if (!traces_collected())
    return;
  // The keys are views of the names in `before`, and the values point at its functions, so the
  // snapshot has to stay as it is while the map is used.
  std::unordered_map<std::string_view, const std::optional<std::string>*> old_functions;
  old_functions.reserve(before.size());
  for (const auto& [name, function] : before)
    old_functions.emplace(name, &function);
  auto text = [](const std::optional<std::string>& function) {
    return function ? Value(*function) : Value();
  };
  Value::List mutations;
  for (const auto& [name, f] : features) {
    const std::optional<std::string> function = f ? f->function : std::nullopt;
    auto old = old_functions.find(name);
    if (old == old_functions.end()) {
      mutations.push_back(Value::dict({{"change", "added"},
                                       {"name", name},
                                       {"function", text(function)},
                                       {"old", Value()},
                                       {"new", text(function)}}));
    } else if (f && *old->second != function) {
      mutations.push_back(Value::dict({{"change", "function_changed"},
                                       {"name", name},
                                       {"function", text(function)},
                                       {"old", text(*old->second)},
                                       {"new", text(function)}}));
    }
  }
  for (const auto& [name, function] : before)
    if (!features.contains(name))
      mutations.push_back(Value::dict({{"change", "removed"},
                                       {"name", name},
                                       {"function", text(function)},
                                       {"old", text(function)},
                                       {"new", Value()}}));
  // A step that changed nothing leaves no record.
  if (mutations.empty())
    return;
  add_trace("feature_mutations", Value::dict({{"caller", Value(caller)},
                                              {"mutations", Value::list(std::move(mutations))}}));
}

namespace {

// The names of `names` that `other` does not hold, in order (a repeated name stays repeated).
// Linear in both lists: the changes of large partitions are recorded on every rewrite.
std::vector<FeatureName> names_missing_from(const std::vector<FeatureName>& names,
                                            const std::vector<FeatureName>& other) {
  // Holds views into `other`, which avoids copying its names and is valid because the set ends
  // with this function.
  std::unordered_set<std::string_view> held;
  held.reserve(other.size());
  for (const auto& n : other)
    held.insert(n);
  std::vector<FeatureName> out;
  for (const auto& n : names)
    if (!held.contains(n))
      out.push_back(n);
  return out;
}

} // namespace

// Sets the list and, when traces are collected, records what changed. It counts no edit:
// refresh_stamp_holds compares the final nodes by content instead.
void LocalFeatures::set_final_nodes(std::vector<FeatureName> nodes, std::string_view caller,
                                    std::string_view reference) {
  if (!traces_collected()) {
    final_nodes = std::move(nodes);
    return;
  }
  // The same list again (as most callers set it) gains and loses nothing.
  const bool unchanged = nodes == final_nodes;
  std::vector<FeatureName> added, removed;
  // From [A, B] to [B, C] this gives C added and A removed. A mere change of order leaves both
  // lists empty, but "unchanged" is false.
  if (!unchanged) {
    added = names_missing_from(nodes, final_nodes);
    removed = names_missing_from(final_nodes, nodes);
  }
  // The same list twice is listed once, and copied.
  Value listed = names_value(nodes);
  Value previous = unchanged ? listed.copy() : names_value(final_nodes);
  Value record = Value::dict({{"caller", Value(caller)},
                              {"reference", Value(reference)},
                              {"unchanged", Value(unchanged)},
                              {"final_nodes", std::move(listed)},
                              {"previous_final_nodes", std::move(previous)},
                              {"added", names_value(added)},
                              {"removed", names_value(removed)}});
  // Recorded before the assignment below moves `nodes` into place, since the record describes the
  // old and the new list together.
  add_trace("final_nodes_changes", std::move(record));
  final_nodes = std::move(nodes);
}

namespace {

using Tiers = std::vector<std::pair<std::string, const std::vector<FeatureName>*>>;

// Pairs each tier's name with a pointer to its list, so the partition has to outlive the result.
// set_closure matches the old and new tiers by position and relies on this fixed order.
Tiers tiers_of(const ClosurePartition& p) {
  return {{"seeds", &p.seeds},
          {"direct_deps", &p.direct_deps},
          {"indirect_deps", &p.indirect_deps},
          {"unused", &p.unused}};
}

// Each name's tier in `p`: the first tier that holds it.
std::unordered_map<std::string_view, std::string_view> tier_by_name(const Tiers& tiers) {
  std::unordered_map<std::string_view, std::string_view> out;
  // emplace does not overwrite, so a name found in two tiers keeps the earlier one.
  for (const auto& [tier, names] : tiers)
    for (const auto& n : *names)
      out.emplace(n, tier);
  return out;
}

} // namespace

// Records the difference to the partition held so far, then counts an edit and replaces it. The
// comparison has to come first, as it reads the old `closure_`.
void LocalFeatures::set_closure(ClosurePartitionPtr closure, std::string_view trigger) {
  if (closure && traces_collected()) {
    Value record = Value::dict({{"trigger", Value(trigger)}});
    auto& d = record.as_dict();
    // Most passes find the partition they held: no tier gains or loses a name, none moves.
    const bool unchanged =
        closure_ && (closure_ == closure || (closure_->seeds == closure->seeds &&
                                             closure_->direct_deps == closure->direct_deps &&
                                             closure_->indirect_deps == closure->indirect_deps &&
                                             closure_->unused == closure->unused));
    if (unchanged) {
      d.set("kind", "delta");
      d.set("delta", Value::dict({{"tier_changes", Value::dict()}, {"moved", Value::list()}}));
    } else if (!closure_) {
      d.set("kind", "initial");
      Value after = Value::dict();
      for (const auto& [tier, names] : tiers_of(*closure))
        after.as_dict().set(tier, names_value(*names));
      d.set("after", after);
    } else {
      d.set("kind", "delta");
      Value tier_changes = Value::dict();
      auto old_tiers = tiers_of(*closure_);
      auto new_tiers = tiers_of(*closure);
      for (std::size_t i = 0; i < new_tiers.size(); ++i) {
        const auto& before = *old_tiers[i].second;
        const auto& after = *new_tiers[i].second;
        if (before == after)
          continue;
        std::vector<FeatureName> added = names_missing_from(after, before);
        std::vector<FeatureName> removed = names_missing_from(before, after);
        // Lists that differ in order alone have nothing added or removed and are left out of the
        // record.
        if (!added.empty() || !removed.empty())
          tier_changes.as_dict().set(
              new_tiers[i].first,
              Value::dict({{"added", names_value(added)}, {"removed", names_value(removed)}}));
      }
      // Names present in both partitions but in another tier. A name going from unused to seeds
      // appears here and also as removed from one tier and added to the other. A name new to the
      // partition is not a move.
      Value::List moved;
      const auto old_tier = tier_by_name(old_tiers);
      for (const auto& [tier, names] : new_tiers)
        for (const auto& n : *names)
          if (auto from = old_tier.find(n); from != old_tier.end() && from->second != tier)
            moved.push_back(
                Value::dict({{"name", n}, {"from", Value(from->second)}, {"to", tier}}));
      d.set("delta", Value::dict({{"tier_changes", tier_changes},
                                  {"moved", Value::list(std::move(moved))}}));
    }
    add_trace("closure_evolution", std::move(record));
  }
  // Goes by the pointer, not the contents: a new partition with equal tiers still counts one edit,
  // which is what refreshed_only_since expects.
  if (closure != closure_)
    note_edit();
  closure_ = std::move(closure);
}

std::vector<FeatureName> LocalFeatures::available_features_named() const {
  std::vector<FeatureName> out;
  for (const auto& [k, f] : features)
    if (!k.starts_with("UNNAMED_"))
      out.push_back(k);
  return out;
}

// Changes the held feature in place, so the edit is counted here, and other catalogues that share
// the feature see the new property too.
void LocalFeatures::update_feature_property(std::string_view name, std::string_view property,
                                            const Value& v) {
  FeaturePtr f = at(name);
  note_edit();
  // Properties may be None, as set_field allows, and are given a dictionary at the first property.
  if (!f->properties.is_dict())
    f->properties = Value::dict();
  f->properties.as_dict().set(Value(property), v);
}

void LocalFeatures::load_unnamed_features(std::string_view) {
  // Gathered first: adding to the catalogue during the walk would move the entries it reads.
  FeaturePairs beyond;
  for_each_unnamed_beyond(
      features, [&](const std::string& k, const FeaturePtr& f) { beyond.emplace_back(k, f); });
  // Counted once, and not at all when there is nothing to add, so repeating the call leaves the
  // stamps good.
  if (!beyond.empty())
    note_edit();
  for (auto& [k, f] : beyond)
    features.set(k, std::move(f));
}

std::string LocalFeatures::repr() const {
  std::string out = "LocalFeatures([";
  bool first = true;
  for (const auto& [k, f] : features) {
    if (!first)
      out += ", ";
    first = false;
    out += Value(k).repr();
  }
  return out + "])";
}

std::optional<Value::List> LocalFeatures::iterate() const {
  Value::List out;
  for (const auto& [k, f] : features)
    out.emplace_back(k);
  return out;
}

// A key that is no text is simply not contained. An entry whose feature is null does count as
// contained, unlike in get().
std::optional<bool> LocalFeatures::contains(const Value& item) const {
  return item.is_str() && features.contains(item.as_str());
}

std::optional<Value> LocalFeatures::getitem(const Value& key) const {
  if (!key.is_str())
    return std::nullopt;
  const FeaturePtr* f = features.find(key.as_str());
  if (!f)
    return std::nullopt;
  // An entry that holds a null feature gives None, while a missing name gives nullopt above.
  return feature_to_value(*f);
}

Value LocalFeatures::to_dict() const {
  Value out = Value::dict();
  for (const auto& [k, f] : features)
    out.as_dict().set(k, f ? f->to_dict() : Value());
  return out;
}

// Joins two catalogues into a new one. For a name in both, the feature of `b` wins, and so do its
// language and emitter where set. The features are shared and not copied. Final nodes, options and
// the closure are not taken over.
LocalFeaturesPtr operator|(const LocalFeatures& a, const LocalFeatures& b) {
  auto out = std::make_shared<LocalFeatures>(a.features);
  out->update(b.features);
  out->language = b.language ? b.language : a.language;
  out->emitter = b.emitter ? b.emitter : a.emitter;
  return out;
}

Value local_features_to_readable_format(const LocalFeatures& lf) {
  Value out = Value::dict();
  for (const auto& [name, f] : lf.iter_all()) {
    if (!f)
      continue;
    // The parameters in the short form of format_expr_readable, so that two states of the
    // catalogue can be compared as plain data.
    Value params = Value::dict();
    for (const auto& [k, e] : f->params)
      params.as_dict().set(k, format_expr_readable(e));
    Value deps;
    // Lists the names of the dependencies without their depths. It stays None when they were not
    // computed.
    if (f->dependencies)
      deps = names_value(f->dependencies->keys());
    out.as_dict().set(
        name, Value::dict({{"function", opt_str(f->function)},
                           {"params", params},
                           {"feature_type", f->feature_type ? Value(f->feature_type->serialize(
                                                                  shared::LanguageEnum::QUELM))
                                                            : Value()},
                           {"dependencies", deps}}));
  }
  return out;
}

// Compares two results of local_features_to_readable_format. With SUM before and AVG after in
// feature A, "modified" holds A with "function" as old SUM and new AVG. Equal features are not
// mentioned, and features found on one side alone are listed by name.
Value compare_local_features_readable(const Value& previous, const Value& current) {
  Value::List added, removed;
  Value modified = Value::dict();
  const auto& prev = previous.as_dict();
  const auto& cur = current.as_dict();
  for (const auto& [k, v] : cur.entries()) {
    const Value* old = prev.find(k);
    if (!old) {
      added.push_back(k);
      continue;
    }
    if (old->equals(v))
      continue;
    Value changes = Value::dict();
    if (old->is_dict() && v.is_dict()) {
      for (const auto& [field, nv] : v.as_dict().entries()) {
        Value ov = old->as_dict().get(field);
        if (!ov.equals(nv))
          changes.as_dict().set(field, Value::dict({{"old", ov}, {"new", nv}}));
      }
      // The loop above walks the new fields, so fields that were dropped are found here and shown
      // with None as the new value.
      for (const auto& [field, ov] : old->as_dict().entries())
        if (!v.as_dict().contains(field))
          changes.as_dict().set(field, Value::dict({{"old", ov}, {"new", Value()}}));
    } else {
      // Entries that are not both dictionaries cannot be compared field by field and are shown
      // whole under the key "value".
      changes.as_dict().set("value", Value::dict({{"old", *old}, {"new", v}}));
    }
    modified.as_dict().set(k, changes);
  }
  for (const auto& [k, v] : prev.entries())
    if (!cur.contains(k))
      removed.push_back(k);
  bool has_changes = !added.empty() || !removed.empty() || modified.len() > 0;
  return Value::dict({{"has_changes", Value(has_changes)},
                      {"added", Value::list(std::move(added))},
                      {"removed", Value::list(std::move(removed))},
                      {"modified", modified}});
}

} // namespace tarnvale::datamodel
