// The steps of the translation that work on prepared indexes, so that one request costs time in
// proportion to its size: the public functions of antlr.h build the index they need and call these.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "components/translator/antlr.h"
#include "components/translator/antlr_detail.h"
#include "value/value.h"

namespace tarnvale::translator::antlr_detail {

// The identities a statement selects, for membership tests.
class SelectedIds {
public:
  explicit SelectedIds(const value::Value& ids);
  bool contains(const value::Value& id) const;

private:
  std::unordered_set<std::string> ids_;
  std::vector<value::Value> others_;
};

std::string resolve_param_identity(const value::Value& param_id, const FeatureIndex& index,
                                   std::set<std::string>& visited);
std::string create_unnamed_name(const value::Value& antlr_feature, const SelectedIds& selected,
                                const FeatureIndex& index);

// A generated name in its parts: the short name is prefix + code; `identity` tells what the name
// stands for (one parse node, or for EXTRACT and EVAL_CONST what it computes: "n" or "c" and the
// node's identity or the computation, short enough to be held without an allocation for a node);
// `long_code` is the longer code that replaces `code` where the short name would stand for two
// things.
struct UnnamedName {
  std::string_view prefix; // one of the generated-name prefixes, which live for the program
  std::string code;
  std::string long_code;
  std::string identity;
  // prefix + code.
  std::string short_name() const {
    std::string out;
    out.reserve(prefix.size() + code.size());
    out.append(prefix).append(code);
    return out;
  }
};
UnnamedName unnamed_name_of(const value::Value& antlr_feature, const SelectedIds& selected,
                            const FeatureIndex& index);
// The same with the record's identity, function ("" when none) and whether it names a nested
// query already read from it.
UnnamedName unnamed_name_of(const value::Value& antlr_feature, const value::Value& id,
                            std::string_view function, bool nested, const SelectedIds& selected,
                            const FeatureIndex& index);

struct NamedUnnamed {
  UnnamedName name;
  std::string final_name; // set only where the short name cannot stay
};
// Gives a distinct final name to every identity whose short name another identity also gets or
// that is among `reserved` (the names written in the request): prefix + long code, then "_2",
// "_3" … where even that is taken. The result does not depend on the order of `generated`.
void separate_unnamed_names(std::vector<NamedUnnamed>& generated,
                            const std::unordered_set<std::string>& reserved);

// The binding features of a catalogue by the names they bind, kept up to date by the
// registrations made through it. A binding whose bound names depend on the catalogue (an
// identifier of an array feature) is asked again at every check.
class BindingIndex {
public:
  explicit BindingIndex(const LocalFeatures& catalogue);
  // The functions of the catalogue's binding features that bind `name` (each feature once); with
  // a statement, only the bindings of that statement of a script (and those of no known statement).
  void append_binders(const std::string& name, const LocalFeatures& catalogue,
                      std::vector<std::string>& out,
                      std::optional<std::int64_t> statement = std::nullopt) const;
  // Before `feature` (of statement `statement` of a script, when known) is stored under `name`.
  void on_store(const std::string& name, const FeaturePtr& feature, const LocalFeatures& catalogue,
                std::optional<std::int64_t> statement = std::nullopt);

private:
  struct Holder {
    std::string function;
    std::vector<std::string> names{}; // distinct
    bool dynamic = false;
    std::optional<std::int64_t> statement{};
  };
  bool same_statement(const Holder& h, std::optional<std::int64_t> statement) const {
    return !statement || !h.statement || *h.statement == *statement;
  }
  void add(const std::string& holder, const FeaturePtr& feature, const LocalFeatures& catalogue,
           std::optional<std::int64_t> statement = std::nullopt);
  void remove(const std::string& holder);
  std::unordered_map<std::string, Holder> holders_;
  std::unordered_map<std::string, std::vector<std::string>> binders_; // bound name -> holders
  std::set<std::string> dynamic_;
};

// `_set_local_feature_or_raise_if_exists` through an index (null: the catalogue is scanned). Each
// statement of a script binds its inputs itself: with `statement` known, only the bindings of the
// same statement count as a second definition.
void set_local_feature(LocalFeatures& local_features_output, const std::string& feature_name,
                       const FeaturePtr& feature, bool exception_if_exists, BindingIndex* index,
                       std::optional<std::int64_t> statement = std::nullopt);

// The fields of a parse record that most steps read, found once: the records do not change
// while the features are built from them, so the entries found stay where they are.
struct RecordFacts {
  const value::Value* record;
  const value::Value* id;             // "feature_name"
  const value::Value* used;           // "feature_used", when present and not none
  const value::Value* nested;         // "nested_query_name"
  const value::Value* function_value; // "function"
  std::string_view function;          // its text, "" when absent or no text
  bool as_name;
  std::uint8_t kind = 0; // what `function` names, as the reader of the facts classifies it
  const value::Value& required_id() const {
    if (!id)
      throw value::KeyError("'feature_name'");
    return *id;
  }
};

// An AS clause's parse record (one binding no FOR input) and the catalogue name it defines.
struct AsNameRecord {
  const value::Value* record;
  std::string name;
};
// `_propagate_as_name_comments_to_local_features` over the AS clauses found already, in record
// order.
void propagate_as_name_comments(const std::vector<AsNameRecord>& named,
                                LocalFeatures& local_features_output);

// `get_features_from_antlr_features`; with `uncommented` the caller knows that no record holds a
// comment (the records are not searched for one).
FeaturesFromAntlrFeatures build_features(const value::Value& antlr_features,
                                         const value::Value& antlr_feature_ids_selected,
                                         bool skip_namespace_resolution, bool uncommented);

// `position_meta_for_feature`; without `with_comments` the record's comment entries are not
// looked for (the caller knows that no record holds any).
value::Value position_meta(const value::Value& antlr_feature, bool with_comments);

// The comment passes over one request, sharing the identity index of its parse features.
// The definition of the VALUE feature that holds what the literal record `f` wrote: the record's
// position and formatting (LITERAL unless it says otherwise) and, with `with_comments`, its
// comments.
value::Value literal_value_definition(const value::Value& f, const value::Value& name,
                                      const value::Value& expr, const value::Value& properties,
                                      bool with_comments);

struct CommentPassInputs {
  const value::Value& antlr_features;
  const value::Value& ids_to_feature_names;
  LocalFeatures& local_features_output;
  // Where the comments of a reference to a name the request does not define go (a list), so that
  // FORMAT prints them among the unrecognized comments instead of losing them; null drops them.
  const value::Value* unplaced_comments = nullptr;
  // The facts of `antlr_features`' records, one per record in order, when found already.
  const std::vector<RecordFacts>* facts = nullptr;
};
// Whether any parse record held a comment; when none did, nothing was changed.
bool propagate_site_comments(const CommentPassInputs& in);
// `records_commented`: what the site pass returned, when no step ran between them (the
// records are not read again for it).
void propagate_inline_operand_comments(const CommentPassInputs& in, const FeatureIndex& by_id,
                                       std::optional<bool> records_commented = std::nullopt);

} // namespace tarnvale::translator::antlr_detail
