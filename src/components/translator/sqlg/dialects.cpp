#include "components/translator/sqlg/dialects.h"

#include <mutex>

#include "components/translator/sqlg/dialects/datafusion.h"

namespace tarnvale::translator::sqlg {

void load_sqlg_dialects() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Each dialect module of the package registers itself here.
    dialects::DataFusion();
  });
}

} // namespace tarnvale::translator::sqlg
