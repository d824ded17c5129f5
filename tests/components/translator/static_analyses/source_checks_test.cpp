// The source and BIND TO checks on requests as the parse makes them: self-referencing source
// entities, several entity-annotated BIND TO columns, BIND TO targets that are not compile-time
// values, and repeated keys of inline sources; with their codes, severities and exact messages.
#include <gtest/gtest.h>

#include "components/translator/static_analyses.h"
#include "components/translator/static_analyses/bind_to_compile_time_target.h"
#include "components/translator/static_analyses/bind_to_repeated_key.h"
#include "components/translator/static_analyses/source_multi_entity_bind_to.h"
#include "components/translator/static_analyses/source_self_referencing_entity.h"
#include "static_checks_support.h"

namespace tarnvale::translator::static_analyses {
namespace {

using testing_support::parse_source_request;

const std::string kInputs = "WITH u := INPUT(BIGINT#USERS), o := INPUT(BIGINT#ORDERS), "
                            "d := INPUT(DATE), k := INPUT(ROW(a BIGINT#USERS, b BIGINT#ORDERS)), ";

template <class Check> std::vector<ValidationIssue> run(const std::string& text) {
  auto r = parse_source_request(text);
  return Check().run(*r.graph, r.context());
}

std::string request(const std::string& sources, const std::string& select) {
  return kInputs + sources + " SELECT " + select + " FOR u := BIND_VALUES(ARRAY[1]);";
}

TEST(SourceChecksTest, NoContextOrNoParsedNamesFindsNothing) {
  auto r = parse_source_request(request(
      "s := INLINE_COLUMNS(id BIGINT#USERS BIND TO u, m BIGINT#USERS FROM CSV(id,m\n1,1\n1,2))",
      "u, s[m]"));
  CheckContext none;
  CheckContext no_names = r.context();
  no_names.parsed_feature_names.clear();
  for (const CheckContext& c : {none, no_names}) {
    EXPECT_TRUE(SourceSelfReferencingEntityCheck().run(*r.graph, c).empty());
    EXPECT_TRUE(BindToRepeatedKeyCheck().run(*r.graph, c).empty());
    EXPECT_TRUE(SourceMultiEntityBindToCheck().run(*r.graph, c).empty());
    EXPECT_TRUE(BindToCompileTimeTargetCheck().run(*r.graph, c).empty());
  }
  EXPECT_EQ(SourceSelfReferencingEntityCheck().run(*r.graph, r.context()).size(), 1u);
  EXPECT_EQ(BindToRepeatedKeyCheck().run(*r.graph, r.context()).size(), 1u);
}

TEST(SourceChecksTest, SelfReferencingEntity) {
  // Single key entity: the offenders sorted, the MANAGERS example.
  auto issues = run<SourceSelfReferencingEntityCheck>(
      request("s := EXTERNAL_COLUMNS(id BIGINT#USERS BIND TO u, z_col BIGINT#USERS, "
              "a_col BIGINT#USERS, Id BIGINT#USERS, x BIGINT#ORDERS FROM TABLE(t))",
              "u, s[x]"));
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].feature_name, "S");
  EXPECT_EQ(issues[0].code, "STATIC-ANALYSIS-SOURCE-SELF-REFERENCING-ENTITY");
  EXPECT_EQ(issues[0].severity, "error");
  EXPECT_EQ(issues[0].message,
            "Source mappings must not declare a second column on the bound key entity; feature S "
            "binds key column 'ID' to entity USERS and also declares column(s) [A_COL, Z_COL] on "
            "the same entity USERS. Model the referenced role as a distinct entity (e.g. a "
            "MANAGERS entity), or carry it as a plain key and resolve in array space; see "
            "help('self_join') when defining feature S.");
  // Compound key: a ROW-typed BIND TO column covering two entities.
  issues = run<SourceSelfReferencingEntityCheck>(
      request("s := EXTERNAL_COLUMNS(key ROW(a BIGINT#USERS, b BIGINT#ORDERS) BIND TO k, "
              "other BIGINT#ORDERS FROM TABLE(t))",
              "u, s[other]"));
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].message,
            "Source mappings must not declare a second column on an entity that is also part of "
            "the bound key; feature S binds compound key 'KEY' covering entities USERS, ORDERS and "
            "also declares column(s) [OTHER] on entity ORDERS, one of the same entities. Model the "
            "referenced role as a distinct entity, or carry it as a plain key and resolve in array "
            "space; see help('self_join') when defining feature S.");
  // Clean sources: other entities only; an unannotated key; two offending sources in name order.
  EXPECT_TRUE(run<SourceSelfReferencingEntityCheck>(
                  request("s := EXTERNAL_COLUMNS(id BIGINT#USERS BIND TO u, x BIGINT#ORDERS FROM "
                          "TABLE(t))",
                          "u, s[x]"))
                  .empty());
  EXPECT_TRUE(
      run<SourceSelfReferencingEntityCheck>(
          request("s := EXTERNAL_COLUMNS(id BIGINT BIND TO u, x BIGINT#USERS FROM TABLE(t))",
                  "u, s[x]"))
          .empty());
  issues = run<SourceSelfReferencingEntityCheck>(
      request("zz := EXTERNAL_COLUMNS(id BIGINT#USERS BIND TO u, m BIGINT#USERS FROM TABLE(t)), "
              "aa := EXTERNAL_COLUMNS(id BIGINT#USERS BIND TO u, m BIGINT#USERS FROM TABLE(t))",
              "u, zz[m], aa[m]"));
  ASSERT_EQ(issues.size(), 2u);
  EXPECT_EQ(issues[0].feature_name, "AA");
  EXPECT_EQ(issues[1].feature_name, "ZZ");
}

