// The two emitters agree on what compiles: every documented example of the catalogue is compiled
// through the request entry for each back end by the template emitter and by the syntax-tree
// emitter. Both must answer alike: both SQL, or both the same coded refusal in the same words.
// Where one stops in the template machinery ("NO-TEMPLATE-FOUND", a placeholder left in the SQL,
// an internal error) that is a fault of the definition, never a refusal of the dialect; where one
// compiles and the other refuses, or their refusals differ, users of one emitter lose what the
// other gives. The few differences that are by design are listed below, each with its reason.
#include <gtest/gtest.h>

#include <array>
#include <iostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue_examples_support.h"
#include "components/translator/functions/catalogue.h"
#include "datamodel/functions/example.h"
#include "datamodel/functions/registry.h"
#include "serving_sql_log_support.h"
#include "shared/enums.h"
#include "shared/exceptions.h"

namespace tarnvale::translator::functions::sql {
namespace {

namespace dm = tarnvale::datamodel;
using shared::LanguageEnum;
using shared::SqlEmitter;

// What one emitter answers: "compiles", a user error's code and message ("CODE: message"),
// "internal CODE" for an application error or anything else that escapes.
std::string answer_of(const std::string& query, LanguageEnum language, SqlEmitter emitter) {
  try {
    // BigQuery's texts of the examples run on the evaluator in a test of their own.
    const orchestrator::request_testing::BigQueryLogPause not_kept;
    testing_support::compile_request(query, language, emitter);
  } catch (const shared::UserException& e) {
    return e.code + ": " + e.message;
  } catch (const shared::ApplicationException& e) {
    return "internal " + e.code;
  } catch (const std::exception& e) {
    return std::string("internal ") + e.what();
  }
  return "compiles";
}

std::string_view code_of(std::string_view answer) {
  return answer.substr(0, answer.find(": "));
}

// The template machinery's own stops, where the definition answers nothing of its own: no
// template for the dialect, a placeholder left in the SQL, or an internal error.
bool is_fault(std::string_view answer) {
  return code_of(answer) == "NO-TEMPLATE-FOUND" ||
         code_of(answer) == "SQL-TEMPLATE-NOT-AVAILABLE" || answer.starts_with("internal ");
}

// A difference by design: on `language`, the template emitter answers `templates` and the
// syntax-tree emitter `tree` (an answer's code, or "compiles").
struct Difference {
  LanguageEnum language;
  std::string_view templates;
  std::string_view tree;
  std::string_view reason;
};
constexpr Difference kByDesign[] = {
    {LanguageEnum::DUCKDB, "compiles", "TRANSFORM-NOT-IMPLEMENTED",
     "the correlated TRANSFORM method is written by the template emitter alone"},
    {LanguageEnum::TRINO, "compiles", "TRANSFORM-NOT-IMPLEMENTED",
     "the correlated TRANSFORM method is written by the template emitter alone"},
    {LanguageEnum::DUCKDB, "FUNCTION-NOT-AVAILABLE_2", "FUNCTION-NOT-AVAILABLE_2",
     "the availability message names the back end, and DuckDB's through templates is JJ_DUCKDB"},
};

// Differences still open, each a fault to mend: printed by the sweep, not failed. None is open.
constexpr std::array<Difference, 0> kOpen{};

const Difference* listed(std::span<const Difference> differences, LanguageEnum language,
                         std::string_view templates, std::string_view tree) {
  const auto answer = [](std::string_view a) { return a == "compiles" ? a : code_of(a); };
  for (const Difference& d : differences)
    if (d.language == language && d.templates == answer(templates) && d.tree == answer(tree))
      return &d;
  return nullptr;
}

struct Sweep {
  int compared = 0;
  std::vector<std::string> faults;
};

void sweep_examples(const std::string& record, const value::Value& examples, Sweep& sweep) {
  for (const auto& ex : dm::examples_of(examples)) {
    const std::string query = "SELECT " + ex->call + " AS X";
    for (LanguageEnum language : {LanguageEnum::DUCKDB, LanguageEnum::TRINO, LanguageEnum::BIGQUERY,
                                  LanguageEnum::DATAFUSION}) {
      const std::string templates = answer_of(query, language, SqlEmitter::JINJA);
      const std::string tree = answer_of(query, language, SqlEmitter::SQLGLOT);
      ++sweep.compared;
      if (templates == tree)
        continue;
      if (!is_fault(templates) && !is_fault(tree)) {
        if (listed(kByDesign, language, templates, tree))
          continue;
        if (const Difference* open = listed(kOpen, language, templates, tree)) {
          std::cout << "open: " << record << " on " << shared::member_name(language) << ": "
                    << open->reason << "\n";
          continue;
        }
      }
      sweep.faults.push_back(record + " on " + std::string(shared::member_name(language)) + ": `" +
                             ex->call + "`: templates " + templates + ", syntax tree " + tree);
    }
  }
}

class EmitterAgreement : public testing_support::CatalogueRequestTest,
                         public ::testing::WithParamInterface<const functions::CatalogueModule*> {};

TEST_P(EmitterAgreement, EveryExampleCompilesOrIsRefusedAlikeOnBothEmitters) {
  const auto& registry = dm::get_global_function_registry();
  Sweep sweep;
  for (const auto& entry : GetParam()->entries) {
    if (entry.is_operator()) {
      sweep_examples(std::string(entry.name), registry.get_operator(entry.name)->examples, sweep);
      continue;
    }
    const auto fn = registry.get_function(entry.name);
    sweep_examples(fn->name, fn->examples, sweep);
    if (fn->doc)
      for (const auto& signature : fn->doc->signatures())
        if (signature.examples.is_list())
          sweep_examples(fn->name, signature.examples, sweep);
  }
  std::cout << GetParam()->path << ": " << sweep.compared << " example compilations compared\n";
  for (const std::string& fault : sweep.faults)
    ADD_FAILURE() << fault;
}

INSTANTIATE_TEST_SUITE_P(Catalogue, EmitterAgreement,
                         ::testing::ValuesIn(functions::catalogue_modules().begin(),
                                             functions::catalogue_modules().end()),
                         [](const auto& info) {
                           const std::string path(info.param->path);
                           std::string name = path.substr(path.rfind('.') + 1);
                           return path.find(".quelm.") != std::string::npos ? "quelm_" + name
                                                                            : name;
                         });

} // namespace
} // namespace tarnvale::translator::functions::sql
