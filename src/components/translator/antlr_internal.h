// The steps of the translation that work on prepared indexes, so that one request costs time in
// proportion to its size: the public functions of antlr.h build the index they need and call these.
#pragma once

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

// The binding features of a catalogue by the names they bind, kept up to date by the
// registrations made through it. A binding whose bound names depend on the catalogue (an
// identifier of an array feature) is asked again at every check.
class BindingIndex {
public:
  explicit BindingIndex(const LocalFeatures& catalogue);
  // The functions of the catalogue's binding features that bind `name` (each feature once).
  void append_binders(const std::string& name, const LocalFeatures& catalogue,
                      std::vector<std::string>& out) const;
  // Before `feature` is stored under `name`.
  void on_store(const std::string& name, const FeaturePtr& feature, const LocalFeatures& catalogue);

private:
  struct Holder {
    std::string function;
    std::vector<std::string> names{}; // distinct
    bool dynamic = false;
  };
  void add(const std::string& holder, const FeaturePtr& feature, const LocalFeatures& catalogue);
  void remove(const std::string& holder);
  std::unordered_map<std::string, Holder> holders_;
  std::unordered_map<std::string, std::vector<std::string>> binders_; // bound name -> holders
  std::set<std::string> dynamic_;
};

// `_set_local_feature_or_raise_if_exists` through an index (null: the catalogue is scanned).
void set_local_feature(LocalFeatures& local_features_output, const std::string& feature_name,
                       const FeaturePtr& feature, bool exception_if_exists, BindingIndex* index);

// The comment passes over one request, sharing the identity index of its parse features.
struct CommentPassInputs {
  const value::Value& antlr_features;
  const value::Value& ids_to_feature_names;
  LocalFeatures& local_features_output;
};
void propagate_site_comments(const CommentPassInputs& in);
void propagate_inline_operand_comments(const CommentPassInputs& in, const FeatureIndex& by_id);

} // namespace tarnvale::translator::antlr_detail
