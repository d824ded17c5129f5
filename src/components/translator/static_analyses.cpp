#include "components/translator/static_analyses.h"

#include <fmt/format.h>

#include <atomic>
#include <mutex>

#include "components/translator/static_analyses/bind_to_compile_time_target.h"
#include "components/translator/static_analyses/bind_to_repeated_key.h"
#include "components/translator/static_analyses/grain_beyond_binding.h"
#include "components/translator/static_analyses/related_body_parent_grain.h"
#include "components/translator/static_analyses/related_join_condition.h"
#include "components/translator/static_analyses/related_redundant_grouping.h"
#include "components/translator/static_analyses/self_referencing_related.h"
#include "components/translator/static_analyses/source_multi_entity_bind_to.h"
#include "components/translator/static_analyses/source_self_referencing_entity.h"
#include "shared/exceptions.h"

namespace tarnvale::translator::static_analyses {

const std::vector<CheckSlot> BASE_CHECK_ORDER = {
    {"STATIC-ANALYSIS-SOURCE-MULTI-ENTITY-BIND-TO", "source_multi_entity_bind_to"},
    {"EXTERNAL-WITH-BINDINGS-NON-LITERAL-DEPENDENCY", "bind_to_compile_time_target"},
    {"STATIC-ANALYSIS-SOURCE-SELF-REFERENCING-ENTITY", "source_self_referencing_entity"},
    {"STATIC-ANALYSIS-BIND-TO-REPEATED-KEY", "bind_to_repeated_key"},
    {"STATIC-ANALYSIS-RELATED-REDUNDANT-GROUPING", "related_redundant_grouping"},
    {"STATIC-ANALYSIS-RELATED-BODY-PARENT-GRAIN", "related_body_parent_grain"},
    {"STATIC-ANALYSIS-RELATED-ON-GRAIN-COUNT", "related_join_condition"},
    {"STATIC-ANALYSIS-GRAIN-BEYOND-BINDING", "grain_beyond_binding"},
    {"STATIC-ANALYSIS-SELF-REFERENCING-RELATED", "self_referencing_related"},
};

namespace {

using RunTable = std::vector<std::pair<std::string_view, CheckRun>>;

struct Runs {
  Runs() {
    auto t = std::make_shared<RunTable>();
    for (const auto& slot : BASE_CHECK_ORDER)
      t->emplace_back(slot.id, CheckRun());
    table.store(std::move(t));
  }
  std::mutex write;
  // id -> run, replaced as a whole on every change so that requests read without a lock.
  std::atomic<std::shared_ptr<const RunTable>> table;
};

Runs& runs() {
  static Runs r;
  return r;
}

class SlotCheck final : public QueryCheck {
public:
  SlotCheck(CheckSlot slot, std::string_view stage) : slot_(slot), stage_(stage) {}
  std::string_view id() const override { return slot_.id; }
  std::string_view stage() const override { return stage_; }
  std::vector<ValidationIssue> run(const QueryDag& graph,
                                   const CheckContext& context) const override {
    auto table = runs().table.load();
    for (const auto& [id, fn] : *table)
      if (id == slot_.id && fn)
        return fn(graph, context);
    throw shared::ApplicationException(
        "STATIC-CHECK-NOT-AVAILABLE",
        fmt::format("The static check {} (static_analyses.{}) is not provided by this build",
                    slot_.id, slot_.module));
  }

private:
  CheckSlot slot_;
  std::string_view stage_;
};

} // namespace

CheckRun set_static_check(std::string_view id, CheckRun run) {
  Runs& r = runs();
  std::lock_guard lock(r.write);
  auto next = std::make_shared<RunTable>(*r.table.load());
  for (auto& [slot_id, fn] : *next)
    if (slot_id == id) {
      std::swap(fn, run);
      r.table.store(std::move(next));
      return run;
    }
  throw shared::ApplicationException("STATIC-CHECK-UNKNOWN",
                                     fmt::format("No static check is registered as {}", id));
}

const QueryCheckList& BASE_CHECKS() {
  static const QueryCheckList list = [] {
    QueryCheckList out;
    for (const auto& slot : BASE_CHECK_ORDER)
      out.push_back(std::make_shared<SlotCheck>(slot, "base"));
    return out;
  }();
  return list;
}

namespace {

template <class Check> void install_check() {
  set_static_check(Check::id, [](const QueryDag& graph, const CheckContext& context) {
    return Check().run(graph, context);
  });
}

} // namespace

void install_base_checks() {
  install_check<SourceMultiEntityBindToCheck>();
  install_check<BindToCompileTimeTargetCheck>();
  install_check<SourceSelfReferencingEntityCheck>();
  install_check<BindToRepeatedKeyCheck>();
  install_check<RelatedRedundantGroupingCheck>();
  install_check<ParentGrainBackrefCheck>();
  install_check<RelatedJoinConditionCheck>();
  install_check<GrainBeyondBindingCheck>();
  install_check<SelfReferencingRelatedCheck>();
}

const QueryCheckList& PARSED_CHECKS() {
  static const QueryCheckList list;
  return list;
}

} // namespace tarnvale::translator::static_analyses
