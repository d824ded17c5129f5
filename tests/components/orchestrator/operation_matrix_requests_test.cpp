// Feature operations over each other's results in whole requests: an EXTEND of each kind (plain,
// aggregating, ON), through one binding, two bindings on one base or two bases, with every column
// of its binders read or one read by nothing, is read by each consumer (EXTEND, EXTEND ON, RELATED,
// RELATED_EXTEND, TRANSFORM, RECURSE, ARRAY_MERGE), selected alone or together with what it reads.
// Every cell runs through the request entry on both emitters at every optimisation level on
// DuckDB, and its rows are compared with a plain DuckDB query over the same data written here.
// TRANSFORM and ARRAY_MERGE read arrays of rows, so their EXTENDs extend the orders' item arrays;
// the other consumers read one row per order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue_examples_support.h"
#include "shared/exceptions.h"

namespace tarnvale::translator {
namespace {

using shared::LanguageEnum;
using shared::SqlEmitter;
namespace ts = functions::sql::testing_support;
using Rows = std::vector<std::string>;

// The enumerator order of all three enums is load-bearing: describe() and part_name() index string
// tables with the numeric value. An enumerator inserted in the middle shifts the names after it,
// and one added at the end reads past a table that was not extended too.
enum class Kind { PLAIN, AGGREGATING, ON };
enum class Bindings { ONE, TWO_ON_ONE_BASE, TWO_BASES };
enum class Consumer { EXTEND, EXTEND_ON, RELATED, RELATED_EXTEND, TRANSFORM, RECURSE, ARRAY_MERGE };

// One point of the matrix. kind and bindings come from the test parameter, while the other three
// fields are looped over inside the test body.
struct Cell {
  Kind kind;
  Bindings bindings;
  // Adds a bound column that no feature reads, to the order binder and to whichever nested binders
  // the kind and the consumer bring with them.
  bool unread_column;
  // Also selects the bases, the producer results and, for the RELATED forms, the key feature, so
  // that they are outputs as well as inputs of the consumer.
  bool together;
  Consumer consumer;
};

// Spells a cell out for the failure trace, for example "ON, two bases, every binder column read,
// selected alone, consumer RECURSE". Each table must list its names in the order of its enum.
std::string describe(const Cell& c) {
  static const char* kinds[] = {"plain", "aggregating", "ON"};
  static const char* bindings[] = {"one binding", "two bindings on one base", "two bases"};
  static const char* consumers[] = {"EXTEND",    "EXTEND ON", "RELATED",    "RELATED_EXTEND",
                                    "TRANSFORM", "RECURSE",   "ARRAY_MERGE"};
  return std::string(kinds[static_cast<int>(c.kind)]) + ", " +
         bindings[static_cast<int>(c.bindings)] + ", " +
         (c.unread_column ? "one binder column unread" : "every binder column read") + ", " +
         (c.together ? "selected with what it reads" : "selected alone") + ", consumer " +
         consumers[static_cast<int>(c.consumer)];
}

// Decides the shape of the whole cell: build() uses it to pick the base definitions, the bound
// order values, and whether the reference groups elements per order or reads one row per order.
bool over_arrays(Consumer consumer) {
  return consumer == Consumer::TRANSFORM || consumer == Consumer::ARRAY_MERGE;
}

// Puts the separator before each part once something has been written, so {"7", "100"} with ", "
// gives "7, 100" and an empty list gives an empty string. A leading empty part would get no
// separator after it; the parts passed here are non-empty.
std::string join(const std::vector<std::string>& parts, const std::string& separator) {
  std::string out;
  for (const std::string& part : parts)
    out += (out.empty() ? "" : separator) + part;
  return out;
}

// One producer result (`u` through the buyer or `p` through the product), the field it adds and
// the consumer reading it.
struct Side {
  std::string result; // U or P
  std::string field;  // t or s
  std::string key;    // the base field it joins through: uid or pid
};

// The request of a cell, the columns read from its rows, and the plain DuckDB query that computes
// the same columns over the same data.
struct Built {
  std::string query;
  std::string columns;
  std::string reference;
};

// Assembles the request from three lists (WITH definitions, selected names, FOR bindings) and,
// beside it, the reference from `expected`. `columns` and `expected` are parallel: every push to
// one needs a matching push to the other in the same position, or the rows compared at the end no
// longer line up.
Built build(const Cell& c) {
  const bool arrays = over_arrays(c.consumer);
  // With two bindings there is a second producer `p` next to `u`, and every consumer is generated
  // once for each.
  const bool two = c.bindings != Bindings::ONE;
  std::vector<std::string> defs, selects = {"order_id"}, fors;
  std::vector<std::string> columns = {"q.ORDER_ID"}, expected = {"o.order_id"};

  // The orders and their bases.
  defs.push_back("order_id := INPUT(BIGINT)");
  // The names the producers extend. `u` reads b1 and `p` reads b2; they are equal unless the cell
  // asks for two bases, and the select list relies on that comparison to avoid naming one base
  // twice.
  std::string b1, b2;
  if (arrays) {
    defs.push_back("items := INPUT(ARRAY<ROW<uid BIGINT, pid BIGINT>>)");
    b1 = b2 = "items";
    if (c.bindings == Bindings::TWO_BASES) {
      defs.push_back("items_b := INPUT(ARRAY<ROW<uid BIGINT, pid BIGINT>>)");
      b2 = "items_b";
    }
  } else {
    defs.push_back("buyer := INPUT(BIGINT)");
    defs.push_back("product := INPUT(BIGINT)");
    if (c.bindings == Bindings::TWO_BASES) {
      // Split bases carry one join key each, uid for `u` and pid for `p`, whereas the shared base
      // below has to hold both.
      defs.push_back("b1 := ROW(buyer AS uid, order_id AS oid)");
      defs.push_back("b2 := ROW(product AS pid, order_id AS oid)");
      b1 = "b1";
      b2 = "b2";
    } else {
      defs.push_back("base := ROW(buyer AS uid, product AS pid, order_id AS oid)");
      b1 = b2 = "base";
    }
  }
  if (c.unread_column)
    defs.push_back("spare := INPUT(BIGINT)");
  {
    // The names bound for the orders. Each row built below must append its values under the same
    // conditions and in the same order as this list, since values are matched to names by
    // position.
    std::vector<std::string> names = {"order_id"};
    if (arrays) {
      names.push_back("items");
      if (c.bindings == Bindings::TWO_BASES)
        names.push_back("items_b");
    } else {
      names.insert(names.end(), {"buyer", "product"});
    }
    if (c.unread_column)
      names.push_back("spare");
    // An empty array has no element to take a type from, so order 2's value is cast to this type
    // explicitly.
    const std::string item_type = "ARRAY<ROW<uid BIGINT, pid BIGINT>>";
    // Order 2 has no items, which tests that an empty array still yields a row. Buyer or user 9
    // has no purchase, so the aggregating kinds also meet a key without a match.
    const std::vector<std::vector<std::string>> values =
        arrays ? std::vector<std::vector<
                     std::string>>{{"1",
                                    "ARRAY[ROW(7 AS uid, 200 AS pid), ROW(9 AS uid, 100 AS pid)]"},
                                   {"2", "ARRAY[]::" + item_type},
                                   {"3", "ARRAY[ROW(8 AS uid, 100 AS pid)]"}}
               : std::vector<std::vector<std::string>>{
                     {"1", "7", "100"}, {"2", "8", "200"}, {"3", "9", "100"}};
    std::vector<std::string> rows;
    for (const auto& v : values) {
      std::vector<std::string> row = v;
      // The second array base gets the same value as the first, which lets the reference use a
      // single set of elements for both producers.
      if (arrays && c.bindings == Bindings::TWO_BASES)
        row.push_back(v[1]);
      // Text concatenation, not arithmetic: order 1 gets spare 10, order 2 gets 20.
      if (c.unread_column)
        row.push_back(v[0] + "0");
      rows.push_back("ROW(" + join(row, ", ") + ")");
    }
    fors.push_back("(" + join(names, ", ") + ") := BIND_VALUES(ARRAY[" + join(rows, ", ") + "])");
  }

  // The producers.
  std::string t_of, s_of; // reference: the added field of a key x, as SQL over the data
  switch (c.kind) {
  // The added field is computed from the key alone, so no key goes unmatched: buyers 7, 8, 9 give
  // t = 70, 80, 90 and products 100, 200, 100 give s = 101, 201, 101.
  case Kind::PLAIN:
    defs.push_back("user_id := INPUT(BIGINT)");
    defs.push_back("tu := user_id * 10");
    defs.push_back("u := EXTEND(" + b1 + " WITH tu AS t VIA uid BIND TO user_id)");
    if (two) {
      defs.push_back("product_id := INPUT(BIGINT)");
      defs.push_back("tp := product_id + 1");
      defs.push_back("p := EXTEND(" + b2 + " WITH tp AS s VIA pid BIND TO product_id)");
    }
    t_of = "(x * 10)";
    s_of = "(x + 1)";
    break;
  // The added field is a sum over purchases. User 7 gets 10 + 5 = 15, user 8 gets 1 and user 9 has
  // no rows, so t is NULL and the order must still appear. By product, 100 gives 10 + 1 = 11 and
  // 200 gives 5.
  case Kind::AGGREGATING: {
    defs.push_back("user_id := INPUT(BIGINT)");
    defs.push_back("amount := INPUT(BIGINT)");
    defs.push_back("tu := SUM(amount) GROUP BY user_id");
    defs.push_back("u := EXTEND(" + b1 + " WITH tu AS t VIA uid BIND TO user_id)");
    // Grows in step with the definitions above and the row loop below: user, product if there are
    // two bindings, amount, then the unread note.
    std::vector<std::string> names = {"user_id"};
    if (two) {
      defs.push_back("product_id := INPUT(BIGINT)");
      defs.push_back("tp := SUM(amount) GROUP BY product_id");
      defs.push_back("p := EXTEND(" + b2 + " WITH tp AS s VIA pid BIND TO product_id)");
      names.push_back("product_id");
    }
    names.push_back("amount");
    if (c.unread_column) {
      defs.push_back("note := INPUT(VARCHAR)");
      names.push_back("note");
    }
    // The same purchases are written again in the reference's `purchases` table; a change here
    // must be made there too, and in the ON case below.
    const std::vector<std::vector<std::string>> values = {
        {"7", "100", "10", "'a'"}, {"7", "200", "5", "'b'"}, {"8", "100", "1", "'c'"}};
    std::vector<std::string> rows;
    for (const auto& v : values) {
      std::vector<std::string> row = {v[0]};
      if (two)
        row.push_back(v[1]);
      row.push_back(v[2]);
      if (c.unread_column)
        row.push_back(v[3]);
      rows.push_back("ROW(" + join(row, ", ") + ")");
    }
    fors.push_back("NESTED (" + join(names, ", ") + ") := BIND_VALUES(ARRAY[" + join(rows, ", ") +
                   "])");
    t_of = "(SELECT SUM(amount) FROM purchases WHERE user_id = x)";
    s_of = "(SELECT SUM(amount) FROM purchases WHERE product_id = x)";
    break;
  }
  // Uses the same purchases as the aggregating kind, but the match is a condition on BASE instead
  // of a key binding. The expected sums are therefore the same, including NULL for user 9.
  case Kind::ON: {
    defs.push_back("p_user := INPUT(BIGINT#purchase)");
    defs.push_back("p_amount := INPUT(BIGINT#purchase)");
    defs.push_back("u := EXTEND(" + b1 +
                   " WITH SUM(UNSAFE_CAST(p_amount AS BIGINT)) AS t ON BASE[uid] = p_user)");
    std::vector<std::string> names = {"p_user"};
    if (two) {
      defs.push_back("p_product := INPUT(BIGINT#purchase)");
      defs.push_back("p := EXTEND(" + b2 +
                     " WITH SUM(UNSAFE_CAST(p_amount AS BIGINT)) AS s ON BASE[pid] = p_product)");
      names.push_back("p_product");
    }
    names.push_back("p_amount");
    if (c.unread_column) {
      defs.push_back("p_note := INPUT(VARCHAR#purchase)");
      names.push_back("p_note");
    }
    const std::vector<std::vector<std::string>> values = {
        {"7", "100", "10", "'a'"}, {"7", "200", "5", "'b'"}, {"8", "100", "1", "'c'"}};
    std::vector<std::string> rows;
    for (const auto& v : values) {
      std::vector<std::string> row = {v[0]};
      if (two)
        row.push_back(v[1]);
      row.push_back(v[2]);
      if (c.unread_column)
        row.push_back(v[3]);
      rows.push_back("ROW(" + join(row, ", ") + ")");
    }
    fors.push_back("NESTED (" + join(names, ", ") + ") := BIND_VALUES(ARRAY[" + join(rows, ", ") +
                   "])");
    t_of = "(SELECT SUM(amount) FROM purchases WHERE user_id = x)";
    s_of = "(SELECT SUM(amount) FROM purchases WHERE product_id = x)";
    break;
  }
  }

  // Has to mirror the producers defined above: `u` exists in every cell, `p` when there are two
  // bindings. The result name is upper case because it is used in output columns such as q.U.
  std::vector<Side> sides = {{"U", "t", "uid"}};
  if (two)
    sides.push_back({"P", "s", "pid"});

  // The consumers' own inputs and bindings.
  switch (c.consumer) {
  // `k` needs no FOR binding, as the consumer's BIND TO supplies it from the producer's added
  // field. Both consumers share `k` and `g` when there are two producers.
  case Consumer::EXTEND:
    defs.push_back("k := INPUT(BIGINT)");
    defs.push_back("g := k * 3");
    break;
  // The thresholds separate the sums: 3 and 12 lie below 15, giving a count of 2, only 3 lies
  // below 11 or 5, giving 1, and none lies below 1, giving 0.
  case Consumer::EXTEND_ON:
    defs.push_back("q_amount := INPUT(BIGINT#quota)");
    if (c.unread_column) {
      defs.push_back("q_note := INPUT(VARCHAR#quota)");
      fors.push_back("NESTED (q_amount, q_note) := BIND_VALUES(ARRAY[ROW(3, 'a'), ROW(12, 'b'), "
                     "ROW(50, 'c')])");
    } else {
      // A single bound name takes plain values; the two-column form above needs each value wrapped
      // in ROW.
      fors.push_back("NESTED q_amount := BIND_VALUES(ARRAY[3, 12, 50])");
    }
    break;
  case Consumer::RELATED:
  case Consumer::RELATED_EXTEND: {
    defs.push_back("r_id := INPUT(BIGINT)");
    defs.push_back(c.consumer == Consumer::RELATED ? "tier := r_id * 2"
                                                   : "cnt := COUNT(*) GROUP BY r_id");
    // 1, 15 and 11 are sums the aggregating kinds produce and 70 is the plain t of key 7, so
    // several kinds find matches. The second 15 in the RELATED_EXTEND list makes its count 2,
    // which a lookup that merely finds the key would not give.
    const std::vector<std::string> ids =
        c.consumer == Consumer::RELATED ? std::vector<std::string>{"1", "15", "70", "11"}
                                        : std::vector<std::string>{"1", "15", "15", "70", "11"};
    if (c.unread_column) {
      defs.push_back("r_note := INPUT(VARCHAR)");
      std::vector<std::string> rows;
      for (const auto& id : ids)
        rows.push_back("ROW(" + id + ", 'n" + id + "')");
      fors.push_back("NESTED (r_id, r_note) := BIND_VALUES(ARRAY[" + join(rows, ", ") + "])");
    } else {
      fors.push_back("NESTED r_id := BIND_VALUES(ARRAY[" + join(ids, ", ") + "])");
    }
    break;
  }
  default:
    break;
  }

  // Each producer result, its consumer, and what the reference computes for both.
  std::vector<std::string> consumer_defs;
  // Runs once per producer and appends its consumer's definition, output columns and expected
  // expressions. For `u` the consumer is named c_u and is read back as q.C_U.
  for (const Side& side : sides) {
    const std::string x = side.result == "U" ? "u" : "p";
    const std::string cname = "c_" + x;
    const std::string F = side.field;
    const std::string Q = "q." + side.result;
    const std::string C = "q.C_" + side.result;
    // The reference's column of the added field: per order (ROW bases) or per element (arrays).
    const std::string rf = (arrays ? "e." : "r.") + F;
    switch (c.consumer) {
    case Consumer::EXTEND:
      // The field added by the producer is itself the join key here, so a plain t of 70 gives g =
      // 210 and a NULL t gives NULL.
      consumer_defs.push_back(cname + " := EXTEND(" + x + " WITH g AS g VIA " + F + " BIND TO k)");
      columns.push_back(C + ".g");
      expected.push_back(rf + " * 3");
      break;
    case Consumer::EXTEND_ON:
      consumer_defs.push_back(cname + " := EXTEND(" + x +
                              " WITH COUNT(*) AS n ON UNSAFE_CAST(q_amount AS BIGINT) < BASE[" + F +
                              "])");
      columns.push_back(C + ".n");
      // A comparison with NULL matches no quota row, so an order whose t is NULL expects a count
      // of 0, not NULL.
      expected.push_back("(SELECT COUNT(*) FROM quota WHERE q_amount < " + rf + ")");
      break;
    case Consumer::RELATED:
    case Consumer::RELATED_EXTEND: {
      // RELATED and RELATED_EXTEND go through a feature here rather than a field of a row, so the
      // field is first lifted into its own feature, xu or xp.
      const std::string xf = "x" + x;
      consumer_defs.push_back(xf + " := " + x + "[" + F + "]");
      consumer_defs.push_back(
          cname + " := " +
          (c.consumer == Consumer::RELATED ? "RELATED(tier VIA " : "RELATED_EXTEND(cnt VIA ") + xf +
          ")");
      if (c.together)
        selects.push_back(xf);
      columns.push_back(C);
      // `tier` is computed from the key itself, so the reference doubles the field even when that
      // key is not among the bound r_id values: 80 gives 160. The count does depend on those rows,
      // and its GROUP BY makes an unmatched key give NULL, where a bare COUNT(*) would give 0.
      expected.push_back(c.consumer == Consumer::RELATED
                             ? rf + " * 2"
                             : "(SELECT COUNT(*) FROM rel WHERE r_id = " + rf + " GROUP BY r_id)");
      break;
    }
    case Consumer::TRANSFORM:
      consumer_defs.push_back(cname + " := TRANSFORM(" + x +
                              " USING (SELECT n := COUNT(*), tot := SUM(" + F + ")))");
      // The aggregate query has no GROUP BY, so it returns one row even for an empty array. Order
      // 2 therefore expects length 1, n = 0 and tot NULL. The reference counts e.pos because its
      // LEFT JOIN leaves one all-NULL row there, which COUNT(*) would count as 1.
      columns.insert(columns.end(), {"len(" + C + ")", C + "[1].n", C + "[1].tot"});
      expected.insert(expected.end(), {"1", "COUNT(e.pos)", "SUM(e." + F + ")"});
      break;
    case Consumer::RECURSE:
      // The result holds the starting row followed by two further levels, so t = 70 gives [70, 71,
      // 72], and a NULL start stays NULL at each level.
      consumer_defs.push_back(cname + " := " + x + ".RECURSE(SELECT prev[" + F + "] + 1 AS " + F +
                              " MAX_LEVEL 2)");
      columns.push_back("CAST(list_transform(" + C + ", r -> r." + F + ") AS VARCHAR)");
      expected.push_back("CAST([" + rf + ", " + rf + " + 1, " + rf + " + 2] AS VARCHAR)");
      break;
    case Consumer::ARRAY_MERGE: {
      const bool by_user = side.result == "U";
      // The merged array holds one key, 8 for uid or 200 for pid, so only the elements with that
      // key get a tag; the rest keep their fields with a NULL tag. In order 3 the plain kind gives
      // [8, 80, x] for `u`.
      consumer_defs.push_back(cname + " := ARRAY_MERGE(" + x + ", ARRAY[ROW(" +
                              (by_user ? "8 AS uid, 'x'" : "200 AS pid, 'y'") + " AS tag)] VIA " +
                              side.key + ")");
      columns.push_back("CAST(list_transform(" + C + ", r -> [CAST(r." + side.key +
                        " AS VARCHAR), CAST(r." + F + " AS VARCHAR), r.tag]) AS VARCHAR)");
      // For order 2 the filter removes the NULL row left by the join, and a list over no rows is
      // NULL, so COALESCE turns it into the empty list. Ordering by e.pos keeps the elements in
      // array order.
      expected.push_back("CAST(COALESCE(list([CAST(e." + side.key + " AS VARCHAR), CAST(e." + F +
                         " AS VARCHAR), CASE WHEN e." + side.key +
                         (by_user ? " = 8 THEN 'x'" : " = 200 THEN 'y'") +
                         " END] ORDER BY e.pos) FILTER (WHERE e.pos IS NOT NULL), "
                         "[]::VARCHAR[][]) AS VARCHAR)");
      break;
    }
    }
    if (c.together) {
      // For the RELATED forms the key feature has just been pushed, so the producer is inserted
      // one place before the end. The select list then reads u, xu, c_u.
      selects.insert(
          selects.end() -
              (c.consumer == Consumer::RELATED || c.consumer == Consumer::RELATED_EXTEND ? 1 : 0),
          x);
      if (arrays) {
        // Only the added field is compared, as text, with an empty list expected for order 2. The
        // cast to text on both sides keeps the list's element type out of the comparison.
        columns.push_back("CAST(list_transform(" + Q + ", r -> r." + F + ") AS VARCHAR)");
        expected.push_back("CAST(COALESCE(list(e." + F +
                           " ORDER BY e.pos) FILTER (WHERE e.pos IS NOT NULL), []::HUGEINT[]) AS "
                           "VARCHAR)");
      } else {
        columns.push_back(Q + "." + F);
        expected.push_back(rf);
      }
    }
    selects.push_back(cname);
  }
  if (c.together) {
    // order_id stays first and the bases come right after it. They are only selected, not added to
    // `columns`, because the point is their presence in the query next to what reads them.
    selects.insert(selects.begin() + 1, b1);
    if (b2 != b1)
      selects.insert(selects.begin() + 2, b2);
  }
  defs.insert(defs.end(), consumer_defs.begin(), consumer_defs.end());

  Built out;
  out.query = "WITH\n    " + join(defs, ",\n    ") + "\nSELECT\n    " + join(selects, ",\n    ") +
              "\nFOR\n    " + join(fors, ",\n    ") + "\n;";
  out.columns = join(columns, ", ");

  // Replaces the placeholder in t_of and s_of. The sums are found by "= x)", so with o.buyer the
  // condition becomes "user_id = o.buyer)"; the two plain formulas have no such text, are matched
  // whole, and have the character after the bracket replaced, giving "(o.buyer * 10)". A new plain
  // formula must be added to that test or its `x` stays in the SQL.
  auto at = [](std::string text, const std::string& x) {
    for (std::size_t pos = text.find("= x)"); pos != std::string::npos;
         pos = text.find("= x)", pos + 1))
      text.replace(pos, 4, "= " + x + ")");
    if (text == "(x * 10)" || text == "(x + 1)")
      text.replace(1, 1, x);
    return text;
  };
  // Restates the bound values of the request as tables, so both copies must change together. The
  // text ends with a comma because each branch below appends one more CTE. All tables are present
  // in every cell, whether or not its consumer reads them.
  std::string data = R"(WITH
orders(order_id, buyer, product, items) AS (VALUES
    (1, 7, 100, [{'uid': 7, 'pid': 200}, {'uid': 9, 'pid': 100}]),
    (2, 8, 200, []::STRUCT(uid BIGINT, pid BIGINT)[]),
    (3, 9, 100, [{'uid': 8, 'pid': 100}])),
purchases(user_id, product_id, amount) AS (VALUES (7, 100, 10), (7, 200, 5), (8, 100, 1)),
quota(q_amount) AS (VALUES (3), (12), (50)),
rel(r_id) AS (VALUES (1), (15), (15), (70), (11)),
)";
  if (arrays) {
    // One row per array element, with list positions counted from 1. The range excludes its end,
    // hence len + 1, and is empty for order 2. Both t and s are computed even with one binding;
    // `expected` then just leaves s out.
    data +=
        "elems AS (SELECT o.order_id, i AS pos, o.items[i].uid AS uid, o.items[i].pid AS pid, " +
        at(t_of, "o.items[i].uid") + " AS t, " + at(s_of, "o.items[i].pid") +
        " AS s FROM orders AS o, range(1, len(o.items) + 1) AS g(i))\n";
    // The LEFT JOIN keeps order 2, which has no elements. Grouping by order means that everything
    // in `expected` for array consumers has to be an aggregate, a constant or order_id.
    out.reference = data + "SELECT " + join(expected, ", ") +
                    " FROM orders AS o LEFT JOIN elems AS e ON e.order_id = o.order_id GROUP BY "
                    "o.order_id ORDER BY ALL";
  } else {
    // One row per order, so the inner join below neither drops nor repeats orders. In both
    // branches order_id is the first column and unique, so ORDER BY ALL yields orders 1, 2, 3.
    data += "res AS (SELECT o.order_id, " + at(t_of, "o.buyer") + " AS t, " +
            at(s_of, "o.product") + " AS s FROM orders AS o)\n";
    out.reference = data + "SELECT " + join(expected, ", ") +
                    " FROM res AS r JOIN orders AS o ON o.order_id = r.order_id ORDER BY ALL";
  }
  return out;
}

// One part of the matrix: a kind of EXTEND over one shape of bindings, each part a test of its own
// (the whole matrix is some three thousand compiles, which a sharded run spreads this way).
class OperationMatrixRequests : public ts::CatalogueRequestTest,
                                public ::testing::WithParamInterface<std::pair<Kind, Bindings>> {};

// Every cell of the matrix compiles on both emitters at every level and gives the reference's rows.
TEST_P(OperationMatrixRequests, EachConsumerOverEachKindOfExtendKeepsEveryRow) {
  // Each part covers 2 x 2 x 7 = 28 cells: the unread column, the selection and the consumer.
  const auto [kind, bindings] = GetParam();
  for (bool unread : {false, true})
    for (bool together : {false, true})
      for (Consumer consumer :
           {Consumer::EXTEND, Consumer::EXTEND_ON, Consumer::RELATED, Consumer::RELATED_EXTEND,
            Consumer::TRANSFORM, Consumer::RECURSE, Consumer::ARRAY_MERGE}) {
        const Cell cell{kind, bindings, unread, together, consumer};
        const Built built = build(cell);
        SCOPED_TRACE(describe(cell) + "\n" + built.query);
        // The reference is checked before the request runs, so a mistake in its SQL is reported as
        // such and not as a mismatch. The size comes first because the next check reads
        // expected[0]. Either assertion ends the whole part, not just this cell.
        const Rows expected = ts::duckdb_rows(built.reference);
        ASSERT_EQ(expected.size(), 3u) << built.reference;
        ASSERT_FALSE(expected[0].starts_with("error: ")) << expected[0] << "\n" << built.reference;
        // A compile error of one cell is recorded with its code and message, and the loop goes on
        // to the remaining cells.
        try {
          EXPECT_EQ(ts::rows_on_both_emitters(built.query, built.columns), expected);
        } catch (const shared::UserException& e) {
          ADD_FAILURE() << e.code << ": " << e.message;
        }
      }
}

// The 3 x 3 = 9 combinations of kind and bindings, one test instance each.
std::vector<std::pair<Kind, Bindings>> every_part() {
  std::vector<std::pair<Kind, Bindings>> parts;
  for (Kind kind : {Kind::PLAIN, Kind::AGGREGATING, Kind::ON})
    for (Bindings bindings : {Bindings::ONE, Bindings::TWO_ON_ONE_BASE, Bindings::TWO_BASES})
      parts.emplace_back(kind, bindings);
  return parts;
}

// Gives names such as AggregatingTwoBases. GoogleTest requires them to be unique and free of
// spaces and punctuation, which is why the texts of describe() are not reused.
std::string part_name(const ::testing::TestParamInfo<std::pair<Kind, Bindings>>& info) {
  static const char* kinds[] = {"Plain", "Aggregating", "On"};
  static const char* bindings[] = {"OneBinding", "TwoBindingsOnOneBase", "TwoBases"};
  return std::string(kinds[static_cast<int>(info.param.first)]) +
         bindings[static_cast<int>(info.param.second)];
}

INSTANTIATE_TEST_SUITE_P(Matrix, OperationMatrixRequests, ::testing::ValuesIn(every_part()),
                         part_name);

} // namespace
} // namespace tarnvale::translator
