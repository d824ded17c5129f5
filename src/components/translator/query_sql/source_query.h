// The SQL of a SOURCE stage: what an EXTERNAL_WITH_BINDINGS feature brings into the query.
//
// An EXTERNAL_WITH_BINDINGS feature (made by the table rewrite) names its sources ("sources":
// binders and external queries), the features they provide ("features", in output order) and
// carries the definitions of both ("catalog": feature literals, a later one of a name winning).
// The stage's CTE is one SELECT:
//
//   SELECT
//       _previous.<carried>, ...                               -- layer > 0: the reported columns
//                                                              (a binder's: the features it binds)
//       <other feature of the layer> AS <feature>, ...         -- written through its template
//       CAST(_source_<j>.<provided> AS <type>) AS <provided>, ...
//   FROM <previous layer> AS _previous                         -- layer > 0
//   CROSS JOIN <source 0> AS _source_0
//   CROSS JOIN <source 1> AS _source_1 ...                     -- (FROM at layer 0)
//   LEFT JOIN (<lookup query>) AS _source_<k> ON <condition>   -- external query sources
//
// Each provided feature is read from the first source that binds it (a binder's "features"),
// unqualified when none does, and cast to its type in "catalog" (else in the stage's catalogue),
// written for the stage's language. A binder whose rows were materialised ("query" set on a
// BIND_VALUES or BIND_COLUMNS binder) is that query in parentheses; any other source is written
// through its function's template, with the provided features as column references.
//
// An external query source ("EXTERNAL_SQL_QUERY") looks rows up: it is its query in parentheses,
// joined after the other sources by LEFT JOIN on its ON condition, so that every row of the
// sources before it keeps its place, with NULL where no row of the query matches. The condition's
// features are read from the source that binds them, else from the previous layer; a feature
// computed from those is written there (cid := customer_id * 1), and one that rests on another
// lookup's row (region := customers[region]) is written from that row, its lookup joined first.
// A stage with neither reads the lookup against one row of its own. A provided extract of such a
// source (EXTERNAL_SQL_EXTRACT) is the query's row column.
//
// A BIND_COLUMNS source that reads a table (its source type is not "SQL") is reported for
// validation: the table (each dotted part written as an identifier) and, per bound column, the
// column as an identifier and the bound feature's type.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "datamodel/expr_and_features/classes.h"
#include "datamodel/types/Type.h"
#include "shared/enums.h"
#include "value/value.h"

namespace tarnvale::translator {

struct SourceValidation {
  std::string table;
  std::vector<std::pair<std::string, datamodel::TypePtr>> columns;
};
struct SourceQuery {
  std::string source_query; // the whole body of the SOURCE CTE
  std::vector<SourceValidation> validations;
};

// One equality of the ON condition of an external source, as the external table rewrite or the
// user writes it: "SELF." and a column of the source, "=", then "%" and a feature name (upper-cased
// unless double-quoted) or a SQL literal of the language; equalities are joined by AND, and blanks
// may stand between any two parts.
struct SourceConditionTerm {
  std::string column;                 // as the condition writes it
  std::optional<std::string> feature; // the feature the column equals
  std::string literal;                // else the literal's SQL text
};
// The equalities of a condition in order (none for an empty text); ApplicationException
// "SOURCE-ON-CONDITION-MALFORMED" for a text of another form.
std::vector<SourceConditionTerm> parse_source_on_condition(std::string_view condition,
                                                           shared::LanguageEnum language);
// The features an external query source's ON condition compares its columns with, in order, each
// once; none for another feature.
std::vector<std::string> source_condition_features(const datamodel::Feature& source,
                                                   shared::LanguageEnum language);
// The same for an EXTERNAL_SQL or EXTERNAL_VIEW source as the request writes it, before it is
// split into its query and extract features: its condition is a string literal of the language,
// its quotes doubled, unless a source rewrite wrote it. None for another feature, and for a
// condition of another form (the split refuses it with its code).
std::vector<std::string> written_source_condition_features(const datamodel::Feature& source,
                                                           shared::LanguageEnum language);
// Whether the stage reads `source` as a lookup joined on its ON condition (see above).
bool is_lookup_source(const datamodel::Feature& source);
// UserException "EXTERNAL-VIEW-NOT-SUPPORTED" for the query of an EXTERNAL_VIEW source: the stage
// reads each source as a table, and the serving runtime, the one back end that takes the view
// functions, has no table that gives the rows of an online view. The message names the feature
// defined from the source. Nothing for another feature.
void refuse_view_source(const datamodel::Feature& source, datamodel::LocalFeatures& scope);
// The join condition of a lookup source read under `alias`, as SQL text of the language: each
// column of the source equal to its literal, or to the feature's column of the source that binds
// it (`source_of`: feature -> alias), else of the previous layer when that carries it (`carried`,
// with `has_previous`), else to the feature as the stage writes it (`written`: a feature computed
// from the layers before, such as cid := customer_id * 1); TRUE when the source has no condition.
std::string lookup_join_condition(const datamodel::Feature& source, const std::string& alias,
                                  const std::map<std::string, std::string>& source_of,
                                  const std::vector<std::string>& carried, bool has_previous,
                                  shared::LanguageEnum language,
                                  const std::function<std::string(const std::string&)>& written);
// A feature's SQL as a SOURCE stage writes it in a lookup's condition (`sql`, of the language):
// a column naming a feature the stage provides becomes that feature's SQL (`provided`, none for
// another name), and one naming another feature of the catalogue is read from the previous layer
// (_previous."F") when there is one: the lookups' queries beside it may hold columns of the same
// names.
std::string
write_stage_columns(const std::string& sql,
                    const std::function<std::optional<std::string>(const std::string&)>& provided,
                    bool has_previous, const datamodel::LocalFeatures& lf,
                    shared::LanguageEnum language);
// Whether the feature rests on one of `provided` (is one, or depends on one).
bool rests_on_provided(const std::string& feature, const std::vector<std::string>& provided,
                       const datamodel::LocalFeatures& lf);
// The lookup source a provided feature reads, with the column of the source's rows that holds
// it, when the feature's definition (as the stage's sources carry it) is an extract of one of
// `lookups`.
std::optional<std::pair<std::string, std::string>>
lookup_extract_column(const datamodel::Feature& provided, const std::vector<std::string>& lookups,
                      shared::LanguageEnum language);

// The columns of the previous layer a SOURCE stage carries for the names it reports: a binder's
// columns are the features it binds, each name once, in order.
std::vector<std::string> source_carried_columns(const std::vector<std::string>& report,
                                                datamodel::LocalFeatures& local_features);

// Reads "language", "layer", "cte_prefix", "cte_layout" and "query_plan" (the stage at "layer")
// and, for other features of the layer, "jterm" and "wi". Lookup and template errors pass through.
SourceQuery create_source_query(const value::Value& jinja_params,
                                const datamodel::LocalFeaturesPtr& local_features);

} // namespace tarnvale::translator