TEST(SourceChecksTest, ColumnMapAndKeyEntities) {
  auto r = parse_source_request(
      request("s := EXTERNAL_COLUMNS(customer_id AS cid BIGINT#USERS BIND TO u, "
              "d2 DATE BIND TO d, x BIGINT FROM TABLE(t))",
              "u, s[x]"));
  auto& lf = *r.local_features;
  const ColumnMap columns = SourceSelfReferencingEntityCheck::_columns_from_source_params("S", lf);
  EXPECT_EQ(columns.keys(), (std::vector<std::string>{"CID", "D2", "X"}));
  EXPECT_EQ(SourceSelfReferencingEntityCheck::_column_type(columns, "cid"), columns.at("CID"));
  EXPECT_EQ(SourceSelfReferencingEntityCheck::_column_type(columns, "nope"), nullptr);
  // The parse writes the BIND TO column under its alias; the first annotated one is the key.
  const auto [entities, column] =
      SourceSelfReferencingEntityCheck::_bind_key_entities("S", columns, lf);
  EXPECT_EQ(entities, (std::vector<std::string>{"USERS"}));
  EXPECT_EQ(column, "CID");
  EXPECT_TRUE(SourceSelfReferencingEntityCheck::_columns_from_source_params("U", lf).empty());
}

TEST(SourceChecksTest, MultiEntityBindToWarns) {
  auto issues = run<SourceMultiEntityBindToCheck>(request(
      "s := EXTERNAL_COLUMNS(store_id BIGINT#ORDERS BIND TO o, Customer_id BIGINT#USERS BIND TO "
      "u, day DATE BIND TO d, x BIGINT FROM TABLE(t))",
      "u, s[x]"));
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].code, "STATIC-ANALYSIS-SOURCE-MULTI-ENTITY-BIND-TO");
  EXPECT_EQ(issues[0].severity, "warning");
  EXPECT_EQ(issues[0].message,
            "Source mappings must declare a composite primary key as a single ROW-typed BIND TO "
            "column; got 2 entity-annotated BIND TO columns [CUSTOMER_ID, STORE_ID] on feature "
            "S. Model the key as ROW(field TYPE#ENTITY, ...) BIND TO a ROW INPUT instead when "
            "defining feature S.");
  struct Case {
    const char* sources;
    std::size_t warnings;
  };
  const Case cases[] = {
      // A second BIND TO on a value without entity, or on a literal or a constant feature.
      {"s := EXTERNAL_COLUMNS(id BIGINT#USERS BIND TO u, day DATE BIND TO d, x BIGINT FROM "
       "TABLE(t))",
       0},
      {"c1 := 5, s := EXTERNAL_COLUMNS(id BIGINT#USERS BIND TO u, o2 BIGINT#ORDERS BIND TO c1, "
       "x BIGINT FROM TABLE(t))",
       0},
      // A ROW key alone is the ordinary key; with a further entity key it warns.
      {"s := EXTERNAL_COLUMNS(key ROW(a BIGINT#USERS, b BIGINT#ORDERS) BIND TO k, x BIGINT FROM "
       "TABLE(t))",
       0},
      {"s := EXTERNAL_COLUMNS(key ROW(a BIGINT#USERS, b BIGINT#ORDERS) BIND TO k, id "
       "BIGINT#USERS BIND TO u, x BIGINT FROM TABLE(t))",
       1},
      // An array of entity values does not count.
      {"s := EXTERNAL_COLUMNS(ids ARRAY(BIGINT#USERS) BIND TO u, id BIGINT#ORDERS BIND TO o, x "
       "BIGINT FROM TABLE(t))",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sources);
    EXPECT_EQ(run<SourceMultiEntityBindToCheck>(request(c.sources, "u, s[x]")).size(), c.warnings);
  }
}

