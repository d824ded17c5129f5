// Readable names for the generated features of one namespace: the debug summaries show an
// UNNAMED_ or ANONYMOUS_ feature by its formula, and the glossary of a request lists them all.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "value/value.h"

namespace tarnvale::datamodel {
class LocalFeatures;
}

namespace tarnvale::shared {

// Maps internal feature names to display labels and formulas.
class FeatureNameResolver {
public:
  struct Entry {
    std::string internal;
    std::string display;
    std::string formula;
  };

  // Without a catalogue the glossary is empty and names are only put between backticks. The
  // catalogue is held, never copied or changed; the glossary is a snapshot taken here.
  explicit FeatureNameResolver(std::shared_ptr<datamodel::LocalFeatures> local_features = nullptr);

  // The printable form of one name: `name`, or `label` (internal: `name`) for a generated name
  // whose label differs (without backticks when not `markdown`). Computed at every call.
  std::string resolve(std::string_view internal_name, bool markdown = true) const;
  // Every glossary name in `text` replaced by "label (internal: name)", entry after entry.
  std::string annotate_summary_text(std::string text) const;
  // The glossary as a markdown document.
  std::string glossary_markdown() const;

  const std::vector<Entry>& entries() const { return entries_; }
  const std::shared_ptr<datamodel::LocalFeatures>& local_features() const {
    return local_features_;
  }

private:
  void build_glossary(datamodel::LocalFeatures& local_features);

  std::shared_ptr<datamodel::LocalFeatures> local_features_;
  std::vector<Entry> entries_;
};

// The resolver over a namespace's catalogue: the first catalogue under "specific_final",
// "specific_create_query", "local_features_base", "local_features_parsing",
// "specific_before_rewrites", else the first catalogue among the outputs; else none. Missing or
// malformed data is no error.
FeatureNameResolver build_resolver_from_output_dict(const value::Value& output_dict,
                                                    const std::string& namespace_);

} // namespace tarnvale::shared
