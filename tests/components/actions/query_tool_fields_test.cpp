#include "components/actions/query_tool_fields.h"

#include <gtest/gtest.h>

#include "shared/exceptions.h"

namespace tarnvale::actions {
namespace {

using value::Value;

TEST(QueryToolFields, ProjectsKeysInFieldOrder) {
  Value payload = Value::dict(
      {{Value("error"), Value(1)}, {Value("final_nodes"), Value(2)}, {Value("Stage"), Value(3)}});
  using Fields = std::optional<std::vector<std::string>>;
  struct Case {
    Value payload;
    Fields fields;
    std::string expected;
  };
  const Case cases[] = {
      {payload, std::nullopt, "{'error': 1, 'final_nodes': 2, 'Stage': 3}"},
      {payload, Fields(std::vector<std::string>{}), "{'error': 1, 'final_nodes': 2, 'Stage': 3}"},
      {payload, Fields({"stage", "ERROR", "partial"}), "{'Stage': 3, 'error': 1}"},
      {Value::list({payload, Value(7)}), Fields({"final_nodes"}), "[{'final_nodes': 2}]"},
      {Value("text"), Fields({"ERROR"}), "'text'"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(
        project_payload_fields(c.payload, c.fields, EXPLAIN_FIELDS_ALLOWLIST, "EXPLAIN").repr(),
        c.expected);
  try {
    project_payload_fields(payload, Fields({"error", "bogus"}), {"ERROR", "STAGE"}, "EXPLAIN");
    ADD_FAILURE() << "no error";
  } catch (const shared::UserException& e) {
    EXPECT_EQ(e.code, "QUERY-TOOL-FIELDS-UNKNOWN");
    EXPECT_EQ(e.message, "EXPLAIN FIELDS: unknown field(s) BOGUS; allowed: ERROR, STAGE");
  }
  EXPECT_EQ(EXPLAIN_FIELDS_ALLOWLIST.size(), 18u);
}

} // namespace
} // namespace tarnvale::actions
