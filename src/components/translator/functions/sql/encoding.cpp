/*
 * Defines six catalogue functions for DuckDB that encode and decode text as Base64, hexadecimal
 * and percent-encoding. Each definition carries its SQL twice, as a template string and as a
 * builder that makes the same expression as a tree, so a change to one belongs in the other too. A
 * definition function fills a Spec, record() turns it into a FunctionConfig, and encoding_module()
 * lists the definition functions in a static table. Hex and URL decoding take both template and
 * tree from one shared form, whose marks _TV_P1 and _TV_STOP are filled in separately for the two
 * uses.
 */
#include "components/translator/functions/sql/encoding.h"

#include <string>
#include <vector>

#include "components/translator/functions/sql/array_sqlg.h"
#include "datamodel/functions/example.h"
#include "shared/better_enum.h"
#include "shared/enums.h"
#include "sqltree/builders.h"
#include "sqltree/datatype.h"

namespace tarnvale::translator::functions::sql {

namespace encoding {

namespace dm = tarnvale::datamodel;
using shared::EvalStrategyEnum;
using shared::FunctionCategoryEnum;
using shared::InferenceModeEnum;
using shared::LanguageEnum;
using sqlg::SqlgBuild;
using sqlg::SqlglotNode;
using sqltree::Kind;
using value::Value;
using DT = shared::DataTypeEnum;

// Returns quietly for DuckDB; for any other base language it reports a user exception that names
// the function, the dialect and the feature being defined. The builders reach it through
// argument(), so a new builder that lowers its argument itself has to call it too.
void _sqlg_duckdb_only(const SqlgBuild& b, std::string_view function_name) {
  const LanguageEnum language = b.ctx->base_language;
  if (language == LanguageEnum::DUCKDB)
    return;
  b.raise_user_exception("ENCODING-NOT-SUPPORTED-DIALECT",
                         std::string(function_name) + "() is not available for SQL dialect " +
                             std::string(shared::member_name(language)) + " when defining " +
                             b.defining_feature_label() + ".");
}

// DuckDB's encode() turns text into a blob of its UTF-8 bytes. Base64 and hex work on those bytes,
// so the wrapping comes before either of them.
SqlglotNode _sqlg_blob(const SqlglotNode& expr) {
  return sqlg::sqlg_func("encode", {expr});
}

namespace {

// The guard, then the lowered argument.
SqlglotNode argument(const SqlgBuild& b, std::string_view function_name) {
  // The guard comes first so that an unsupported dialect is reported before any work on the
  // argument, whose own lowering might fail with a less helpful message.
  _sqlg_duckdb_only(b, function_name);
  return b.recurse(b.p("expr"));
}

// The reverse of _sqlg_blob(): reads a blob as text. Only `this` is set, so the node names no
// character set.
SqlglotNode decode(const SqlglotNode& blob) {
  return sqltree::make(Kind::Decode, {{"this", blob}});
}

} // namespace

SqlglotNode _sqlg_base64_encode(const SqlgBuild& b) {
  return sqltree::make(Kind::ToBase64, {{"this", _sqlg_blob(argument(b, "BASE64_ENCODE"))}});
}
// from_base64 yields a blob, so the outer decode is what makes the result VARCHAR, as the
// signature in record() promises.
SqlglotNode _sqlg_base64_decode(const SqlgBuild& b) {
  return decode(sqltree::make(Kind::FromBase64, {{"this", argument(b, "BASE64_DECODE")}}));
}
SqlglotNode _sqlg_hex_encode(const SqlgBuild& b) {
  return sqltree::make(Kind::Hex, {{"this", _sqlg_blob(argument(b, "HEX_ENCODE"))}});
}
// Unlike the Base64 and hex encoders, this passes the text straight on: url_encode takes VARCHAR,
// so there is no blob step.
SqlglotNode _sqlg_url_encode(const SqlgBuild& b) {
  return sqlg::sqlg_func("url_encode", {argument(b, "URL_ENCODE")});
}
namespace {

// DuckDB's url_decode gives a lone or short percent sign, or one before other than two hex
// digits, back as it stands: such a text stops the query instead, as a malformed escape does
// elsewhere. One search finds a percent sign not followed by two hex digits. The text is written
// twice (read from its column: the function declares it).
constexpr std::string_view kUrlDecodeForm =
    "CASE WHEN regexp_matches(_TV_P1, '%([^0-9A-Fa-f]|[0-9A-Fa-f][^0-9A-Fa-f]|[0-9A-Fa-f]?$)') "
    "THEN error(_TV_STOP) ELSE url_decode(_TV_P1) END";
// Used by both the template and the tree. In the template it lands inside a single-quoted Jinja
// string without escaping, so the wording must not contain a single quote.
constexpr std::string_view kUrlDecodeMalformed =
    "URL_DECODE() takes a percent sign only before two hexadecimal digits";

// Turns the form into a Jinja template by plain text replacement. The search restarts from the
// beginning each time and still ends, because the inserted text does not contain _TV_P1.
std::string url_decode_template() {
  std::string t(kUrlDecodeForm);
  for (std::size_t at = t.find("_TV_P1"); at != std::string::npos; at = t.find("_TV_P1"))
    t.replace(at, 6, "{{ jterm(p('expr')) }}");
  // The 8 is the length of _TV_STOP, as the 6 above is that of _TV_P1. The form must keep this
  // mark: without it find() gives npos and replace() throws std::out_of_range. Only the first
  // occurrence is replaced.
  t.replace(t.find("_TV_STOP"), 8,
            "{{ stop_text('" + std::string(kUrlDecodeMalformed) +
                "', identifier, local_features) }}");
  return t;
}

} // namespace

namespace {

// DuckDB's unhex reads an odd number of digits as if a zero led them, so HEX_DECODE('414') would
// give two bytes where the text is no whole bytes at all: such a text, or one holding other than
// hex digits, stops the query with its place. The text is written three times (read from its
// column: the function declares it).
constexpr std::string_view kHexDecodeForm =
    "CASE WHEN length(_TV_P1) % 2 = 1 OR regexp_matches(_TV_P1, '[^0-9A-Fa-f]') THEN "
    "error(_TV_STOP) ELSE decode(unhex(_TV_P1)) END";
// Quoted into the template in the same way as kUrlDecodeMalformed, so it must stay free of single
// quotes as well.
constexpr std::string_view kHexDecodeMalformed =
    "HEX_DECODE() takes an even number of hexadecimal digits and nothing else";

// Same method as url_decode_template(), here with three passes of the loop, so the result begins
// `CASE WHEN length({{ jterm(p('expr')) }}) % 2 = 1`.
std::string hex_decode_template() {
  std::string t(kHexDecodeForm);
  for (std::size_t at = t.find("_TV_P1"); at != std::string::npos; at = t.find("_TV_P1"))
    t.replace(at, 6, "{{ jterm(p('expr')) }}");
  t.replace(t.find("_TV_STOP"), 8,
            "{{ stop_text('" + std::string(kHexDecodeMalformed) +
                "', identifier, local_features) }}");
  return t;
}

} // namespace

// Builds the tree from the form itself. '414' has length 3, and 3 % 2 = 1 selects error(); '4G'
// has even length but the search finds G; '68656c6c6f' passes both tests and is decoded. For NULL
// the condition is NULL, so CASE takes the ELSE branch and the result is NULL.
SqlglotNode _sqlg_hex_decode(const SqlgBuild& b) {
  const SqlglotNode form = _sqlg_form_nodes(kHexDecodeForm, "duckdb", "DUCKDB-FORM-PARSE",
                                            "A DuckDB form of the catalogue does not parse.",
                                            {argument(b, "HEX_DECODE")});
  // _TV_STOP is a bare name in the SQL, so it parses as a column, which is then swapped for the
  // stop text.
  return _sqlg_replace_column(form, "_TV_STOP", b.stop_text(kHexDecodeMalformed));
}

// The three alternatives of the search catch '%zz' (no digit follows), '%4g' (only one digit
// follows) and '%' or '%4' at the end of the text. In 'a%20b' the percent sign has two digits
// after it, so nothing matches and url_decode runs. NULL falls through to ELSE and stays NULL.
SqlglotNode _sqlg_url_decode(const SqlgBuild& b) {
  const SqlglotNode form = _sqlg_form_nodes(kUrlDecodeForm, "duckdb", "DUCKDB-FORM-PARSE",
                                            "A DuckDB form of the catalogue does not parse.",
                                            {argument(b, "URL_DECODE")});
  return _sqlg_replace_column(form, "_TV_STOP", b.stop_text(kUrlDecodeMalformed));
}

namespace {

// The parts in which the six definitions differ; record() adds the rest. It holds bare pointers,
// so text assembled at run time must outlive it, which is why the definition functions keep such
// strings in statics.
struct Spec {
  const char* name;
  // Jinja text that reads the argument as p('expr'), the position name set in record().
  const char* duckdb_template;
  SqlglotNode (*builder)(const SqlgBuild&);
  // Spelled by hand next to the function pointer, so renaming a builder means changing both.
  const char* builder_name;
  std::int64_t display_order;
  const char* description;
  // The parameter name shown in the documentation only, such as `hex_digits`; templates and
  // builders use `expr` whatever stands here.
  const char* param;
  const char* param_description;
  const char* return_description;
  const char* notes;
  // (call, result in Quelm, expected value or none)
  struct Ex {
    const char* call;
    const char* quelm;
    const char* out; // nullptr: NULL
    const char* note;
  };
  // record() walks all three slots. A Spec with fewer examples would still compile, but would hand
  // null call and result pointers to dm::example().
  Ex examples[3];
};

// Adds what the six functions share: one VARCHAR argument, a VARCHAR result and a single
// evaluation strategy for that one position. DuckDB is named in the templates, in the allowlist
// and in _sqlg_duckdb_only(), so support for another dialect touches all three.
dm::FunctionConfig record(const Spec& s) {
  Value examples = Value::list();
  // The expected value is a pair of result and type. A NULL result keeps the type VARCHAR, so the
  // NULL example checks the type as well.
  for (const auto& e : s.examples)
    examples.items().push_back(dm::example(
        e.call, e.quelm,
        Value::tuple({e.out ? Value(e.out) : Value(), shared::to_value(DT::VARCHAR)}), e.note));
  return dm::FunctionConfig{
      .name = s.name,
      .category = FunctionCategoryEnum::STRING__TRANSFORMATION_STRING,
      .templates = {{LanguageEnum::DUCKDB, s.duckdb_template}},
      .positions = std::vector<std::string>{"expr"},
      .eval_strategy = std::vector<EvalStrategyEnum>{EvalStrategyEnum::DYNAMIC_FULL},
      .inference_mode = InferenceModeEnum::STATIC,
      .signatures = {{{DT::VARCHAR, DT::VARCHAR}, Value::dict()}},
      .sqlglot_builder = sqlg::sqlglot_builder(s.builder_name, s.builder),
      .allowlist = std::vector<std::string>{"DUCKDB"},
      .doc = dm::FunctionDoc::create({
          .description = s.description,
          .display_order = s.display_order,
          .signatures = {dm::DocSignature{
              .parameters = {dm::DocParam(s.param, "VARCHAR", s.param_description)},
              .return_type = dm::DocReturn("VARCHAR", s.return_description)}},
          .notes = s.notes,
          .see_also = {_STRING_SEE_ALSO},
      }),
      .examples = std::move(examples),
  };
}

// A complete list line ending in a newline. It is joined between other lines, so the text before
// it must also end in a newline.
const char* const kNullNote =
    "- Returns NULL if the input is NULL (use `NULL(VARCHAR)`; bare `NULL` fails inference)\n";

} // namespace

// 'hello' is five bytes: the first three give `aGVs`, the last two give `bG8` and one `=` of
// padding, eight characters in all.
dm::FunctionConfig base64_encode_function() {
  // Static because the Spec takes c_str() from it. The std::string around the first literal is
  // needed, since two C strings cannot be joined with +.
  static const std::string notes =
      std::string("\n- Uses the usual Base64 alphabet with padding\n"
                  "- Operates on the underlying byte representation of the text\n") +
      kNullNote +
      "- Pair with `BASE64_DECODE` to recover the original string when the payload is valid "
      "Base64\n";
  return record({"BASE64_ENCODE",
                 "to_base64(encode({{ jterm(p('expr')) }}))",
                 _sqlg_base64_encode,
                 "_sqlg_base64_encode",
                 920,
                 "Encodes a string as standard Base64 text.",
                 "string",
                 "Input text to encode",
                 "Base64-encoded representation",
                 notes.c_str(),
                 {{"BASE64_ENCODE('hello')", "'aGVsbG8='", "aGVsbG8=", "ASCII text"},
                  {"BASE64_ENCODE('')", "''", "(empty)", "Empty string"},
                  {"BASE64_ENCODE(NULL(VARCHAR))", "NULL", nullptr, "NULL yields NULL"}}});
}

// Has no CASE check of its own, unlike the hex and URL decoders: bad Base64 fails in from_base64,
// and bytes that are not valid text fail in decode.
dm::FunctionConfig base64_decode_function() {
  static const std::string notes =
      std::string(
          "\n- Expects standard Base64 (including padding where required); malformed "
          "input fails at run time\n"
          "- Interprets decoded bytes as text (invalid byte sequences fail at run time)\n") +
      kNullNote + "- Inverse of `BASE64_ENCODE` for valid round-trip payloads\n";
  return record({"BASE64_DECODE",
                 "decode(from_base64({{ jterm(p('expr')) }}))",
                 _sqlg_base64_decode,
                 "_sqlg_base64_decode",
                 921,
                 "Decodes a Base64 string back to plain text.",
                 "encoded",
                 "Base64 text to decode",
                 "Decoded string",
                 notes.c_str(),
                 {{"BASE64_DECODE('aGVsbG8=')", "'hello'", "hello", "Decode ASCII payload"},
                  {"BASE64_DECODE('')", "''", "(empty)", "Empty Base64 decodes to empty string"},
                  {"BASE64_DECODE(NULL(VARCHAR))", "NULL", nullptr, "NULL yields NULL"}}});
}

// Digits count bytes, not characters: 'hello' gives 10, while a character that takes two bytes in
// UTF-8 gives 4 by itself.
dm::FunctionConfig hex_encode_function() {
  static const std::string notes =
      std::string("\n- Each input byte becomes two hexadecimal characters (uppercase "
                  "`A`\u2013`F`)\n") +
      kNullNote + "- Pair with `HEX_DECODE` to recover the original string when the hex is valid\n";
  return record(
      {"HEX_ENCODE",
       "hex(encode({{ jterm(p('expr')) }}))",
       _sqlg_hex_encode,
       "_sqlg_hex_encode",
       922,
       "Encodes a string as a contiguous hexadecimal string (two hex digits per byte).",
       "string",
       "Input text to encode",
       "Hex digits only (length is even for non-NULL input)",
       notes.c_str(),
       {{"HEX_ENCODE('hello')", "'68656C6C6F'", "68656C6C6F", "UTF-8 bytes of ASCII text"},
        {"HEX_ENCODE('')", "''", "(empty)", "Empty string"},
        {"HEX_ENCODE(NULL(VARCHAR))", "NULL", nullptr, "NULL yields NULL"}}});
}

dm::FunctionConfig hex_decode_function() {
  static const std::string notes =
      std::string(
          "\n- Requires an even number of hex digits; malformed input fails at run time\n"
          "- Interprets decoded bytes as text (invalid byte sequences fail at run time)\n") +
      kNullNote + "- Inverse of `HEX_ENCODE` for valid round-trip payloads\n";
  // Built once and kept for the life of the program, since the Spec points into it.
  static const std::string form = hex_decode_template();
  dm::FunctionConfig config =
      record({"HEX_DECODE",
              form.c_str(),
              _sqlg_hex_decode,
              "_sqlg_hex_decode",
              923,
              "Decodes a contiguous hexadecimal string back to plain text.",
              "hex_digits",
              "Hex string (even length; mixed case allowed)",
              "Decoded string",
              notes.c_str(),
              {{"HEX_DECODE('68656c6c6f')", "'hello'", "hello", "Lowercase hex digits"},
               {"HEX_DECODE('')", "''", "(empty)", "Empty hex decodes to empty string"},
               {"HEX_DECODE(NULL(VARCHAR))", "NULL", nullptr, "NULL yields NULL"}}});
  // Must equal the number of _TV_P1 marks in kHexDecodeForm: one in length(), one in the search
  // and one in unhex(). It is set after record() because Spec has no field for it.
  config.argument_writes = {{.param = "expr", .times = 3}};
  return config;
}

// A space is byte 0x20, hence `%20` in the example. The argument is written once, so no
// argument_writes entry is set.
dm::FunctionConfig url_encode_function() {
  static const std::string notes =
      std::string("\n- Non-reserved characters may remain unescaped; reserved and non-ASCII "
                  "characters are escaped as `%HH`\n") +
      kNullNote + "- Pair with `URL_DECODE` to recover the original string\n";
  return record({"URL_ENCODE",
                 "url_encode({{ jterm(p('expr')) }})",
                 _sqlg_url_encode,
                 "_sqlg_url_encode",
                 924,
                 "Encodes a string for safe use in URL components using percent-encoding (RFC "
                 "3986).",
                 "string",
                 "Text to encode",
                 "Percent-encoded string",
                 notes.c_str(),
                 {{"URL_ENCODE('a b')", "'a%20b'", "a%20b", "Space becomes percent-encoding"},
                  {"URL_ENCODE('')", "''", "(empty)", "Empty string"},
                  {"URL_ENCODE(NULL(VARCHAR))", "NULL", nullptr, "NULL yields NULL"}}});
}

dm::FunctionConfig url_decode_function() {
  static const std::string notes =
      std::string("\n- `%HH` sequences become the corresponding bytes interpreted as text\n"
                  "- Malformed percent-sequences or encoding issues fail at run time\n") +
      kNullNote + "- Inverse of `URL_ENCODE` for typical round trips\n";
  static const std::string form = url_decode_template();
  dm::FunctionConfig config =
      record({"URL_DECODE",
              form.c_str(),
              _sqlg_url_decode,
              "_sqlg_url_decode",
              925,
              "Decodes a percent-encoded string (RFC 3986).",
              "encoded",
              "Percent-encoded text",
              "Decoded string",
              notes.c_str(),
              {{"URL_DECODE('a%20b')", "'a b'", "a b", "Decode spaces"},
               {"URL_DECODE('')", "''", "(empty)", "Empty string"},
               {"URL_DECODE(NULL(VARCHAR))", "NULL", nullptr, "NULL yields NULL"}}});
  // Two marks in kUrlDecodeForm: the search and the url_decode call. Editing the form means
  // recounting.
  config.argument_writes = {{.param = "expr", .times = 2}};
  return config;
}

} // namespace encoding

// Hands out a reference to a static table, valid for the whole run. The entries hold the
// definition functions without calling them, so no FunctionConfig is built here.
const functions::CatalogueModule& encoding_module() {
  using namespace encoding;
  // The first text repeats the name in the Spec and the last repeats the C++ function's name; both
  // are typed by hand and have to follow a rename.
  static constexpr functions::CatalogueEntry entries[] = {
      functions::function_entry("BASE64_ENCODE", base64_encode_function, "base64_encode_function"),
      functions::function_entry("BASE64_DECODE", base64_decode_function, "base64_decode_function"),
      functions::function_entry("HEX_ENCODE", hex_encode_function, "hex_encode_function"),
      functions::function_entry("HEX_DECODE", hex_decode_function, "hex_decode_function"),
      functions::function_entry("URL_ENCODE", url_encode_function, "url_encode_function"),
      functions::function_entry("URL_DECODE", url_decode_function, "url_decode_function"),
  };
  // The entries array is static too, so the constexpr module can refer to it after this function
  // returns.
  static constexpr functions::CatalogueModule module{"components.translator.functions.sql.encoding",
                                                     entries};
  return module;
}

} // namespace tarnvale::translator::functions::sql
