#include "datamodel/types/Type.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>

#include "datamodel/types/definitions.h"
#include "shared/exceptions.h"

namespace tarnvale::datamodel {
namespace {

using shared::LanguageEnum;

TypePtr entity_scalar(std::string name, std::string entity) {
  return scalar_type(std::move(name), std::move(entity));
}

TEST(TypeTest, QuelmTextRoundTrips) {
  struct Case {
    TypePtr type;
    std::string_view text;
  };
  const Case cases[] = {
      {scalar_type("BIGINT"), "BIGINT"},
      {decimal_type(10, 2), "DECIMAL(10,2)"},
      {decimal_type(std::nullopt, 2), "DECIMAL(,2)"},
      {decimal_type(std::nullopt, std::nullopt), "DECIMAL"},
      {timestamp_type(true, 6), "TIMESTAMPTZ(6)"},
      {timestamp_type(false, 3), "TIMESTAMP(3)"},
      {timestamp_type(true), "TIMESTAMPTZ"},
      {entity_scalar("BIGINT", "customer"), "BIGINT#customer"},
      {entity_scalar("VARCHAR", "my entity"), "VARCHAR#\"my entity\""},
      {array_type(scalar_type("BIGINT")), "ARRAY<BIGINT>"},
      {array_type(array_type(decimal_type(5, 1))), "ARRAY<ARRAY<DECIMAL(5,1)>>"},
      {row_type({{"A", scalar_type("BIGINT")}, {"b", array_type(scalar_type("VARCHAR"))}}),
       "ROW<A BIGINT, b ARRAY<VARCHAR>>"},
      {row_type({{"", scalar_type("BIGINT")}, {"date", scalar_type("DATE")}}),
       "ROW<BIGINT, date DATE>"},
      {row_type({{"odd name", scalar_type("BIGINT")}}), "ROW<\"odd name\" BIGINT>"},
      {row_type({}), "ROW<>"},
      {array_type(row_type({{"time_update", timestamp_type()}, {"value", scalar_type("DOUBLE")}})),
       "ARRAY<ROW<time_update TIMESTAMP, value DOUBLE>>"},
      {empty_type(), "EMPTY"},
      {unknown_type(), "UNKNOWN"},
      {scalar_type("TYPE"), "TYPE"},
      {scalar_type("UNSPECIFIED"), "UNSPECIFIED"},
      {scalar_type("GEOG_POINT"), "GEOG_POINT"},
      {std::make_shared<IndexType>(scalar_type("BIGINT"), array_type(row_type({}))),
       "INDEX(BIGINT, ARRAY<ROW<>>)"},
      // Parts without a type stay without one, apart from UNKNOWN.
      {array_type(nullptr), "ARRAY<None>"},
      {array_type(unknown_type()), "ARRAY<UNKNOWN>"},
      {row_type({{"a", nullptr}, {"", nullptr}, {"None", scalar_type("INT")}}),
       "ROW<a None, None, None INT>"},
      {std::make_shared<IndexType>(scalar_type("BIGINT"), nullptr), "INDEX(BIGINT, None)"},
      {std::make_shared<IndexType>(nullptr, nullptr), "INDEX(None, None)"},
      // Text width and float precision.
      {std::make_shared<ScalarType>(ScalarType::Args{.name = "VARCHAR", .width = 10}),
       "VARCHAR(10)"},
      {std::make_shared<ScalarType>(ScalarType::Args{.name = "FLOAT", .precision = 3}), "FLOAT(3)"},
      {array_type(std::make_shared<ScalarType>(ScalarType::Args{.name = "VARCHAR", .width = 2})),
       "ARRAY<VARCHAR(2)>"},
      // Fields of a row keep their entity and parameters.
      {row_type({{"a", entity_scalar("BIGINT", "customer")},
                 {"t", timestamp_type(true, 3)},
                 {"r", row_type({{"d", decimal_type(4, 1)}})}}),
       "ROW<a BIGINT#customer, t TIMESTAMPTZ(3), r ROW<d DECIMAL(4,1)>>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(c.type->serialize(LanguageEnum::QUELM), c.text);
    // Appended after a text already there, as a signature is written.
    std::string appended = "F.custom.";
    c.type->serialize_into(appended, LanguageEnum::QUELM);
    EXPECT_EQ(appended, "F.custom." + std::string(c.text));
    TypePtr back = deserialize_type(c.text);
    EXPECT_TRUE(back->equals(*c.type)) << back->repr();
    EXPECT_EQ(back->serialize(LanguageEnum::QUELM), c.text);
  }
  // The entity survives on nested types too.
  auto nested = array_type(entity_scalar("BIGINT", "customer"));
  nested->entity = "orders";
  EXPECT_TRUE(deserialize_type(nested->serialize(LanguageEnum::QUELM))->equals(*nested));
}

TEST(TypeTest, ReaderAcceptsAliasesAndOtherSpellings) {
  struct Case {
    std::string_view text;
    std::string_view canonical;
  };
  const Case cases[] = {
      {"bigint", "BIGINT"},
      {"INT64", "BIGINT"},
      {"INTEGER", "INT"},
      {"STRING", "VARCHAR"},
      {"BIGINT[]", "ARRAY<BIGINT>"},
      {"LIST(INT)", "ARRAY<INT>"},
      {"STRUCT(a INT)", "ROW<a INT>"},
      {"(BIGINT)", "BIGINT"},
      {" ARRAY < BIGINT > ", "ARRAY<BIGINT>"},
      {"VARCHAR[][]", "ARRAY<ARRAY<VARCHAR>>"},
      {"string(5)", "VARCHAR(5)"},
      {"ARRAY<none>", "ARRAY<None>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(deserialize_type(c.text)->serialize(LanguageEnum::QUELM), c.canonical);
  }
}

TEST(TypeTest, ReaderRejectsBadText) {
  for (std::string_view text : {"", "NOPE", "ARRAY<BIGINT", "ROW<a>", "DECIMAL(10,2", "BIGINT#",
                                "ARRAYBIGINT", "BIGINT extra", "VARCHAR#\"open", "@", "None",
                                "ARRAY<None#e>", "ARRAY<None[]>", "VARCHAR(x)", "FLOAT()"}) {
    SCOPED_TRACE(std::string(text));
    try {
      deserialize_type(text);
      ADD_FAILURE() << "accepted";
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code, "TYPE-DESERIALIZATION-FAILED");
    }
  }
}

TEST(TypeTest, DeepNestingIsACodedError) {
  std::string text;
  for (int i = 0; i < 100000; ++i)
    text += "ARRAY<";
  EXPECT_THROW(deserialize_type(text), shared::UserException);
  std::string ok = "BIGINT";
  for (int i = 0; i < 50; ++i)
    ok = "ARRAY<" + ok + ">";
  EXPECT_EQ(deserialize_type(ok)->serialize(LanguageEnum::QUELM), ok);
}

TEST(TypeTest, DialectTexts) {
  struct Case {
    TypePtr type;
    LanguageEnum language;
    std::string_view text;
  };
  auto row = row_type({{"A", scalar_type("BIGINT")}, {"b", scalar_type("VARCHAR")}});
  const Case cases[] = {
      {scalar_type("INT"), LanguageEnum::DUCKDB, "INTEGER"},
      {scalar_type("BIGINT"), LanguageEnum::DUCKDB, "BIGINT"},
      {decimal_type(10, 2), LanguageEnum::BIGQUERY, "NUMERIC(10,2)"},
      {scalar_type("BITSTRING"), LanguageEnum::DUCKDB, "BITSTRING"},
      {scalar_type("BITSTRING"), LanguageEnum::TRINO, "BITSTRING"},
      {scalar_type("JSON"), LanguageEnum::DATAFUSION, "VARCHAR"},
      {entity_scalar("BIGINT", "customer"), LanguageEnum::DUCKDB, "BIGINT"},
      {array_type(scalar_type("BIGINT")), LanguageEnum::DUCKDB, "BIGINT[]"},
      {array_type(scalar_type("BIGINT")), LanguageEnum::TRINO, "ARRAY(BIGINT)"},
      {array_type(scalar_type("BIGINT")), LanguageEnum::BIGQUERY, "ARRAY<INT64>"},
      {array_type(scalar_type("BIGINT")), LanguageEnum::DATAFUSION_ARROW, "List(Int64)"},
      // DuckDB field names are spelled as the engine writes every DuckDB row field: lower case.
      {row, LanguageEnum::DUCKDB, "ROW(\"a\" BIGINT, \"b\" VARCHAR)"},
      {row, LanguageEnum::TRINO, "ROW(a BIGINT, b VARCHAR)"},
      {row, LanguageEnum::BIGQUERY, "STRUCT<a INT64, b STRING>"},
      {row, LanguageEnum::DATAFUSION, "STRUCT<a BIGINT, b VARCHAR>"},
      {row, LanguageEnum::DATAFUSION_ARROW, "Struct(\"a\": nullable Int64, \"b\": nullable Utf8)"},
      {row_type({}), LanguageEnum::SQL, "ROW<>"},
      {timestamp_type(true, 6), LanguageEnum::DUCKDB, "TIMESTAMPTZ(6)"},
      {scalar_type("GEOG_POINT"), LanguageEnum::TRINO, "GEOMETRY"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(c.type->serialize(c.language), c.text);
    std::string appended = "CAST(";
    c.type->serialize_into(appended, c.language);
    EXPECT_EQ(appended, "CAST(" + std::string(c.text));
  }
  EXPECT_EQ(decimal_type(10, 2)->serialize(LanguageEnum::DUCKDB, 0, false), "DECIMAL");
  // The dialects' casts keep the plain text and float names.
  EXPECT_EQ(deserialize_type("VARCHAR(10)")->serialize(LanguageEnum::TRINO), "VARCHAR");
  EXPECT_EQ(deserialize_type("FLOAT(3)")->serialize(LanguageEnum::BIGQUERY), "FLOAT64");
  EXPECT_THROW(unknown_type()->serialize(LanguageEnum::DUCKDB), shared::ApplicationException);
}

TEST(TypeTest, ValueEqualityAndEntity) {
  EXPECT_TRUE(decimal_type(10, 2)->equals(*deserialize_type("DECIMAL(10,2)")));
  EXPECT_FALSE(decimal_type(10, 2)->equals(*decimal_type(10, 3)));
  EXPECT_FALSE(scalar_type("BIGINT")->equals(*array_type(scalar_type("BIGINT"))));
  auto a = entity_scalar("BIGINT", "customer");
  auto b = scalar_type("BIGINT");
  EXPECT_FALSE(a->equals(*b));
  EXPECT_TRUE(a->equals_ignoring_entity(*b));
  EXPECT_EQ(a->get_entity(), "customer");
  // Formatting choices do not change the type.
  auto suffix = array_type(scalar_type("BIGINT"));
  suffix->stylistic_details = value::Value::dict({{"type_brackets", "SUFFIX"}});
  EXPECT_TRUE(suffix->equals(*array_type(scalar_type("BIGINT"))));
  EXPECT_EQ(a->hash(), entity_scalar("BIGINT", "customer")->hash());
}

TEST(TypeTest, PredicatesAndFamilies) {
  static_assert(std::is_same_v<decltype(std::declval<Type>().is_array()), bool>);
  auto scd = deserialize_type("ARRAY<ROW<time_update TIMESTAMP, value DOUBLE>>");
  EXPECT_TRUE(scd->is_scd());
  EXPECT_TRUE(scd->is_array_of_rows());
  EXPECT_FALSE(deserialize_type("ARRAY<ROW<value DOUBLE, time_update TIMESTAMP>>")->is_scd());
  EXPECT_TRUE(deserialize_type("ARRAY<ARRAY<INT>>")->is_array_of_arrays());
  EXPECT_TRUE(deserialize_type("SMALLINT")->is_xxxint());
  EXPECT_TRUE(deserialize_type("DECIMAL(3,1)")->is_numeric());
  EXPECT_TRUE(deserialize_type("GEOG_POINT")->is_geography());
  EXPECT_FALSE(deserialize_type("GEOM_POINT")->is_geography());
  EXPECT_TRUE(deserialize_type("GEOM_POINT")->is_geospatial());
  EXPECT_TRUE(deserialize_type("TIMESTAMPTZ")->is_timestamp());
  EXPECT_TRUE(deserialize_type("EMPTY")->is_empty());
  EXPECT_TRUE(deserialize_type("UNKNOWN")->is_unknown());
  EXPECT_EQ(deserialize_type("VARCHAR")->get_family(), shared::DataTypeEnum::VARCHAR);
  EXPECT_EQ(deserialize_type("ARRAY<VARCHAR>")->get_family(), shared::DataTypeEnum::ARRAY);
  EXPECT_EQ(deserialize_type("ROW<a INT>")->get_family(), shared::DataTypeEnum::ROW);
  auto unique = std::make_shared<IndexType>(scalar_type("BIGINT"), row_type({}));
  auto multi = std::make_shared<IndexType>(scalar_type("BIGINT"), array_type(row_type({})));
  EXPECT_TRUE(unique->is_index_unique());
  EXPECT_FALSE(unique->is_index_multi());
  EXPECT_TRUE(multi->is_index_multi());
  EXPECT_THROW(scalar_type("BIGINT")->get_array_inner_type(), shared::ApplicationException);
  EXPECT_TRUE(type_family_to_type("ARRAYBIGINT")->equals(*array_type(scalar_type("BIGINT"))));
  EXPECT_EQ(get_decimal_default_width_and_scale(), (std::pair<std::int64_t, std::int64_t>{18, 3}));
}

TEST(TypeTest, RowFieldsAreTheRowsOwnList) {
  auto row = row_type({{"a", scalar_type("INT")}});
  row->get_row_inner_type().emplace_back("b", scalar_type("VARCHAR"));
  EXPECT_EQ(row->serialize(LanguageEnum::QUELM), "ROW<a INT, b VARCHAR>");
}

// A field held apart from its row is the row's own, however the list grows; a deep copy has
// fields of its own, a shallow one shares them.
TEST(TypeTest, RowFieldsAreSharedObjects) {
  auto row = row_type({{"a", scalar_type("INT")}});
  RowFields& fields = row->get_row_inner_type();
  RowFields::Ptr held = fields.items().front();
  for (int i = 0; i < 16; ++i)
    fields.emplace_back("f" + std::to_string(i), scalar_type("VARCHAR"));
  held->name = "renamed";
  EXPECT_EQ(fields.front().name, "renamed");

  auto deep = row->clone();
  deep->get_row_inner_type()[0].name = "in_copy";
  EXPECT_EQ(held->name, "renamed");
  EXPECT_TRUE(row->model_copy()->get_row_inner_type().items().front() == held);
  EXPECT_FALSE(deep->equals(*row));
  deep->get_row_inner_type()[0].name = "renamed";
  EXPECT_TRUE(deep->equals(*row));
}

// A copy of a row's list of fields shares it and grows apart from it: what one adds, replaces or
// writes out is its own, at every length around the runs the list is shared in.
TEST(TypeTest, RowFieldListsGrowApartFromTheirCopies) {
  const auto names_of = [](const RowFields& fields) {
    std::vector<std::string> out;
    for (const RowField& f : fields)
      out.push_back(f.name);
    return out;
  };
  const auto numbered = [](std::size_t from, std::size_t to) {
    std::vector<std::string> out;
    for (std::size_t i = from; i < to; ++i)
      out.push_back("f" + std::to_string(i));
    return out;
  };
  for (const std::size_t n : {0UL, 1UL, 31UL, 32UL, 33UL, 64UL, 1023UL, 1024UL, 1057UL, 33000UL}) {
    SCOPED_TRACE(n);
    RowFields base;
    for (std::size_t i = 0; i < n; ++i)
      base.emplace_back("f" + std::to_string(i), scalar_type("INT"));
    RowFields grown = base;
    for (std::size_t i = n; i < n + 40; ++i)
      grown.emplace_back("f" + std::to_string(i), scalar_type("INT"));
    EXPECT_EQ(names_of(base), numbered(0, n));
    EXPECT_EQ(names_of(grown), numbered(0, n + 40));
    for (std::size_t i = 0; i < grown.size(); i += 7)
      EXPECT_EQ(grown[i].name, "f" + std::to_string(i));
    EXPECT_TRUE(grown.starts_with(base));
    EXPECT_EQ(base.starts_with(grown), false);
    for (std::size_t i = 0; i < n; ++i)
      ASSERT_EQ(grown.ptr(i), base.ptr(i));

    // Replacing a field in a copy leaves the list it was copied from alone, and the lists then
    // differ at that place alone.
    RowFields replaced = grown;
    std::vector<std::size_t> at = {n + 39, n};
    if (n > 0)
      at = {0, n / 2, n - 1, n + 39};
    for (const std::size_t i : at)
      replaced.set_ptr(i, std::make_shared<RowField>("f" + std::to_string(i), scalar_type("INT")));
    std::vector<std::size_t> differing;
    EXPECT_TRUE(grown.each_differing(replaced, [&](std::size_t i) {
      differing.push_back(i);
      return true;
    }));
    std::sort(at.begin(), at.end());
    at.erase(std::unique(at.begin(), at.end()), at.end());
    EXPECT_EQ(differing, at);
    EXPECT_EQ(grown.starts_with(replaced), false);
    EXPECT_TRUE(grown == replaced); // by value
    EXPECT_EQ(names_of(grown), numbered(0, n + 40));

    // A list written out for a caller that changes it in place is still shared by its copies.
    RowFields written = grown;
    RowFields::Items& items = written.items();
    EXPECT_EQ(items.size(), n + 40);
    written.emplace_back("last", scalar_type("INT"));
    EXPECT_EQ(items.back()->name, "last");
    RowFields copy = written;
    EXPECT_TRUE(copy.starts_with(grown));
    copy.emplace_back("more", scalar_type("INT"));
    EXPECT_EQ(written.size(), n + 41);
    // Assigning to it writes into the list the caller holds.
    written = base;
    EXPECT_EQ(&written.items(), &items);
    EXPECT_EQ(items.size(), n);
    EXPECT_TRUE(base.starts_with(written) && written.starts_with(base));
    written.clear();
    EXPECT_TRUE(items.empty());
    EXPECT_EQ(names_of(copy).size(), n + 42);
  }
}

// A list tells where a name is held, in any letter case, from its runs' index of names; a name
// written in place after a run was built (on a field held apart, or by assigning a whole field
// through a list that shares it) is found under its new name and no longer under its old one.
TEST(TypeTest, RowFieldListsFindNamesInAnyLetterCase) {
  using Found = std::optional<std::size_t>;
  for (const std::size_t n : {3UL, 31UL, 32UL, 33UL, 100UL, 1057UL}) {
    SCOPED_TRACE(n);
    RowFields base;
    for (std::size_t i = 0; i < n; ++i)
      base.emplace_back("f" + std::to_string(i), scalar_type("INT"));
    RowFields grown = base;
    grown.emplace_back("Straße", scalar_type("INT"));
    grown.emplace_back("fıle", scalar_type("INT"));
    const std::string last = "F" + std::to_string(n - 1);
    EXPECT_EQ(grown.find_named_upper("F0"), Found(0));
    EXPECT_EQ(grown.find_named_upper(last), Found(n - 1));
    EXPECT_EQ(grown.find_named_upper("STRASSE"), Found(n));
    EXPECT_EQ(grown.find_named_upper("FILE"), Found(n + 1));
    EXPECT_EQ(grown.find_named_upper("F" + std::to_string(n)), Found());
    EXPECT_EQ(base.find_named_upper("STRASSE"), Found());
    EXPECT_TRUE(grown.all_named() && base.all_named());

    // A field moved out of a run keeps its name there: an emptied name would go unheard.
    if (n > 32) {
      const RowField moved = std::move(grown[1]);
      EXPECT_EQ(moved.name, "f1");
      EXPECT_EQ(base.find_named_upper("F1"), Found(1));
    }

    RowFields::Ptr held = base.ptr(0);
    held->name = "Renamed";
    EXPECT_EQ(grown.find_named_upper("RENAMED"), Found(0));
    EXPECT_EQ(grown.find_named_upper("F0"), Found());
    grown[n / 2] = RowField("Whole", scalar_type("INT"));
    EXPECT_EQ(base.find_named_upper("WHOLE"), Found(n / 2));
    base[n - 1].name = "";
    EXPECT_EQ(grown.find_named_upper(last), Found());
    EXPECT_FALSE(base.all_named() || grown.all_named());
    // A list built after the writes reads its new runs from their index again.
    RowFields again = grown;
    for (std::size_t i = 0; i < 40; ++i)
      again.emplace_back("g" + std::to_string(i), scalar_type("INT"));
    EXPECT_EQ(again.find_named_upper("G39"), Found(n + 41));
    EXPECT_EQ(again.find_named_upper("WHOLE"), Found(n / 2));
  }
}

// A list's runs mark those whose field types are all known scalars, or all scalars without an
// annotation, and a walk asked for the fields a mark does not cover passes them over; a type or an
// annotation written in place after a run was built (on a field held apart, through a list that
// shares it, on a type shared with another row) is read again, the run's mark no longer trusted.
TEST(TypeTest, RowFieldListsHearTypesAndAnnotationsWrittenInPlace) {
  using Mark = RowFields::RunMark;
  const auto unknown_at = [](const RowFields& fields, Mark mark) {
    std::optional<std::size_t> at;
    fields.any_field_from(0, mark, [&](std::size_t i, const RowField& f) {
      if (f.field_type && (mark == Mark::KNOWN_SCALARS ? f.field_type->is_unknown()
                                                       : f.field_type->entity.has_value()))
        at = i;
      return at.has_value();
    });
    return at;
  };
  for (const std::size_t n : {32UL, 33UL, 100UL, 1057UL}) {
    SCOPED_TRACE(n);
    const TypePtr shared_int = scalar_type("INT");
    RowFields base;
    for (std::size_t i = 0; i < n; ++i)
      base.emplace_back("f" + std::to_string(i),
                        i == 3 || i == n - 5 ? shared_int : scalar_type("INT"));
    RowFields grown = base;
    grown.emplace_back("g", scalar_type("INT"));
    // Only the list's own end is read while no write came after its runs.
    std::size_t read = 0;
    grown.any_field_from(0, Mark::KNOWN_SCALARS, [&](std::size_t, const RowField&) {
      ++read;
      return false;
    });
    EXPECT_EQ(read, grown.size() - n / 32 * 32);
    EXPECT_EQ(unknown_at(grown, Mark::KNOWN_SCALARS), std::nullopt);
    EXPECT_EQ(unknown_at(grown, Mark::BARE_SCALARS), std::nullopt);

    RowFields::Ptr held = base.ptr(n / 2);
    held->field_type = unknown_type();
    EXPECT_EQ(unknown_at(grown, Mark::KNOWN_SCALARS), n / 2);
    held->field_type = scalar_type("INT");
    EXPECT_EQ(unknown_at(grown, Mark::KNOWN_SCALARS), std::nullopt);
    grown[0].field_type.reset();
    grown[n - 1] = RowField("whole", unknown_type());
    EXPECT_EQ(unknown_at(base, Mark::KNOWN_SCALARS), n - 1);

    // An annotation written on a type the row shares with another is seen in both.
    shared_int->entity = "customer";
    EXPECT_EQ(unknown_at(base, Mark::BARE_SCALARS), 3);
    EXPECT_EQ(unknown_at(grown, Mark::BARE_SCALARS), 3);
    shared_int->set_field("entity", value::Value());
    EXPECT_EQ(unknown_at(grown, Mark::BARE_SCALARS), std::nullopt);
    base[n - 2].field_type->entity = "order";
    EXPECT_EQ(unknown_at(grown, Mark::BARE_SCALARS), n - 2);
    // A list built after the writes marks its new runs again.
    RowFields again = grown;
    for (std::size_t i = 0; i < 40; ++i)
      again.emplace_back("h" + std::to_string(i), scalar_type("INT"));
    EXPECT_EQ(unknown_at(again, Mark::KNOWN_SCALARS), n - 1);
    EXPECT_EQ(unknown_at(again, Mark::BARE_SCALARS), n - 2);
  }
}

TEST(TypeTest, CopiesShareWhatTheyShould) {
  auto inner = scalar_type("BIGINT");
  auto arr = std::make_shared<ArrayType>(inner);
  auto deep = std::static_pointer_cast<ArrayType>(arr->clone());
  EXPECT_NE(deep->element_type.get(), inner.get());
  EXPECT_TRUE(deep->equals(*arr));
  // Through the dynamic value's deepcopy as well.
  value::Value v = type_to_value(arr);
  auto copied = type_from_value(v.deepcopy());
  EXPECT_NE(copied.get(), arr.get());
  EXPECT_NE(std::static_pointer_cast<ArrayType>(copied)->element_type.get(), inner.get());

  auto shallow = arr->model_copy(value::Value::dict({{"entity", "customer"}}));
  EXPECT_EQ(std::static_pointer_cast<ArrayType>(shallow)->element_type.get(), inner.get());
  EXPECT_EQ(shallow->entity, "customer");
  EXPECT_FALSE(arr->entity.has_value());

  auto dec = decimal_type(10, 2)->model_copy(value::Value::dict({{"scale", 4}}));
  EXPECT_EQ(dec->serialize(LanguageEnum::QUELM), "DECIMAL(10,4)");
}

TEST(TypeTest, DeepCopiesShareNothing) {
  auto details = [] { return value::Value::dict({{"type_keyword", "ARRAY"}}); };
  auto scalar = std::make_shared<ScalarType>(
      ScalarType::Args{.name = "DECIMAL", .width = 4, .stylistic_details = details()});
  auto empty = empty_type();
  auto unknown = unknown_type();
  auto array = std::make_shared<ArrayType>(scalar, details());
  auto row =
      std::make_shared<RowType>(std::vector<RowField>{{"a", scalar}}, std::nullopt, details());
  auto index = std::make_shared<IndexType>(scalar, array);
  for (const TypePtr& t : {empty, unknown, TypePtr(index)})
    t->stylistic_details = details();
  const TypePtr kTypes[] = {scalar, empty, unknown, array, row, index};
  using Copy = std::function<TypePtr(const TypePtr&)>;
  const std::pair<const char*, Copy> kCopies[] = {
      {"clone", [](const TypePtr& t) { return t->clone(); }},
      {"deepcopy of a value",
       [](const TypePtr& t) { return type_from_value(type_to_value(t).deepcopy()); }},
  };
  for (const auto& [how, copy_of] : kCopies)
    for (const TypePtr& t : kTypes) {
      SCOPED_TRACE(std::string(how) + " of " + t->repr());
      TypePtr copy = copy_of(t);
      ASSERT_NE(copy.get(), t.get());
      EXPECT_TRUE(copy->equals(*t));
      copy->stylistic_details.as_dict().set(value::Value("type_keyword"), value::Value("LIST"));
      EXPECT_EQ(t->stylistic_details.as_dict().get(value::Value("type_keyword")),
                value::Value("ARRAY"));
    }
  // One element type reached twice stays one object in the copy.
  auto twice = std::static_pointer_cast<IndexType>(index->clone());
  EXPECT_EQ(twice->key_type.get(),
            std::static_pointer_cast<ArrayType>(twice->element_type)->element_type.get());
  EXPECT_NE(twice->key_type.get(), scalar.get());
}

TEST(TypeTest, TypeMappings) {
  EXPECT_EQ(map_type_name(LanguageEnum::DUCKDB, "INT"), "INTEGER");
  EXPECT_EQ(map_type_name(LanguageEnum::BIGQUERY, "BOOLEAN"), "BOOLEAN");
  EXPECT_EQ(map_type_name(LanguageEnum::BIGQUERY, "DECIMAL"), "NUMERIC");
  EXPECT_EQ(map_type_name(LanguageEnum::DATAFUSION_ARROW, "JSON"), "Utf8");
  EXPECT_EQ(map_type_name(LanguageEnum::SQLITE, "TINYINT"), "INTEGER");
  EXPECT_EQ(map_type_name(LanguageEnum::SQLITE, "DOUBLE"), "DOUBLE");
  EXPECT_EQ(map_type_name(LanguageEnum::POSTGRES, "INT"), "INT");
  EXPECT_EQ(type_mappings().size(), 6u);
  EXPECT_EQ(type_templates().size(), 17u);
}

} // namespace
} // namespace tarnvale::datamodel
