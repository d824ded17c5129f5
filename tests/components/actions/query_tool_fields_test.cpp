/*
 * Checks how a payload is narrowed to the top-level fields a request asks for, and how unknown
 * names are refused. The table compares printed values, so the order of keys counts as well as
 * their content; the two calls after it pin the error text for one unknown name and for several.
 */
#include "components/actions/query_tool_fields.h"

#include <gtest/gtest.h>

#include "shared/exceptions.h"

namespace tarnvale::actions {
namespace {

using value::Value;

TEST(QueryToolFields, ProjectsKeysInFieldOrder) {
  // "Stage" is in mixed case on purpose: requests for "stage" or "STAGE" must find it, and the
  // result must keep the payload's own spelling.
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
      // An element that is no map stays in place.
      {Value::list({payload, Value(7)}), Fields({"final_nodes"}), "[{'final_nodes': 2}, 7]"},
      // A field asked twice is kept once, at its first place.
      {payload, Fields({"stage", "error", "STAGE"}), "{'Stage': 3, 'error': 1}"},
      // Of two keys with one upper-case form, the later one answers.
      {Value::dict({{Value("stage"), Value(1)}, {Value("STAGE"), Value(2)}}), Fields({"stage"}),
       "{'STAGE': 2}"},
      {Value("text"), Fields({"ERROR"}), "'text'"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(
        project_payload_fields(c.payload, c.fields, EXPLAIN_FIELDS_ALLOWLIST, "EXPLAIN").repr(),
        c.expected);
  try {
    // The allowlist is given as STAGE, ERROR and the message names ERROR, STAGE: the accepted
    // names are printed sorted.
    project_payload_fields(payload, Fields({"error", "bogus"}), {"STAGE", "ERROR"}, "EXPLAIN");
    ADD_FAILURE() << "no error";
  } catch (const shared::UserException& e) {
    EXPECT_EQ(e.code, "QUERY-TOOL-FIELDS-UNKNOWN");
    EXPECT_EQ(e.message, "EXPLAIN (FIELDS (...)) only accepts top-level fields ERROR, STAGE; "
                         "unknown field: BOGUS. Remove or correct the unknown name.");
  }
  try {
    // foo and FOO fold into one upper-case name before the report, so foo, Bar, FOO comes out as
    // BAR, FOO with the plural wording.
    project_payload_fields(payload, Fields({"stage", "foo", "Bar", "FOO"}), {"STAGE"}, "DESCRIBE");
    ADD_FAILURE() << "no error";
  } catch (const shared::UserException& e) {
    EXPECT_EQ(e.message, "DESCRIBE (FIELDS (...)) only accepts top-level fields STAGE; unknown "
                         "fields: BAR, FOO. Remove or correct the unknown names.");
  }
  EXPECT_EQ(EXPLAIN_FIELDS_ALLOWLIST.size(), 18u);
}

} // namespace
} // namespace tarnvale::actions
