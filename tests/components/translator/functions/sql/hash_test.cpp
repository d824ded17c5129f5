// MD5, SHA1 and SHA256: the syntax trees per dialect, and the refusal of SHA1 on DataFusion.
#include "components/translator/functions/sql/hash.h"

#include <gtest/gtest.h>

#include <string>

#include "components/registry/functions.h"
#include "components/translator/sqlg/sqlg_test_support.h"
#include "datamodel/functions/example.h"
#include "datamodel/types/Type.h"
#include "shared/context_vars.h"
#include "shared/exceptions.h"

namespace tarnvale::translator::functions::sql {
namespace {

namespace dm = tarnvale::datamodel;
using dm::Expression;
using shared::LanguageEnum;
using sqlg::testing_support::duckdb;

class HashTest : public sqlg::testing_support::SqlgTest {
protected:
  void SetUp() override {
    SqlgTest::SetUp();
    functions::put_module_functions(*dm::get_local_function_registry(), hash_module());
  }
  std::string lowered(const std::string& function, LanguageEnum language) {
    feature("F", function, {{"expr", Expression::Identifier("B")}},
            dm::deserialize_type("VARCHAR"));
    return lower(Expression::Identifier("F"), language);
  }
};

TEST_F(HashTest, EachDialectGetsItsOwnTree) {
  struct Case {
    const char* function;
    LanguageEnum language;
    const char* sql;
  };
  const Case cases[] = {
      {"MD5", LanguageEnum::DUCKDB, "MD5(\"B\")"},
      {"SHA1", LanguageEnum::DUCKDB, "SHA1(\"B\")"},
      {"SHA256", LanguageEnum::DUCKDB, "SHA256(\"B\")"},
      {"MD5", LanguageEnum::TRINO, "LOWER(TO_HEX(MD5(TO_UTF8(\"B\"))))"},
      {"SHA1", LanguageEnum::TRINO, "LOWER(TO_HEX(SHA1(TO_UTF8(\"B\"))))"},
      {"SHA256", LanguageEnum::TRINO, "LOWER(TO_HEX(SHA256(TO_UTF8(\"B\"))))"},
      {"MD5", LanguageEnum::BIGQUERY, "TO_HEX(MD5(`B`))"},
      {"SHA1", LanguageEnum::BIGQUERY, "TO_HEX(SHA1(`B`))"},
      {"SHA256", LanguageEnum::BIGQUERY, "TO_HEX(SHA256(`B`))"},
      {"MD5", LanguageEnum::DATAFUSION, "MD5(\"b\")"},
      {"SHA256", LanguageEnum::DATAFUSION, "ENCODE(SHA256(\"b\"), 'hex')"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.function) + " " + std::string(shared::member_name(c.language)));
    const std::string sql = lowered(c.function, c.language);
    EXPECT_EQ(sql, c.sql);
    if (c.language == LanguageEnum::DUCKDB)
      sqlg::testing_support::expect_duckdb_prepares(sql);
    else if (c.language != LanguageEnum::DATAFUSION)
      sqlg::testing_support::expect_parses_back(sql, c.language);
  }
  // The DuckDB trees give the digests of the UTF-8 bytes; NULL stays NULL.
  EXPECT_EQ(duckdb().value("SELECT SHA256('') || ' ' || MD5('hello') || ' ' || SHA1('ABC')"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855 "
            "5d41402abc4b2a76b9719d911017c592 3c01bdbb26f358bab27f267924aa2c9a03fcfdb8");
}

TEST_F(HashTest, Sha1IsRefusedOnDataFusion) {
  // The deny-list refuses first; the builder refuses on its own when the check is off.
  const auto skip = shared::skip_function_availability();
  try {
    lowered("SHA1", LanguageEnum::DATAFUSION);
    ADD_FAILURE() << "SHA1 has no DataFusion form";
  } catch (const shared::UserException& e) {
    EXPECT_EQ(e.code, "SHA1-NOT-SUPPORTED-DIALECT");
    EXPECT_NE(
        e.message.find("SHA1() is not available on DataFusion; got DATAFUSION when defining "),
        std::string::npos)
        << e.message;
  }
  const auto config = hash::sha1_function();
  EXPECT_EQ(config.denylist, (std::vector<std::string>{"DATAFUSION"}));
  EXPECT_EQ(config.template_for(LanguageEnum::DATAFUSION), nullptr);
}

TEST(HashRecords, NineDigestsInOrder) {
  const dm::FunctionConfig configs[] = {hash::md5_function(), hash::sha1_function(),
                                        hash::sha256_function()};
  std::int64_t order = 0;
  for (const auto& config : configs) {
    SCOPED_TRACE(config.name);
    EXPECT_EQ(dm::examples_of(config.examples).size(), 3u);
    EXPECT_GT(config.doc->display_order().value_or(0), order);
    order = config.doc->display_order().value_or(0);
    EXPECT_EQ(config.doc->see_also(), std::vector<std::string>{hash::_STRING_SEE_ALSO});
  }
}

} // namespace
} // namespace tarnvale::translator::functions::sql
