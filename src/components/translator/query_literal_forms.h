// Literal values as text: in Quelm (what the formatter and metaprogramming write back into a
// query) and in the SQL of each dialect (what the emitters put into a stage). Also the payloads of
// date and interval literals, the Quelm spelling of doubles, and host values turned into literal
// expressions.
//
// Every form is rendered from a constant template compiled once per process. Identifiers and the
// bodies of string literals always go through the translator's one quoting rule
// (`sql_identifier`, `sql_literal_string`), so no text of a query reaches the output unescaped.
// The functions keep no state and may run on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "datamodel/expr_and_features/classes.h"
#include "datamodel/types/Type.h"
#include "shared/enums.h"
#include "shared/regex.h"
#include "value/value.h"

namespace tarnvale::translator {

using shared::LanguageEnum;

// --- Shared patterns (compiled once; tests always cover the whole text) -----------------------

// "^\d{4}-\d{2}-\d{2}$": the typed-literal checks' own date pattern.
const shared::Regex& date_only_pattern();
// A date, optionally followed by " " or "T" and HH:MM:SS[.f{1,6}]; group 1 is the date.
const shared::Regex& date_with_optional_time_pattern();
// Exactly one typed literal: a type keyword, white space and one quoted body ('' for a quote).
const shared::Regex& typed_literal_source_pattern();
// An upper-case exponent marker right after a digit or "." and before an optionally signed digit.
const shared::Regex& scientific_exponent_e_pattern();
// One or more 0 and 1 characters.
const shared::Regex& bitstring_payload_pattern();

// --- Number forms and typed-literal preservation ----------------------------------------------

// "1.5E10" -> "1.5e10": every upper-case exponent marker of a number in the text.
std::string normalize_scientific_exponent_quelm(std::string_view text);

// A value read as a double, written as Quelm source: NaN and the infinities as "'NaN'::DOUBLE",
// "'Infinity'::DOUBLE" and "'-Infinity'::DOUBLE", a finite value with an exponent marker ("3e0",
// "1.5e0", "1e+16"). A value with no conversion to a double, or a text that is not a number, comes
// back in its plain text form; an integer too large for a double raises value::OverflowError.
std::string format_double_quelm(const value::Value& value);

// Whether a DECIMAL value's text is read from a string rather than as a bare number: a plain
// numeral (sign, digits, point) of more digits than a double keeps (15), with no more fractional
// digits than the scale, so that the cast neither rounds nor loses a digit on any engine. A bare
// number of that many digits is a DOUBLE on some engines (DuckDB past 38 digits with the leading
// zero, DataFusion always).
bool decimal_literal_from_text(std::string_view text, std::int64_t scale);

// The text trimmed when it is exactly one typed literal (DATE '2024-01-15', BITSTRING 'it''s');
// none otherwise. Neither the keyword nor the body is normalised or checked.
std::optional<std::string> try_preserve_source_typed_literal(std::string_view source_expression);

// --- Date and interval payloads (never raise on their own; unknown values give their text) ----

// The YYYY-MM-DD between the quotes of a DATE literal: of a date, of a date and time (the time
// dropped), of a text that is a date optionally followed by a time.
std::string date_literal_payload_for_quelm(const value::Value& value);
// The text between the quotes of a TIMESTAMPTZ literal: a text that names its zone as it stands,
// one that names none in UTC ("+00" after its time, midnight for a day alone), so that no
// database reads it in its session's zone.
std::string zoned_timestamp_payload(const std::string& text);
// The serialised interval payload (`serialize_interval`) of a duration (whole seconds split into
// days, hours, minutes and seconds) or of an interval text Quelm accepts; a text holding "|" is
// taken as already serialised and comes back unchanged.
std::string interval_literal_payload_for_quelm(const value::Value& value);
// A complete Quelm interval literal in the amount-and-unit form, positive amounts only:
// INTERVAL '1 DAYS 2 HOURS'; "INTERVAL '0 SECOND'" when no amount is positive.
std::string interval_with_clause_literal(const value::Value& value);

// --- Host values to literal expressions -----------------------------------------------------

// The value a dict holds for a ROW field: under the exact name, else under the first text key
// equal to it in lower case. Neither: ApplicationException "META-LITERAL-ROW-FIELD-MISSING".
value::Value _row_field_value_from_mapping(const value::Value& value, std::string_view field_name);

// A literal expression of `type_` holding a host value: ARRAY types take a list (elements
// converted with the element type), ROW types a dict (by field name), list or tuple (by position),
// both accept None; every other type keeps the value unchanged; a literal expression is returned
// as it is. Errors (ApplicationException): "META-LITERAL-ARRAY-SHAPE", "META-LITERAL-ROW-SHAPE",
// "META-LITERAL-ROW-ARITY", "META-LITERAL-ROW-FIELD-MISSING".
datamodel::ExprPtr interp_value_to_literal_expr(const value::Value& value,
                                                const datamodel::TypePtr& type_);

// The Quelm text that replaces an evaluated metaprogramming expression: the source itself when it
// is one typed literal; a quoted string for VARCHAR; BITSTRING '0101' for a text of 0 and 1;
// otherwise the Quelm display of the literal built from the value (dates and intervals as their
// payloads).
std::string format_metaprogramming_literal_replacement(std::string_view actual_type,
                                                       const value::Value& actual_value,
                                                       std::string_view source_expression);

// --- Literal display --------------------------------------------------------------------------

// One literal node as text in `language` (Quelm, a SQL dialect, or none for generic SQL). A value
// that is no expression gives its plain text form; an empty expression and a literal without a
// value give NULL. Errors (ApplicationException): "DISPLAY-LITERAL-TOKEN-NOT-LITERAL",
// "-NOT-SCALAR-LITERAL", "-NOT-BOOLEAN-LITERAL", "-NOT-NUMBER-LITERAL", "-NOT-BINARY-LITERAL",
// "-UNSUPPORTED-TYPE" (a literal type with no form), "DISPLAY-LITERAL-GEOSPATIAL-NOT-IMPLEMENTED".
// `lowercase_identifiers` lower-cases the names of FEATURE and FIELD literals written in Quelm.
std::string display_literal_token(const value::Value& node, std::optional<LanguageEnum> language,
                                  bool lowercase_identifiers = false);
std::string display_literal_token(const datamodel::ExprPtr& node,
                                  std::optional<LanguageEnum> language,
                                  bool lowercase_identifiers = false);

} // namespace tarnvale::translator
