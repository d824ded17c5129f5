// The summaries read what the areas above them install when they are loaded; a test program of
// the shared area links those areas only where it names them, so it names every installer here.
#include "components/actions/format_features.h"
#include "components/registry/core_store.h"
#include "components/registry/functions.h"
#include "components/translator/feature_captions.h"
#include "components/translator/query_dag.h"
#include "components/translator/sql_text_postprocess.h"
#include "components/translator/sqlg/nodes.h"

namespace {

const bool kViewsInstalled = [] {
  tarnvale::translator::install_caption_debug_views();
  tarnvale::translator::sqlg::install_sql_tree_debug_view();
  tarnvale::translator::install_query_graph_debug_view();
  tarnvale::translator::install_pretty_sql_debug_view();
  tarnvale::actions::install_formatted_quelm_debug_view();
  tarnvale::registry::install_registry_debug_views();
  tarnvale::registry::install_function_positions_debug_view();
  return true;
}();

} // namespace
