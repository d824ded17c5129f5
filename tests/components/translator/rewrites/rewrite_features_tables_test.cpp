// The table binding rewrite: grouped sources become one table extraction, binders left alone
// make their features read from themselves, the errors of missing features, the rendered
// BIND_COLUMNS query and the wording of derived BIND TO targets.
#include "components/translator/rewrites/rewrite_features_tables.h"

#include <gtest/gtest.h>

#include "components/translator/closure.h"
#include "components/translator/dependencies.h"
#include "components/translator/query_sql/stage_test_support.h"
#include "shared/exceptions.h"

namespace tarnvale::translator {
namespace {

using datamodel::Expression;
using datamodel::ExprPtr;
using datamodel::scalar_type;
using stage_testing::expect_error;
using stage_testing::Names;
using testing_support::feature;
using value::Value;

// The names an array parameter lists: identifiers or feature literals.
Names listed(const datamodel::FeaturePtr& f, const std::string& param) {
  // Each element must name a feature, as the optional name is dereferenced without a check. The
  // helper suits the lists of names and feature literals that the tests expect, not arbitrary
  // arrays.
  Names out;
  for (auto inner_exprs = f->param(param)->get_inner_exprs(); const auto& e : *inner_exprs)
    out.push_back(*e->get_value_feature_name());
  return out;
}

class RewriteFeaturesTablesTest : public stage_testing::StageTest {
protected:
  // The type matters: a table extraction takes its type parameter from the input it replaces, and
  // the tests expect BIGINT there.
  static datamodel::FeaturePtr input(const std::string& name) {
    return feature(name, "INPUT", {}, scalar_type("BIGINT"));
  }
  // The table text is derived from the binder's name, so B1 carries tbl_B1 and a rendered query
  // shows which binder it came from.
  static datamodel::FeaturePtr binder(const std::string& name, const std::string& function,
                                      const Names& bound) {
    return feature(name, function,
                   {{"features", Expression::IdentifierList(bound)},
                    {"table", Expression::LiteralVarchar("tbl_" + name)}});
  }
  // One binder for each input, with both inputs as final nodes. The rewrite changes the catalogue
  // in place, so each run needs a fresh one from here.
  static datamodel::LocalFeatures two_binders() {
    auto lf =
        testing_support::catalogue({input("I1"), input("I2"), binder("B1", "BIND_SQL", {"I1"}),
                                    binder("B2", "BIND_SQL", {"I2"})});
    lf.final_nodes = {"I1", "I2"};
    return lf;
  }
};

TEST_F(RewriteFeaturesTablesTest, GroupedBindersBecomeOneTableExtraction) {
  auto lf = two_binders();
  // Taken before the rewrite, since afterwards the catalogue holds an extraction under I1; the
  // check of the source parameter compares against this pointer.
  const datamodel::FeaturePtr i1 = lf.get("I1");
  rewrite_features_tables(lf, LanguageEnum::DUCKDB);

  // The table is found by its prefix because the rest of its name depends on the final nodes.
  Names ewb;
  for (const auto& name : lf.keys())
    if (name.starts_with("EXTERNAL_WITH_BINDINGS_"))
      ewb.push_back(name);
  ASSERT_EQ(ewb.size(), 1u);
  // Eight characters follow the prefix.
  EXPECT_EQ(ewb[0].size(), std::string("EXTERNAL_WITH_BINDINGS_").size() + 8);
  const datamodel::FeaturePtr table = lf.get(ewb[0]);
  EXPECT_EQ(table->function, "EXTERNAL_WITH_BINDINGS");
  EXPECT_EQ(table->param("key")->get_value_str(), "ONLY_ONE");
  EXPECT_EQ(listed(table, "sources"), (Names{"B1", "B2"}));
  EXPECT_EQ(listed(table, "features"), (Names{"I1", "I2"}));
  // The catalog lists each source followed by the features it provides: B1 with I1, then B2 with
  // I2.
  EXPECT_EQ(listed(table, "catalog"), (Names{"B1", "I1", "B2", "I2"}));
  // Neither binder depends on a derived feature, so the table has no dependencies to name.
  EXPECT_TRUE(table->param("dependencies")->is_empty());
  // The sources leave the catalogue once they are grouped and are then held by the table only; the
  // inputs keep their names and change their function.
  EXPECT_FALSE(lf.contains("B1"));
  EXPECT_FALSE(lf.contains("B2"));
  for (const char* name : {"I1", "I2"}) {
    SCOPED_TRACE(name);
    const datamodel::FeaturePtr extracted = lf.get(name);
    EXPECT_EQ(extracted->function, "EXTRACT_FROM_TABLE");
    EXPECT_EQ(extracted->param("table")->get_value_str(), ewb[0]);
    EXPECT_EQ(extracted->param("feature")->get_value_str(), name);
    EXPECT_EQ(extracted->param("type")->get_value_type()->serialize(LanguageEnum::QUELM), "BIGINT");
  }
  // The source is the feature as it was, not its replacement.
  auto* source = dynamic_cast<datamodel::LiteralExpr*>(lf.get("I1")->param("source").get());
  // The cast gives null when the source is not a literal, and the assertion ends the test before
  // it is read.
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->get_value_feature(), i1);
  // The stage outputs are compared as text, so the order of the names in a group counts as well.
  EXPECT_EQ(output("rewrite_tables__grouped_features").repr(), "{'ONLY_ONE': ['B1', 'B2']}");
  EXPECT_EQ(output("rewrite_tables__result").repr(),
            "{'skipped_groups': [], 'ungrouped_rewrites': [], 'surviving_inputs': {}}");

