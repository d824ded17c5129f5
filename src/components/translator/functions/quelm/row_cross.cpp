// EXTEND, RELATED_EXTEND and RELATED: the cross-entity constructs. Their records carry the
// parameter names, strategies, signatures and formatters only; the SQL comes from the EXTEND and
// RELATED rewrites and stages (RELATED_EXTEND is rewritten to EXTEND before compilation). EXTEND
// has no template entry at all, RELATED_EXTEND and RELATED a generic one without text, so a call
// that reaches an emitter unrewritten stops on the registry's template lookup.
#include <string>
#include <utility>
#include <vector>

#include "components/translator/format/helpers.h"
#include "components/translator/functions/quelm/row.h"
#include "datamodel/functions/function.h"
#include "shared/enums.h"

namespace tarnvale::translator::functions::quelm {

namespace dm = tarnvale::datamodel;
using shared::DataTypeEnum;
using shared::EvalStrategyEnum;
using shared::FunctionCategoryEnum;
using shared::LanguageEnum;
using value::Value;

namespace {

// These calls are typed by their own inference rules. The record default (STATIC) would refuse
// a rule's type; UNSPECIFIED takes a rule's answer and falls back on the signatures.
constexpr shared::InferenceModeEnum kTypedByItsRule = shared::InferenceModeEnum::UNSPECIFIED;

using DT = DataTypeEnum;

// The two dictionaries joined; a key of the second replaces an equal key of the first.
std::vector<std::pair<dm::FunctionSignature, Value>>
signature_union(std::vector<std::pair<dm::FunctionSignature, Value>> first,
                std::vector<std::pair<dm::FunctionSignature, Value>> second) {
  // Each entry of the second list is looked up among what the first list holds by then, entries
  // appended earlier in this loop included, so two equal keys within the second list end as one
  // entry with the later value. The first list's order is kept, and new keys follow it in the
  // second list's order.
  for (auto& entry : second) {
    bool replaced = false;
    for (auto& existing : first)
      if (existing.first == entry.first) {
        // Only the value is taken over: the keys are equal and the entry stays at its old place.
        // The scan then stops, so if the first list held the same key twice, its second occurrence
        // would keep the old value.
        existing.second = entry.second;
        replaced = true;
        break;
      }
    // The entry is moved out only here, after the scan has read its key and when no existing entry
    // took its value.
    if (!replaced)
      first.push_back(std::move(entry));
  }
  return first;
}

// The signatures of EXTEND for one kind of base. The kind stands first and last, so a ROW base is
// paired with a ROW result and an ARRAYROW base with an ARRAYROW result, not one with the other.
std::vector<std::pair<dm::FunctionSignature, Value>> extend_signatures(DT base_and_result) {
  // The first nine sets follow the nine positions of extend_function() in order, and the tenth is
  // the result. EMPTY among the alternatives lets on_fields, on_condition and on_outer_keys be
  // left out. A position added or moved in the record has to be added or moved here at the same
  // place.
  return dm::generate_signatures({{base_and_result},
                                  {DT::ARRAYFEATURE},
                                  {DT::ARRAYFIELD},
                                  {DT::ARRAYFIELD},
                                  {DT::ARRAYFEATURE},
                                  {DT::ARRAYVARCHAR, DT::EMPTY},
                                  {DT::VARCHAR, DT::QUERY, DT::EMPTY},
                                  {DT::ARRAYFEATURE, DT::EMPTY},
                                  {DT::ARRAYFEATURE},
                                  {base_and_result}});
}

// The brackets nest: BIND TO stands inside the optional VIA part, so the form offers it only after
// a VIA list. kExtendRailroad draws the same grammar, and a change of the syntax has to reach
// both.
constexpr const char* kExtendTextDiagram = "EXTEND(\n"
                                           "  base\n"
                                           "  WITH feature AS field [, feature AS field ...]\n"
                                           "  [ VIA field [, field ...] [ BIND TO feature [, "
                                           "feature ...] ] ]\n"
                                           ")";

// The raw string needs its delimiter T: the text holds a closing parenthesis directly followed by
// a quote, which would end a raw string that has no delimiter. In each Choice the 0 selects Skip
// as the default branch, so VIA and BIND TO both show as optional.
constexpr const char* kExtendRailroad = R"T(
Diagram(
  Sequence(
    Terminal("EXTEND"),
    Terminal("("),
    NonTerminal("base"),
    Terminal("WITH"),
    NonTerminal("feature AS field [ , ... ]"),
    Choice(0, Skip(),
      Sequence(
        Terminal("VIA"),
        NonTerminal("field [ , ... ]"),
        Choice(0, Skip(),
          Sequence(
            Terminal("BIND"),
            Terminal("TO"),
            NonTerminal("feature [ , ... ]")
          )
        )
      )
    ),
    Terminal(")"),
  )
))T";

// The three documented parameters RELATED_EXTEND and RELATED share.
dm::DocSignature related_doc_signature() {
  // RELATED's other three positions (on, catalog and on_outer_keys) are left out here, so its ON
  // form is described in its notes alone. The closing true goes with binding_features being
  // optional, as its text says.
  return dm::DocSignature{
      .parameters = {dm::DocParam("base", "FEATURE", "Base feature to use for binding"),
                     dm::DocParam("add", "FEATURE", "Feature to add"),
                     dm::DocParam("binding_features", "FEATURE",
                                  "Optional outer feature for explicit join-key binding (`BIND "
                                  "TO`); omit when inference suffices",
                                  true)},
      .return_type = dm::DocReturn("T", "The joined feature value")};
}

// One DYNAMIC_FULL per position. The count is passed by hand and has to equal the length of the
// positions list in the same record: 9 for EXTEND, 3 for RELATED_EXTEND and 6 for RELATED.
std::vector<EvalStrategyEnum> all_full(std::size_t n) {
  return std::vector<EvalStrategyEnum>(n, EvalStrategyEnum::DYNAMIC_FULL);
}

} // namespace

