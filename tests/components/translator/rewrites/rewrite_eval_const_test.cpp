// Formula analysis and its memo, the Quelm text of constant values, the formula text of an
// EVAL_CONST feature, catalogue merging and the external ML pass-through.
#include "components/translator/rewrites/rewrite_eval_const.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "components/translator/rewrites/rewrite_external_ml.h"
#include "components/translator/rewrites/utils.h"
#include "shared/exceptions.h"
#include "shared/logging.h"

namespace tarnvale::translator {
namespace {

namespace dm = tarnvale::datamodel;
using value::Value;
using Names = std::set<std::string>;

// Each analysis comes back as a shared pointer that is null when the text does not parse, so the
// pointer is asserted before any field of it is read.
TEST(FormulaAnalysis, ReportsWhatAFormulaRefersTo) {
  _formula_memo_clear();
  const auto plain = _analyze_formula("1 + 2");
  ASSERT_NE(plain, nullptr);
  // Comparing with a default-constructed record checks the compared fields together: a formula of
  // literals alone must leave each one at its initial value.
  EXPECT_EQ(*plain, FormulaAnalysis{});

  const auto twice = _analyze_formula("A + A * B");
  ASSERT_NE(twice, nullptr);
  // The names are kept as a set, so the second A adds nothing.
  EXPECT_EQ(twice->identifiers, (Names{"A", "B"}));
  EXPECT_FALSE(twice->has_aggregate);

  const auto aggregate = _analyze_formula("ABS(SUM(A))");
  ASSERT_NE(aggregate, nullptr);
  // SUM is nested in a scalar call, so looking at the outermost call alone would miss it.
  EXPECT_TRUE(aggregate->has_aggregate);

  // Formulas come from parsed (upper-cased) query text.
  const auto fields = _analyze_formula("BASE[AMOUNT, TAX] > 0 AND R[X] = 1");
  ASSERT_NE(fields, nullptr);
  EXPECT_EQ(fields->base_fields, (Names{"AMOUNT", "TAX"}));
  // There is one entry per access, in source order. Only the fields read from BASE go into
  // base_fields; the X of R[X] must not show up there.
  ASSERT_EQ(fields->field_accesses.size(), 2u);
  EXPECT_EQ(fields->field_accesses[0],
            (std::pair<std::string, std::vector<std::string>>{"BASE", {"AMOUNT", "TAX"}}));
  EXPECT_EQ(fields->field_accesses[1].first, "R");

  // The reads of BASE outside the aggregates, by byte offsets: BASE itself, a chain of accesses
  // whole; a read inside an aggregate call is the call's.
  const std::string mixed =
      "'\u00e9' || CAST(SUM(A * BASE[X]) + BASE[X] - BASE[R][Z] * R[X] AS VARCHAR) || BASE";
  // The accented letter takes two bytes in UTF-8, so offsets counted in characters would come out
  // one too low for each read after it.
  const auto reads = _analyze_formula(mixed);
  ASSERT_NE(reads, nullptr);
  using Span = std::pair<std::size_t, std::size_t>;
  // The search for the bare read starts at the first closing parenthesis, the one that ends
  // SUM(...), and so skips the BASE[X] inside the aggregate.
  const std::size_t bare = mixed.find("BASE[X]", mixed.find(")")),
                    chained = mixed.find("BASE[R][Z]");
  // The lengths are those of the source text: 7 for BASE[X], 10 for BASE[R][Z] as one span, 4 for
  // the final BASE. R[X] is an access but no read of BASE.
  EXPECT_EQ(reads->base_reads,
            (std::vector<Span>{
                {bare, bare + 7}, {chained, chained + 10}, {mixed.size() - 4, mixed.size()}}));
  EXPECT_EQ(reads->aggregates.size(), 1u);

  const auto chain = _analyze_formula("A < B <= C < 4");
  ASSERT_NE(chain, nullptr);
  using T = std::tuple<std::string, std::string, std::string>;
  // A chain is split into neighbouring pairs, so a middle operand appears twice: B is the right
  // side of the first pair and the left side of the second.
  EXPECT_EQ(chain->comparisons,
            (std::vector<T>{{"A", "<", "B"}, {"B", "<=", "C"}, {"C", "<", "4"}}));
  // The wrapper alias is never a reference.
  EXPECT_FALSE(chain->identifiers.contains("EVAL_CONST_WRAPPER"));
}

// Only an equality that every row meeting the formula meets: the formula itself or an operand of
// its outermost ANDs, with one `=` and nothing around it. Each side is the text of its tokens.
TEST(FormulaAnalysis, EqualitiesOfTheOutermostAnds) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* formula;
    Pairs equalities;
  };
  // The AND inside BETWEEN separates bounds, not conditions, so only C = D counts there. AND binds
  // tighter than OR, which makes OR the outermost operator of "A = B AND C = D OR E" and leaves no
  // equality that must hold. Token text is joined without spaces, hence "G+1".
  const Case cases[] = {
      {"BASE[UID] = USER_ID", {{"BASE[UID]", "USER_ID"}}},
      {"A = B AND (C = D OR E) AND F = G + 1", {{"A", "B"}, {"F", "G+1"}}},
      {"X BETWEEN 1 AND 3 AND C = D", {{"C", "D"}}},
      {"A = B OR C = D", {}},
      {"A = B AND C = D OR E", {}},
      {"NOT A = B AND C <> D", {}},
      {"(A = B)", {}},
      {"A = B = C", {}},
      {"CASE WHEN A = B AND C THEN TRUE END", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.formula);
    const auto analysis = _analyze_formula(c.formula);
    ASSERT_NE(analysis, nullptr);
    EXPECT_EQ(analysis->conjunct_equalities, c.equalities);
  }
}