TEST(SourceChecksTest, CompileTimeBindToTargets) {
  // A named plain constant: its own error per column, with the inline source's function name.
  auto issues = run<BindToCompileTimeTargetCheck>(
      request("c1 := 5, s := INLINE_COLUMNS(id BIGINT BIND TO c1, x BIGINT FROM CSV(id,x\n5,1))",
              "u, s[x]"));
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].code, "EVAL-STRATEGY-NOT-COMPILE-TIME");
  EXPECT_EQ(issues[0].severity, "error");
  EXPECT_EQ(issues[0].message,
            "In INLINE_COLUMNS(), BIND TO for 'ID' must be a compile-time constant, an INPUT(), "
            "or CONST + @eval_as_literal(...) when defining feature S. A plain constant feature "
            "reference is not enough.");
  // A derived named feature is an offending dependency, even though it folds.
  issues = run<BindToCompileTimeTargetCheck>(request(
      "e1 := u + 1, f := u * 2, s := EXTERNAL_COLUMNS(id BIGINT BIND TO e1, y BIGINT BIND TO f, x "
      "BIGINT FROM TABLE(t))",
      "u, s[x]"));
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].code, "EXTERNAL-WITH-BINDINGS-NON-LITERAL-DEPENDENCY");
  EXPECT_EQ(issues[0].message,
            "EXTERNAL_COLUMNS() and INLINE_COLUMNS() BIND TO only accept INPUT(), literal "
            "constants, or metaprogramming constants (@eval_as_literal, @eval_as_text, CONST); got "
            "derived expressions E1, F in a BIND TO clause. Bind to an INPUT feature or a constant "
            "instead when defining feature S.");
  // An expression written in the BIND TO is an unnamed feature: named by its formula when it
  // does not fold, accepted when it does; a literal is accepted.
  issues = run<BindToCompileTimeTargetCheck>(
      request("s := EXTERNAL_COLUMNS(id BIGINT BIND TO u + 1, x BIGINT FROM TABLE(t))", "u, s[x]"));
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_NE(issues[0].message.find("got derived expression U + 1 in a BIND TO clause."),
            std::string::npos)
      << issues[0].message;
  EXPECT_TRUE(run<BindToCompileTimeTargetCheck>(
                  request("s := EXTERNAL_COLUMNS(id BIGINT BIND TO 1 + 2, y BIGINT BIND TO 7, x "
                          "BIGINT FROM TABLE(t))",
                          "u, s[x]"))
                  .empty());
  // INPUT targets and a binder pass.
  EXPECT_TRUE(run<BindToCompileTimeTargetCheck>(
                  request("s := EXTERNAL_COLUMNS(id BIGINT BIND TO u, y DATE BIND TO d, x BIGINT "
                          "FROM TABLE(t))",
                          "u, s[x]"))
                  .empty());
}

