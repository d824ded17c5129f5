#include <gtest/gtest.h>

#include "components/translator/static_analyses/bind_to_repeated_key.h"
#include "static_checks_support.h"

namespace tarnvale::translator::static_analyses {
namespace {

using testing_support::parse_source_request;

TEST(DebugTest, Dump) {
  auto r = parse_source_request("WITH c := INPUT(BIGINT#CUSTOMERS), "
                         "src := INLINE_COLUMNS(id BIGINT#CUSTOMERS BIND TO c, m BIGINT#CUSTOMERS FROM CSV(id,m\n1,2\n1,3)) "
                         "SELECT c, src[m] FOR c := BIND_VALUES(ARRAY[1,2]);");
  for (const auto& [name, node] : r.graph->nodes()) {
    std::cout << name << " fn=" << node.function << "\n";
  }
  for (const auto& [name, f] : r.local_features->items()) {
    std::cout << name << ": ";
    for (const auto& [p, e] : f->params) std::cout << p << "=" << (e ? e->repr() : "null") << "; ";
    std::cout << "\n";
  }
  auto issues = BindToRepeatedKeyCheck().run(*r.graph, r.context());
  for (auto& i : issues) std::cout << i.code << ": " << i.message << "\n";
}

} // namespace
} // namespace tarnvale::translator::static_analyses
