// The templates of the production catalogue's regression and correlation aggregates, built as the
// engine builds them at start-up: each text is written out here with its FILTER clauses, so a
// piece of another file that was not yet built when these were (an empty FILTER text) shows.
#include <gtest/gtest.h>

#include <string>

#include "components/translator/functions/catalogue.h"
#include "datamodel/functions/registry.h"
#include "shared/enums.h"

namespace tarnvale::translator::functions::sql {
namespace {

// Gives the text of the first DuckDB template. A function without one gives an empty string, which
// fails the comparison, but the name itself must be registered because the record is dereferenced
// unchecked.
std::string duckdb_template(const char* name) {
  const auto config = datamodel::get_global_function_registry().get_function(name);
  for (const auto& t : config->templates)
    if (t.language == shared::LanguageEnum::DUCKDB)
      return t.text;
  return "";
}

TEST(AggregateDefinitions, RegressionAndCorrelationTemplatesOnDuckDb) {
  // The lookup reads the global registry, so the catalogue has to be registered before the first
  // template is asked for.
  register_catalogue();
  const std::string y = "{{ jterm(p('expr_y')) }}";
  const std::string x = "{{ jterm(p('expr_x')) }}";
  const std::string pair = y + ", " + x;
  // The trailing space belongs to the clause: with no condition the whole piece vanishes, space
  // included, and the texts below rely on that.
  const std::string where =
      "{% if ne(p('where')) %}FILTER (WHERE {{ jterm(p('where')) }}) {% endif %}";
  // Zero times a finite number is 0, but zero times an infinity or NaN is NaN, and NULL stays
  // NULL. So y = 2 with x = 3 gives 0, while y = 2 with an infinite x gives NaN, and a single such
  // pair turns the SUM of the probe into NaN.
  const std::string probe = "(" + y + ") * 0 + (" + x + ") * 0";
  // Keeps the finite pairs alone. A pair with a NULL side drops out too, since isfinite of NULL is
  // NULL and a filter takes only true.
  const std::string finite = "FILTER (WHERE {% if ne(p('where')) %}({{ jterm(p('where')) }}) AND "
                             "{% endif %}isfinite(" +
                             probe + ")) ";
  // One float argument is enough for the longer form; other types cannot hold NaN or an infinity
  // and take the plain one.
  const std::string is_float =
      "{% if gto(p('expr_y')).is_xxxfloat() or gto(p('expr_x')).is_xxxfloat() %}";
  const std::string as_type = " AS {{ gt(identifier) }})";
  // NaN where a pair is not finite, NULL where there is no such pair or x has no variance.
  const std::string nan_unless_none = "CASE WHEN isnan(SUM(" + probe + ") " + where +
                                      ") THEN CASE WHEN REGR_COUNT(" + pair + ") " + where +
                                      " < 2 OR COVAR_POP(" + x + ", " + x +
                                      ") FILTER (WHERE {% if ne(p('where')) %}({{ "
                                      "jterm(p('where')) }}) AND {% endif %}(" +
                                      y +
                                      ") IS NOT NULL) = 0 THEN NULL ELSE CAST('NaN' AS DOUBLE) "
                                      "END ELSE ";
  struct Case {
    const char* name;
    std::string expected;
  };
  // CORR has its own guard: fewer than two pairs give NULL before the probe is looked at, so the
  // pairs (1, 1) and (2, infinity) count as two and give NaN. The other three share the common
  // prefix, and the slope also turns a zero REGR_SXX into NULL in both branches.
  const Case cases[] = {
      {"AGG_CORR", is_float + "CAST(CASE WHEN REGR_COUNT(" + pair + ") " + where +
                       " < 2 THEN NULL ELSE CASE WHEN isnan(SUM(" + probe + ") " + where +
                       ") THEN CAST('NaN' AS DOUBLE) ELSE CORR(" + pair + ") " + finite +
                       " END END" + as_type + "{% else %}CAST(CASE WHEN REGR_COUNT(" + pair + ") " +
                       where + " < 2 THEN NULL ELSE CORR(" + pair + ") " + where + " END" +
                       as_type + "{% endif %}"},
      {"AGG_REGR_SLOPE", is_float + "CAST(" + nan_unless_none + "CASE WHEN REGR_SXX(" + pair +
                             ") " + finite + " = 0 THEN NULL ELSE REGR_SLOPE(" + pair + ") " +
                             finite + " END END" + as_type + "{% else %}CAST(CASE WHEN REGR_SXX(" +
                             pair + ") " + where + " = 0 THEN NULL ELSE REGR_SLOPE(" + pair + ") " +
                             where + " END" + as_type + "{% endif %}"},
      {"AGG_REGR_INTERCEPT", is_float + "CAST(" + nan_unless_none + "REGR_INTERCEPT(" + pair +
                                 ") " + finite + " END" + as_type +
                                 "{% else %}CAST(REGR_INTERCEPT(" + pair + ") " + where + as_type +
                                 "{% endif %}"},
      {"AGG_REGR_R2", is_float + "CAST(" + nan_unless_none + "REGR_R2(" + pair + ") " + finite +
                          " END" + as_type + "{% else %}CAST(REGR_R2(" + pair + ") " + where +
                          as_type + "{% endif %}"},
  };
  for (const Case& c : cases) {
    // The expected texts are long and much alike, so the trace names the aggregate whose text
    // differs.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(duckdb_template(c.name), c.expected);
  }
}

} // namespace
} // namespace tarnvale::translator::functions::sql
