#include "components/translator/sqlg/dialects.h"

#include <mutex>

#include "shared/datafusion_dialect.h"

namespace tarnvale::translator::sqlg {

void load_sqlg_dialects() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Each dialect module of the package registers itself here.
    shared::DataFusion();
  });
}

} // namespace tarnvale::translator::sqlg
