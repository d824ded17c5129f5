/*
 * Defines the catalogue entries for MD5, SHA1 and SHA256, each of which must give the same
 * lowercase hexadecimal text on every dialect that has it. A function is described twice, by a
 * text template per dialect and by a builder that makes a syntax tree, and the two have to agree.
 * Each factory fills a Spec with what is particular to its function, and record adds what they
 * share and returns the finished configuration. The module table at the end lists the factories by
 * name, so that the catalogue can reach them.
 */
#include "components/translator/functions/sql/hash.h"

#include <string>
#include <vector>

#include "datamodel/functions/example.h"
#include "shared/better_enum.h"
#include "shared/enums.h"
#include "sqltree/builders.h"

namespace tarnvale::translator::functions::sql {

namespace hash {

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

namespace {

// SHA2 is one node for several digest widths, so the width is passed explicitly as the literal
// 256.
SqlglotNode sha2_256(const SqlglotNode& e) {
  return sqltree::make(Kind::SHA2, {{"this", e}, {"length", sqltree::literal_number("256")}});
}

} // namespace

// Meant for a digest that arrives as raw bytes. Hex functions commonly write capitals, hence the
// Lower around it: the byte 0xAF is written AF and ends up as af.
SqlglotNode _sqlg_lower_hex(const SqlgBuild&, const SqlglotNode& digest) {
  return sqltree::make(Kind::Lower, {{"this", sqltree::make(Kind::Hex, {{"this", digest}})}});
}

// The library writes a digest node in each dialect as the lowercase hexadecimal text of the
// digest of the text's UTF-8 bytes (Trino: lower(to_hex(md5(to_utf8(x)))), BigQuery:
// to_hex(md5(x))), so the trees stay bare there: wrapping them again would hash the bytes of
// the bytes and hex the hex.
SqlglotNode _sqlg_md5(const SqlgBuild& b) {
  return sqltree::make(Kind::MD5, {{"this", b.recurse(b.p("expr"))}});
}

// The argument is lowered before the dialect is checked, so an error inside the argument is
// reported ahead of the refusal of SHA1 itself.
SqlglotNode _sqlg_sha1(const SqlgBuild& b) {
  const SqlglotNode e = b.recurse(b.p("expr"));
  const LanguageEnum language = b.ctx->base_language;
  // The same dialect is on the denylist that record sets for SHA1; the two places have to change
  // together.
  if (language == LanguageEnum::DATAFUSION)
    b.raise_user_exception("SHA1-NOT-SUPPORTED-DIALECT",
                           "SHA1() is not available on DataFusion; got " +
                               std::string(shared::member_name(language)) + " when defining " +
                               b.defining_feature_label() + ".");
  return sqltree::make(Kind::SHA, {{"this", e}});
}

// The DataFusion branch produces encode(sha256(x), 'hex'), the same shape as that dialect's
// template in sha256_function. The other dialects take the library's SHA2 node, which already
// comes out as hexadecimal text.
SqlglotNode _sqlg_sha256(const SqlgBuild& b) {
  const SqlglotNode e = b.recurse(b.p("expr"));
  // DataFusion names the digest sha256 and gives its bytes: the library's SHA2 would be written
  // as a call DataFusion does not have.
  if (b.ctx->base_language == LanguageEnum::DATAFUSION)
    return sqltree::make(Kind::Encode, {{"this", sqlg::sqlg_func("sha256", {e})},
                                        {"charset", sqltree::literal_string("hex")}});
  return sha2_256(e);
}

namespace {

// The factories fill this by position, and most fields are plain character pointers. Reordering
// fields, or swapping two values, would still compile and put the wrong text in the wrong place,
// for example Trino's template under BigQuery.
struct Spec {
  const char* name;
  const char* duckdb;
  const char* trino;
  const char* bigquery;
  const char* datafusion; // "" for none
  // The function and the name in the next field describe the same builder and are registered
  // together, so they must stay a pair.
  SqlglotNode (*builder)(const SqlgBuild&);
  const char* builder_name;
  std::int64_t display_order;
  const char* description;
  const char* return_description;
  const char* notes;
  const char* digests[3]; // of 'ABC', 'hello' and ''
};

// Builds the full configuration from one Spec. All three functions take a single VARCHAR and
// return VARCHAR, so the signature, the category and the evaluation settings are fixed here and do
// not appear in Spec.
dm::FunctionConfig record(const Spec& s) {
  // Runs parallel to kLabels and to Spec::digests: index i is the same sample in all three, and
  // the loop below relies on there being three of each.
  static constexpr const char* kCalls[] = {"'ABC'", "'hello'", "''"};
  static constexpr const char* kLabels[] = {"Hash of uppercase string", "Hash of lowercase string",
                                            "Hash of empty string"};
  // For MD5 the first example becomes the call MD5('ABC'), its expected result as a quoted SQL
  // literal, and the same digest once more as a typed pair of value and VARCHAR.
  Value examples = Value::list();
  for (int i = 0; i < 3; ++i)
    examples.items().push_back(dm::example(
        std::string(s.name) + "(" + kCalls[i] + ")", std::string("'") + s.digests[i] + "'",
        Value::tuple({Value(s.digests[i]), shared::to_value(DT::VARCHAR)}), kLabels[i]));
  // The name is a character pointer, so it is wrapped in a string_view to compare the text; a bare
  // == would compare addresses.
  const bool sha1 = std::string_view(s.name) == "SHA1";
  // The position name "expr" is also what the builders read with b.p("expr") and the templates
  // with p('expr'), so renaming it means changing all of them. Designated initializers must stay
  // in the order in which the members are declared.
  return dm::FunctionConfig{
      .name = s.name,
      .category = FunctionCategoryEnum::STRING__HASH,
      .templates = {{LanguageEnum::DUCKDB, s.duckdb},
                    {LanguageEnum::TRINO, s.trino},
                    {LanguageEnum::BIGQUERY, s.bigquery},
                    {LanguageEnum::DATAFUSION, s.datafusion}},
      .positions = std::vector<std::string>{"expr"},
      .eval_strategy = std::vector<EvalStrategyEnum>{EvalStrategyEnum::DYNAMIC_FULL},
      .inference_mode = InferenceModeEnum::STATIC,
      .signatures = {{{DT::VARCHAR, DT::VARCHAR}, Value::dict()}},
      .sqlglot_builder = sqlg::sqlglot_builder(s.builder_name, s.builder),
      .denylist = sha1 ? std::optional<std::vector<std::string>>(std::vector<std::string>{
                             std::string(shared::member_name(LanguageEnum::DATAFUSION))})
                       : std::nullopt,
      .doc = dm::FunctionDoc::create({
          .description = s.description,
          .display_order = s.display_order,
          .signatures = {dm::DocSignature{
              .parameters = {dm::DocParam("string", "VARCHAR", "String to hash")},
              .return_type = dm::DocReturn("VARCHAR", s.return_description)}},
          .notes = s.notes,
          .see_also = {_STRING_SEE_ALSO},
      }),
      .examples = std::move(examples),
  };
}

} // namespace

// The four templates are in the order DuckDB, Trino, BigQuery, DataFusion. Trino hashes bytes and
// returns bytes, so the text goes through to_utf8 first and to_hex after, and lower brings the
// capitals down.
dm::FunctionConfig md5_function() {
  return record({"MD5",
                 "md5({{ jterm(p('expr')) }})",
                 "lower(to_hex(md5(to_utf8({{ jterm(p('expr')) }}))))",
                 "lower(to_hex(md5({{ jterm(p('expr')) }})))",
                 "md5({{ jterm(p('expr')) }})",
                 _sqlg_md5,
                 "_sqlg_md5",
                 100,
                 "Returns the MD5 hash of a string as a 32-character hexadecimal string.",
                 "32-character lowercase hexadecimal MD5 hash",
                 "- Returns a 128-bit hash as a 32-character lowercase hex string\n"
                 "- Deterministic: same input always produces the same hash\n"
                 "- Not suitable for security-sensitive applications; use SHA256 instead\n"
                 "- Returns NULL if the input is NULL",
                 {"902fbdd2b1df0c4f70b4a5d23525e932", "5d41402abc4b2a76b9719d911017c592",
                  "d41d8cd98f00b204e9800998ecf8427e"}});
}

dm::FunctionConfig sha1_function() {
  return record(
      {"SHA1",
       "sha1({{ jterm(p('expr')) }})",
       "lower(to_hex(sha1(to_utf8({{ jterm(p('expr')) }}))))",
       "lower(to_hex(sha1({{ jterm(p('expr')) }})))",
       "",
       _sqlg_sha1,
       "_sqlg_sha1",
       200,
       "Returns the SHA-1 hash of a string as a 40-character hexadecimal string.",
       "40-character lowercase hexadecimal SHA-1 hash",
       "- Returns a 160-bit hash as a 40-character lowercase hex string\n"
       "- Deterministic: same input always produces the same hash\n"
       "- Not suitable for security-sensitive applications; use SHA256 instead\n"
       "- Returns NULL if the input is NULL\n"
       "- Unsupported targets fail translation for this function",
       {"3c01bdbb26f358bab27f267924aa2c9a03fcfdb8", "aaf4c61ddcc5e8a2dabede0f3b482cd9aea9434d",
        "da39a3ee5e6b4b0d3255bfef95601890afd80709"}});
}

// Unlike its MD5 template, the DataFusion one needs encode with 'hex', because sha256 returns
// bytes there.
dm::FunctionConfig sha256_function() {
  return record({"SHA256",
                 "sha256({{ jterm(p('expr')) }})",
                 "lower(to_hex(sha256(to_utf8({{ jterm(p('expr')) }}))))",
                 "lower(to_hex(sha256({{ jterm(p('expr')) }})))",
                 "encode(sha256({{ jterm(p('expr')) }}), 'hex')",
                 _sqlg_sha256,
                 "_sqlg_sha256",
                 300,
                 "Returns the SHA-256 hash of a string as a 64-character hexadecimal string.",
                 "64-character lowercase hexadecimal SHA-256 hash",
                 "- Returns a 256-bit hash as a 64-character lowercase hex string\n"
                 "- Deterministic: same input always produces the same hash\n"
                 "- Suitable for integrity checks and non-reversible identifiers\n"
                 "- Returns NULL if the input is NULL",
                 {"b5d4045c3f466fa91fe2cc6abe79232a1a57cdf104f7a26e716e0a1e2789df78",
                  "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824",
                  "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}});
}

} // namespace hash

// Adding a hash function takes a factory and a line here. The key repeats the name given in the
// factory's Spec, so both must be spelled alike.
const functions::CatalogueModule& hash_module() {
  static constexpr functions::CatalogueEntry entries[] = {
      functions::function_entry("MD5", hash::md5_function),
      functions::function_entry("SHA1", hash::sha1_function),
      functions::function_entry("SHA256", hash::sha256_function),
  };
  // Both tables are static, so the returned reference, and the entries the module refers to, stay
  // valid for the whole run of the program.
  static constexpr functions::CatalogueModule module{"components.translator.functions.sql.hash",
                                                     entries};
  return module;
}

} // namespace tarnvale::translator::functions::sql