  // The same final nodes give the same table name; other final nodes another one.
  auto again = two_binders();
  rewrite_features_tables(again, LanguageEnum::DUCKDB);
  EXPECT_TRUE(again.contains(ewb[0]));
  auto other = two_binders();
  // The binders and inputs are the same as before; only the final nodes differ, and that alone
  // must change the table's name.
  other.final_nodes = {"I2"};
  rewrite_features_tables(other, LanguageEnum::DUCKDB);
  EXPECT_FALSE(other.contains(ewb[0]));
}

TEST_F(RewriteFeaturesTablesTest, ExternalQueriesNameTheirDerivedDependencies) {
  // Q depends on an input, on the derived D, and on D a second time. E reads Q's result, which
  // makes E the feature the table provides for the source Q.
  auto lf = testing_support::catalogue({
      input("I1"),
      feature("D", "ZQ_ADD",
              {{"left", Expression::Identifier("I1")}, {"right", Expression::LiteralBigint(1)}},
              scalar_type("BIGINT")),
      feature("Q", "EXTERNAL_SQL_QUERY",
              {{"sql", Expression::LiteralVarchar("SELECT 1")},
               {"on", Expression::IdentifierList({"I1", "D", "D"})}}),
      feature("E", "EXTERNAL_SQL_EXTRACT", {{"query", Expression::Identifier("Q")}},
              scalar_type("BIGINT")),
  });
  rewrite_features_tables(lf, LanguageEnum::DUCKDB);
  datamodel::FeaturePtr table;
  // The table's name ends in a generated part, so it is looked up by its function; the pointer
  // stays null if the rewrite made none.
  for (const auto& [name, f] : lf.iter_all())
    if (f->function == "EXTERNAL_WITH_BINDINGS")
      table = f;
  ASSERT_TRUE(table);
  EXPECT_EQ(listed(table, "sources"), Names{"Q"});
  EXPECT_EQ(listed(table, "features"), Names{"E"});
  // D is derived (listed once per query that depends on it); the INPUT is a literal-only target.
  EXPECT_EQ(listed(table, "dependencies"), Names{"D"});
  // E becomes an extraction from the table under its old name, while the query itself leaves the
  // catalogue.
  EXPECT_EQ(lf.get("E")->function, "EXTRACT_FROM_TABLE");
  EXPECT_FALSE(lf.contains("Q"));
}

TEST_F(RewriteFeaturesTablesTest, AnExternalQueryPullsInTheBindersOfItsInputs) {
  auto lf = testing_support::catalogue({
      input("I1"),
      binder("B1", "BIND_SQL", {"I1"}),
      feature("Q", "EXTERNAL_SQL_QUERY", {{"on", Expression::IdentifierList({"I1"})}}),
      feature("E", "EXTERNAL_SQL_EXTRACT", {{"query", Expression::Identifier("Q")}},
              scalar_type("BIGINT")),
  });
  // The binder is outside the structural closure of the query.
  lf.set_closure(std::make_shared<ClosurePartition>(ClosureNames{"E"}, ClosureNames{"Q", "I1"},
                                                    ClosureNames{}, ClosureNames{"B1"}));
  rewrite_features_tables(lf, LanguageEnum::DUCKDB);
  // The group starts with the query and its extract, and B1 is added after them because Q lists I1
  // in its on parameter and B1 binds I1.
  EXPECT_EQ(output("rewrite_tables__grouped_features").repr(), "{'ONLY_ONE': ['Q', 'E', 'B1']}");
  datamodel::FeaturePtr table;
  for (const auto& [name, f] : lf.iter_all())
    if (f->function == "EXTERNAL_WITH_BINDINGS")
      table = f;
  ASSERT_TRUE(table);
  // Q and B1 are both sources, each with its own feature: E comes from the query and I1 from the
  // binder.
  EXPECT_EQ(listed(table, "sources"), (Names{"Q", "B1"}));
  EXPECT_EQ(listed(table, "features"), (Names{"E", "I1"}));
  EXPECT_FALSE(lf.contains("B1"));
}

TEST_F(RewriteFeaturesTablesTest, ABinderAloneMakesItsFeaturesReadFromItself) {
  // B is the only table source here, so there is nothing to combine it with. K also lists I1, but
  // its function is not one whose features are rewritten.
  auto lf =
      testing_support::catalogue({input("I1"), input("I2"), binder("B", "BIND_SQL", {"I1", "I2"}),
                                  binder("K", "BIND_KEYSET", {"I1"})});
  rewrite_features_tables(lf, LanguageEnum::DUCKDB);
  EXPECT_EQ(lf.get("B")->function, "BIND_SQL") << "the binder stays as it was";
  for (const char* name : {"I1", "I2"}) {
    // The table named by the extraction is the binder itself, so no EXTERNAL_WITH_BINDINGS feature
    // stands between them.
    EXPECT_EQ(lf.get(name)->function, "EXTRACT_FROM_TABLE");
    EXPECT_EQ(lf.get(name)->param("table")->get_value_str(), "B");
  }
  // The group is reported as skipped and B as rewritten alone, with its targets in the order it
  // binds them. K has no record.
  EXPECT_EQ(output("rewrite_tables__result").repr(),
            "{'skipped_groups': ['ONLY_ONE'], 'ungrouped_rewrites': [{'binder': 'B', 'targets': "
            "['I1', 'I2']}], 'surviving_inputs': {}}");
  // The binder and its features form no cycle: the features are what it provides.
  EXPECT_TRUE(compute_direct_dependencies("B", lf).empty());
  // The dependency runs one way only: I1 now reads B through its table parameter, while B's list
  // of features does not count as something B reads.
  EXPECT_EQ(compute_direct_dependencies("I1", lf), Names{"B"});

  // A binder that is gone, or of a function a BIND TO does not read, changes nothing.
  std::vector<UngroupedRewrite> records;
  // Calling the step directly shows that it returns without an error and without a record, first
  // for a name the catalogue does not hold and then for a BIND_KEYSET.
  _apply_ungrouped_binder_rewrite(lf, "GONE", records);
  _apply_ungrouped_binder_rewrite(lf, "K", records);
  EXPECT_TRUE(records.empty());
}

TEST_F(RewriteFeaturesTablesTest, MissingFeaturesOfAGroupAreUserErrors) {
  auto lf = two_binders();
  // B1 and its input stay valid and only the second binder names a feature that does not exist, so
  // the rewrite must refuse a group that is partly good.
  lf.set("B2", binder("B2", "BIND_SQL", {"NOWHERE"}));
  auto e = expect_error<shared::UserException>(
      [&] { rewrite_features_tables(lf, LanguageEnum::DUCKDB); },
      "FEATURE-OVERWRITTEN-BY-TABLE-NOT-FOUND");
  EXPECT_EQ(e.message, "feature NOWHERE overwritten by a table binding was not found among local "
                       "features when defining feature B2.");
  // The extensions name the binder B2, whose definition holds the wrong name, and not the missing
  // feature NOWHERE, which appears only in the message.
  EXPECT_EQ(e.extensions.as_dict().get(Value("feature_name")), Value("B2"));
  EXPECT_EQ(e.extensions.as_dict().get(Value("feature_label")), Value("feature B2"));
  // The error has to come before the table is added, or the catalogue would be left half
  // rewritten.
  for (const auto& [name, f] : lf.iter_all())
    EXPECT_NE(f->function, "EXTERNAL_WITH_BINDINGS") << "nothing was created";
}

TEST_F(RewriteFeaturesTablesTest, TableExtractionsPerDistinctName) {
  auto lf = testing_support::catalogue({input("I1"), input("I2")});
  // I1 is asked for twice and gives one extraction. The dictionary overrides the type of I2, so it
  // reads VARCHAR although the catalogue says BIGINT; I1 has no entry there and keeps its own
  // type.
  auto out = get_local_input_features_from_feature_names(
      "T", {"I1", "I2", "I1"}, lf,
      Value::dict({{"I2", Value::dict({{"type", Value("VARCHAR")}})}}));
  EXPECT_EQ(out.keys(), (Names{"I1", "I2"}));
  EXPECT_EQ(out.get("I1")->param("type")->get_value_type()->serialize(LanguageEnum::QUELM),
            "BIGINT");
  EXPECT_EQ(out.get("I2")->param("type")->get_value_type()->serialize(LanguageEnum::QUELM),
            "VARCHAR");
  // The extractions are returned as a new set, and it is left to the caller to put them in the
  // catalogue.
  EXPECT_EQ(lf.get("I1")->function, "INPUT") << "the catalogue is not changed";
}

TEST_F(RewriteFeaturesTablesTest, BindColumnsBindersCarryTheirRenderedQuery) {
  // The SQL template has outer parentheses and blanks around it, which the expected query lacks,
  // so the rewrite must strip them. Asking for a parameter the binder does not have must give
  // none, which makes the template write the word none.
  stage_testing::add_function(
      "BIND_COLUMNS",
      {{LanguageEnum::SQL,
        "  (\n  SELECT {{ jterm(p('table')) }} FROM t {{ 'none' if p('missing') is none }}\n) \n"},
       {LanguageEnum::TRINO, "SELECT {{ jterm(p('table')) }} FROM trino_t"}});
  struct Case {
    LanguageEnum language;
    const char* query;
  };
  // DUCKDB has no template of its own here and falls back to the SQL one, while TRINO uses the one
  // registered for it.
  const Case cases[] = {{LanguageEnum::DUCKDB, "SELECT tbl_B1 FROM t none"},
                        {LanguageEnum::TRINO, "SELECT tbl_B1 FROM trino_t"}};
  for (const auto& c : cases) {
    auto lf = two_binders();
    // The pointer is kept because the grouping takes B1 out of the catalogue. The rendered query
    // is written to this same feature, so it can still be read here afterwards.
    const datamodel::FeaturePtr b1 = binder("B1", "BIND_COLUMNS", {"I1"});
    lf.set("B1", b1);
    rewrite_features_tables(lf, c.language);
    EXPECT_EQ(b1->param("query")->get_value_str(), c.query);
  }
  // A value that is not text is written as its plain text form.
  EXPECT_EQ(_jterm_for_bind_columns_template(Value(7)), "7");
}

TEST_F(RewriteFeaturesTablesTest, DerivedBindToTargetsAreWordedOnce) {
  struct Case {
    const char* name;
    std::optional<std::string> source;
  };
  // The longer ending is removed whole, so ORDERS_VIEW_QUERY gives ORDERS and not ORDERS_VIEW.
  // Endings match in either case and what remains keeps its own case; a name without such an
  // ending gives no source.
  const Case cases[] = {{"ORDERS_VIEW_QUERY", "ORDERS"},
                        {"orders_view_query", "orders"},
                        {"Orders_Query", "Orders"},
                        {"ORDERS", std::nullopt}};
  for (const auto& c : cases)
    EXPECT_EQ(_external_source_name_from_query(c.name), c.source) << c.name;

  auto lf = testing_support::catalogue({input("I1"), input("D1"), input("D2")});
  // The message is built from the names passed in: one name gives "expression", two give
  // "expressions" and are joined by a comma.
  auto [one, hint_one] = _format_external_bindings_non_literal_message("ORDERS", {"D1"}, lf);
  EXPECT_EQ(one, "EXTERNAL_COLUMNS() and INLINE_COLUMNS() BIND TO only accept INPUT(), literal "
                 "constants, or metaprogramming constants (@eval_as_literal, @eval_as_text, "
                 "CONST); got derived expression D1 in a BIND TO clause. Bind to an INPUT feature "
                 "or a constant instead when defining feature ORDERS.");
  EXPECT_EQ(hint_one, "Replace BIND TO D1 with BIND TO an INPUT(...) feature that matches the "
                      "column entity, or use a literal / @eval_as_literal constant.");
  auto [two, hint_two] = _format_external_bindings_non_literal_message("ORDERS", {"D1", "D2"}, lf);
  EXPECT_NE(two.find("got derived expressions D1, D2 in"), std::string::npos) << two;
  EXPECT_NE(hint_two.find("BIND TO D1, D2 with"), std::string::npos) << hint_two;

  lf.set("Q", feature("Q_VIEW_QUERY", "EXTERNAL_VIEW_QUERY",
                      {{"on", Expression::IdentifierList({"I1", "D2"})}}));
  // One feature is held under two names, so the source name Q, left when the ending is removed
  // from Q_VIEW_QUERY, is in the catalogue too.
  lf.set("Q_VIEW_QUERY", lf.get("Q"));
  // The query's on parameter lists I1 and D2, so of the two offending names only D2 is reported
  // against the source Q.
  EXPECT_EQ(_find_offending_external_source_binding({"D1", "D2"}, {"Q_VIEW_QUERY"}, lf),
            (std::pair<std::string, Names>{"Q", {"D2"}}));
  // D1 is not among the query's bindings. With no match to narrow the list, the source Q is still
  // reported, together with the names as given.
  EXPECT_EQ(_find_offending_external_source_binding({"D1"}, {"Q_VIEW_QUERY"}, lf),
            (std::pair<std::string, Names>{"Q", {"D1"}}));
  // I1 is no external query, so no source can be named and the offending name D1 stands in its
  // place.
  EXPECT_EQ(_find_offending_external_source_binding({"D1"}, {"I1"}, lf),
            (std::pair<std::string, Names>{"D1", {"D1"}}));
}

TEST_F(RewriteFeaturesTablesTest, EntityMarkersOfTheGivenFeatures) {
  // The entity sits on a field of a row inside an array, so the search has to go through both to
  // find it.
  datamodel::RowFields fields;
  fields.push_back(datamodel::RowField("s", scalar_type("BIGINT", "store")));
  auto lf = testing_support::catalogue({
      feature("CUSTOMER", "ENTITY"),
      feature("A", "INPUT", {}, scalar_type("BIGINT", "customer")),
      feature("B", "INPUT", {}, datamodel::array_type(datamodel::row_type(fields))),
      feature("C", "INPUT", {}, scalar_type("BIGINT", "customer")),
  });
  // A and C share the entity customer, which is listed once and under the name of the ENTITY
  // feature CUSTOMER. No such feature exists for store, so that name stays as written. NOT_HELD is
  // not in the catalogue and is passed over.
  EXPECT_EQ(entity_marker_dependencies({"A", "B", "C", "NOT_HELD"}, lf),
            (Names{"CUSTOMER", "store"}));
}

} // namespace
} // namespace tarnvale::translator