TEST(SourceChecksTest, RepeatedBindToKey) {
  struct Case {
    const char* source;
    const char* expected; // the message's key and value part, or "" for no issue
  };
  const Case cases[] = {
      {"CSV(id,m\na,1\nb,2\na,3)", "ID (value a"},
      {"CSV(id,m\na,1\nb,2\nb,3\na,4)", "ID (value b"},
      // The source trims " 1" to 1: the key repeats.
      {"CSV(id,m\n1,1\n 1,2)", "ID (value 1"},
      // A row of another width is the source's own refusal, not a key of it.
      {"CSV(id,m\n1,1\n1)", ""},
      {"CSV(id,m\n1)", ""},
      {"CSV(id,m\n\"1,1)", ""},
      {"JSON([{\"id\": 1}, {\"id\": 1.0}])", "ID (value 1.0"},
      {"JSON([{\"id\": 1}, {\"other\": 1}, {\"id\": 1}])", ""},
      {"JSON({\"id\": 1})", ""},
      {"JSON([{\"id\": 1)", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    auto issues = run<BindToRepeatedKeyCheck>(request(
        std::string("s := INLINE_COLUMNS(id BIGINT BIND TO u, m BIGINT FROM ") + c.source + ")",
        "u, s[m]"));
    if (!*c.expected) {
      EXPECT_TRUE(issues.empty());
      continue;
    }
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].code, "STATIC-ANALYSIS-BIND-TO-REPEATED-KEY");
    EXPECT_EQ(issues[0].severity, "error");
    EXPECT_EQ(issues[0].message,
              std::string("A BIND TO key must resolve to at most one row per value; feature S has "
                          "duplicate values for BIND TO key ") +
                  c.expected +
                  " appears more than once). Duplicate keys silently inflate the result \u2014 "
                  "pre-aggregate or de-duplicate in the mapping source so each key is unique.");
  }
  // Two columns bound to one feature form one group; a table source is never read.
  auto issues = run<BindToRepeatedKeyCheck>(
      request("s := INLINE_COLUMNS(a BIGINT BIND TO k, b VARCHAR BIND TO k, m BIGINT FROM "
              "CSV(a,b,m\n1,a,1\n1,b,2\n1,a,3))",
              "u, s[m]"));
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_NE(issues[0].message.find("BIND TO key (A, B) (value (1, a) appears"), std::string::npos)
      << issues[0].message;
  EXPECT_TRUE(
      run<BindToRepeatedKeyCheck>(
          request("s := EXTERNAL_COLUMNS(id BIGINT BIND TO u, m BIGINT FROM TABLE(t))", "u, s[m]"))
          .empty());
}

// The package's registry with every module's run installed, as the request pipeline runs it: a
// request with several faults lists them in the registry's order, the warnings first, so that
// the pipeline raises the self-referencing source before the repeated key.
TEST(SourceChecksTest, TheRegistryRunsTheInstalledChecksInItsOrder) {
  std::vector<CheckRun> previous;
  for (const auto& slot : BASE_CHECK_ORDER) {
    previous.push_back(set_static_check(slot.id, nullptr));
    set_static_check(slot.id, previous.back());
  }
  install_base_checks();
  auto r = parse_source_request(
      request("s := INLINE_COLUMNS(id BIGINT#USERS BIND TO u, o2 BIGINT#ORDERS BIND TO o, m "
              "BIGINT#USERS FROM CSV(id,o2,m\n1,1,1\n1,1,2))",
              "u, s[m]"));
  std::vector<std::pair<std::string, std::string>> found;
  for (const auto& issue : run_checks(BASE_CHECKS(), *r.graph, r.context()))
    found.emplace_back(issue.code, issue.severity);
  for (std::size_t i = 0; i < BASE_CHECK_ORDER.size(); ++i)
    set_static_check(BASE_CHECK_ORDER[i].id, previous[i]);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"STATIC-ANALYSIS-SOURCE-MULTI-ENTITY-BIND-TO", "warning"},
      {"STATIC-ANALYSIS-SOURCE-SELF-REFERENCING-ENTITY", "error"},
      {"STATIC-ANALYSIS-BIND-TO-REPEATED-KEY", "error"},
      // The source and what reads it are keyed by both bound entities; the query outputs USERS.
      {"STATIC-ANALYSIS-GRAIN-BEYOND-BINDING", "error"},
      {"STATIC-ANALYSIS-GRAIN-BEYOND-BINDING", "error"}};
  EXPECT_EQ(found, expected);
}

} // namespace
} // namespace tarnvale::translator::static_analyses
