// The two emitters agree on what compiles: every documented example of the catalogue is compiled
// through the request entry for each back end by the template emitter and by the syntax-tree
// emitter. Where one answers (SQL, or the definition's own coded refusal), the other must not stop
// in the template machinery instead: a missing template ("NO-TEMPLATE-FOUND"), a placeholder left
// in the SQL or an internal error is a fault of the definition, never a refusal of the dialect.
#include <gtest/gtest.h>

#include <iostream>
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

// What one emitter answers: "compiles", a user error's code, "internal CODE" for an application
// error or anything else that escapes.
std::string answer_of(const std::string& query, LanguageEnum language, SqlEmitter emitter) {
  try {
    // BigQuery's texts of the examples run on the evaluator in a test of their own.
    const orchestrator::request_testing::BigQueryLogPause not_kept;
    testing_support::compile_request(query, language, emitter);
  } catch (const shared::UserException& e) {
    return e.code;
  } catch (const shared::ApplicationException& e) {
    return "internal " + e.code;
  } catch (const std::exception& e) {
    return std::string("internal ") + e.what();
  }
  return "compiles";
}

// The template machinery's own stops, where the definition answers nothing of its own: no
// template for the dialect, a placeholder left in the SQL, or an internal error.
bool is_fault(std::string_view answer) {
  return answer == "NO-TEMPLATE-FOUND" || answer == "SQL-TEMPLATE-NOT-AVAILABLE" ||
         answer.starts_with("internal ");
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
      if (templates == tree || (!is_fault(templates) && !is_fault(tree)))
        continue;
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
