// The consistency audit of a prepared catalogue.
#include "components/translator/base_operations.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "datamodel/expr_and_features/classes.h"
#include "shared/exceptions.h"
#include "translator_test_support.h"

namespace tarnvale::translator {
namespace {

using datamodel::Expression;
using testing_support::feature;
using testing_support::Names;

class CatalogueAudit : public testing_support::RequestTest {};

// "CODE: message" of the invariant the audit finds broken, or "" when it finds none.
std::string audit_failure(datamodel::LocalFeatures& lf) {
  try {
    lf.call_operation("audit");
  } catch (const shared::ApplicationException& e) {
    return e.code + ": " + e.message;
  }
  return "";
}

TEST_F(CatalogueAudit, EveryFinalNodeIsAFeatureOrAnUnnamedDependencyOfOne) {
  install_base_catalogue_operations();
  // "U" is no entry of the catalogue: only the unnamed dependencies of "B" hold it.
  const auto u = feature("U", "VALUE", {{"value", Expression::LiteralBigint(1)}});
  const auto b = feature("B", "ALIAS", {{"feature", Expression::Identifier("U")}});
  b->unnamed_dependencies = datamodel::FeatureMap{};
  b->unnamed_dependencies->set("U", u);
  datamodel::LocalFeatures lf = testing_support::catalogue(
      {feature("A", "VALUE", {{"value", Expression::LiteralBigint(2)}}), b});
  struct Case {
    Names final_nodes;
    std::string_view failure;
  };
  const Case cases[] = {
      {{}, ""},
      {{"A", "B", "U"}, ""},
      {{"U", "A"}, ""},
      // The first final node outside the catalogue is named; names are matched exactly.
      {{"A", "X", "Y"},
       "LOCAL-FEATURES-AUDIT-FAILED: The final node X is not a feature of the catalogue"},
      {{"a"}, "LOCAL-FEATURES-AUDIT-FAILED: The final node a is not a feature of the catalogue"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.final_nodes));
    lf.final_nodes = c.final_nodes;
    EXPECT_EQ(audit_failure(lf), c.failure);
  }
}

} // namespace
} // namespace tarnvale::translator
