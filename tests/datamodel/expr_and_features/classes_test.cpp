#include "datamodel/expr_and_features/classes.h"

#include <gtest/gtest.h>

#include <functional>
#include <type_traits>

#include "shared/context_vars.h"
#include "shared/debug/collect.h"
#include "shared/exceptions.h"

namespace tarnvale::datamodel {
namespace {

using shared::ApplicationException;
using shared::LanguageEnum;
using value::Value;

FeaturePtr make_feature(std::string name, std::string function, Params params = {}) {
  return create_feature_or_raise(FeatureFields{
      .name = std::move(name), .function = std::move(function), .params = std::move(params)});
}

LocalFeatures sample_catalogue() {
  FeatureMap m;
  m.set("A",
        make_feature("A", "INPUT", {{"type", Expression::LiteralType(scalar_type("BIGINT"))}}));
  m.set("B", make_feature("B", "ADD",
                          {{"position_0", Expression::Identifier("A")},
                           {"position_1", Expression::LiteralBigint(1)}}));
  return LocalFeatures(std::move(m));
}

// ---------------------------------------------------------------------------------------------
// Expressions

TEST(ExprTest, DictionaryFormKeyOrderAndRoundTrip) {
  std::vector<ExprPtr> items = {
      Expression::LiteralBigint(3), Expression::Identifier("A"), Expression::Empty(),
      std::make_shared<ArrayExpr>(std::vector<ExprPtr>{Expression::LiteralVarchar("x")})};
  ExprPtr arr = std::make_shared<ArrayExpr>(items);
  Value d = arr->to_json();
  auto keys = d.as_dict().keys();
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0].as_str(), "kind");
  EXPECT_EQ(keys[1].as_str(), "type");
  EXPECT_EQ(keys[2].as_str(), "value");
  EXPECT_EQ(d.as_dict().get("kind").as_str(), "ARRAY");
  EXPECT_EQ(d.as_dict().get("type").as_str(), "ARRAY<BIGINT>");
  const auto& elements = d.as_dict().get("value").items();
  EXPECT_EQ(elements[0].repr(), "{'kind': 'LITERAL', 'type': 'BIGINT', 'value': 3}");
  EXPECT_EQ(elements[1].repr(), "{'kind': 'IDENTIFIER', 'value': 'A'}");
  EXPECT_EQ(elements[2].repr(), "{'kind': 'EMPTY'}");

  ExprPtr back = expr_from_json(d);
  ASSERT_TRUE(back->is_array());
  auto inner = back->get_inner_exprs();
  ASSERT_EQ(inner->size(), 4u);
  EXPECT_EQ((*inner)[0]->get_value().as_int(), 3);
  EXPECT_TRUE((*inner)[0]->get_type()->equals(*scalar_type("BIGINT")));
  EXPECT_EQ((*inner)[1]->get_value_identifier(), "A");
  EXPECT_TRUE((*inner)[2]->is_empty());
  EXPECT_EQ((*(*inner)[3]->get_inner_exprs())[0]->get_value_str(), "x");
}

TEST(ExprTest, TypeLiteralIsWrittenAsTypeOfTypes) {
  ExprPtr lit = Expression::LiteralType(array_type(scalar_type("BIGINT")));
  Value d = lit->to_json();
  EXPECT_EQ(d.repr(), "{'kind': 'LITERAL', 'type': 'TYPE', 'value': 'ARRAY<BIGINT>'}");
  ExprPtr back = expr_from_json(d);
  EXPECT_TRUE(back->get_type()->is_type());
  EXPECT_TRUE(back->get_value_type()->equals(*array_type(scalar_type("BIGINT"))));
}

