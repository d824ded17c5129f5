// Helpers shared by the type inference tests: a request context with a catalogue, functions
// registered as the request's own, and the stages inference leans on installed for the test.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/translator/inference.h"
#include "datamodel/expr_and_features/classes.h"
#include "datamodel/functions/function.h"
#include "shared/exceptions.h"
#include "shared/request_context.h"

namespace tarnvale::translator::testing {

using datamodel::Expression;
using datamodel::FunctionConfig;
using datamodel::Params;
using shared::ApplicationException;
using shared::UserException;
using DT = shared::DataTypeEnum;

// A feature built directly (no validation), untyped unless a type is given.
datamodel::FeaturePtr feature(std::string name, std::string function, Params params = {},
                              TypePtr type = nullptr);
// position_info / param_positions of a feature's meta: (line, column, line, column).
void place(const datamodel::FeaturePtr& f, int line, int column);
void place_param(const datamodel::FeaturePtr& f, const std::string& param, int line, int column);
// Item i of a list parameter written at line `line` + i, column 8.
void place_items(const datamodel::FeaturePtr& f, const std::string& param, int line);

// Installs hooks for one scope and restores the previous ones.
class HooksScope {
public:
  explicit HooksScope(InferenceStageHooks hooks);
  ~HooksScope();
  HooksScope(const HooksScope&) = delete;
  HooksScope& operator=(const HooksScope&) = delete;

private:
  InferenceStageHooks previous_;
};

// Installs one rule for one scope.
class HandlerScope {
public:
  HandlerScope(std::string name, InferenceHandler handler);
  ~HandlerScope();
  HandlerScope(const HandlerScope&) = delete;
  HandlerScope& operator=(const HandlerScope&) = delete;

private:
  std::string name_;
  InferenceHandler previous_;
};

// Every warning recorded in the request's output data, in order.
std::vector<value::Value> recorded_warnings();

// A request context of its own, a DUCKDB catalogue `lf`, and no stage hooks installed.
class InferenceTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  static datamodel::FunctionConfigPtr add(FunctionConfig config);
  // A feature stored in `lf`.
  datamodel::FeaturePtr def(std::string name, std::string function, Params params = {},
                            TypePtr type = nullptr);
  InferenceContext ctx(const std::string& name);

  LocalFeatures lf;
  std::unique_ptr<shared::ContextScope> scope_;
  std::unique_ptr<HooksScope> hooks_;
};

template <class E, class F> E expect_error(F&& fn, const std::string& code) {
  try {
    fn();
  } catch (const E& e) {
    EXPECT_EQ(e.code, code) << e.what();
    return e;
  }
  ADD_FAILURE() << "no error with code " << code;
  throw std::runtime_error("expected error not raised: " + code);
}

} // namespace tarnvale::translator::testing