TEST(FormulaAnalysis, ResolvabilityAndUnparsableFormulas) {
  _formula_memo_clear();
  const std::set<std::string, std::less<>> available = {"A", "B"};
  struct Case {
    const char* formula;
    bool resolvable;
  };
  // C is missing from the available names, so "A + C" is not resolvable. Text that does not parse
  // gives false as well, not an exception.
  const Case cases[] = {{"1 + 2", true}, {"A + B", true}, {"A + C", false},
                        {"(1 +", false}, {"A + ", false}, {"B * 2 + A", true}};
  for (const auto& c : cases)
    EXPECT_EQ(_formula_is_resolvable(c.formula, available), c.resolvable) << c.formula;
  // A formula without identifiers needs nothing, so even an empty set of names is enough.
  EXPECT_TRUE(_formula_is_resolvable("1", {}));

  // A formula that does not parse is memoised as absent and warned about once.
  _formula_memo_clear();
  // The loop above has already analysed "(1 +" and used up its warning; without the clear just
  // before, the capture would see none.
  shared::ScopedLogCapture capture;
  EXPECT_EQ(_analyze_formula("(1 +"), nullptr);
  // One failed parse reaches the callers in three forms: a null record, an absent set of names,
  // and false. The second and third calls are answered from the memo, so they log nothing.
  EXPECT_EQ(_extract_identifiers_from_formula("(1 +"), std::nullopt);
  EXPECT_FALSE(_formula_is_resolvable("(1 +", {}));
  int warnings = 0;
  for (const auto& r : capture.records())
    if (r.event.starts_with("ANTLR parse failed for formula '(1 +'"))
      ++warnings;
  EXPECT_EQ(warnings, 1);
  EXPECT_EQ(_formula_memo_entries(), 1u);
}

TEST(FormulaAnalysis, MemoSharesOneRecordAndEvictsTheLeastRecentlyUsed) {
  _formula_memo_clear();
  const auto first = _analyze_formula("A + 1");
  EXPECT_EQ(_analyze_formula("A + 1"), first); // the same shared record
  // Together with "A + 1" these distinct texts fill the memo exactly, without evicting. "A + 1" is
  // then the oldest entry and "0" the next oldest.
  for (std::size_t i = 0; i < _FORMULA_MEMO_SIZE - 1; ++i)
    _analyze_formula(std::to_string(i));
  EXPECT_EQ(_formula_memo_entries(), _FORMULA_MEMO_SIZE);
  _analyze_formula("A + 1"); // a use: now the most recent
  _analyze_formula("B + 1"); // evicts "0", the least recently used
  EXPECT_EQ(_formula_memo_entries(), _FORMULA_MEMO_SIZE);
  // This compares addresses. The variable first still owns its record, so a fresh parse after an
  // eviction could not land on the same address and pass by chance.
  EXPECT_EQ(_analyze_formula("A + 1"), first);
  _formula_memo_clear();
}

TEST(FormulaAnalysis, ConcurrentAnalysesAgree) {
  _formula_memo_clear();
  const std::vector<std::string> formulas = {"A + B",   "X < Y <= Z", "SUM(A) + 1",
                                             "base[f]", "(1 +",       "COALESCE(Q, 2)"};
  // The outer vector gets its full size before any thread starts and each thread appends only to
  // its own inner vector, so no lock is needed here.
  std::vector<std::vector<FormulaAnalysisPtr>> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < seen.size(); ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round)
        for (const auto& f : formulas) {
          auto a = _analyze_formula(f);
          // The first round stores one pointer per formula; later rounds compare with it, the
          // pointer difference giving the formula's index. A mismatch appends an extra element,
          // which the size check after the joins picks up. Null alone would not show it, since "(1
          // +" legitimately yields null.
          if (round == 0)
            seen[t].push_back(a);
          else if (a != seen[t][&f - formulas.data()])
            seen[t].push_back(nullptr); // a thread saw two records for one text
        }
    });
  for (auto& th : threads)
    th.join();
  for (std::size_t t = 0; t < seen.size(); ++t) {
    ASSERT_EQ(seen[t].size(), formulas.size());
    for (std::size_t i = 0; i < formulas.size(); ++i) {
      // Threads that race to parse the same text for the first time must still end up with one
      // shared record.
      EXPECT_EQ(seen[t][i], seen[0][i]) << formulas[i];
      if (seen[0][i]) {
        ASSERT_NE(seen[t][i], nullptr);
        EXPECT_EQ(*seen[t][i], *seen[0][i]);
      }
    }
  }
  EXPECT_EQ(seen[0][4], nullptr); // "(1 +" does not parse
}

