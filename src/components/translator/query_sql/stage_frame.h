// What every SQL stage builder shares: reading the stage parameters, rendering a stage template
// with them, asking the CTE layout for placeholders, registering CTEs and the text a builder
// returns.
//
// A stage builder gets the stage's parameter dictionary (`jinja_params`, built by `create_query`):
// the template helpers (jterm, ne, wi, wi_clean, wl, dtn, gt, gto, gie, ks, qtvh, ph, indent, zip,
// language, LanguageEnum), the catalogue and query attributes, the plan, the CTE prefix, the
// layout of the top-level fetch ("cte_layout"), whether this compilation created it
// ("is_root_cte_layout"), the last layer, the WHERE map and the six stage keys (layer,
// identifiers, nodes, cte_type, query_path, feature_name_for_stage).
//
// The layout is reached through its methods as a dynamic object: `placeholder(cte_prefix, layer,
// sub_name=None)` gives the token of one CTE; `register_cte(placeholder=, body=, depends_on=,
// cte_type=, query_path=, feature_name=)` stores one CTE. Builders register their CTEs, then
// return the empty text in a root compilation (the layout assembles the query) or their legacy
// fragment "<cte_prefix><layer> AS (\n<body>\n)" followed by ", \n" unless the stage is the last
// layer, which an enclosing compilation's WITH text strings together.
//
// A missing parameter is value::KeyError, a parameter of the wrong kind value::TypeError: broken
// invariants of the caller, reported without a message of their own. Errors of templates, of the
// renderer and of the layout pass through unchanged. Nothing here keeps state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/enums.h"
#include "shared/jinja.h"
#include "templating/environment.h"
#include "value/value.h"

namespace tarnvale::translator::stage_frame {

// --- Stage parameters ----------------------------------------------------------------------------

// The entry under `key`; value::KeyError when absent.
value::Value entry(const value::Value& jinja_params, std::string_view key);
// The entry, or `fallback` when absent.
value::Value entry_or(const value::Value& jinja_params, std::string_view key,
                      value::Value fallback = {});
// A text entry (value::TypeError for another kind).
std::string text_entry(const value::Value& jinja_params, std::string_view key);
// An integer entry.
std::int64_t int_entry(const value::Value& jinja_params, std::string_view key);
// Whether an optional flag is present and true.
bool flag_entry(const value::Value& jinja_params, std::string_view key);
// "query_path", the empty text when absent or none.
std::string query_path(const value::Value& jinja_params);
// "feature_name_for_stage", none when absent, none or empty.
std::optional<std::string> feature_name_for_stage(const value::Value& jinja_params);
// Whether "sqlg_plan" holds a value other than none: the stage is built for the syntax-tree
// emitter by the whole-query builder.
bool has_sqlg_plan(const value::Value& jinja_params);

// --- Templates -----------------------------------------------------------------------------------

// The render values: every entry of the stage parameters, then `extras`, which win.
templating::Kwargs render_values(const value::Value& jinja_params,
                                 const templating::Kwargs& extras = {});
// The template rendered with `render_values`, inside one renderer scope (the catalogues the
// stage reads do not change while it renders).
std::string render(const shared::TemplateCompiled& compiled, const value::Value& jinja_params,
                   const templating::Kwargs& extras = {});
// A template source with leading and trailing whitespace removed.
std::string strip(std::string_view source);

// --- The CTE layout ------------------------------------------------------------------------------

// The layout's token for (cte_prefix, layer[, sub_name]); value::TypeError when it is no text.
std::string placeholder(const value::Value& cte_layout, const std::string& cte_prefix,
                        std::int64_t layer,
                        const std::optional<std::string>& sub_name = std::nullopt);
// [the placeholder of the previous layer] when layer > 0, else nothing.
std::vector<std::string> previous_layer(const value::Value& cte_layout,
                                        const std::string& cte_prefix, std::int64_t layer);

struct CteRegistration {
  std::string placeholder;
  std::string body;
  std::vector<std::string> depends_on = {};
  value::Value cte_type = {}; // a CteTypeEnum member, or a text for an unknown kind
  std::optional<std::string> feature_name = std::nullopt;
  std::string query_path = {};
};
void register_cte(const value::Value& cte_layout, const CteRegistration& cte);

// --- What a builder returns ----------------------------------------------------------------------

// ", \n" when the layer is not the last one, else the empty text.
std::string separator(std::int64_t layer, std::int64_t last_layer);
// "<name> AS (\n<body>\n)".
std::string cte_text(const std::string& name, const std::string& body);
// The legacy name of a layer's CTE: the prefix and the layer, with "_" and a sub-name.
std::string legacy_name(const std::string& cte_prefix, std::int64_t layer,
                        const std::optional<std::string>& sub_name = std::nullopt);

// The finish of a one-CTE layer stage: registers `body` under the layer's placeholder with the
// stage's feature name and path, then gives the empty text in a root compilation and the legacy
// fragment with its separator otherwise.
std::string finish_layer_stage(const value::Value& jinja_params, const std::string& body,
                               const std::vector<std::string>& depends_on,
                               shared::CteTypeEnum cte_type);
// The finish of the final SELECT: nested, the SELECT itself, nothing registered; root, the SELECT
// registered under the placeholder of (cte_prefix, last_layer + 1, "final") depending on the last
// layer's CTE, and the empty text.
std::string finish_final_stage(const value::Value& jinja_params, const std::string& body,
                               shared::CteTypeEnum cte_type);

// --- Pipeline records of the stages that compile an inner query ---------------------------------

// The names in their first-seen order, each once.
std::vector<std::string> unique_names(const std::vector<std::string>& names);
// Whether this request collects debug output (its pipeline records cost nothing otherwise).
bool collecting_records();
// One record of the SQL-generation stage at DEBUG level.
void record_sql_generation(const std::string& key, value::Value value);
// A list value of texts.
value::Value text_list(const std::vector<std::string>& names);

} // namespace tarnvale::translator::stage_frame
