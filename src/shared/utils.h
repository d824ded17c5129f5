// General helpers that every stage uses: stable short hashes of texts and values, the engine's
// JSON encoding, and small pure functions over lists, mappings and texts.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "value/json.h"
#include "value/value.h"

namespace tarnvale::datamodel {
class Expr;
}

namespace tarnvale::shared {

inline constexpr std::string_view ALPHANUM_HASH_ALPHABET = "123456789ABCDEFGHJKMNPQRSTUVWXYZ";
inline constexpr std::string_view ALPHANUM_HASH_ALPHABET_CASE_SENSITIVE =
    "123456789abcdefghjkmnpqrstuvwxyzABCDEFGHIJKLMNPQRSTUVWXYZ";

// --- Hashing and JSON -------------------------------------------------------------------------

// The SHA-256 digest of the bytes of `data`: 32 raw bytes, or 64 lower-case hexadecimal digits.
std::string sha256_digest(std::string_view data);
std::string sha256_hex(std::string_view data);
// The same 32 bytes without a text to hold them (nothing is allocated).
using Sha256Bytes = std::array<unsigned char, 32>;
Sha256Bytes sha256_bytes(std::string_view data);

// The block functions a digest can run on, for tests that hold each to known digests: the
// portable one always; where the processor has them, the portable rounds on its rotations into
// another register (BMI2) and its SHA extensions. The digest functions above choose the best the
// processor has on their own.
namespace sha256_detail {
enum class Sha256Engine { PORTABLE, ROTATE_EXTENSIONS, EXTENSIONS };
bool engine_available(Sha256Engine engine);
// An engine the processor lacks: ApplicationException "SHA256-ENGINE-UNAVAILABLE".
Sha256Bytes sha256_bytes_on(Sha256Engine engine, std::string_view data);
} // namespace sha256_detail

// A `length`-character digest of a text, or of a tuple through its indented JSON text. None:
// ApplicationException "ALPHANUMHASH-ON-NONE"; a negative length: value::ValueError.
std::string alphanum_hash(const value::Value& input_string, std::int64_t length = 8,
                          bool case_sensitive = false);
std::string alphanum_hash(std::string_view input_string, std::int64_t length = 8,
                          bool case_sensitive = false);

// A non-negative integer in the positional system of `alphabet` (most significant digit first).
// A negative number or an empty alphabet: value::ValueError.
std::string custom_base_encode(const value::Value& num, std::string_view alphabet);
// The same for an unsigned big-endian integer given as bytes.
std::string custom_base_encode_bytes(std::string_view big_endian, std::string_view alphabet);

// The engine's conversion of values JSON cannot hold (the encoder's default hook): sets as lists,
// UUIDs as text, `to_dict` / `model_dump` / `to_json` objects through those, dates and times as
// "YYYY-MM-DDTHH:MM:SS.mmmZ"; anything else becomes the name of its type.
value::Value my_json_default(const value::Value& obj);
// Encoder options with the engine's hook; the other options as given.
value::JsonDumpOptions my_json_options(value::JsonDumpOptions options = {});
// Sorted keys, four-space indentation, the engine's hook.
std::string indented_json(const value::Value& v);

// The indented JSON text of `stuff`: returned when `as_string`, else written with a line break
// to standard output (and an empty text returned).
std::string pprint(const value::Value& stuff, bool as_string = false);

// Plain data (dicts, lists, texts) for logs; a value nested inside itself becomes
// "<circular_ref>".
value::Value serialize_object_for_logging(const value::Value& obj);

// --- Lists and mappings -----------------------------------------------------------------------

value::Value::List deduplicate_preserve_order(const value::Value::List& arr);
// Identifier expressions kept at the first occurrence of each name. Any other item:
// ApplicationException "IMPOSSIBLE-TO-DEDUPLICATE".
std::vector<std::shared_ptr<datamodel::Expr>> deduplicate_identifier_expr_preserve_order(
    const std::vector<std::shared_ptr<datamodel::Expr>>& arr);
value::Value::List remove_nones(const value::Value::List& arr);
// Each occurrence in `to_remove` removes the earliest remaining equal item of `main`.
std::vector<std::string> subtract_arrays_ordered(const std::vector<std::string>& main,
                                                 const std::vector<std::string>& to_remove);
std::vector<std::string> subtract_arrays_all(const std::vector<std::string>& main,
                                             const std::vector<std::string>& to_remove);
value::Value::List replace_item_by_items(const std::vector<std::string>& lst,
                                         std::string_view item_to_replace,
                                         const value::Value::List& replacements);
// Lists flattened depth-first at any depth; tuples and other items stay whole.
value::Value::List flatten_nested_array(const value::Value::List& arr);
// Later mappings win; a key keeps the place of its first appearance. A non-mapping item:
// value::TypeError.
value::Value flatten_dicts(const value::Value::List& dict_list);
// The item at 0 <= idx < len, else `fallback`. None: ApplicationException "ARR-IS-NONE"; not a
// list: "ARR-IS-NOT-A-LIST".
value::Value get_item_at_idx(const value::Value& arr, std::int64_t idx,
                             value::Value fallback = value::Value());
value::Value empty_dict_if_none(const value::Value& key, const value::Value& v);

// --- Texts ------------------------------------------------------------------------------------

std::string replace_at_start(std::string_view original_str, std::string_view string_to_replace,
                             std::string_view replacement);
std::string replace_multiple(std::string_view original_str,
                             const std::vector<std::string>& strings_to_replace,
                             std::string_view replace_by);
std::string replace_multiple_at_start(std::string_view original_str,
                                      const std::vector<std::string>& strings_to_replace,
                                      std::string_view replace_by);
// Every character outside single-quoted and backticked parts replaced by `transform_function` of
// it; quotes and quoted parts copied unchanged.
std::string
transform_outside_quotes(std::string_view text,
                         const std::function<std::string(std::string_view)>& transform_function);
// Whether `content` as a whole matches `pattern`, each "%" standing for any run of characters
// except line feeds; other characters keep their regular-expression meaning. A missing argument
// gives false; an invalid pattern: RegexError.
bool is_like(const std::optional<std::string>& pattern, const std::optional<std::string>& content);

bool is_valid_name(std::string_view value);
// (namespace, name) split at the last "."; no "." gives no namespace.
std::pair<std::optional<std::string>, std::string> get_namespace(std::string_view feature_name);
inline std::pair<std::optional<std::string>, std::string> get_namespace(const char* feature_name) {
  return get_namespace(std::string_view(feature_name));
}
// None: ApplicationException "FEATURE-NAME-IS-NONE".
std::pair<std::optional<std::string>, std::string>
get_namespace(const std::optional<std::string>& feature_name);
// Seconds of a duration such as "1.5h", "250ms", "2d"; none when the text is no duration.
std::optional<double> interval_parse(std::string_view s);

} // namespace tarnvale::shared