TEST(ConstValues, RenderAsQuelmLiterals) {
  struct Case {
    Value value;
    const char* expected;
  };
  // The text must keep the kind of the value: 1.50 keeps its scale, 3.0 its fraction, and an
  // integer beyond 64 bits all its digits. A quote inside a string is doubled. Microseconds are
  // padded to six digits, 120 giving .000120, and left out when zero.
  const Case cases[] = {
      {Value(), "NULL"},
      {Value(true), "TRUE"},
      {Value(-42), "-42"},
      {Value::int_from_string("123456789012345678901234567890"), "123456789012345678901234567890"},
      {Value::decimal("1.50"), "1.50"},
      {Value::decimal("0.000001"), "0.000001"},
      {Value::decimal("1E-7"), "1E-7"},
      {Value(0.1), "0.1"},
      {Value(1e16), "1e+16"},
      {Value(3.0), "3.0"},
      {Value(1e-5), "1e-05"},
      {Value("it's"), "'it''s'"},
      {Value(""), "''"},
      {Value::datetime({{2024, 1, 2}, {0, 0, 0, 0, std::nullopt}}),
       "TIMESTAMP '2024-01-02 00:00:00'"},
      {Value::datetime({{2024, 1, 2}, {0, 0, 0, 120, std::nullopt}}),
       "TIMESTAMP '2024-01-02 00:00:00.000120'"},
      {Value::date({2024, 1, 2}), "DATE '2024-01-02'"},
      {Value::list(), "ARRAY[]"},
      {Value::list({Value(1), Value(), Value("a")}), "ARRAY[1, NULL, 'a']"},
      {Value::list({Value::list({Value(1)}), Value::list()}), "ARRAY[ARRAY[1], ARRAY[]]"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_const_value_for_quelm(c.value), c.expected) << c.value.repr();
  EXPECT_TRUE(
      format_const_value_for_quelm(Value::timedelta({1, 3600, 0})).starts_with("INTERVAL '"));
}

// The formula is the source text as written: its quotes and doubled quotes are the formula's.
TEST(EvalConstFormula, IsTheSourceTextAsWritten) {
  // Nothing is unquoted or parsed, so even a lone quote, which is no complete literal, comes back
  // unchanged.
  for (const char* stored : {"1 + 2", "'1 + 2'", "'2024-01-15'", "'it''s' || 'x'", "''", "'"})
    EXPECT_EQ(_eval_const_formula_text(dm::Expression::LiteralVarchar(stored)), stored) << stored;
}

// Without a function the feature carries a name alone, which is_empty() reports as empty; the
// merge test uses that form as its removal mark.
dm::FeaturePtr feature(const std::string& name, std::optional<std::string> function) {
  dm::FeatureFields f;
  f.name = name;
  f.function = std::move(function);
  return std::make_shared<dm::Feature>(std::move(f));
}

TEST(MergeFeatureRewrites, OverlayWinsAndEmptyFeaturesRemove) {
  dm::LocalFeatures base;
  base.set("A", feature("A", "INPUT"));
  base.set("B", feature("B", "INPUT"));
  base.set("C", feature("C", "INPUT"));
  dm::LocalFeatures overlay;
  overlay.set("B", feature("B", "VALUE"));
  overlay.set("C", feature("C", std::nullopt)); // empty: removes C
  overlay.set("D", feature("D", "VALUE"));
  ASSERT_TRUE(overlay.get("C")->is_empty());
  const auto merged = merge_feature_rewrites(base, overlay);
  std::vector<std::string> names;
  // Joining name and function into one string per feature lets a single comparison check the
  // order, the winning definition and the removal of C.
  for (const auto& [name, f] : merged->iter_all())
    names.push_back(name + ":" + f->function.value_or(""));
  EXPECT_EQ(names, (std::vector<std::string>{"A:INPUT", "B:VALUE", "D:VALUE"}));
  EXPECT_EQ(*base.get("B")->function, "INPUT"); // neither argument is written
  EXPECT_EQ(overlay.keys().size(), 3u);
  EXPECT_TRUE(merge_feature_rewrites(dm::LocalFeatures(), dm::LocalFeatures())->keys().empty());

  // The pass-through works on the catalogue in place and must leave its three features there.
  rewrite_external_ml(base);
  EXPECT_EQ(base.keys().size(), 3u);
}

} // namespace
} // namespace tarnvale::translator