// The strategies and signature sets are matched to the position names by index, so the order of
// the names is part of the contract. The first five positions correspond to what
// kExtendTextDiagram shows; on_fields, on_condition, on_outer_keys and catalog have no counterpart
// in that syntax.
dm::FunctionConfig extend_function() {
  // Designated initializers have to follow the declared order of the members in C++20, so a member
  // added to this record, or to the others below, goes at its declared place and not simply at the
  // end.
  return dm::FunctionConfig{
      .name = "EXTEND",
      .category = FunctionCategoryEnum::ARRAY_OF_ROWS,
      .templates = {},
      .positions = std::vector<std::string>{"base", "features", "as_fields", "binding_fields",
                                            "binding_features", "on_fields", "on_condition",
                                            "on_outer_keys", "catalog"},
      .eval_strategy = all_full(9),
      .inference_mode = kTypedByItsRule,
      .signatures = signature_union(extend_signatures(DT::ROW), extend_signatures(DT::ARRAYROW)),
      .formatting_function = format::format_extend(),
      .has_operator_form = true,
      .linked_operators = {"EXTEND_OP"},
      .doc = dm::FunctionDoc::create({.tags = {dm::Tag::SKIP_HOMEPAGE, dm::Tag::NO_EXAMPLES}}),
      .examples = Value::list(),
  };
}

// The link between operator and function is held by name on both sides: linked_functions names
// EXTEND here and extend_function() names EXTEND_OP, so a rename has to change both. Three
// authored playgrounds (a single row, an array of rows, a chained call) stand in for inline
// examples.
dm::OperatorConfig extend_operator() {
  return dm::OperatorConfig{
      .name = "EXTEND_OP",
      .display_name = "EXTEND",
      .category = FunctionCategoryEnum::ARRAY_OF_ROWS,
      .doc = dm::OperatorDoc::create({
          .description =
              "Adds computed feature fields to a base row or array of rows with field bindings",
          .display_order = 900,
          .text_diagram = kExtendTextDiagram,
          .railroad_diagram = kExtendRailroad,
          .notes = "\n"
                   "- Allows adding computed features as new fields to existing rows\n"
                   "- BINDING clause maps base fields to feature inputs\n"
                   "- Features are computed using the bound field values\n"
                   "- Works with both single rows and arrays of rows\n"
                   "- New field names must not conflict with existing fields\n",
      }),
      .linked_functions = std::vector<std::string>{"EXTEND"},
      .authored_slt_playgrounds = {{"extend_row", "Single base row"},
                                   {"extend_array_of_rows", "Array of rows"},
                                   {"extend_chained", "Chained EXTEND"}},
  };
}

