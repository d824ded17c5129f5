// Operators whose symbol the parser reads as another function: what the formatter prints for them
// must parse back to the same function.
#include <gtest/gtest.h>

#include <string>

#include "components/translator/functions/catalogue.h"
#include "format_test_support.h"

namespace tarnvale::translator::format {
namespace {

using F = shared::StylisticFormEnum;
using namespace testing;

TEST(OperatorReadback, XorRequestedAsAnOperatorPrintsItsCall) {
  functions::register_catalogue();
  RequestScope request;
  auto lf = catalogue({
      {.name = "x",
       .function = "BITWISE_XOR",
       .params = {{"left", id("a")}, {"right", id("b")}},
       .form = F::OPERATOR},
      {.name = "p",
       .function = "POW",
       .params = {{"expr", id("a")}, {"power", id("b")}},
       .form = F::OPERATOR},
  });
  // "a ^ b" would read back as a power.
  EXPECT_EQ(format_top(*lf, "x"), "BITWISE_XOR(a, b)");
  EXPECT_EQ(format_top(*lf, "p"), "a ^ b");
}

} // namespace
} // namespace tarnvale::translator::format
