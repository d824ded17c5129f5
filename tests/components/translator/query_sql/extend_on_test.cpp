// The parts of the EXTEND ON stage that stand on their own: the opaque texts, the inner query's
// Quelm text for both base kinds and dialects, the added fields read from the inner outputs, and
// the canonical base of a nested run.
#include "components/translator/query_sql/extend_on.h"

#include <gtest/gtest.h>

#include "datamodel/types/Type.h"
#include "shared/context_vars.h"
#include "shared/exceptions.h"
#include "shared/request_context.h"

namespace tarnvale::translator {
namespace {

using shared::LanguageEnum;

// Pairs are replaced from left to right and a quote left over stays. Three quotes thus become two,
// one from the pair and one left alone, and four also become two. Doubled double quotes belong to
// quoted identifiers and must survive, as must comment marks.
TEST(ExtendOnTexts, UnescapingUndoesTheDoublingOfSingleQuotesOnly) {
  struct Case {
    const char* held;
    const char* text;
  };
  constexpr Case kCases[] = {{"it''s", "it's"},
                             {"''''", "''"},
                             {"'''", "''"},
                             {"no quotes -- /* */", "no quotes -- /* */"},
                             {"\"q\"\"n\"", "\"q\"\"n\""},
                             {"", ""}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.held);
    EXPECT_EQ(_extend_on_unescape_opaque_text(c.held), c.text);
  }
}

// A complete context for a row base with two outer keys; the tests copy it and change what they
// need. Several lists are parallel: on_field_texts with as_field_names, so SUM(x) becomes t and
// COUNT(*) becomes n, and outer_key_features with outer_key_defs.
ExtendOnInnerContext row_context() {
  ExtendOnInnerContext c;
  c.suffix = "ABC";
  c.unique_id_col = "UNIQUE_ID_ABC";
  c.ordinality_col = "ORDINALITY_NUMBER_ABC";
  c.composite_key_col = "COMPOSITE_KEY_ABC";
  c.inner_row_flag = "INNER_ROW_ABC";
  c.base_name = "B";
  c.base_kind = "row";
  // One field name has mixed case so that the dialect test can see where names are lower-cased.
  c.base_fields = {{"uid", datamodel::deserialize_type("BIGINT")},
                   {"Mixed", datamodel::deserialize_type("VARCHAR")}};
  c.base_field_sql_defs = "uid BIGINT, Mixed VARCHAR";
  c.on_field_texts = {"SUM(x)", "COUNT(*)"};
  // The doubled quotes are part of the text and must reach the inner query unchanged; undoubling
  // them there would end the literal early.
  c.on_condition_text = "BASE[uid] = k AND s <> 'it''s'";
  c.as_field_names = {"t", "n"};
  c.outer_key_features = {"K1", "K2"};
  c.outer_key_defs = {{"K1", nullptr, "BIGINT"}, {"K2", nullptr, "VARCHAR"}};
  return c;
}

TEST(ExtendOnTexts, TheRowQueryGroupsByTheOuterKeysAndBindsThemFromThePreviousLayer) {
  const ExtendOnInnerContext c = row_context();
  const std::string text = _extend_on_build_inner_select_quelm_row(c, "PREV", LanguageEnum::DUCKDB);
  EXPECT_NE(text.find("K1 := INPUT(BIGINT),\n    K2 := INPUT(VARCHAR),\n    BASE := "
                      "INPUT(ROW(uid BIGINT, Mixed VARCHAR))"),
            std::string::npos)
      << text;
  // Every aggregate carries the whole condition and the inner-row flag; two keys stand in
  // parentheses.
  EXPECT_NE(text.find("INNER_ROW_ABC := INPUT(BOOLEAN)"), std::string::npos) << text;
  // The CASE has no ELSE, so a row whose flag is not TRUE yields NULL and the filter drops it.
  // This matters most for COUNT(*), which has no argument that could be null and would otherwise
  // count such a row.
  EXPECT_NE(
      text.find(
          "SUM(x) FILTER (WHERE CASE WHEN INNER_ROW_ABC THEN (BASE[uid] = k AND s <> 'it''s') END) "
          "GROUP BY (K1, K2) AS t"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("COUNT(*) FILTER (WHERE CASE WHEN INNER_ROW_ABC THEN (BASE[uid] = k AND s <> "
                      "'it''s') END) "
                      "GROUP BY (K1, K2) AS n"),
            std::string::npos)
      << text;
  // Each outer key once, with its base: outer rows alike in their keys are alike in their base.
  // The flag's binding gives every inner row its TRUE.
  EXPECT_NE(text.find("FOR CROSS\n    (K1, K2, BASE) := BIND_COLUMNS(\"K1\", \"K2\", \"B\" FROM "
                      "SQL(SELECT \"K1\", \"K2\", ANY_VALUE(\"B\") AS \"B\" FROM PREV GROUP BY "
                      "\"K1\", \"K2\")),\n    INNER_ROW_ABC := BIND_VALUES(ARRAY[TRUE]);"),
            std::string::npos)
      << text;
  // The key names and their definitions are shortened together so that they stay parallel. A
  // single key is written without parentheses, as GROUP BY K1.
  ExtendOnInnerContext one = c;
  one.outer_key_features = {"K1"};
  one.outer_key_defs.pop_back();
  EXPECT_NE(_extend_on_build_inner_select_quelm_row(one, "PREV", LanguageEnum::DUCKDB)
                .find("GROUP BY K1 AS t"),
            std::string::npos);
}

TEST(ExtendOnTexts, TheArrayQueryGroupsByTheElementAndRebuildsItsRowPerDialect) {
  ExtendOnInnerContext c = row_context();
  // For an array base the grouping is by the element's id, so the outer keys are emptied and must
  // not be needed for the text.
  c.base_kind = "array_of_rows";
  c.outer_key_features = {};
  c.outer_key_defs = {};
  const std::string duckdb = _extend_on_build_inner_select_quelm(c, "UD", LanguageEnum::DUCKDB);
  EXPECT_NE(duckdb.find("GROUP BY UNNESTED_DATA_ID AS t"), std::string::npos) << duckdb;
  // The composite key column feeds UNNESTED_DATA_ID, and the base row is put together again from
  // the unnested columns, so that BASE[uid] in the condition can still be read.
  EXPECT_NE(duckdb.find("(UNNESTED_DATA_ID, BASE) := BIND_COLUMNS(COMPOSITE_KEY_ABC, base_row FROM "
                        "SQL(SELECT COMPOSITE_KEY_ABC, ROW("),
            std::string::npos)
      << duckdb;
  EXPECT_NE(duckdb.find(" AS base_row FROM UD))"), std::string::npos) << duckdb;
  // DataFusion names the fields itself, lower-cased.
  const std::string datafusion =
      _extend_on_build_inner_select_quelm(c, "UD", LanguageEnum::DATAFUSION);
  EXPECT_NE(datafusion.find("NAMED_STRUCT("), std::string::npos) << datafusion;
  // NAMED_STRUCT takes names and values in turn, so the field Mixed appears as the literal 'mixed'
  // followed by a comma.
  EXPECT_NE(datafusion.find("'mixed', "), std::string::npos) << datafusion;
  // Without named fields the base row is declared but not bound.
  c.base_fields = {{"", datamodel::deserialize_type("BIGINT")}};
  // The definitions are emptied along with the field names, which is why the declaration reads
  // ROW() with nothing inside.
  c.base_field_sql_defs = "";
  const std::string unnamed = _extend_on_build_inner_select_quelm(c, "UD", LanguageEnum::DUCKDB);
  EXPECT_NE(unnamed.find("BASE := INPUT(ROW())"), std::string::npos) << unnamed;
  // The base row drops out of both the bound names and the inner SELECT, while the flag keeps its
  // binding because the aggregate filters still read it.
  EXPECT_NE(unnamed.find("(UNNESTED_DATA_ID) := BIND_COLUMNS(COMPOSITE_KEY_ABC FROM SQL(SELECT "
                         "COMPOSITE_KEY_ABC FROM UD)),\n    INNER_ROW_ABC := "
                         "BIND_VALUES(ARRAY[TRUE]);"),
            std::string::npos)
      << unnamed;
}

// Grain columns are removed by name regardless of case: unnested_data_id matches UNNESTED_DATA_ID.
// The others are paired with the AS names by position, so T goes to t and whatever goes to m, even
// though that second name differs.
TEST(ExtendOnOutputs, AddedFieldsAreTheNonGrainOutputsInAsOrder) {
  const std::vector<std::pair<std::string, std::string>> outputs = {
      {"unnested_data_id", "BIGINT"}, {"T", "BIGINT"}, {"whatever", "VARCHAR"}};
  const auto fields =
      _extend_on_added_fields_from_outputs(outputs, {"UNNESTED_DATA_ID"}, {"t", "m"});
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0].field_type->serialize(LanguageEnum::QUELM), "BIGINT");
  EXPECT_EQ(fields[1].field_type->serialize(LanguageEnum::QUELM), "VARCHAR");
  try {
    // With no grain named, all three outputs count as aggregates against two AS names. The
    // mismatch must raise an error, since pairing by position would give fields the wrong types.
    _extend_on_added_fields_from_outputs(outputs, {}, {"t", "m"});
    ADD_FAILURE() << "three aggregate columns for two names";
  } catch (const shared::ApplicationException& e) {
    EXPECT_EQ(e.code, "EXTEND-ON-INNER-OUTPUT-ARITY");
    EXPECT_EQ(e.message, "EXTEND() ON inner query returned 3 aggregate column(s) but 2 AS field "
                         "name(s) were declared.");
  }
}

