/*
 * Drives CteLayout from token to finished SQL. A caller gets a token from placeholder(), writes it
 * into other bodies and registers a body under it; register_cte() picks a semantic name and maps
 * the token, and its legacy form, to that name. assemble_flat() then writes the WITH statement
 * with the tokens replaced by names, while assemble() leaves the bodies as registered. Names are
 * numbered as they are given out, so the expected names depend on the order of the calls in a
 * test. The last test repeats the same path through attribute calls on a Value.
 */
#include "components/translator/cte_layout.h"

#include <gtest/gtest.h>

#include <map>

#include "shared/exceptions.h"
#include "shared/logging.h"
#include "value/unicode.h"

namespace tarnvale::translator {
namespace {

using K = CteTypeEnum;
using value::Value;
using Names = std::vector<std::string>;

// placeholder() drops the leading "CTE_" and the trailing underscore, so layer 0 gives the token
// "__CTEPH_T7NVXEEK_0__" and the legacy name "CTE_T7NVXEEK_0".
constexpr std::string_view kPrefix = "CTE_T7NVXEEK_";

// The token of layer i under the prefix CTE_Q_. Every key of the placeholder map is replaced
// wherever it occurs, so tests register real tokens, never words that occur in SQL.
std::string tok(int i) {
  // The text is built without a layout, so using it records nothing in placeholders_emitted().
  // tok(1) is "__CTEPH_Q_1__".
  return "__CTEPH_Q_" + std::to_string(i) + "__";
}

// The vector's order is kept, so comparing the result checks the order of the nodes as well as
// which ones are there.
Names names_of(const std::vector<CTENodePtr>& nodes) {
  Names out;
  for (const auto& n : nodes)
    out.push_back(n->name);
  return out;
}

Names strings(const Value& list) {
  Names out;
  for (const auto& v : list.iterate())
    out.push_back(v.str());
  return out;
}

// A std::map sorts its keys, so comparisons made through this helper say nothing about the order
// of entries in the layout. Indexing the result with an absent key yields an empty string rather
// than an error.
std::map<std::string, std::string> placeholder_map(const CteLayout& layout) {
  std::map<std::string, std::string> out;
  for (const auto& [k, v] : layout.placeholder_to_name().as_dict().entries())
    out[k.str()] = v.str();
  return out;
}

// The messages the layout logged.
Names warnings(const shared::ScopedLogCapture& capture) {
  // The checks on logger and level are EXPECTs, so a foreign record is reported and the remaining
  // events are still collected, in the order they were logged.
  Names out;
  for (const auto& r : capture.records()) {
    EXPECT_EQ(r.logger, CTE_LAYOUT_LOGGER);
    EXPECT_EQ(r.level, shared::LogLevel::WARNING);
    out.push_back(r.event);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Nodes and state

TEST(CteLayoutState, NewLayoutAndNodeDefaults) {
  CteLayout layout;
  EXPECT_EQ(layout.size(), 0u);
  EXPECT_TRUE(layout.nodes().as_dict().empty());
  EXPECT_FALSE(layout.contains_name("step"));
  EXPECT_FALSE(layout.get_terminal_cte());

  CTENode a("a", "SELECT 1"), b("b", "SELECT 2");
  EXPECT_TRUE(a.depends_on.is_list());
  EXPECT_EQ(a.depends_on.len(), 0u);
  EXPECT_FALSE(a.depends_on.is(b.depends_on)) << "each node has a list of its own";
  EXPECT_EQ(a.kind(), K::STANDARD);
  EXPECT_FALSE(a.grain);
  EXPECT_EQ(a.depth, 0);
  EXPECT_EQ(a.query_path, "");
  EXPECT_FALSE(a.feature_name);
  EXPECT_FALSE(a.is_recursive);
  EXPECT_FALSE(a.absorbed);
  // The text follows Python's repr: None, False, single quotes, and the enum member shown with its
  // value.
  EXPECT_EQ(a.repr(), "CTENode(name='a', sql_body='SELECT 1', depends_on=[], "
                      "cte_type=<CteTypeEnum.STANDARD: 'STANDARD'>, grain=None, depth=0, "
                      "query_path='', feature_name=None, is_recursive=False, absorbed=False)");
}

TEST(CteLayoutState, TableIsLiveAndMembershipIsByName) {
  CteLayout layout;
  Value table = layout.nodes(); // taken before the registrations
  const std::string t0 = layout.placeholder(kPrefix, 0);
  const std::string n0 = layout.register_cte({.placeholder = t0, .body = "SELECT 1"});
  const std::string n1 = layout.register_cte(
      {.placeholder = layout.placeholder(kPrefix, 1), .body = "SELECT 2", .feature_name = "X"});
  // nodes() hands out a Value that shares the layout's own dict, so the handle taken at the start
  // sees both registrations. A copy would still have length 0.
  EXPECT_EQ(table.len(), 2u);
  EXPECT_EQ(strings(layout.insertion_order()), (Names{n0, n1}));
  EXPECT_TRUE(layout.contains_name(n0));
  // The token and its legacy name are keys of the placeholder map, not names of nodes, so
  // membership denies both.
  EXPECT_FALSE(layout.contains_name(t0));
  EXPECT_FALSE(layout.contains_name("CTE_T7NVXEEK_0"));

  // Absorbing a node is a mark and not a removal: it stays in the table, in size() and in
  // contains_name(). What leaves it out is the assembly, the explanation and the sorted order.
  layout.node(n0)->absorbed = true;
  EXPECT_EQ(layout.size(), 2u);
  EXPECT_TRUE(layout.contains_name(n0));
  EXPECT_EQ(layout.get_terminal_cte(), n1);
  layout.node(n1)->absorbed = true;
  EXPECT_EQ(layout.get_terminal_cte(), n1) << "absorbed or not, the last registration";
}

// ---------------------------------------------------------------------------------------------
// Placeholders, registration and lookup

TEST(CteLayoutRegistration, PlaceholderTokens) {
  struct Case {
    std::string_view prefix;
    std::int64_t layer;
    std::optional<std::string> sub;
    std::string_view token;
  };
  // One leading "CTE_" is removed first, then all trailing underscores. "CTE_CTE_X_" thus keeps
  // its second "CTE_", "ABC__" becomes "ABC", and "CTE_" leaves an empty hash, which gives the
  // double underscore in "__CTEPH__4__". An empty sub name counts as none.
  const Case cases[] = {
      {"CTE_T7NVXEEK_", 0, std::nullopt, "__CTEPH_T7NVXEEK_0__"},
      {"CTE_T7NVXEEK_", 3, "base2", "__CTEPH_T7NVXEEK_3_base2__"},
      {"CTE_T7NVXEEK_", 3, "", "__CTEPH_T7NVXEEK_3__"},
      {"ABC__", 1, std::nullopt, "__CTEPH_ABC_1__"},
      {"CTE_CTE_X_", 2, std::nullopt, "__CTEPH_CTE_X_2__"},
      {"CTE_", 4, std::nullopt, "__CTEPH__4__"},
  };
  CteLayout layout;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    EXPECT_EQ(layout.placeholder(c.prefix, c.layer, c.sub), c.token);
  }
  EXPECT_EQ(layout.placeholder(kPrefix, 0), "__CTEPH_T7NVXEEK_0__");
  // The loop emits six different tokens; the call just above repeats the first of them, so the
  // count stays at 6.
  EXPECT_EQ(layout.placeholders_emitted().len(), 6u) << "equal tokens are held once";
  EXPECT_FALSE(_placeholder_to_legacy_cte_name("__CTEPH__4__"))
      << "an empty hash has no legacy name";
}

TEST(CteLayoutRegistration, NamesAreNumberedPerBase) {
  CteLayout layout;
  // The counter belongs to the sanitized name, not to the spelling. "Order-Id" and "ORDER_ID" both
  // become "order_id" and share one series, which the unrelated "step" in between does not
  // disturb.
  EXPECT_EQ(layout.resolve_name("Order-Id"), "order_id");
  EXPECT_EQ(layout.resolve_name("ORDER_ID"), "order_id_2");
  EXPECT_EQ(layout.resolve_name("step"), "step");
  EXPECT_EQ(layout.resolve_name("Order-Id"), "order_id_3");
}

TEST(CteLayoutRegistration, RegisterCte) {
  CteLayout layout;
  const std::string t0 = layout.placeholder(kPrefix, 0), t1 = layout.placeholder(kPrefix, 1);
  EXPECT_EQ(layout.register_cte({.placeholder = t0, .body = "B0", .feature_name = "ORDER_ID"}),
            "step_order_id");
  // One registration writes two keys, the token and the legacy name derived from it, so bodies
  // that use either form resolve to the same CTE.
  EXPECT_EQ(placeholder_map(layout),
            (std::map<std::string, std::string>{{t0, "step_order_id"},
                                                {"CTE_T7NVXEEK_0", "step_order_id"}}));
  auto n = layout.node("step_order_id");
  EXPECT_EQ(n->depends_on.len(), 0u);
  EXPECT_EQ(n->query_path, "");
  EXPECT_EQ(n->sql_body, "B0");
  EXPECT_EQ(layout.register_cte({.placeholder = t1, .body = "B1", .feature_name = "ORDER_ID"}),
            "step_order_id_2");
  EXPECT_EQ(layout.size(), 2u);
  // A placeholder may be any text. "f1" does not have the form of a token, so no legacy name can
  // be derived from it.
  EXPECT_EQ(layout.register_cte({.placeholder = "f1", .body = "", .cte_type = K::FINAL}), "final");
  EXPECT_EQ(layout.register_cte({.placeholder = "f2", .body = "", .cte_type = K::FINAL}),
            "final_2");

  // The same token again: a new node; token and legacy name follow it, the old node stays.
  EXPECT_EQ(layout.register_cte({.placeholder = t0, .body = "B0'", .feature_name = "ORDER_ID"}),
            "step_order_id_3");
  // Both keys are overwritten, so SQL assembled from here on points at the newest node for t0. The
  // older node can still be reached by its name.
  EXPECT_EQ(placeholder_map(layout)[t0], "step_order_id_3");
  EXPECT_EQ(placeholder_map(layout)["CTE_T7NVXEEK_0"], "step_order_id_3");
  EXPECT_EQ(layout.node("step_order_id")->sql_body, "B0");

  // All tokens of one layer share the legacy name: it follows the last of them.
  layout.register_cte({.placeholder = "__CTEPH_T7NVXEEK_3__", .body = "x", .feature_name = "A"});
  layout.register_cte(
      {.placeholder = "__CTEPH_T7NVXEEK_3_base2__", .body = "y", .feature_name = "B"});
  EXPECT_EQ(placeholder_map(layout)["CTE_T7NVXEEK_3"], "step_b");

  // A given list is stored in order; an empty one is not the caller's.
  Value deps = Value::list({Value("b"), Value("a")});
  const std::string d =
      layout.register_cte(t1, "z", deps, shared::to_value(K::STANDARD), "D", "", false);
  EXPECT_EQ(strings(layout.node(d)->depends_on), (Names{"b", "a"}));
  Value empty = Value::list();
  const std::string e =
      layout.register_cte(t1, "z", empty, shared::to_value(K::STANDARD), "E", "", false);
  // The node gets a list of its own in this case, so later appends to the caller's empty list
  // cannot turn into dependencies of the node.
  EXPECT_FALSE(layout.node(e)->depends_on.is(empty));
}

TEST(CteLayoutRegistration, NamesNeverStandForTwoNodes) {
  CteLayout layout;
  // Two CTEs for X, then one for a feature named X_2.
  EXPECT_EQ(layout.register_cte({.placeholder = "a", .body = "", .feature_name = "X"}), "step_x");
  EXPECT_EQ(layout.register_cte({.placeholder = "b", .body = "", .feature_name = "X"}), "step_x_2");
  const std::string third =
      layout.register_cte({.placeholder = "c", .body = "", .feature_name = "X_2"});
  // The second CTE for X already took "step_x_2", which is also the plain name for feature X_2.
  // The test asks for a different name and leaves the exact suffix open.
  EXPECT_NE(third, "step_x_2");
  EXPECT_EQ(layout.size(), 3u);
  EXPECT_EQ(placeholder_map(layout)["b"], "step_x_2");
  EXPECT_EQ(placeholder_map(layout)["c"], third);

  // register: a free name is stored as given; a taken one is renamed (the record too).
  auto first = std::make_shared<CTENode>("CTE_AB_1", "SELECT 1");
  auto second = std::make_shared<CTENode>("CTE_AB_1", "SELECT 2");
  CteLayout old;
  EXPECT_EQ(old.register_node(first), "CTE_AB_1");
  // The taken name is sanitized before it is numbered. "CTE_AB_1" becomes "cte_ab_1", which
  // differs from the stored upper-case name and is still free, so no suffix is added.
  EXPECT_EQ(old.register_node(second), "cte_ab_1");
  EXPECT_EQ(second->name, "cte_ab_1");
  // register_node() stores nodes under names alone. Whoever needs a token for such a node has to
  // enter it in the map.
  EXPECT_TRUE(old.placeholder_to_name().as_dict().empty());
  // An uncounted name stored by register is not handed out again.
  auto third_node = std::make_shared<CTENode>("step", "SELECT 3");
  EXPECT_EQ(old.register_node(third_node), "step");
  // Without a feature or a layer the name is the bare type prefix, "step" for STANDARD. The node
  // stored just above holds that name although it never went through the counter, so the next
  // number is used.
  EXPECT_EQ(old.register_cte({.placeholder = "p", .body = ""}), "step_2");
  EXPECT_EQ(old.size(), 4u);
}

// The layouts of one query's compilations, nested ones included, never give one name twice; a
// layout made outside a query's compilation names its CTEs afresh.
TEST(CteLayoutRegistration, LayoutsOfOneQueryShareTheirNames) {
  {
    // The optional owns the shared name table. While it lives, every layout made in this block
    // draws its names from that table, and leaving the block ends the sharing.
    auto table = open_cte_name_table();
    ASSERT_TRUE(table.has_value());
    CteLayout outer;
    EXPECT_EQ(outer.register_cte({.placeholder = "a", .body = "", .feature_name = "BASE"}),
              "step_base");
    {
      // An enclosing compilation holds the table: a nested one opens none of its own.
      EXPECT_FALSE(open_cte_name_table().has_value());
      CteLayout inner;
      EXPECT_EQ(inner.register_cte({.placeholder = "a", .body = "", .feature_name = "BASE"}),
                "step_base_2");
      // A free name passed to register_node() is noted in the shared table too. This is why the
      // outer layout, which holds no node "kept" of its own, later has to use "kept_2".
      EXPECT_EQ(inner.register_node(std::make_shared<CTENode>("kept", "SELECT 1")), "kept");
    }
    // Names the nested layout gave stay taken for the rest of the query.
    EXPECT_EQ(outer.register_cte({.placeholder = "b", .body = "", .feature_name = "BASE"}),
              "step_base_3");
    EXPECT_EQ(outer.register_node(std::make_shared<CTENode>("kept", "SELECT 2")), "kept_2");
  }
  // The table was destroyed with the block above, so numbering starts over and "step_base" is free
  // again.
  CteLayout later;
  EXPECT_EQ(later.register_cte({.placeholder = "a", .body = "", .feature_name = "BASE"}),
            "step_base");
}

TEST(CteLayoutRegistration, NodesByQueryPath) {
  CteLayout layout;
  const std::string a = layout.register_cte({.placeholder = "a", .body = "", .feature_name = "A"});
  const std::string b = layout.register_cte(
      {.placeholder = "b", .body = "", .feature_name = "B", .query_path = "q.inner"});
  const std::string c = layout.register_cte({.placeholder = "c", .body = "", .feature_name = "C"});
  layout.node(c)->absorbed = true;
  // The lookup compares paths exactly, keeps registration order and still returns absorbed nodes
  // such as c. Callers that want live nodes must test the flag themselves.
  EXPECT_EQ(names_of(layout.get_nodes_by_query_path("")), (Names{a, c}));
  EXPECT_EQ(names_of(layout.get_nodes_by_query_path("q.inner")), (Names{b}));
  EXPECT_TRUE(layout.get_nodes_by_query_path("Q.INNER").empty());
}

// ---------------------------------------------------------------------------------------------
// Semantic naming

TEST(CteLayoutNaming, SemanticNames) {
  struct Case {
    std::optional<K> kind;
    std::optional<std::string> feature;
    std::optional<std::int64_t> layer;
    std::string_view name;
  };
  // A non-empty feature wins over the layer, so the case with layer 3 shows no number. The feature
  // is sanitized alone and then joined to the prefix: "2ND_VALUE" becomes "cte_2nd_value", then
  // "source_cte_2nd_value". The layer is appended as it is, which keeps the minus sign in
  // "step_-1".
  const Case cases[] = {
      {K::STANDARD, "ORDER_ID", std::nullopt, "step_order_id"},
      {K::FINAL, std::nullopt, std::nullopt, "final"},
      {K::AGGREGATE, std::nullopt, 2, "aggregate_2"},
      {K::AGGREGATE, "", 2, "aggregate_2"},
      {K::KEYS_AND_INPUTS, std::nullopt, 0, "keys_0"},
      {K::STANDARD, std::nullopt, -1, "step_-1"},
      {K::RELATED_AGGREGATION, "Sales.Total Amount", 3, "related_agg_sales_total_amount"},
      {K::SOURCE, "2ND_VALUE", std::nullopt, "source_cte_2nd_value"},
      {K::EXTEND_ARRAY_OF_ROWS, "_X", std::nullopt, "extend_arr_cte__x"},
      {std::nullopt, "A", std::nullopt, "cte_a"},
      {std::nullopt, std::nullopt, std::nullopt, "cte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(compute_semantic_cte_name(c.kind, c.feature, c.layer), c.name);
  }
  // Every kind has its own prefix, and each survives sanitizing unchanged.
  EXPECT_EQ(type_prefix_map().size(), shared::enum_size<K>());
  for (K kind : shared::enum_members<K>()) {
    const std::string_view prefix = cte_type_prefix(kind);
    EXPECT_EQ(_sanitize_cte_name(prefix), prefix);
  }
  EXPECT_EQ(cte_type_prefix(K::EXTEND_ROW), "extend");
  // Kinds as values: members and their texts; anything else has no kind.
  EXPECT_EQ(cte_type_of(shared::to_value(K::UNNEST)), K::UNNEST);
  EXPECT_EQ(cte_type_of(Value("FINAL")), K::FINAL);
  EXPECT_FALSE(cte_type_of(Value("final")));
  EXPECT_FALSE(cte_type_of(Value()));
}

TEST(CteLayoutNaming, Sanitize) {
  struct Case {
    std::string_view in, out;
  };
  // Each character that is neither alphanumeric nor an underscore becomes one underscore and runs
  // are not merged, so two spaces give "a__b". A result that does not start with a letter, the
  // empty one included, gets "cte_" in front. Lower-casing covers letters beyond ASCII, as in
  // "été".
  constexpr Case cases[] = {
      {"ORDER_ID", "order_id"},
      {"Order-Id", "order_id"},
      {"a  b", "a__b"},
      {"x.y.z", "x_y_z"},
      {"", "cte_"},
      {"9lives", "cte_9lives"},
      {"_x", "cte__x"},
      {"Été", "été"},
      {"step_order_id", "step_order_id"},
      {"a\"b';--", "a_b____"},
      {"\xC2\xB2x", "cte_\xC2\xB2x"} /* ² is numeric, not a letter */,
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(_sanitize_cte_name(c.in), c.out);
  }
}

TEST(CteLayoutNaming, LegacyNames) {
  struct Case {
    std::string_view token;
    std::optional<std::string> legacy;
  };
  // A token must read "__CTEPH_", a hash without underscores, "_", digits, an optional "_" with a
  // sub name, then "__". The sub name is dropped from the legacy name; it may contain underscores
  // or be empty, as in "__CTEPH_ABC123_1___", but not a line break. "AB_CD" fails as a hash and
  // "1x" fails as a layer number.
  const Case cases[] = {
      {"__CTEPH_ABC123_0__", "CTE_ABC123_0"},       {"__CTEPH_ABC123_12_left__", "CTE_ABC123_12"},
      {"__CTEPH_ABC123_12_a_b__", "CTE_ABC123_12"}, {"__CTEPH_ABC123_1___", "CTE_ABC123_1"},
      {"__CTEPH_AB_CD_1__", std::nullopt},          {"__CTEPH_ABC123_x__", std::nullopt},
      {"__CTEPH_ABC123_1_", std::nullopt},          {"CTE_ABC123_1", std::nullopt},
      {"__CTEPH_ABC123_1_a\nb__", std::nullopt},    {"__CTEPH_ABC123_1x__", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    EXPECT_EQ(_placeholder_to_legacy_cte_name(c.token), c.legacy);
  }
}

// ---------------------------------------------------------------------------------------------
// Placeholder resolution and the last non-final CTE

// A layout whose placeholder map holds exactly `entries`, in order.
std::shared_ptr<CteLayout>
with_map(const std::vector<std::pair<std::string, std::string>>& entries) {
  auto layout = std::make_shared<CteLayout>();
  // The entries are written straight into the live map, past register_cte(). Keys therefore need
  // not look like tokens, no legacy names are added and no nodes exist.
  for (const auto& [k, v] : entries)
    layout->placeholder_to_name().as_dict().set(Value(k), Value(v));
  return layout;
}

// Keys take their turn by length, longest first, and keys of equal length go in map order. Each
// key replaces its occurrences from left to right, and the next key works on the resulting text.
TEST(CteLayoutResolution, ReplacePlaceholders) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> map;
    std::string_view in, out;
  };
  // No word boundary is needed: with only "CTE_AB_1" mapped, "CTE_AB_12" turns into "p2", and it
  // gives "q" once the longer key exists and goes first. In the cascade, "AAAA" becomes "xBB",
  // then the shorter key "BB" turns that into "xy". In "ZY", the key "ZZZ" has had its turn before
  // "Y" produces "ZZ", so the new "ZZZ" stays.
  const Case cases[] = {
      {{{"__CTEPH_AB_1__", "step_x"}, {"CTE_AB_1", "step_x"}},
       "SELECT * FROM __CTEPH_AB_1__ JOIN CTE_AB_1 USING (k)",
       "SELECT * FROM step_x JOIN step_x USING (k)"},
      {{{"CTE_AB_1", "p"}, {"CTE_AB_12", "q"}}, "FROM CTE_AB_12", "FROM q"},
      {{{"CTE_AB_1", "p"}}, "FROM CTE_AB_12", "FROM p2"},
      {{{"CTE_AB_1", "p"}}, "FROM cte_ab_1", "FROM cte_ab_1"},
      {{}, "any text", "any text"},
      {{{"__CTEPH_AB_1__", "step_x"}}, "FROM __CTEPH_ZZ_9__", "FROM __CTEPH_ZZ_9__"},
      // Replacements run in sequence on the text as changed so far.
      {{{"AAAA", "xBB"}, {"BB", "y"}}, "AAAA", "xy"},
      // A later key does not cut into a longer one, nor an equal one earlier in the map.
      {{{"BCD", "1"}, {"AB", "2"}}, "ABCD", "A1"},
      {{{"ABC", "1"}, {"XAB", "2"}}, "XABC", "X1"},
      {{{"XAB", "2"}, {"ABC", "1"}}, "XABC", "2C"},
      // Occurrences of one key do not overlap.
      {{{"AA", "b"}}, "AAAAA", "bbA"},
      // A replacement that forms an earlier, longer key is left alone.
      {{{"ZZZ", "q"}, {"Y", "ZZ"}}, "ZY", "ZZZ"},
      // A name that could start a key: still one key after another.
      {{{"__CTEPH_A_1__", "step_x_"}, {"_CTEPH_B_2__", "w"}},
       "__CTEPH_A_1___CTEPH_B_2__",
       "step_x_w"},
      // Code points, not bytes, rank the keys: "déé" (3, in 5 bytes) goes after "abcd" (4).
      {{{"déé", "2"}, {"abcd", "1"}}, "abcdéé", "1éé"},
      // An empty key matches nothing; an empty name removes its key.
      {{{"", "x"}, {"K", ""}}, "aKb", "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(with_map(c.map)->replace_placeholders(c.in), c.out);
  }
}

// The literal sequential replacement, to compare the one-pass road against.
std::string replace_in_sequence(std::string text,
                                std::vector<std::pair<std::string, std::string>> map) {
  // The sort must be stable: "ABC" and "XAB" are both three long, and which of them changes "XABC"
  // depends on their order in the map. The vector is taken by value, so sorting leaves the
  // caller's order as it was.
  std::stable_sort(map.begin(), map.end(), [](const auto& a, const auto& b) {
    return value::codepoint_length(a.first) > value::codepoint_length(b.first);
  });
  for (const auto& [k, v] : map) {
    std::string out;
    std::size_t from = 0;
    // The search resumes behind each match in the unchanged text, so inserted text is not searched
    // again for the same key and matches do not overlap: "AA" to "b" turns "AAAAA" into "bbA".
    // Keys must not be empty, since an empty match would not move the position forward. The
    // generator below makes words of at least one character.
    for (std::size_t at = text.find(k); at != std::string::npos; at = text.find(k, from)) {
      out += text.substr(from, at - from) + v;
      from = at + k.size();
    }
    text = out + text.substr(from);
  }
  return text;
}

TEST(CteLayoutResolution, OnePassAgreesWithSequentialReplacement) {
  // Small alphabets make overlaps, prefixes and cascades frequent; every road (one pass, pass by
  // pass, the linked bytes) meets them.
  std::uint64_t seed = 42;
  auto next = [&] {
    // The unsigned multiplication wraps modulo 2^64 by definition. The shift drops the low 33
    // bits, because the low bits of such a generator repeat after short periods.
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>(seed >> 33);
  };
  auto word = [&](std::string_view alphabet, std::size_t max) {
    std::string w;
    for (std::size_t n = 1 + next() % max; n > 0; --n)
      w += alphabet[next() % alphabet.size()];
    return w;
  };
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::pair<std::string, std::string>> map;
    std::map<std::string, bool> seen;
    // Names made of "x" and "y" cannot form a key, so even rounds have no cascades. Odd rounds use
    // names with "A", "B" and "_", which can complete a key in the surrounding text.
    const bool lower_names = round % 2 == 0; // names that share no letter with keys
    // A few keys, and more than the pass-by-pass road takes.
    const std::size_t keys = round % 4 < 2 ? 1 + next() % 5 : 9 + next() % 8;
    for (std::size_t n = keys; n > 0; --n) {
      std::string key = word("ABC_", 4);
      // A repeated key would overwrite its value in the layout's dict but stand twice in the
      // vector, and the two results would no longer be comparable. The map can therefore end up
      // with fewer keys than were drawn.
      if (seen[key])
        continue;
      seen[key] = true;
      map.emplace_back(key, lower_names ? word("xy", 3) : word("ABxy_", 3));
    }
    const std::string text = word("ABC_xy ", 24);
    SCOPED_TRACE(text);
    EXPECT_EQ(with_map(map)->replace_placeholders(text), replace_in_sequence(text, map));
  }
}

TEST(CteLayoutResolution, LastNonFinal) {
  CteLayout layout;
  layout.register_cte({.placeholder = "__CTEPH_AB_0__", .body = "", .feature_name = "A"});
  layout.register_cte({.placeholder = "__CTEPH_AB_1__", .body = "", .cte_type = K::FINAL});
  layout.register_cte({.placeholder = "__CTEPH_CD_0__",
                       .body = "",
                       .cte_type = K::AGGREGATE,
                       .feature_name = "B",
                       .query_path = "inner"});
  // "final" was registered later on the same path but is passed over because of its kind, and
  // "aggregate_b" because of its path.
  EXPECT_EQ(layout.last_non_final_name(""), "step_a");
  // The lookup goes backwards, from the name to a key that maps to it. Both the token and
  // "CTE_AB_0" map to "step_a", and the token is preferred.
  EXPECT_EQ(layout.last_non_final_placeholder(""), "__CTEPH_AB_0__");
  EXPECT_EQ(layout.last_non_final_name("inner"), "aggregate_b");
  EXPECT_EQ(layout.last_non_final_placeholder("inner"), "__CTEPH_CD_0__");
  EXPECT_FALSE(layout.last_non_final_name("other"));
  EXPECT_FALSE(layout.last_non_final_placeholder("other"));

  // A later non-final CTE of a path wins, whatever was registered after it elsewhere.
  layout.register_cte({.placeholder = "__CTEPH_AB_2__", .body = "", .feature_name = "C"});
  layout.register_cte({.placeholder = "x", .body = "", .query_path = "inner"});
  EXPECT_EQ(layout.last_non_final_name(""), "step_c");

  // Legacy names only: the first; two tokens: the one entered first.
  auto legacy = with_map({{"CTE_Q_1", "n"}, {"CTE_Q_2", "n"}});
  legacy->register_node(std::make_shared<CTENode>("n", ""));
  EXPECT_EQ(legacy->last_non_final_placeholder(""), "CTE_Q_1");
  auto tokens = with_map({{"CTE_Q_1", "n"}, {"__CTEPH_Q_2__", "n"}, {"__CTEPH_Q_1__", "n"}});
  tokens->register_node(std::make_shared<CTENode>("n", ""));
  EXPECT_EQ(tokens->last_non_final_placeholder(""), "__CTEPH_Q_2__");
  // A node without a key: named, but no token.
  CteLayout bare;
  bare.register_node(std::make_shared<CTENode>("m", ""));
  EXPECT_EQ(bare.last_non_final_name(""), "m");
  EXPECT_FALSE(bare.last_non_final_placeholder(""));
}

// ---------------------------------------------------------------------------------------------
// Dependency ordering

TEST(CteLayoutOrdering, DepthFirstPostOrder) {
  struct Reg {
    std::string name;
    Names deps;
    bool absorbed = false;
  };
  struct Case {
    std::string_view label;
    std::vector<Reg> regs;
    Names order;
  };
  // The walk starts from each node in registration order and emits a node after its dependencies,
  // taken in list order. In "chain", A leads to B and B to C, which gives C, B, A. In "absorbed",
  // B is left out but still followed, so D moves ahead of C. In "cycle", the way back from B to A
  // is ignored, so B is emitted first.
  const Case cases[] = {
      {"none", {}, {}},
      {"independent", {{"A", {}}, {"B", {}}, {"C", {}}}, {"A", "B", "C"}},
      {"forward reference", {{"A", {"C"}}, {"B", {}}, {"C", {}}}, {"C", "A", "B"}},
      {"chain", {{"A", {"B", "C"}}, {"B", {"C"}}, {"C", {}}}, {"C", "B", "A"}},
      {"list order", {{"A", {"C", "B"}}, {"B", {}}, {"C", {}}}, {"C", "B", "A"}},
      {"absorbed", {{"A", {}}, {"B", {"D"}, true}, {"C", {}}, {"D", {}}}, {"A", "D", "C"}},
      {"cycle", {{"A", {"B"}}, {"B", {"A"}}}, {"B", "A"}},
      {"unknown entry", {{"A", {"X", "C"}}, {"C", {}}}, {"C", "A"}},
      {"repeated entry", {{"A", {"C", "C"}}, {"C", {}}}, {"C", "A"}},
      {"name twice", {{"A", {}}, {"B", {}}, {"A", {}}}, {"A", "B"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    CteLayout layout;
    for (const auto& r : c.regs) {
      Value::List deps;
      for (const auto& d : r.deps)
        deps.emplace_back(d);
      // The node is entered by hand because register_node() would rename the second "A", and the
      // case "name twice" could not be set up.
      auto n = std::make_shared<CTENode>(r.name, "", Value::list(std::move(deps)));
      n->absorbed = r.absorbed;
      // The same name twice: the registration order holds it twice, the table once.
      layout.nodes().as_dict().set(Value(r.name), Value(n));
      layout.insertion_order().items().emplace_back(r.name);
    }
    EXPECT_EQ(names_of(layout.topological_sort_depth_first()), c.order);
  }
  // Tokens are not followed: a dependency given as C's token leaves registration order.
  CteLayout tokens;
  const std::string tc = tokens.placeholder("CTE_Z_", 1);
  // If the token were followed, "step_c" would have to come before "step_a". Callers who want the
  // order to respect a dependency give the CTE name returned by register_cte().
  tokens.register_cte({.placeholder = "a", .body = "", .depends_on = {tc}, .feature_name = "A"});
  tokens.register_cte({.placeholder = tc, .body = "", .feature_name = "C"});
  EXPECT_EQ(names_of(tokens.topological_sort_depth_first()), (Names{"step_a", "step_c"}));
}

TEST(CteLayoutOrdering, LongChainsNeedNoDeepRecursion) {
  CteLayout layout;
  // A walk that used one call frame per level would need 200000 nested frames here, which can
  // exhaust the call stack.
  constexpr int n = 200000;
  // Each node depends on the next one: the walk is n levels deep.
  for (int i = 0; i < n; ++i) {
    // The last node names "n200000", which is never registered. Unknown dependencies are skipped,
    // so the chain ends there and the result is the exact reverse of the registration order.
    auto node = std::make_shared<CTENode>("n" + std::to_string(i), "",
                                          Value::list({Value("n" + std::to_string(i + 1))}));
    layout.register_node(node);
  }
  auto order = layout.topological_sort_depth_first();
  // This has to be an ASSERT, because front() and back() on an empty vector are undefined.
  ASSERT_EQ(order.size(), static_cast<std::size_t>(n));
  EXPECT_EQ(order.front()->name, "n" + std::to_string(n - 1));
  EXPECT_EQ(order.back()->name, "n0");
}

// ---------------------------------------------------------------------------------------------
// Body extraction

TEST(CteLayoutExtraction, Bodies) {
  struct Case {
    std::string_view sql;
    std::optional<std::string> name;
    std::string_view body;
  };
  // A given name is matched literally and without regard to case, so the dot in "s.t" does not
  // match "sxt", and it may match the end of a longer name, as "x" does in "ax". When no header is
  // found, the trimmed input comes back whole. Trailing commas are trimmed once: "SELECT 1 , \n
  // ,," loses the last two, then the white space, and keeps the comma after the 1. An unclosed
  // body runs to the end of the text.
  const Case cases[] = {
      {"orders_base AS (\nSELECT 1\n)", std::nullopt, "SELECT 1"},
      {"orders_base as (\nSELECT 1\n)", std::nullopt, "SELECT 1"},
      {"  orders_base As(SELECT 1)", std::nullopt, "SELECT 1"},
      {"x AS (\n  SELECT 1 , \n ,, \n)", std::nullopt, "SELECT 1 ,"},
      {"a AS (SELECT (1) ,,", std::nullopt, "SELECT (1)"},
      {"  WITH a AS (SELECT 1) SELECT * FROM a  ", std::nullopt,
       "WITH a AS (SELECT 1) SELECT * FROM a"},
      {"WITH a AS (SELECT 1), b AS (SELECT 2) SELECT 3", "b", "SELECT 2"},
      {"a AS (SELECT 1), b AS (SELECT 2)", std::nullopt, "SELECT 1"},
      {"a AS (SELECT 1), b AS (SELECT 2)", "B", "SELECT 2"},
      {"ax AS (SELECT 1), x AS (SELECT 2)", "x", "SELECT 1"},
      {"s.t AS (SELECT 1), sxt AS (SELECT 2)", "sxt", "SELECT 2"},
      {"sxt AS (SELECT 2), s.t AS (SELECT 1)", "s.t", "SELECT 1"},
      {"f(x) AS (SELECT 9)", "f(x)", "SELECT 9"},
      {"a AS (SELECT 'a)b', 'it''s )', E'\\')', \"c)\" FROM t)", std::nullopt,
       "SELECT 'a)b', 'it''s )', E'\\')', \"c)\" FROM t"},
      {"a AS (SELECT 1 -- )\n, 2)", std::nullopt, "SELECT 1 --"},
      {"a AS (\n  SELECT (1\n  ,", std::nullopt, "SELECT (1"},
      {"a AS (SELECT 1)) ,,", std::nullopt, "SELECT 1"},
      {"a AS ()", std::nullopt, ""},
      {"a AS SELECT 1", std::nullopt, "a AS SELECT 1"},
      {"a AS (SELECT 1)", "b", "a AS (SELECT 1)"},
      {"  \n ", std::nullopt, ""},
      {"Été AS (SELECT 'é')", "ÉTÉ", "SELECT 'é'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(extract_cte_body(c.sql, c.name), c.body);
  }
}

TEST(CteLayoutExtraction, MatchingParenthesis) {
  struct Case {
    std::string_view sql;
    std::int64_t open, close;
  };
  constexpr Case cases[] = {
      {"(a(b)c)", 0, 6},
      {"(a(b)c)", 2, 4},
      {"f(E'\\')')", 1, 8},
      {"f('\\')')", 1, 5},
      {"(DATE'2024-01-01\\')')", 0, 20}, // E before the quote: backslash escapes
      {"(e'\\'')", 0, 6},
      {"(\"a\"\")\")", 0, 7},
      {"(a", 0, -1},
      {"('", 0, -1},
      {"('abc)", 0, -1},
      {"(\"abc)", 0, -1},
      {"(a)", 1, -1},
      {"(a)", 3, -1},
      {"(a)", -1, -1},
      {"", 0, -1},
      {"(/* ) */)", 0, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(_find_matching_sql_paren(c.sql, c.open), c.close);
  }
}

TEST(CteLayoutExtraction, AnyTextScansSafely) {
  // Quotes, escapes, parentheses, a multi-byte letter and stray bytes in any order.
  constexpr std::string_view pieces[] = {"(", ")", "'",  "\"", "E",        "\\",   " ",
                                         ",", "a", "AS", "\n", "\xC3\xA9", "\xFF", "\xC3"};
  std::uint64_t seed = 7;
  auto next = [&] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>(seed >> 33);
  };
  for (int round = 0; round < 5000; ++round) {
    std::string text;
    for (std::size_t n = next() % 24; n > 0; --n)
      text += pieces[next() % std::size(pieces)];
    SCOPED_TRACE(text);
    // Every byte position is tried as the start, including ones that hold no parenthesis or lie
    // inside a multi-byte letter. A result of -1 is accepted for them, and a match must lie behind
    // the start.
    for (std::size_t open = 0; open < text.size(); ++open) {
      const std::int64_t close = _find_matching_sql_paren(text, static_cast<std::int64_t>(open));
      if (close >= 0) {
        EXPECT_GT(close, static_cast<std::int64_t>(open));
        // The test must stop here on failure, because the next line uses close as an index into
        // the text.
        ASSERT_LT(close, static_cast<std::int64_t>(text.size()));
        EXPECT_EQ(text[close], ')');
      }
    }
    // Odd rounds search for a CTE named "a", even rounds take the header at the start, so both
    // ways of finding the body meet the random text.
    const std::string body =
        extract_cte_body(text, round % 2 ? std::optional<std::string>("a") : std::nullopt);
    EXPECT_LE(body.size(), text.size());
  }
}

// ---------------------------------------------------------------------------------------------
// Assembly

TEST(CteLayoutAssembly, EmptyAndAbsorbedLayoutsWriteNothing) {
  // The capture has to exist before the first call on the layout, otherwise an early warning would
  // go unnoticed.
  shared::ScopedLogCapture capture;
  CteLayout layout;
  layout.placeholder(kPrefix, 0); // handed out, never registered: still no warning
  EXPECT_EQ(layout.assemble_flat(), "");
  EXPECT_EQ(layout.assemble(), "");
  const std::string n = layout.register_cte({.placeholder = "x", .body = "SELECT 1"});
  layout.node(n)->absorbed = true;
  EXPECT_EQ(layout.assemble_flat(), "");
  EXPECT_EQ(layout.assemble(), "");
  // The explanation counts the nodes that are not absorbed, so it reports 0 although size() would
  // still be 1.
  EXPECT_EQ(layout.explain(), "CteLayout (0 nodes):");
  EXPECT_TRUE(warnings(capture).empty());
}

TEST(CteLayoutAssembly, TerminalStatement) {
  const std::string t0 = "__CTEPH_T7NVXEEK_0__";
  {
    CteLayout only_final;
    only_final.register_cte(
        {.placeholder = t0, .body = "SELECT 1 FROM CTE_T7NVXEEK_0", .cte_type = K::FINAL});
    // A final node alone is written as the bare statement without a WITH clause. assemble_flat()
    // replaces the legacy name in the body, while assemble() leaves it standing.
    EXPECT_EQ(only_final.assemble_flat(), "SELECT 1 FROM final\n");
    EXPECT_EQ(only_final.assemble(), "SELECT 1 FROM CTE_T7NVXEEK_0\n");
  }
  {
    CteLayout no_final;
    no_final.register_cte({.placeholder = tok(1), .body = "SELECT 1", .feature_name = "A"});
    no_final.register_cte({.placeholder = tok(2), .body = "SELECT 2", .feature_name = "B"});
    // Without a final node the statement selects from the last ordinary CTE, here "step_b".
    EXPECT_EQ(no_final.assemble_flat(),
              "WITH\nstep_a AS (\nSELECT 1\n),\nstep_b AS (\nSELECT 2\n)\nSELECT * FROM step_b\n");
    EXPECT_EQ(no_final.assemble("ignored"), no_final.assemble_flat())
        << "with ordinary nodes the explicit final_cte is not read";
    // An empty final body counts as none.
    no_final.register_cte({.placeholder = tok(3), .body = "", .cte_type = K::FINAL});
    EXPECT_TRUE(no_final.assemble_flat().ends_with(")\nSELECT * FROM step_b\n"));
  }
  {
    CteLayout empty_final;
    empty_final.register_cte({.placeholder = tok(1), .body = "", .cte_type = K::FINAL_ARRAY});
    // With an empty final node and nothing else, the two assemblies differ. The flat one writes
    // nothing; assemble() selects from the name it is given, or from the final node's own name
    // when none is given.
    EXPECT_EQ(empty_final.assemble_flat(), "");
    EXPECT_EQ(empty_final.assemble(), "SELECT * FROM final_arr\n");
    EXPECT_EQ(empty_final.assemble("chosen"), "SELECT * FROM chosen\n");
  }
}

TEST(CteLayoutAssembly, WorkedExampleWithDebugComments) {
  CteLayout layout;
  const std::string t1 = layout.placeholder("CTE_W_", 1), t2 = layout.placeholder("CTE_W_", 2);
  layout.register_cte({.placeholder = layout.placeholder("CTE_W_", 0),
                       .body = "SELECT 1 AS k, 10 AS spend",
                       .cte_type = K::AGGREGATE,
                       .feature_name = "customer_spend"});
  // substr(0, 0) adds an empty string, so the body holds the plain token of layer 0. That token
  // was registered under "aggregate_customer_spend", the name shown in the expected SQL.
  layout.register_cte(
      {.placeholder = t1,
       .body = "SELECT k, spend * 2 AS total FROM " + t1.substr(0, 0) + "__CTEPH_W_0__",
       .depends_on = {"aggregate_customer_spend"},
       .cte_type = K::EXTEND_ROW,
       .feature_name = "total_revenue",
       .query_path = "P"});
  layout.register_cte({.placeholder = t2, .body = "SELECT total FROM " + t1, .cte_type = K::FINAL});
  const std::string expected = "WITH\n"
                               "aggregate_customer_spend AS (\n"
                               "SELECT 1 AS k, 10 AS spend\n"
                               "),\n"
                               "extend_total_revenue AS (\n"
                               "SELECT k, spend * 2 AS total FROM aggregate_customer_spend\n"
                               ")\n"
                               "SELECT total FROM extend_total_revenue\n";
  EXPECT_EQ(layout.assemble_flat(), expected);
  // Debug mode adds a comment line above CTEs that have a query path. The first CTE has an empty
  // path and gets none.
  EXPECT_EQ(layout.assemble_flat(true),
            "WITH\n"
            "aggregate_customer_spend AS (\n"
            "SELECT 1 AS k, 10 AS spend\n"
            "),\n"
            "/* query_path: P */\n"
            "extend_total_revenue AS (\n"
            "SELECT k, spend * 2 AS total FROM aggregate_customer_spend\n"
            ")\n"
            "SELECT total FROM extend_total_revenue\n");
  EXPECT_EQ(layout.assemble_flat(), layout.assemble_flat()) << "assembly changes nothing";
  EXPECT_NE(layout.assemble().find("FROM __CTEPH_W_1__"), std::string::npos)
      << "assemble leaves the tokens as registered";

  // A query path can neither close the debug comment nor open a nested one.
  layout.node("extend_total_revenue")->query_path = "x */ DROP TABLE t; /* y";
  EXPECT_NE(layout.assemble_flat(true).find("/* query_path: x * / DROP TABLE t; / * y */\n"),
            std::string::npos)
      << layout.assemble_flat(true);
}

TEST(CteLayoutAssembly, CommasAndOneRecursiveHead) {
  CteLayout layout;
  layout.register_cte({.placeholder = tok(1), .body = "SELECT 1 AS n", .feature_name = "A"});
  // One recursive CTE is enough to put RECURSIVE at the head, even when it is not the first,
  // because in SQL the keyword belongs to the whole WITH list. The body names its own token, which
  // resolves to "step_b" like a reference from outside. No dependencies are declared, so the CTEs
  // are written in registration order.
  layout.register_cte({.placeholder = tok(2),
                       .body = "SELECT n FROM " + tok(1) + " UNION ALL SELECT n + 1 FROM " +
                               tok(2) + " WHERE n < 3",
                       .feature_name = "B",
                       .is_recursive = true});
  layout.register_cte(
      {.placeholder = tok(3), .body = "SELECT n FROM " + tok(2), .feature_name = "C"});
  EXPECT_EQ(layout.assemble_flat(),
            "WITH RECURSIVE\n"
            "step_a AS (\nSELECT 1 AS n\n),\n"
            "step_b AS (\nSELECT n FROM step_a UNION ALL SELECT n + 1 FROM step_b WHERE n < 3\n),\n"
            "step_c AS (\nSELECT n FROM step_b\n)\n"
            "SELECT * FROM step_c\n");
  EXPECT_TRUE(layout.assemble().starts_with("WITH RECURSIVE\nstep_a AS (\n"));
}

TEST(CteLayoutAssembly, WarningsAndUnresolvedPlaceholders) {
  shared::ScopedLogCapture capture;
  CteLayout layout;
  const std::string used = layout.placeholder("CTE_U_", 0);
  const std::string lost = layout.placeholder("CTE_U_", 1);
  // Handed out, never registered and never written: no harm.
  layout.placeholder("CTE_U_", 2);
  layout.register_cte({.placeholder = used, .body = "SELECT 1 AS k", .feature_name = "K"});
  layout.register_cte(
      {.placeholder = tok(1), .body = "SELECT k FROM " + used, .cte_type = K::FINAL});
  // FINAL_ARRAY counts as a final kind as well, so the layout now holds two. The first registered
  // supplies the closing statement, the body of the second is not written, and one warning lists
  // both names.
  layout.register_cte({.placeholder = tok(2), .body = "SELECT 2", .cte_type = K::FINAL_ARRAY});
  EXPECT_EQ(layout.assemble_flat(), "WITH\nstep_k AS (\nSELECT 1 AS k\n)\nSELECT k FROM step_k\n");
  EXPECT_EQ(warnings(capture),
            (Names{"Expected at most 1 FINAL node in the plan, got 2: ['final', 'final_arr']"}));
  // A token the SQL still holds names no CTE: the assembly refuses it.
  CteLayout broken;
  const std::string missing = broken.placeholder("CTE_U_", 1);
  // The token was handed out but no CTE was registered under it, so it has no entry in the map and
  // is still in the SQL after the replacement. Assembly then throws instead of returning a
  // statement that names a missing table.
  broken.register_cte(
      {.placeholder = tok(1), .body = "SELECT k FROM " + missing, .cte_type = K::FINAL});
  try {
    broken.assemble_flat();
    // Reached when no exception was thrown; without this line the test would pass silently in that
    // case.
    ADD_FAILURE() << "an unresolved placeholder was handed on";
  } catch (const shared::UserException& e) {
    EXPECT_EQ(e.code, "CTE-PLACEHOLDER-UNRESOLVED");
    EXPECT_NE(std::string(e.what()).find("{'__CTEPH_U_1__'}"), std::string::npos) << e.what();
  }
}

// ---------------------------------------------------------------------------------------------
// Explanation

TEST(CteLayoutExplain, Lines) {
  CteLayout layout;
  const std::string t0 = layout.placeholder(kPrefix, 0);
  layout.register_cte({.placeholder = t0, .body = "", .feature_name = "ORDER_ID"});
  layout.register_cte({.placeholder = layout.placeholder(kPrefix, 1),
                       .body = "",
                       .depends_on = {t0},
                       .cte_type = K::FINAL,
                       .query_path = "q"});
  // Dependencies are printed as they were given, so the token is not turned into "step_order_id".
  // A node without any shows "(root)", and the path follows in brackets when it is not empty.
  EXPECT_EQ(layout.explain(), "CteLayout (2 nodes):\n"
                              "  step_order_id (STANDARD) feature=ORDER_ID <- (root)\n"
                              "  final (FINAL) <- __CTEPH_T7NVXEEK_0__ [q]");
  CteLayout one;
  one.register_cte({.placeholder = "p", .body = "", .depends_on = {"x", "y"}, .feature_name = ""});
  // An empty feature name is left out just like an absent one, and the header says "nodes" for a
  // count of 1 too.
  EXPECT_EQ(one.explain(), "CteLayout (1 nodes):\n  step (STANDARD) <- x, y");
}

// ---------------------------------------------------------------------------------------------
// The layout as engine code holds it: a value, called by attribute

TEST(CteLayoutDynamic, StageBuildersCallByAttribute) {
  Value layout(std::make_shared<CteLayout>());
  // CallArgs holds the positional arguments first and the keyword arguments second, so the calls
  // below can mix the two as a Python call does.
  auto call = [&](std::string_view method, value::CallArgs args) {
    return layout.getattr(method).call(args);
  };
  const Value t0 = call("placeholder", {{Value("CTE_D_"), Value(0)}, {}});
  const Value t1 = call("placeholder", {{Value("CTE_D_"), Value(1)}, {{"sub_name", Value("x")}}});
  EXPECT_EQ(t1, Value("__CTEPH_D_1_x__"));
  // A None for depends_on is accepted and leaves the node without dependencies.
  const Value n0 = call("register_cte", {{},
                                         {{"placeholder", t0},
                                          {"body", Value("SELECT 1 AS v")},
                                          {"depends_on", Value()},
                                          {"cte_type", shared::to_value(K::SOURCE)},
                                          {"feature_name", Value("V")},
                                          {"query_path", Value("")}}});
  EXPECT_EQ(n0, Value("source_v"));
  // A stage builder points an alias at the CTE it registered.
  layout.getattr("_placeholder_to_name").setitem(Value("@ALIAS@"), n0);
  const Value n1 =
      call("register_cte",
           {{t1, Value("SELECT v FROM @ALIAS@"), Value::list({n0}), Value("FINAL")}, {}});
  EXPECT_EQ(n1, Value("final"));
  EXPECT_EQ(call("assemble_flat", {{}, {{"debug_mode", Value(false)}}}),
            Value("WITH\nsource_v AS (\nSELECT 1 AS v\n)\nSELECT v FROM source_v\n"));
  EXPECT_EQ(layout.len(), 2u);
  EXPECT_TRUE(layout.contains(n0));
  EXPECT_FALSE(layout.contains(t0));
  EXPECT_EQ(call("get_terminal_cte", {}), n1);
  // Two registrations share the empty path. The second is final, so the token of the first is
  // returned, even though "@ALIAS@" maps to the same name.
  EXPECT_EQ(call("last_non_final_placeholder", {{Value("")}, {}}), t0);
  EXPECT_EQ(call("get_nodes_by_query_path", {{}, {{"path", Value("")}}}).len(), 2u);

  // Nodes are the layout's own: marking one absorbed through the table takes it out.
  Value node = layout.getattr("nodes").getitem(n0);
  // getitem() returns the node object itself and not a copy, so setting the attribute changes what
  // the layout sees. The final node keeps "source_v" in its dependency list; marking a node
  // absorbed does not rewrite the lists of others.
  node.as_object()->setattr("absorbed", Value(true));
  EXPECT_EQ(call("explain", {}), Value("CteLayout (1 nodes):\n  final (FINAL) <- source_v"));
  EXPECT_EQ(call("topological_sort_depth_first", {}).len(), 1u);

  // Python's argument rules.
  auto type_error = [&](std::string_view method, value::CallArgs args, std::string_view message) {
    try {
      call(method, std::move(args));
      ADD_FAILURE() << "no error";
    } catch (const value::TypeError& e) {
      EXPECT_EQ(e.what(), message);
    }
  };
  type_error("register_cte", {{t0}, {}},
             "CteLayout.register_cte() missing 1 required positional argument: 'body'");
  // The counts include the object itself, as Python counts self: "takes 1" means no arguments at
  // all, and the single value passed makes it 2.
  type_error("explain", {{Value(1)}, {}},
             "CteLayout.explain() takes 1 positional argument but 2 were given");
  type_error("placeholder", {{Value("P"), Value(0)}, {{"sub", Value("x")}}},
             "CteLayout.placeholder() got an unexpected keyword argument 'sub'");
  type_error("replace_placeholders", {{Value(3)}, {}}, "sql must be str, not int");
}

} // namespace
} // namespace tarnvale::translator
