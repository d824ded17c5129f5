// What the constructor tests share: a request with the catalogue and the compile stages in place,
// and `SELECT <text> AS X` parsed, typed by the inference rules and lowered for one dialect by
// the template emitter and the syntax-tree emitter.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "components/translator/inference.h"
#include "datamodel/expr_and_features/classes.h"
#include "shared/enums.h"
#include "shared/request_context.h"

namespace tarnvale::translator::functions::quelm::testing_support {

// The SQL of the selected feature X by each emitter.
struct LoweredSql {
  std::string by_template;
  std::string by_tree;
};

class CompiledSelectTest : public ::testing::Test {
protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;

  // The catalogue of `SELECT <text> AS X`, typed for DuckDB; the parse error is thrown as text.
  datamodel::LocalFeaturesPtr typed_select(const std::string& text) const;
  LoweredSql lower_selected(const datamodel::LocalFeaturesPtr& features,
                            shared::LanguageEnum language) const;

private:
  std::unique_ptr<shared::ContextScope> scope_;
  std::vector<std::pair<std::string, InferenceHandler>> saved_handlers_;
  InferenceStageHooks saved_hooks_;
};

} // namespace tarnvale::translator::functions::quelm::testing_support
