// Fuzz target of the inline payload readers: any text given as a CSV, TSV or JSON payload, or as
// the text of an array or row cell, reads as SQL literals or fails with the coded user error of
// its fault. A crash, a hang or any other escaping error is a finding. The first byte chooses the
// reader and the target dialect; the rest is the payload.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "components/translator/rewrites/rewrite_external_table.h"
#include "datamodel/types/Type.h"
#include "shared/exceptions.h"
#include "shared/request_context.h"

namespace {

using tarnvale::shared::LanguageEnum;
namespace dm = tarnvale::datamodel;
namespace tr = tarnvale::translator;

[[noreturn]] void finding(const std::string& what, std::string_view text) {
  std::fprintf(stderr, "inline_payload finding: %s\npayload: %.*s\n", what.c_str(),
               static_cast<int>(text.size()), text.data());
  std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  static const LanguageEnum kLanguages[] = {LanguageEnum::DUCKDB, LanguageEnum::TRINO,
                                            LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION,
                                            LanguageEnum::SQLITE};
  static const std::vector<std::string> kColumns = {"id", "tags"};
  static const std::vector<dm::TypePtr> kTypes = {
      dm::scalar_type("BIGINT"), dm::array_type(dm::row_type({{"a", dm::scalar_type("DATE")}}))};
  const LanguageEnum language = kLanguages[(data[0] >> 2) % std::size(kLanguages)];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  tarnvale::shared::ContextScope scope(std::make_shared<tarnvale::shared::RequestContext>());
  try {
    switch (data[0] & 3) {
    case 0:
      (void)tr::_parse_dsv_to_source(text, kColumns, kTypes, "F", {}, language, "CSV");
      break;
    case 1:
      (void)tr::_parse_dsv_to_source(text, kColumns, kTypes, "F", {}, language, "TSV");
      break;
    case 2:
      (void)tr::_parse_json_to_source(text, kColumns, kTypes, "F", {}, language);
      break;
    default:
      (void)tr::_parse_slt_literal_text(text);
      (void)tr::_inline_source_value_to_sql(value::Value(text), language, kTypes[1]);
      break;
    }
  } catch (const tarnvale::shared::UserException& e) {
    if (e.code.rfind("EXTERNAL-COLUMNS-", 0) != 0)
      finding("UserException " + e.code + ": " + e.message, text);
  } catch (const std::exception& e) {
    finding(std::string("an error escaped the readers: ") + e.what(), text);
  }
  return 0;
}