TEST(ExtendOnCanonicalBase, TheNestedRunsBaseIsFoundByItsReference) {
  // The bases live in request context variables, so a context has to be in place before they are
  // reset and assigned below.
  shared::ContextScope scope(std::make_shared<shared::RequestContext>());
  shared::reset_context_vars();
  auto bases = std::make_shared<shared::LocalFeaturesBases>();
  auto first = std::make_shared<LocalFeatures>();
  first->set("A", datamodel::create_feature_or_raise({.name = "A", .function = "INPUT"}));
  (*bases)["R1.extend_on_S_F"] = first;
  (*bases)["R2.xextend_on_S_F"] = std::make_shared<LocalFeatures>();
  shared::cv_local_features_bases.assign(bases);
  // The lookup matches the whole part after the dot. The second key ends in the same characters
  // but has an extra x, and its catalogue is empty, so picking it by a loose suffix match would
  // fail the check for A.
  const LocalFeaturesPtr found = _extend_on_get_canonical_base("extend_on_S_F");
  EXPECT_TRUE(found->contains("A"));
  EXPECT_NE(found, first) << "a clone, so that the recorded base stays as it is";
  // An unknown reference gives an empty catalogue, not a null pointer.
  EXPECT_EQ(_extend_on_get_canonical_base("extend_on_other")->size(), 0u);
}

} // namespace
} // namespace tarnvale::translator
