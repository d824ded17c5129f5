// The source functions: the source-call object's template text, the records' parameters,
// strategies, availability and signatures, and the module's order.
#include "components/translator/functions/quelm/source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datamodel/functions/function.h"

namespace tarnvale::translator::functions::quelm {
namespace {

namespace dm = tarnvale::datamodel;
using shared::DataTypeEnum;

// The names are written into the text as a quoted list for a template loop to walk, so their order
// here is the order of the keys in the rendered object. The function's name comes first, which
// lets each parameter bring its own leading comma, and a parameter left empty adds neither key nor
// comma.
TEST(SourceFunctions, TheSourceCallTemplateListsTheParametersInOrder) {
  EXPECT_EQ(
      display_source_sql("SOURCE_JDBC", {"dsn", "timeout", "tables"}),
      "\n        json_object(\n            'function', 'SOURCE_JDBC'\n            {% for param "
      "in ['dsn', 'timeout', 'tables']%}\n            {% if ne(p(param)) %}, '{{ param "
      "}}', {{ jterm(p(param)) }}{% endif %}\n            {% endfor %}\n        )");
  // With no parameters the loop stays in the text over an empty list, so the object holds its
  // function name alone.
  EXPECT_NE(display_source_sql("F", {}).find("{% for param in []%}"), std::string::npos);
}

TEST(SourceFunctions, RecordsCarryTheirParametersAvailabilityAndSignatures) {
  const auto sql = external_sql_unified_function();
  EXPECT_EQ(*sql.positions,
            (std::vector<std::string>{"query", "on_condition", "type", "source_table"}));
  // The SQL record has no tree builder and no allowlist, while the view record below has both; the
  // pair of checks keeps the two from being merged by mistake.
  EXPECT_TRUE(sql.sqlglot_builder.is_none());
  EXPECT_FALSE(sql.allowlist.has_value());
  const auto view = external_view_unified_function();
  EXPECT_EQ(*view.positions, (std::vector<std::string>{"query", "on_condition", "type"}));
  EXPECT_FALSE(view.sqlglot_builder.is_none());
  EXPECT_EQ(*view.allowlist, std::vector<std::string>{"DATAFUSION"});
  EXPECT_EQ(*source_jdbc_function().positions, (std::vector<std::string>{"query", "on_condition"}));
  // An extract has one signature per scalar type.
  const auto extract = external_sql_function();
  // The expected count is read from the scalar subset, so a new scalar type needs a new signature
  // but no edit here.
  EXPECT_EQ(extract.signatures.size(), shared::subset("scalar").size());
  for (const auto& [key, options] : extract.signatures)
    EXPECT_EQ(key.front(), DataTypeEnum::SQLSOURCE);
  const auto columns = external_table_function();
  // The first and last strategies are pinned along with the count, so an entry added or dropped in
  // between still shows.
  EXPECT_EQ(columns.eval_strategy->size(), 7u);
  EXPECT_EQ((*columns.eval_strategy)[0], shared::EvalStrategyEnum::DYNAMIC_ARRAY);
  EXPECT_EQ((*columns.eval_strategy)[6], shared::EvalStrategyEnum::DYNAMIC_FULL);
  EXPECT_EQ(columns.authored_slt_playgrounds.size(), 2u);
  // The timeout of a connection is a number, a text or left out; the table list is required.
  bool timeout_as_text = false, tables_left_out = false;
  // Each flag gathers over the whole signature set: one text timeout is enough to set the first,
  // and one omitted table list would set the second. The keys are read by position, timeout at 1
  // and tables at 2.
  for (const auto& [key, options] : connexion_jdbc_function().signatures) {
    timeout_as_text |= key[1] == DataTypeEnum::VARCHAR;
    tables_left_out |= key[2] == DataTypeEnum::EMPTY;
  }
  EXPECT_TRUE(timeout_as_text);
  EXPECT_FALSE(tables_left_out);
  EXPECT_FALSE(external_http_function().allowlist.has_value());
  EXPECT_EQ(*source_http_function().allowlist, std::vector<std::string>{"DATAFUSION"});
  EXPECT_EQ(source_redis_function().eval_strategy->size(), 5u);
  // A source named with a quote stays one literal in the Redis template.
  EXPECT_NE(external_redis_function().templates.front().text.find("replace(\"'\", \"''\")"),
            std::string::npos);
}

// The comparison is of whole vectors, so a swapped pair fails just as a missing or renamed
// definition does.
TEST(SourceFunctions, TheModuleRegistersItsThirteenDefinitionsInOrder) {
  EXPECT_EQ(
      functions::function_names(source_module()),
      (std::vector<std::string>{"EXTERNAL_WITH_BINDINGS", "EXTERNAL_SQL", "EXTERNAL_COLUMNS",
                                "EXTERNAL_SQL_QUERY", "EXTERNAL_SQL_EXTRACT", "SOURCE_JDBC",
                                "EXTERNAL_VIEW", "EXTERNAL_VIEW_QUERY", "EXTERNAL_VIEW_EXTRACT",
                                "SOURCE_REDIS", "EXTERNAL_REDIS", "SOURCE_HTTP", "EXTERNAL_HTTP"}));
}

} // namespace
} // namespace tarnvale::translator::functions::quelm