// The one signature gives a type for each of the three positions and an empty dictionary beside
// them, so it states no result type. UNSPECIFIED stands at binding_features, the operand that may
// be omitted.
dm::FunctionConfig related_extend_function() {
  return dm::FunctionConfig{
      .name = "RELATED_EXTEND",
      .category = FunctionCategoryEnum::CORE__STRUCTURAL,
      .templates = {{LanguageEnum::SQL, ""}},
      .positions = std::vector<std::string>{"base", "add", "binding_features"},
      .eval_strategy = all_full(3),
      .inference_mode = kTypedByItsRule,
      .signatures = {{{DT::FEATURE, DT::FEATURE, DT::UNSPECIFIED}, Value::dict()}},
      .formatting_function = format::format_related_extend(),
      .has_operator_form = true,
      .doc = dm::FunctionDoc::create({
          .description =
              "Joins a feature or an aggregation using a key as base (EXTEND rewrite path)",
          .tags = {dm::Tag::SKIP_HOMEPAGE, dm::Tag::SKIP_DOC_GENERATION},
          .signatures = {related_doc_signature()},
          .notes = "\n"
                   "- RELATED_EXTEND is syntactic sugar for EXTEND with automatic wrap/unwrap\n"
                   "- RELATED_EXTEND(joined_feature VIA base_feature) expands to:\n"
                   "  EXTEND(joined_feature AS joined_field WITH ROW(base_feature AS "
                   "field_name))[joined_field]\n"
                   "- Optional `BIND TO binding_feature` pins the outer join key when entity "
                   "annotations do not infer it unambiguously\n"
                   "- At most one `BIND TO` expression; use EXTEND with `VIA \u2026 BIND TO "
                   "\u2026` for field-level or multi-key binding\n"
                   "- Rewritten to EXTEND during query processing; prefer RELATED for native SQL "
                   "generation\n",
      }),
      .authored_slt_playgrounds = {},
  };
}

// The six signature types follow the six positions in order. Here catalog is fifth and
// on_outer_keys sixth, whereas EXTEND lists on_outer_keys before catalog, so an index valid for
// one record is wrong for the other. The VIA and ON forms share this signature: that they exclude
// each other is said in the notes, not expressed by the types.
dm::FunctionConfig related_function() {
  return dm::FunctionConfig{
      .name = "RELATED",
      .category = FunctionCategoryEnum::CORE__STRUCTURAL,
      .templates = {{LanguageEnum::SQL, ""}},
      .positions = std::vector<std::string>{"base", "add", "binding_features", "on", "catalog",
                                            "on_outer_keys"},
      .eval_strategy = all_full(6),
      .inference_mode = kTypedByItsRule,
      .signatures = {{{DT::FEATURE, DT::FEATURE, DT::ARRAYFEATURE, DT::ARRAYFEATURE,
                       DT::UNSPECIFIED, DT::ARRAYFEATURE},
                      Value::dict()}},
      .formatting_function = format::format_related(),
      .has_operator_form = true,
      .doc = dm::FunctionDoc::create({
          .description = "Joins a feature or an aggregation using a key as base",
          .signatures = {related_doc_signature()},
          .notes =
              "\n"
              "- RELATED(joined_feature VIA base_feature) joins across entities via a "
              "foreign-key-style binding\n"
              "- RELATED generates SQL directly via LEFT JOIN (lookup) or grouped subquery "
              "(aggregation)\n"
              "- Optional `BIND TO binding_feature` (standalone: after `VIA base`; chained: "
              "inside `.RELATED(...)`) pins the outer join key when entity annotations do not "
              "infer it unambiguously\n"
              "- At most one `BIND TO` expression; use EXTEND with `VIA \u2026 BIND TO \u2026` for "
              "field-level or multi-key binding\n"
              "- `RELATED(aggregate ON <predicate>)` is the non-equi form: the join is an "
              "arbitrary boolean predicate (range/theta/anti) over outer and inner columns "
              "instead of an equi key. `ON` replaces `VIA`/`BIND TO` (they are mutually "
              "exclusive), and `add` must be an aggregate since the predicate may match many "
              "inner rows\n",
      }),
      .examples = Value::list(),
      .authored_slt_playgrounds = {{"related_simple",
                                    "Lookup across entities (VIA) \u2014 see 5-related.slt suite"}},
  };
}

} // namespace tarnvale::translator::functions::quelm