TEST(ExprTest, DictionaryReadErrors) {
  struct Case {
    Value dict;
    std::string_view code;
  };
  const Case cases[] = {
      {Value::dict({{"value", 1}}), "EXPR-NOT-SUPPORTED"},
      {Value::dict({{"kind", "LITERAL"}, {"type", "BIGINT"}}), "EXPR-NOT-SUPPORTED"},
      {Value::dict({{"kind", "literal"}, {"value", 1}}), "TYPE-NOT-SUPPORTED"},
      {Value::dict({{"kind", "ROW"}, {"value", Value::list()}}), "TYPE-NOT-SUPPORTED"},
      {Value::dict({{"kind", "CATALOG"}, {"value", "x"}}), "TYPE-NOT-SUPPORTED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dict.repr());
    try {
      expr_from_json(c.dict);
      ADD_FAILURE() << "accepted";
    } catch (const ApplicationException& e) {
      EXPECT_EQ(e.code, c.code);
    }
  }
  EXPECT_TRUE(expr_from_json(Value::dict({{"kind", "EMPTY"}, {"value", 1}}))->is_empty());
  Value deep = Value::dict({{"kind", "EMPTY"}});
  for (int i = 0; i < 1000; ++i)
    deep = Value::dict({{"kind", "ARRAY"}, {"value", Value::list({deep})}});
  EXPECT_THROW(expr_from_json(deep), ApplicationException);
  // A row cannot be stored.
  auto row = std::make_shared<RowExpr>(std::vector<ExprPtr>{Expression::LiteralBigint(1)});
  try {
    row->to_json();
    ADD_FAILURE();
  } catch (const ApplicationException& e) {
    EXPECT_EQ(e.code, "EXPR-NOT-SUPPORTED-FOR-SERIALIZATION");
  }
}

TEST(ExprTest, InnerExprsAliasTheArraysList) {
  ExprPtr arr = Expression::IdentifierList({"A", "B"});
  ExprList inner = arr->get_inner_exprs();
  inner->push_back(Expression::Identifier("C"));
  EXPECT_EQ(arr->get_inner_values().repr(), "['A', 'B', 'C']");
  ExprList fresh = Expression::Empty()->get_inner_exprs();
  EXPECT_TRUE(fresh->empty());
  EXPECT_NE(fresh.get(), Expression::Empty()->get_inner_exprs().get());
}

TEST(ExprTest, IdentifierInnerExprsComeFromArrayConstructorFeatures) {
  LocalFeatures lf = sample_catalogue();
  lf.set("L", make_feature("L", "ARRAY_CONSTRUCTOR",
                           {{"expressions", Expression::IdentifierList({"A", "B"})}}));
  EXPECT_EQ(Expression::Identifier("L")->get_inner_exprs(&lf)->size(), 2u);
  try {
    Expression::Identifier("B")->get_inner_exprs(&lf);
    ADD_FAILURE();
  } catch (const ApplicationException& e) {
    EXPECT_EQ(e.code, "GET-INNER-EXPRS-IDENTIFIER-FUNCTION");
  }
}

TEST(ExprTest, GettersAndPredicates) {
  static_assert(std::is_same_v<decltype(std::declval<Expr>().is_literal()), bool>);
  ExprPtr id = Expression::Identifier("A");
  EXPECT_TRUE(id->is_identifier());
  EXPECT_EQ(id->get_value_str(), "A");
  EXPECT_EQ(Expression::LiteralBigint(5)->get_value_identifier(), std::nullopt);
  EXPECT_FALSE(Expression::Empty()->truthy());
  EXPECT_TRUE(Expression::Empty()->is_empty());
  EXPECT_FALSE(Expression::Empty()->is_not_empty());
  EXPECT_EQ(Expression::Empty()->get_value_str(), "");
  EXPECT_EQ(Expression::LiteralVarchar("42")->get_value_int(), 42);
  EXPECT_THROW(Expression::LiteralVarchar("x")->get_value_int(), value::ValueError);
  EXPECT_THROW(Expression::Literal(Value(), scalar_type("BIGINT"))->get_value_int(),
               value::TypeError);
  EXPECT_TRUE(Expression::LiteralBoolean(true)->get_value_bool());
  EXPECT_THROW(std::make_shared<IdentifierExpr>("")->get_value_identifier(), ApplicationException);
  // An identifier's type comes from its feature.
  LocalFeatures lf = sample_catalogue();
  lf.at("A")->feature_type = scalar_type("BIGINT");
  EXPECT_TRUE(id->get_type(&lf)->is_bigint());
  EXPECT_TRUE(id->get_type()->is_unknown());
  // Literals accept both a member and a type.
  auto dec = Expression::Literal(Value("123.45"), shared::DataTypeEnum::DECIMAL);
  EXPECT_EQ(dec->get_type()->serialize(LanguageEnum::QUELM), "DECIMAL(5,2)");
  EXPECT_EQ(get_decimal_params_from_value("-0.5"), (std::pair<std::int64_t, std::int64_t>{1, 1}));
  auto packed = Expression::Literal(Value::list({1, 2}), array_type(scalar_type("BIGINT")));
  EXPECT_TRUE(packed->is_array());
  auto elements = packed->get_inner_exprs();
  ASSERT_EQ(elements->size(), 2u);
  EXPECT_TRUE((*elements)[1]->get_type()->is_bigint());
  EXPECT_EQ((*elements)[1]->get_value_int(), 2);
  EXPECT_THROW(Expression::LiteralBigint(1)->get_inner_exprs(), ApplicationException);
  auto fl = Expression::LiteralFieldList({"a", std::nullopt});
  EXPECT_EQ(fl->get_inner_values().repr(), "['a', None]");
}

TEST(ExprTest, FeatureLiterals) {
  auto f = make_feature("F", "INPUT");
  ExprPtr lit = Expression::LiteralFeature(f);
  EXPECT_TRUE(lit->get_type()->is_feature());
  EXPECT_EQ(lit->get_value_feature_name(), "F");
  auto* fl = dynamic_cast<FeatureLiteral*>(lit.get());
  ASSERT_NE(fl, nullptr);
  EXPECT_EQ(fl->get_value_feature(), f);
  ExprPtr copy = lit->clone();
  EXPECT_NE(static_cast<LiteralExpr&>(*copy).get_value_feature(), f);
}

TEST(ExprTest, CopiesAndEquality) {
  ExprPtr arr = Expression::IdentifierList({"A"});
  ExprPtr deep = arr->clone();
  EXPECT_TRUE(deep->equals(*arr));
  EXPECT_NE(deep->get_inner_exprs().get(), arr->get_inner_exprs().get());
  ExprPtr shallow = arr->model_copy(Value::dict({{"type", type_to_value(scalar_type("VARCHAR"))}}));
  EXPECT_EQ(shallow->get_inner_exprs().get(), arr->get_inner_exprs().get());
  EXPECT_TRUE(arr->type->is_array());
  EXPECT_FALSE(shallow->equals(*arr));
  auto one = Expression::Literal(Value(1), scalar_type("BIGINT"));
  auto one_float = Expression::Literal(Value(1.0), scalar_type("BIGINT"));
  EXPECT_TRUE(one->equals(*one_float));
  EXPECT_EQ(one->hash(), one_float->hash());
  Value v = expr_to_value(arr).deepcopy();
  EXPECT_NE(expr_from_value(v).get(), arr.get());
  EXPECT_TRUE(expr_from_value(v)->equals(*arr));
}

TEST(ExprTest, IntervalsAndNames) {
  EXPECT_EQ(serialize_interval({1, 2, 3, 4, 5, 6, 7, 8, 9}), "1|2|3|4|5|6|7|8|9");
  EXPECT_EQ(deserialize_interval("1|2"), (std::vector<std::int64_t>{1, 2, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_THROW(deserialize_interval("1|x"), value::ValueError);
  EXPECT_THROW(deserialize_interval("0|0|0|0|0|0|0|0|0|0"), value::ValueError);
  EXPECT_EQ(standardize_identifier("my_Feature"), standardize_identifier("MY_FEATURE"));
  EXPECT_EQ(create_field_name(std::nullopt, 2), "field_2");
  EXPECT_EQ(create_field_name("x", 2), "x");
  auto nested = std::make_shared<ArrayExpr>(
      std::vector<ExprPtr>{Expression::Identifier("A"), Expression::LiteralBigint(1),
                           Expression::IdentifierList({"B", "C"})});
  EXPECT_EQ(expr_to_feature_names(nested), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(format_expr_readable(nested).repr(),
            "['A', {'kind': 'LITERAL', 'value': 1, 'type': 'BIGINT'}, ['B', 'C']]");
}

// A list marked as naming nothing is passed over by the walk for names; a list put in its place
// is read as any other.
TEST(ExprTest, NamesOfAListMarkedAsNamingNothing) {
  auto marked = std::make_shared<ArrayExpr>(std::vector<ExprPtr>{
      Expression::LiteralVarchar("A"), Expression::Empty(), Expression::LiteralBigint(1)});
  marked->mark_names_nothing();
  auto row = std::make_shared<RowExpr>(std::vector<ExprPtr>{marked, Expression::Identifier("B")},
                                       std::vector<std::string>{"f", "g"});
  EXPECT_EQ(expr_to_feature_names(row), (std::vector<std::string>{"B"}));
  marked->value = std::make_shared<std::vector<ExprPtr>>(
      std::vector<ExprPtr>{Expression::Identifier("C"), Expression::LiteralBigint(1)});
  EXPECT_EQ(expr_to_feature_names(row), (std::vector<std::string>{"C", "B"}));
}

// A list kept unchanged is held by its copies, elements and all; a list put in its place is
// copied as any other, and only a list of plain literals and empty expressions can be kept so.
TEST(ExprTest, CopiesHoldAListKeptUnchanged) {
  const ExprPtr field = Expression::Literal(Value("a"), scalar_type("FIELD"));
  auto kept = std::make_shared<ArrayExpr>(std::vector<ExprPtr>{field, Expression::Empty()});
  kept->mark_names_nothing();
  kept->mark_unchanging();
  const auto copy_of = [](const ExprPtr& e) {
    return std::dynamic_pointer_cast<ArrayExpr>(expr_from_value(expr_to_value(e).deepcopy()));
  };
  const auto copy = copy_of(kept);
  ASSERT_TRUE(copy);
  EXPECT_NE(copy.get(), kept.get());
  EXPECT_EQ(copy->value.get(), kept->value.get());
  EXPECT_EQ((*copy->value)[0].get(), field.get());
  EXPECT_TRUE(copy->unchanging());
  EXPECT_TRUE(copy->names_nothing());
  EXPECT_TRUE(copy->equals(*kept));

  kept->value = make_expr_list({Expression::Literal(Value("b"), scalar_type("FIELD"))});
  EXPECT_FALSE(kept->unchanging());
  const auto again = copy_of(kept);
  ASSERT_TRUE(again);
  EXPECT_NE(again->value.get(), kept->value.get());
  EXPECT_FALSE(again->unchanging());

  auto unmarked = std::make_shared<ArrayExpr>(std::vector<ExprPtr>{field});
  auto naming = std::make_shared<ArrayExpr>(std::vector<ExprPtr>{Expression::Identifier("A")});
  for (const auto& list : {unmarked, naming}) {
    SCOPED_TRACE(list->repr());
    try {
      list->mark_unchanging();
      ADD_FAILURE() << "kept unchanged";
    } catch (const ApplicationException& e) {
      EXPECT_EQ(e.code, "ARRAY-NOT-UNCHANGING");
    }
  }
}

// A list that extends another reads as the whole list it stands for, wherever it is read: its
// elements, one by one, its text and value, its equality with the list written whole, and its
// copies, which hold it. Long chains of such lists read the same as short ones.
TEST(ExprTest, AListExtendingAnotherReadsAsTheWholeList) {
  const TypePtr field_type = scalar_type("FIELD");
  const auto field = [&](const std::string& name) {
    return Expression::Literal(Value(name), field_type);
  };
  const TypePtr list_type = array_type(field_type);
  std::vector<ExprPtr> whole = {field("uid"), Expression::Empty()};
  std::shared_ptr<ArrayExpr> list =
      ArrayExpr::extending(nullptr, 0, std::vector<ExprPtr>(whole), list_type);
  EXPECT_FALSE(list->extends_another());
  std::vector<std::shared_ptr<ArrayExpr>> steps = {list};
  // Past the chain's bound a list is held whole again: both sides of it are read here.
  for (int i = 1; i <= 150; ++i) {
    // Every tenth step drops its last element and adds two, as a step with fields of its own.
    const std::size_t kept = i % 10 == 0 ? whole.size() - 1 : whole.size();
    whole.resize(kept);
    std::vector<ExprPtr> tail = {field("s" + std::to_string(i))};
    if (i % 10 == 0)
      tail.push_back(Expression::Empty());
    whole.insert(whole.end(), tail.begin(), tail.end());
    list = ArrayExpr::extending(list, kept, std::move(tail), nullptr);
    steps.push_back(list);
    const auto plain = std::make_shared<ArrayExpr>(whole, list_type);
    SCOPED_TRACE(i);
    ASSERT_EQ(list->size(), whole.size());
    EXPECT_EQ(*list->get_inner_exprs(), whole);
    std::vector<ExprPtr> from_runs;
    for (const auto& run : list->runs())
      from_runs.insert(from_runs.end(), run.begin(), run.end());
    EXPECT_EQ(from_runs, whole);
    EXPECT_EQ(list->at(whole.size() - 1), whole.back());
    EXPECT_EQ(list->at(0), whole.front());
    EXPECT_EQ(list->len(), whole.size());
    EXPECT_TRUE(list->names_nothing());
    EXPECT_TRUE(list->unchanging());
    EXPECT_EQ(list->type.get(), list_type.get());
    EXPECT_EQ(list->repr(), plain->repr());
    EXPECT_TRUE(list->get_value().equals(plain->get_value()));
    EXPECT_TRUE(list->equals(*plain));
    EXPECT_TRUE(plain->equals(*list));
  }
  EXPECT_TRUE(steps[5]->extends_another());
  // A list is read as it was written, whatever extends it later.
  EXPECT_EQ(steps[3]->size(), 5u);
  EXPECT_EQ(steps[3]->at(4)->get_value_str(), "s3");
  std::size_t run_items = 0;
  for (const auto& run : steps[3]->runs())
    run_items += run.size();
  EXPECT_EQ(run_items, 5u);
  EXPECT_FALSE(steps[3]->equals(*steps[4]));

  const auto copy =
      std::dynamic_pointer_cast<ArrayExpr>(expr_from_value(expr_to_value(list).deepcopy()));
  ASSERT_TRUE(copy);
  EXPECT_TRUE(copy->extends_another());
  EXPECT_EQ(*copy->get_inner_exprs(), whole);
  EXPECT_EQ(list->getitem(Value(-1))->object_as<Expr>(), whole.back());
  EXPECT_EQ(list->getitem(Value(2))->object_as<Expr>(), whole[2]);
  EXPECT_THROW(list->getitem(Value(static_cast<std::int64_t>(whole.size()))), value::IndexError);

  // A list put in its place is read as any other.
  list->set_field("value", Value::list({expr_to_value(field("x"))}));
  EXPECT_FALSE(list->extends_another());
  EXPECT_FALSE(list->unchanging());
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(list->at(0)->get_value_str(), "x");
  EXPECT_EQ(*copy->get_inner_exprs(), whole);

  // Only a list of plain literals and empty expressions extends a list kept unchanged.
  const auto unkept = std::make_shared<ArrayExpr>(std::vector<ExprPtr>{field("a")});
  const std::shared_ptr<ArrayExpr> kept = steps[1];
  const struct {
    std::shared_ptr<const ArrayExpr> prefix;
    std::size_t count;
    ExprPtr added;
    std::string_view code;
  } refused[] = {
      {unkept, 1, field("b"), "ARRAY-NOT-UNCHANGING"},
      {kept, kept->size() + 1, field("b"), "ARRAY-NOT-UNCHANGING"},
      {kept, 1, Expression::Identifier("A"), "ARRAY-NAMES-SOMETHING"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.code);
    try {
      ArrayExpr::extending(c.prefix, c.count, {c.added}, nullptr);
      ADD_FAILURE() << "extended";
    } catch (const ApplicationException& e) {
      EXPECT_EQ(e.code, c.code);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Features

TEST(FeatureTest, ModelFieldsAndDefaults) {
  const auto& fields = Feature::model_fields();
  ASSERT_GE(fields.size(), 10u);
  EXPECT_EQ(fields[0], "id");
  EXPECT_EQ(fields[1], "name");
  Feature f;
  EXPECT_TRUE(f.feature_type->is_unknown());
  EXPECT_TRUE(f.meta.is_dict());
  EXPECT_FALSE(f.dependencies.has_value());
  Feature g;
  EXPECT_FALSE(f.meta.is(g.meta)); // each feature has its own map
  for (auto field : fields)
    EXPECT_NO_THROW(f.get_field(field)) << field;
  f.id = "not-a-uuid";
  EXPECT_EQ(f.get_field("id").repr(), "'not-a-uuid'");
  EXPECT_THROW(f.set_field("id", Value("not-a-uuid")), value::PyError);
}

TEST(FeatureTest, EachFieldNameReadsItsOwnField) {
  Feature f;
  struct Case {
    std::string_view field;
    Value value;
  };
  const Case kCases[] = {
      {"name", Value("N")},
      {"function", Value("F")},
      {"description", Value("D")},
      {"signature", Value("S")},
      {"formula", Value("X")},
      {"meta", Value::dict({{"m", 1}})},
      {"properties", Value::dict({{"p", 1}})},
      {"dependencies_full", Value::dict({{"d", 1}})},
      {"computed_properties", Value::dict({{"c", 1}})},
      {"stylistic_details", Value::dict({{"s", 1}})},
      {"restrictions", Value::list({"r"})},
      {"declaration_order", Value(7)},
  };
  for (const auto& c : kCases)
    f.set_field(c.field, c.value);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(f.get_field(c.field).repr(), c.value.repr());
    EXPECT_EQ(f.dict_field(c.field).repr(), c.value.repr());
  }
  f.query_clause = shared::QueryClauseEnum::SELECT;
  EXPECT_EQ(f.dict_field("query_clause").repr(), "'SELECT'");
  EXPECT_TRUE(f.get_field("literal_status").is_none());
  EXPECT_TRUE(f.get_field("stylistic_form").is_none());
  EXPECT_TRUE(f.get_field("chaining_operator").is_none());
  for (std::string_view unknown : {"", "Name", "ids", "metas", "dependencies_fulL", "types"})
    EXPECT_THROW(f.get_field(unknown), value::AttributeError) << unknown;
}

TEST(FeatureTest, FieldMapRoundTrip) {
  auto f = make_feature("F", "ADD", {{"position_0", Expression::Identifier("A")}});
  f->id = "12345678-1234-5678-1234-567812345678";
  f->dependencies = OrderedMap<std::int64_t>{{"A", 1}, {"B", 2}};
  f->query_clause = shared::QueryClauseEnum::SELECT;
  f->meta.as_dict().set("position_info", Value::tuple({1, 2, 1, 5}));
  f->feature_type = decimal_type(10, 2);
  Value fields = Value::dict();
  for (auto name : Feature::model_fields())
    fields.as_dict().set(std::string(name), f->get_field(name));
  FeaturePtr back = create_feature_or_raise(fields);
  for (auto name : Feature::model_fields())
    EXPECT_TRUE(
        back->get_field(name).equals(f->get_field(name)) ||
        (name == "params" && back->params.at("position_0")->equals(*f->params.at("position_0"))) ||
        name == "feature_type")
        << name;
  EXPECT_TRUE(back->feature_type->equals(*f->feature_type));
  Value d = f->to_dict();
  EXPECT_EQ(d.as_dict().get("feature_type").as_str(), "DECIMAL(10,2)");
  EXPECT_EQ(d.as_dict().get("query_clause").as_str(), "SELECT");
  EXPECT_EQ(d.as_dict().get("params").repr(),
            "{'position_0': {'kind': 'IDENTIFIER', 'value': 'A'}}");
}

TEST(FeatureTest, InvalidDefinitionsRaiseUserErrors) {
  const Value cases[] = {
      Value::dict({{"name", 3}}),
      Value::dict({{"name", "F"}, {"params", Value::dict({{"x", 1}})}}),
      Value::dict({{"name", "F"}, {"status", "NOPE"}}),
      Value::dict({{"name", "F"}, {"bogus", 1}}),
      Value::dict({{"function", "INPUT"}}),
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.repr());
    try {
      create_feature_or_raise(c);
      ADD_FAILURE();
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code, "INVALID-FEATURE-DEFINITION");
    }
  }
  EXPECT_THROW(create_feature_or_raise(FeatureFields{.name = ""}), shared::UserException);
}

TEST(FeatureTest, CopiesAreDeepOrShallow) {
  auto f = make_feature("F", "ADD", {{"x", Expression::LiteralBigint(1)}});
  f->meta.as_dict().set("k", Value::list({1}));
  auto deep = f->clone();
  deep->params.set("x", Expression::LiteralBigint(2));
  deep->meta.as_dict().get("k").items().push_back(2);
  EXPECT_EQ(f->params.at("x")->get_value().as_int(), 1);
  EXPECT_EQ(f->meta.as_dict().get("k").len(), 1u);

  auto shallow = f->model_copy(Value::dict({{"name", "G"}}));
  EXPECT_EQ(shallow->name, "G");
  EXPECT_EQ(f->name, "F");
  EXPECT_EQ(shallow->params.at("x").get(), f->params.at("x").get());
  EXPECT_THROW(f->params.at("missing"), value::KeyError);
  EXPECT_EQ(f->param("missing"), nullptr);
  EXPECT_TRUE(make_feature("E", "EMPTY")->is_empty());
}

TEST(FeatureTest, ModelCopyHasItsOwnFirstLevelOfEveryField) {
  auto f = make_feature("F", "ADD", {{"x", Expression::LiteralBigint(1)}});
  Value nested = Value::list({1});
  f->meta.as_dict().set("k", nested);
  f->properties = Value::dict({{"mode_temporary", "PERSISTENT"}});
  f->computed_properties.as_dict().set("c", 1);
  f->dependencies_full = Value::dict({{"A", 1}});
  f->stylistic_details = Value::dict({{"quoted", true}});
  f->dependencies = OrderedMap<std::int64_t>{{"A", 1}};
  f->restrictions = {"r"};
  f->unnamed_dependencies = FeatureMap{{"UNNAMED_1", make_feature("UNNAMED_1", "INPUT")}};

  auto copy = f->model_copy(Value::dict({{"name", "G"}}));
  struct Case {
    const char* field;
    std::function<void(Feature&)> change; // adds, replaces or removes an entry of the field
  };
  const Case kCases[] = {
      {"params", [](Feature& g) { g.params.set("y", Expression::LiteralBigint(2)); }},
      {"meta", [](Feature& g) { g.meta.as_dict().set("k2", 2); }},
      {"properties", [](Feature& g) { g.properties.as_dict().set("mode_temporary", "TEMP"); }},
      {"computed_properties", [](Feature& g) { g.computed_properties.as_dict().clear(); }},
      {"dependencies_full", [](Feature& g) { g.dependencies_full.as_dict().set("B", 2); }},
      {"stylistic_details", [](Feature& g) { g.stylistic_details.as_dict().clear(); }},
      {"dependencies", [](Feature& g) { g.dependencies->set("B", 2); }},
      {"restrictions", [](Feature& g) { g.restrictions.push_back("s"); }},
      {"unnamed_dependencies", [](Feature& g) { g.unnamed_dependencies->erase("UNNAMED_1"); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.field);
    Value before = f->get_field(c.field);
    std::string before_text = before.repr();
    c.change(*copy);
    EXPECT_EQ(f->get_field(c.field).repr(), before_text);
    EXPECT_NE(copy->get_field(c.field).repr(), before_text);
  }
  // What the entries hold is the original's own objects.
  EXPECT_EQ(copy->params.at("x").get(), f->params.at("x").get());
  EXPECT_EQ(copy->feature_type.get(), f->feature_type.get());
  EXPECT_TRUE(copy->meta.as_dict().get("k").is(nested));
  auto again = f->model_copy();
  EXPECT_EQ(again->unnamed_dependencies->get("UNNAMED_1").get(),
            f->unnamed_dependencies->get("UNNAMED_1").get());
}

// ---------------------------------------------------------------------------------------------
// The catalogue

TEST(LocalFeaturesTest, CloneKeepsWhatTheCatalogueShares) {
  // One unnamed feature held by the catalogue and carried by a feature; one feature reached
  // through a feature literal; one type object used by two features.
  auto unnamed = make_feature("UNNAMED_1", "INPUT");
  auto target = make_feature("T", "INPUT");
  auto shared_type = scalar_type("BIGINT");
  auto user = make_feature(
      "U", "ADD",
      {{"a", Expression::Identifier("UNNAMED_1")}, {"f", Expression::LiteralFeature(target)}});
  user->unnamed_dependencies = FeatureMap{{"UNNAMED_1", unnamed}};
  user->feature_type = shared_type;
  target->feature_type = shared_type;
  FeatureMap m;
  m.set("UNNAMED_1", unnamed);
  m.set("T", target);
  m.set("U", user);
  LocalFeatures lf(std::move(m));

  using Copy = std::function<LocalFeaturesPtr(const LocalFeatures&)>;
  const std::pair<const char*, Copy> kCopies[] = {
      {"clone", [](const LocalFeatures& c) { return c.clone(); }},
      {"deepcopy",
       [](const LocalFeatures& c) {
         return std::static_pointer_cast<LocalFeatures>(c.deepcopy());
       }},
      {"deepcopy of a value",
       [](const LocalFeatures& c) {
         Value v(std::static_pointer_cast<value::Object>(std::make_shared<LocalFeatures>(c)));
         return v.deepcopy().object_as<LocalFeatures>();
       }},
  };
  for (const auto& [how, copy_of] : kCopies) {
    SCOPED_TRACE(how);
    LocalFeaturesPtr c = copy_of(lf);
    FeaturePtr u = c->at("U");
    EXPECT_NE(u.get(), user.get());
    EXPECT_NE(c->at("UNNAMED_1").get(), unnamed.get());
    EXPECT_EQ(u->unnamed_dependencies->get("UNNAMED_1").get(), c->at("UNNAMED_1").get());
    auto literal = std::dynamic_pointer_cast<LiteralExpr>(u->param("f"));
    ASSERT_TRUE(literal);
    EXPECT_EQ(literal->get_value_feature().get(), c->at("T").get());
    EXPECT_EQ(u->feature_type.get(), c->at("T")->feature_type.get());
    EXPECT_NE(u->feature_type.get(), shared_type.get());
    // A change through one path shows through the other, and never in the original.
    c->at("UNNAMED_1")->function = "CHANGED";
    EXPECT_EQ(u->unnamed_dependencies->get("UNNAMED_1")->function, "CHANGED");
    EXPECT_EQ(unnamed->function, "INPUT");
  }

  // Two values that wrap the same feature give one copy.
  Value twice = Value::list({feature_to_value(user), feature_to_value(user)});
  Value copied = twice.deepcopy();
  EXPECT_TRUE(copied.items()[0].is(copied.items()[1]));
  EXPECT_FALSE(copied.items()[0].is(twice.items()[0]));
}

TEST(LocalFeaturesTest, CloneKeepsWhatExpressionsShare) {
  // Inside one feature: an expression under two parameters, an element list of two arrays, a
  // type of two elements, a feature literal leading back to the feature itself; and parts of one
  // holder (an expression, an array's type). Only the catalogue holds them while it is copied.
  const Expr* twice = nullptr;
  const Expr* first = nullptr;
  const Type* element_type = nullptr;
  LocalFeatures lf;
  {
    auto type = scalar_type("BIGINT");
    auto one = std::make_shared<LiteralExpr>(Value(1), type);
    ExprList elements = make_expr_list({one, std::make_shared<LiteralExpr>(Value(2), type)});
    auto x = Expression::Identifier("A");
    auto f = make_feature("F", "ARRAY_CONSTRUCTOR",
                          {{"x", x},
                           {"y", x},
                           {"left", std::make_shared<ArrayExpr>(elements)},
                           {"right", std::make_shared<ArrayExpr>(elements)},
                           {"alone", Expression::LiteralBigint(3)}});
    f->params.set("self", Expression::LiteralFeature(f));
    lf.set("F", f);
    twice = x.get();
    first = one.get();
    element_type = type.get();
  }
  const FeaturePtr f = lf.at("F");
  LocalFeaturesPtr c = lf.clone();
  FeaturePtr g = c->at("F");
  EXPECT_NE(g.get(), f.get());
  EXPECT_NE(g->param("x").get(), twice);
  EXPECT_EQ(g->param("x").get(), g->param("y").get());
  auto left = std::dynamic_pointer_cast<ArrayExpr>(g->param("left"));
  auto right = std::dynamic_pointer_cast<ArrayExpr>(g->param("right"));
  ASSERT_TRUE(left && right);
  EXPECT_EQ(left->value.get(), right->value.get());
  EXPECT_NE(left->value.get(), std::dynamic_pointer_cast<ArrayExpr>(f->param("left"))->value.get());
  EXPECT_NE((*left->value)[0].get(), first);
  EXPECT_EQ((*left->value)[0]->type.get(), (*left->value)[1]->type.get());
  EXPECT_NE((*left->value)[0]->type.get(), element_type);
  EXPECT_NE(left->type.get(), f->param("left")->type.get());
  EXPECT_NE(g->param("alone").get(), f->param("alone").get());
  auto self = std::dynamic_pointer_cast<LiteralExpr>(g->param("self"));
  ASSERT_TRUE(self);
  EXPECT_EQ(self->get_value_feature().get(), g.get());
  // Changes to the copy's parts stay in the copy.
  g->param("alone")->type->entity = "customer";
  left->type->entity = "customer";
  (*left->value)[0]->type->entity = "customer";
  EXPECT_FALSE(f->param("alone")->type->entity);
  EXPECT_FALSE(f->param("left")->type->entity);
  EXPECT_FALSE(element_type->entity);
  // Each feature holds itself through its literal: the cycles are cut for the leak check.
  f->params.erase("self");
  g->params.erase("self");
}

TEST(LocalFeaturesTest, InferenceRoundsAreRecorded) {
  shared::reset_context_vars();
  shared::cv_debug_mode.assign(true);
  shared::set_output_data_stack("R");
  LocalFeatures lf = sample_catalogue();
  lf.at("A")->feature_type = unknown_type();
  lf.at("B")->feature_type = unknown_type();
  register_local_features_operation(
      "infer_attributes", [](LocalFeatures& target, const value::CallArgs& args) {
        for (const Value& name : args.args.at(0).items())
          if (name.as_str() == "A") {
            target.at("A")->feature_type = scalar_type("BIGINT");
            target.at("A")->literal_status = shared::LiteralStatusEnum::LITERAL;
          }
        return Value();
      });
  lf.infer_attributes({"A", "B"}, true);
  lf.infer_attributes({"A"}, false); // nothing gained, no status changed

  Value rounds =
      shared::cv_output_data.get().getitem(Value("R")).getitem(Value("inference_rounds"));
  ASSERT_EQ(rounds.len(), 3u);
  EXPECT_EQ(rounds.items()[0].repr(),
            "{'phase': 'infer_attributes', 'follow_feature_literals': True, 'features': ['A', "
            "'B'], 'types_gained': {'A': 'BIGINT'}, 'still_unknown': ['B']}");
  EXPECT_EQ(rounds.items()[1].repr(),
            "{'phase': 'literal_statuses', 'statuses': {'A': 'LITERAL'}}");
  EXPECT_EQ(rounds.items()[2].repr(),
            "{'phase': 'infer_attributes', 'follow_feature_literals': False, 'features': ['A'], "
            "'types_gained': {}, 'still_unknown': []}");
  // The other traces reach the output data too.
  lf.set_final_nodes({"B"}, "test");
  EXPECT_EQ(
      shared::cv_output_data.get().getitem(Value("R")).getitem(Value("final_nodes_changes")).len(),
      1u);
  shared::reset_context_vars();
}

TEST(LocalFeaturesTest, LookupsReturnTheStoredFeature) {
  LocalFeatures lf = sample_catalogue();
  EXPECT_EQ(lf.at("A").get(), lf.get("A").get());
  lf.get("A")->params.set("extra", Expression::LiteralBigint(7));
  EXPECT_TRUE(lf.at("A")->params.contains("extra"));
  EXPECT_TRUE(lf.contains("A"));
  EXPECT_FALSE(lf.contains("a"));
  EXPECT_EQ(lf.get("Z"), nullptr);
  EXPECT_THROW(lf.at("Z"), value::KeyError);
  EXPECT_EQ(lf.pop("Z"), nullptr);
  EXPECT_EQ(lf.keys(), (std::vector<std::string>{"A", "B"}));
  // Through the dynamic-value view too.
  Value v(std::static_pointer_cast<value::Object>(std::make_shared<LocalFeatures>(lf)));
  EXPECT_EQ(v.len(), 2u);
  EXPECT_TRUE(v.contains("B"));
}

// The case-folded index answers from state kept between calls: every way the keys change must
// show in the next answer.
TEST(LocalFeaturesTest, NamesEqualIgnoringCaseFollowKeyChanges) {
  using Names = std::vector<std::string>;
  LocalFeatures lf;
  EXPECT_EQ(lf.names_equal_ignoring_case("rev"), Names{});
  lf.set("rev", make_feature("rev", "ADD"));
  lf.set("Stra\u00dfe", make_feature("Stra\u00dfe", "ADD"));
  EXPECT_EQ(lf.names_equal_ignoring_case("REV"), Names{"rev"});
  EXPECT_EQ(lf.names_equal_ignoring_case("STRASSE"), Names{"Stra\u00dfe"}); // full mapping
  lf.set("Rev", make_feature("Rev", "ADD"));   // added after the index was built
  lf.set("rev", make_feature("rev", "VALUE")); // replaced in place: keys unchanged
  EXPECT_EQ(lf.names_equal_ignoring_case("rEv"), (Names{"rev", "Rev"}));
  lf.pop("rev");
  EXPECT_EQ(lf.names_equal_ignoring_case("REV"), Names{"Rev"});
  lf.features.erase("Rev");
  EXPECT_EQ(lf.names_equal_ignoring_case("REV"), Names{});

  // The whole map replaced, by copy and by move, even by one of the same size.
  LocalFeatures other;
  other.set("OTHER", make_feature("OTHER", "ADD"));
  other.set("x", make_feature("x", "ADD"));
  EXPECT_EQ(other.names_equal_ignoring_case("X"), Names{"x"});
  lf.features = other.features;
  EXPECT_EQ(lf.names_equal_ignoring_case("other"), Names{"OTHER"});
  EXPECT_EQ(lf.names_equal_ignoring_case("STRASSE"), Names{});
  FeatureMap moved;
  moved.set("Y", make_feature("Y", "ADD"));
  moved.set("Z", make_feature("Z", "ADD"));
  other.features = std::move(moved);
  EXPECT_EQ(other.names_equal_ignoring_case("x"), Names{});
  EXPECT_EQ(other.names_equal_ignoring_case("y"), Names{"Y"});
  other.features.clear();
  EXPECT_EQ(other.names_equal_ignoring_case("y"), Names{});

  // A copy of the catalogue answers for its own keys.
  LocalFeatures copy = lf;
  copy.set("q", make_feature("q", "ADD"));
  EXPECT_EQ(copy.names_equal_ignoring_case("Q"), Names{"q"});
  EXPECT_EQ(lf.names_equal_ignoring_case("Q"), Names{});
  EXPECT_EQ(lf.clone()->names_equal_ignoring_case("OTHER"), Names{"OTHER"});
}

TEST(LocalFeaturesTest, CloneIsIndependentAndUnfrozen) {
  LocalFeatures lf = sample_catalogue();
  lf.freeze();
  LocalFeaturesPtr c = lf.clone();
  c->at("A")->params.set("type", Expression::LiteralType(scalar_type("VARCHAR")));
  EXPECT_TRUE(lf.at("A")->params.at("type")->get_value_type()->is_bigint());
  EXPECT_FALSE(c->is_frozen());

  int calls = 0;
  register_local_features_operation("rewrite_udfs",
                                    [&](LocalFeatures& target, const value::CallArgs&) {
                                      ++calls;
                                      target.set("U", make_feature("U", "INPUT"));
                                      return Value();
                                    });
  c->rewrite_udfs();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(c->contains("U"));
  EXPECT_FALSE(lf.contains("U"));
  try {
    lf.rewrite_udfs();
    ADD_FAILURE();
  } catch (const ApplicationException& e) {
    EXPECT_EQ(e.code, "LOCAL-FEATURES-FROZEN");
  }
  // A deep copy keeps the frozen state and shares nothing.
  auto d = std::static_pointer_cast<LocalFeatures>(lf.deepcopy());
  EXPECT_TRUE(d->is_frozen());
  EXPECT_NE(d->at("A").get(), lf.at("A").get());
  EXPECT_NE(d->at("A")->params.at("type").get(), lf.at("A")->params.at("type").get());
}

TEST(LocalFeaturesTest, MissingStagesRaiseInsteadOfPassingThrough) {
  LocalFeatures lf = sample_catalogue();
  try {
    lf.rewrite_features_extend();
    ADD_FAILURE();
  } catch (const ApplicationException& e) {
    EXPECT_EQ(e.code, "LOCAL-FEATURES-OPERATION-NOT-AVAILABLE");
    EXPECT_NE(e.message.find("EXTEND"), std::string::npos);
  }
  EXPECT_THROW(lf.prepare_query(), ApplicationException);
  EXPECT_THROW(lf.build_query_dag("BASE"), ApplicationException);
  EXPECT_THROW(register_local_features_operation("rewrite_nothing", nullptr), ApplicationException);
  lf._suppress_refresh = true;
  EXPECT_NO_THROW(lf.refresh());
}

TEST(LocalFeaturesTest, FullClosureWalksAreStableUnderMutation) {
  LocalFeatures lf = sample_catalogue();
  auto dep = make_feature("UNNAMED_1", "ADD");
  auto dep2 = make_feature("UNNAMED_2", "ADD");
  dep->unnamed_dependencies = FeatureMap{{"UNNAMED_2", dep2}};
  lf.at("B")->unnamed_dependencies = FeatureMap{{"UNNAMED_1", dep}};
  auto names = [](const FeaturePairs& pairs) {
    std::vector<std::string> out;
    for (const auto& p : pairs)
      out.push_back(p.first);
    return out;
  };
  auto first = names(lf.iter_full_closure());
  EXPECT_EQ(first, (std::vector<std::string>{"A", "B", "UNNAMED_1", "UNNAMED_2"}));
  for (const auto& [name, f] : lf.iter_full_closure()) {
    lf.set("NEW_" + name, make_feature("NEW_" + name, "INPUT"));
    lf.pop("NEW_" + name);
    if (name == "A")
      lf.set("A", make_feature("A", "INPUT"));
  }
  EXPECT_EQ(names(lf.iter_full_closure()), first);
  EXPECT_EQ(names(lf.iter_full_closure()), names(lf.iter_full_closure()));
  lf.load_unnamed_features();
  EXPECT_EQ(lf.keys(), first);
  EXPECT_EQ(lf.available_features_named(), (std::vector<std::string>{"A", "B"}));
}

// A walk asked for some functions is the whole full closure as soon as one feature in it, held or
// unnamed beyond them, has one of them, and empty otherwise; once started it is a snapshot that
// the body's edits of the catalogue do not disturb.
TEST(LocalFeaturesTest, FullClosureWalksOfFunctionsAreWholeOrEmpty) {
  LocalFeatures lf = sample_catalogue();
  auto dep = make_feature("UNNAMED_1", "ADD");
  auto dep2 = make_feature("UNNAMED_2", "EVAL_CONST");
  dep->unnamed_dependencies = FeatureMap{{"UNNAMED_2", dep2}};
  lf.at("B")->unnamed_dependencies = FeatureMap{{"UNNAMED_1", dep}};
  const std::vector<std::string> all = {"A", "B", "UNNAMED_1", "UNNAMED_2"};
  auto names = [](const FeaturePairs& pairs) {
    std::vector<std::string> out;
    for (const auto& p : pairs)
      out.push_back(p.first);
    return out;
  };
  const struct {
    RewrittenFunctions functions;
    bool whole;
  } cases[] = {
      {functions_among({"INPUT"}), true},        // a held feature, first in the walk
      {functions_among({"ADD", "MACRO"}), true}, // a held feature among others
      {functions_among({"EVAL_CONST"}), true},   // only an unnamed dependency, two levels down
      {functions_among({"VARIANT", "MACRO"}), false},
      {functions_among({}), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lf.holds_function_of(c.functions), c.whole);
    EXPECT_EQ(names(lf.iter_full_closure_if_holding(c.functions)),
              c.whole ? all : std::vector<std::string>{});
  }
  // The structural walk asks the full closure: a holder outside the structural closure counts.
  auto partition = std::make_shared<ClosurePartition>();
  partition->structural_closure = {"B", "UNNAMED_1"};
  lf.set_closure(partition);
  EXPECT_EQ(names(lf.iter_structural_closure_if_holding(functions_among({"EVAL_CONST"}))),
            (std::vector<std::string>{"B", "UNNAMED_1"}));
  EXPECT_TRUE(lf.iter_structural_closure_if_holding(functions_among({"MACRO"})).empty());
  lf.set_closure(nullptr);

  const FeaturePtr first_a = lf.at("A");
  const FeaturePtr first_b = lf.at("B");
  std::vector<std::string> walked;
  std::vector<const Feature*> seen;
  for (const auto& [name, f] : lf.iter_full_closure_if_holding(functions_among({"EVAL_CONST"}))) {
    walked.push_back(name);
    seen.push_back(f.get());
    if (name == "A") {
      lf.set("A", make_feature("A", "INPUT"));
      lf.set("LATER", make_feature("LATER", "EVAL_CONST"));
    }
    if (name == "B")
      lf.pop("B");
  }
  EXPECT_EQ(walked, all);
  EXPECT_EQ(seen,
            (std::vector<const Feature*>{first_a.get(), first_b.get(), dep.get(), dep2.get()}));
  EXPECT_NE(lf.at("A").get(), first_a.get());
  EXPECT_EQ(lf.keys(), (std::vector<std::string>{"A", "LATER"}));
  EXPECT_EQ(names(lf.iter_full_closure_if_holding(functions_among({"EVAL_CONST"}))),
            (std::vector<std::string>{"A", "LATER"}));
}

// Unnamed dependencies reached from several features, or already held by the catalogue, are
// listed once, after the catalogue's own features; the structural closure keeps the same order
// and drops the names outside it, its own and unnamed alike.
TEST(LocalFeaturesTest, ClosureWalksListSharedUnnamedDependenciesOnce) {
  LocalFeatures lf = sample_catalogue();
  auto u2 = make_feature("UNNAMED_2", "ADD");
  auto u1 = make_feature("UNNAMED_1", "ADD");
  auto u3 = make_feature("UNNAMED_3", "ADD");
  u1->unnamed_dependencies = FeatureMap{{"UNNAMED_2", u2}};
  lf.at("A")->unnamed_dependencies = FeatureMap{{"UNNAMED_1", u1}, {"UNNAMED_3", u3}};
  const FeaturePtr b = lf.at("B");
  b->unnamed_dependencies = FeatureMap{{"UNNAMED_2", u2}, {"B", b}};
  // B lists itself: the cycle is cut at the end for the leak check.
  struct CutCycle {
    const FeaturePtr& feature;
    ~CutCycle() { feature->unnamed_dependencies = FeatureMap{}; }
  } cut{b};
  auto names = [](const FeaturePairs& pairs) {
    std::vector<std::string> out;
    for (const auto& p : pairs)
      out.push_back(p.first);
    return out;
  };
  const std::vector<std::string> all = {"A", "B", "UNNAMED_1", "UNNAMED_2", "UNNAMED_3"};
  EXPECT_EQ(names(lf.iter_full_closure()), all);
  EXPECT_EQ(names(lf.iter_structural_closure()), all);
  auto partition = std::make_shared<ClosurePartition>();
  partition->structural_closure = {"B", "UNNAMED_3", "UNNAMED_2"};
  lf.set_closure(partition);
  EXPECT_EQ(names(lf.iter_structural_closure()),
            (std::vector<std::string>{"B", "UNNAMED_2", "UNNAMED_3"}));
  lf.load_unnamed_features();
  EXPECT_EQ(lf.keys(), all);
  EXPECT_EQ(names(lf.iter_full_closure()), all);
  EXPECT_EQ(lf.at("UNNAMED_2").get(), u2.get());
  // The walk answers for keys added since it was last asked, after a key is taken out (which
  // moves the later ones), for a new partition, and on a copy.
  EXPECT_EQ(names(lf.iter_structural_closure()),
            (std::vector<std::string>{"B", "UNNAMED_2", "UNNAMED_3"}));
  lf.pop("B");
  EXPECT_EQ(names(lf.iter_structural_closure()),
            (std::vector<std::string>{"UNNAMED_2", "UNNAMED_3"}));
  auto other = std::make_shared<ClosurePartition>();
  other->structural_closure = {"A", "UNNAMED_3"};
  lf.set_closure(other);
  EXPECT_EQ(names(lf.iter_structural_closure()), (std::vector<std::string>{"A", "UNNAMED_3"}));
  LocalFeatures copy = lf;
  copy.set("UNNAMED_9", make_feature("UNNAMED_9", "ADD"));
  EXPECT_EQ(names(copy.iter_structural_closure()), (std::vector<std::string>{"A", "UNNAMED_3"}));
  EXPECT_EQ(names(lf.iter_structural_closure()), (std::vector<std::string>{"A", "UNNAMED_3"}));
}

// The catalogue's traces as the request's output data holds them (namespace "R"), or none.
Value recorded_trace(std::string_view trace) {
  Value space = shared::cv_output_data.get().is_dict()
                    ? shared::cv_output_data.get().as_dict().get(Value("R"))
                    : Value();
  return space.is_dict() ? space.as_dict().get(Value(trace)) : Value();
}

void collect_traces(bool debug) {
  shared::reset_context_vars();
  shared::cv_debug_mode.assign(debug);
  shared::set_output_data_stack("R");
}

TEST(LocalFeaturesTest, TracesCostNothingWhenTheRequestCollectsNoOutput) {
  // Debug off at the top level of a request: no trace is built, and the catalogue keeps none
  // that its copies would carry.
  collect_traces(false);
  LocalFeatures lf = sample_catalogue();
  auto before = lf.function_snapshot();
  lf.at("B")->function = "SUB";
  lf.record_feature_mutations("rewrite_test", before);
  lf.set_final_nodes({"B"}, "test");
  lf.set_closure(std::make_shared<ClosurePartition>(), "test");
  EXPECT_EQ(lf.final_nodes, (std::vector<std::string>{"B"}));
  EXPECT_FALSE(shared::cv_output_data.get().is_dict() &&
               shared::cv_output_data.get().as_dict().contains(Value("R")));
  // A nested compilation (two references on the stack) with debug off builds none either, unless
  // a request that encloses it debugs.
  shared::set_output_data_stack("inner");
  lf.set_final_nodes({"A"}, "nested");
  EXPECT_FALSE(shared::cv_output_data.get().as_dict().contains(Value("R.inner")));
  shared::cv_debug_mode_enclosing.assign(true);
  lf.set_final_nodes({"B"}, "nested");
  EXPECT_EQ(shared::cv_output_data.get()
                .getitem(Value("R.inner"))
                .getitem(Value("final_nodes_changes"))
                .len(),
            1u);
}

TEST(LocalFeaturesTest, FeatureMutationsTrace) {
  collect_traces(true);
  LocalFeatures lf = sample_catalogue();
  LocalFeaturesPtr before = lf.clone();
  lf.record_feature_mutations("noop", *before);
  EXPECT_TRUE(recorded_trace("feature_mutations").is_none());
  auto functions = lf.function_snapshot();
  lf.at("B")->function = "SUB";
  lf.pop("A");
  lf.set("C", make_feature("C", "INPUT"));
  lf.record_feature_mutations("rewrite_test", functions);
  Value trace = recorded_trace("feature_mutations");
  const auto& events = trace.items();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].as_dict().get("caller").as_str(), "rewrite_test");
  EXPECT_EQ(events[0].as_dict().get("mutations").repr(),
            "[{'change': 'function_changed', 'name': 'B', 'function': 'SUB', 'old': 'ADD', 'new': "
            "'SUB'}, {'change': 'added', 'name': 'C', 'function': 'INPUT', 'old': None, 'new': "
            "'INPUT'}, {'change': 'removed', 'name': 'A', 'function': 'INPUT', 'old': 'INPUT', "
            "'new': None}]");
}

TEST(LocalFeaturesTest, UnionAndUpdate) {
  LocalFeatures a = sample_catalogue();
  FeatureMap m;
  m.set("C", make_feature("C", "INPUT"));
  m.set("A", make_feature("A", "VALUE"));
  LocalFeatures b(m);
  LocalFeaturesPtr u = a | b;
  EXPECT_EQ(u->keys(), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(u->at("A")->function, "VALUE");
  EXPECT_EQ(a.at("A")->function, "INPUT");
  a.update(b);
  EXPECT_EQ(a.at("A")->function, "VALUE");
}

TEST(LocalFeaturesTest, TargetClosureAndFinalNodes) {
  LocalFeatures lf = sample_catalogue();
  EXPECT_EQ(lf.get_language(), std::nullopt);
  lf.set_compilation_target(LanguageEnum::DUCKDB, shared::SqlEmitter::JINJA);
  static_assert(std::is_same_v<decltype(lf.get_emitter()), shared::SqlEmitter>);
  EXPECT_FALSE(lf.is_sqlglot_emitter());
  EXPECT_EQ(lf.get_language(), LanguageEnum::DUCKDB);

  collect_traces(true);
  lf.set_final_nodes({"B"}, "test");
  lf.set_final_nodes({"A", "B"}, "test");
  Value changes = recorded_trace("final_nodes_changes");
  const auto& trace = changes.items();
  ASSERT_EQ(trace.size(), 2u);
  EXPECT_EQ(trace[1].as_dict().get("added").repr(), "['A']");
  EXPECT_EQ(trace[1].as_dict().get("previous_final_nodes").repr(), "['B']");

  auto partition = std::make_shared<ClosurePartition>();
  partition->structural_closure = {"A"};
  lf.set_closure(partition);
  EXPECT_TRUE(lf.is_off_closure("B"));
  EXPECT_FALSE(lf.is_off_closure("A"));
  EXPECT_EQ(lf.iter_structural_closure().size(), 1u);
  auto next = std::make_shared<ClosurePartition>();
  next->seeds = {"B"};
  next->direct_deps = {"A"};
  partition->seeds = {"A"};
  lf.set_closure(next, "rewrite");
  Value closure_trace = recorded_trace("closure_evolution");
  const auto& evolution = closure_trace.items();
  ASSERT_EQ(evolution.size(), 2u);
  EXPECT_EQ(evolution[0].as_dict().get("kind").as_str(), "initial");
  EXPECT_EQ(evolution[1].as_dict().get("delta").repr(),
            "{'tier_changes': {'seeds': {'added': ['B'], 'removed': ['A']}, 'direct_deps': "
            "{'added': ['A'], 'removed': []}}, 'moved': [{'name': 'A', 'from': 'seeds', 'to': "
            "'direct_deps'}]}");
  lf.update_feature_property("A", "is_impure", Value(true));
  EXPECT_TRUE(lf.at("A")->properties.as_dict().get("is_impure").as_bool());
}

TEST(LocalFeaturesTest, ClosureAndFinalNodeChangesKeepListOrder) {
  collect_traces(true);
  LocalFeatures lf;
  auto partition = [](std::vector<FeatureName> seeds, std::vector<FeatureName> direct,
                      std::vector<FeatureName> unused) {
    auto p = std::make_shared<ClosurePartition>();
    p->seeds = std::move(seeds);
    p->direct_deps = std::move(direct);
    p->unused = std::move(unused);
    return p;
  };
  lf.set_closure(partition({"C", "A", "B"}, {"X", "Y"}, {"Y"}));
  // "Y" is listed in two tiers: it counts where it first appears.
  lf.set_closure(partition({"D", "B", "Y", "E"}, {"C"}, {"A", "X"}), "rewrite");
  Value closure_trace = recorded_trace("closure_evolution");
  const auto& evolution = closure_trace.items();
  ASSERT_EQ(evolution.size(), 2u);
  EXPECT_EQ(evolution[1].as_dict().get("delta").repr(),
            "{'tier_changes': {'seeds': {'added': ['D', 'Y', 'E'], 'removed': ['C', 'A']}, "
            "'direct_deps': {'added': ['C'], 'removed': ['X', 'Y']}, 'unused': {'added': ['A', "
            "'X'], 'removed': ['Y']}}, 'moved': [{'name': 'Y', 'from': 'direct_deps', 'to': "
            "'seeds'}, {'name': 'C', 'from': 'seeds', 'to': 'direct_deps'}, {'name': 'A', 'from': "
            "'seeds', 'to': 'unused'}, {'name': 'X', 'from': 'direct_deps', 'to': 'unused'}]}");

  lf.set_final_nodes({"B", "A", "C"});
  lf.set_final_nodes({"D", "C", "E", "D"});
  Value change_trace = recorded_trace("final_nodes_changes");
  const auto& changes = change_trace.items();
  EXPECT_EQ(changes[1].as_dict().get("added").repr(), "['D', 'E', 'D']");
  EXPECT_EQ(changes[1].as_dict().get("removed").repr(), "['B', 'A']");
}

TEST(LocalFeaturesTest, ReadableFormAndComparison) {
  LocalFeatures lf = sample_catalogue();
  Value before = local_features_to_readable_format(lf);
  EXPECT_EQ(before.as_dict().get("B").as_dict().get("params").repr(),
            "{'position_0': 'A', 'position_1': {'kind': 'LITERAL', 'value': 1, 'type': 'BIGINT'}}");
  lf.at("B")->function = "SUB";
  lf.pop("A");
  lf.set("C", make_feature("C", "INPUT"));
  Value diff = compare_local_features_readable(before, local_features_to_readable_format(lf));
  EXPECT_TRUE(diff.as_dict().get("has_changes").as_bool());
  EXPECT_EQ(diff.as_dict().get("added").repr(), "['C']");
  EXPECT_EQ(diff.as_dict().get("removed").repr(), "['A']");
  EXPECT_EQ(diff.as_dict().get("modified").as_dict().get("B").as_dict().get("function").repr(),
            "{'old': 'ADD', 'new': 'SUB'}");
}

} // namespace
} // namespace tarnvale::datamodel
