/*
 * Builds the catalogue records for the bitstring AND, OR, XOR, NOT and shift operations and for
 * the integer bit count: SQL templates, syntax tree builders, documentation and examples. Each
 * bitstring operation has two records, an operator and a function, which link to each other and
 * share their description, notes and example rows. SQL can come from a text template or from a
 * tree builder, so the two have to stay in step; the shifts feed both from one CASE expression
 * that checks the count. bitwise_module lists the configuration functions in a constant table, and
 * a record is built when its function is called.
 */
#include "components/translator/functions/sql/bitwise.h"

#include "components/translator/format/helpers.h"
#include "components/translator/functions/sql/array_sqlg.h"
#include "components/translator/functions/sql/comparison_detail.h"
#include "components/translator/sqlg/nodes.h"
#include "shared/exceptions.h"
#include "sqltree/builders.h"
#include "sqltree/datatype.h"

namespace tarnvale::translator::functions::sql {

namespace bitwise {

using namespace comparison::detail;
using dm::DocGenericType;
using dm::DocGenericTypeFamily;
using dm::DocParam;
using dm::DocReturn;
using dm::DocSignature;
using dm::FunctionConfig;
using dm::FunctionDoc;
using dm::OperatorConfig;
using dm::OperatorDoc;
using format::Prec;
using shared::EvalStrategyEnum;
using shared::FunctionCategoryEnum;
using shared::InferenceModeEnum;
using shared::LanguageEnum;
using sqlg::SqlgBuild;
using sqlg::SqlglotNode;
using sqltree::Kind;
using DT = shared::DataTypeEnum;

namespace {

// DuckDB shifts a BIT only by an INTEGER, refuses a negative count to the left and gives zeros
// for one to the right. A count past the bits gives zeros whatever its size, so the declared
// BIGINT is capped before it is narrowed (LEAST would turn a NULL count into the cap); a negative
// count names no shift and stops the query. The count is written three times (read from its
// column: the shift functions declare it).
constexpr std::string_view kDuckDbShiftCount =
    "CASE WHEN _TV_P1 < 0 THEN error(_TV_STOP) WHEN _TV_P1 > 2147483647 THEN 2147483647 ELSE "
    "CAST(_TV_P1 AS INTEGER) END";

// The template and the tree builder both take their error text from here, so a negative count
// fails with the same words by either path. The template puts the text inside a single-quoted
// argument, so it must hold no single quote.
std::string negative_shift_stop(bool left) {
  return std::string(left ? "BITWISE_SHIFT_LEFT" : "BITWISE_SHIFT_RIGHT") +
         "() shifts by a count of zero or more";
}

// The DuckDB template of a shift, `op` its operator.
std::string duckdb_shift_template(bool left) {
  // Once the placeholders are filled, a count of 5000000000 takes the second branch and becomes
  // 2147483647, while a count of 3 is cast as it stands. For NULL neither test is true, so ELSE
  // casts it and the shift gives NULL.
  std::string count(kDuckDbShiftCount);
  // The search starts again from the front after each replacement and ends because the inserted
  // text does not contain _TV_P1 itself. The 6 is the length of the placeholder and has to change
  // with it.
  for (std::size_t at = count.find("_TV_P1"); at != std::string::npos; at = count.find("_TV_P1"))
    count.replace(at, 6, "{{ jterm(p('n')) }}");
  // _TV_STOP occurs once, so one replacement of its 8 characters is enough. The stop_text call
  // stays in the template and is resolved when the template is rendered.
  count.replace(count.find("_TV_STOP"), 8,
                "{{ stop_text('" + negative_shift_stop(left) + "', identifier, local_features) }}");
  // The outer parentheses keep the shift in one piece when the text lands inside a larger
  // expression.
  return std::string("({{ jterm(p('expr')) }} ") + (left ? "<<" : ">>") + " " + count + ")";
}

} // namespace

// Builds the tree for operations with two operands. The names in left and right select the
// arguments: shift_builder passes expr and n, while binary_builder relies on the defaults of the
// declaration. Both operands are translated first, so the dialect branches work on finished nodes.
SqlglotNode _sqlg_bitwise_binary(const SqlgBuild& b, Kind op_cls, std::string_view left,
                                 std::string_view right) {
  const SqlglotNode l = b.recurse(b.p(left));
  const SqlglotNode r = b.recurse(b.p(right));
  if (b.ctx->base_language == LanguageEnum::TRINO) {
    // Trino has functions in place of infix bitwise operators, so a BitwiseAnd over l and r
    // becomes bitwise_and(l, r).
    static const std::pair<Kind, const char*> kTrino[] = {
        {Kind::BitwiseAnd, "bitwise_and"},
        {Kind::BitwiseOr, "bitwise_or"},
        {Kind::BitwiseXor, "bitwise_xor"},
        {Kind::BitwiseLeftShift, "bitwise_left_shift"},
        {Kind::BitwiseRightShift, "bitwise_right_shift"}};
    for (const auto& [kind, name] : kTrino)
      if (kind == op_cls)
        return sqlg::sqlg_func(name, {l, r});
    // Reached when op_cls is none of the kinds in the table; a further kind needs a row there
    // before it can be built for Trino.
    throw shared::ApplicationException("BITWISE-OPERATOR-NOT-IMPLEMENTED",
                                       "Bitwise operator " +
                                           std::string(sqltree::kind_name(op_cls)) +
                                           " not implemented for TRINO.");
  }
  const bool shift = op_cls == Kind::BitwiseLeftShift || op_cls == Kind::BitwiseRightShift;
  if (shift && b.ctx->base_language == LanguageEnum::DUCKDB) {
    // Uses the same CASE text as the template. The form is parsed with r as its argument, and then
    // _TV_STOP, which parses as a plain column name, is swapped for the node that carries the
    // error text.
    const SqlglotNode count = _sqlg_replace_column(
        _sqlg_form_nodes(kDuckDbShiftCount, "duckdb", "DUCKDB-FORM-PARSE",
                         "A DuckDB form of the catalogue does not parse.", {r}),
        "_TV_STOP", b.stop_text(negative_shift_stop(op_cls == Kind::BitwiseLeftShift)));
    return sqltree::make(op_cls, {{"this", l}, {"expression", count}});
  }
  // AND, OR and XOR end here for the dialects other than Trino, and so do shifts outside DuckDB,
  // whose count goes in as it was translated.
  return sqltree::make(op_cls, {{"this", l}, {"expression", r}});
}

// Makes the same BitwiseNot node for each dialect and leaves the spelling to the SQL generator.
// The argument name expr has to match the position declared in bit_not_function.
SqlglotNode _sqlg_bitwise_not(const SqlgBuild& b) {
  return sqltree::make(Kind::BitwiseNot, {{"this", b.recurse(b.p("expr"))}});
}

// Counts over a 64-bit value whatever integer type comes in, so the answer for a negative number
// does not depend on the width of its column: -1 gives 64 even from a narrow type. The casts
// mirror the templates in bit_count_function and have to change together with them.
SqlglotNode _sqlg_bit_count(const SqlgBuild& b) {
  const LanguageEnum language = b.ctx->base_language;
  // The denylist in bit_count_function names the same dialect; the error raised here also tells
  // the user which feature was being defined.
  if (language == LanguageEnum::DATAFUSION)
    b.raise_user_exception(
        "BIT-COUNT-NOT-SUPPORTED-DIALECT",
        "BIT_COUNT() is not available for SQL dialect DATAFUSION when defining " +
            b.defining_feature_label() + ".");
  const std::string dialect = sqlg::sqlglot_dialect_name(language);
  const char* int_type = language == LanguageEnum::BIGQUERY ? "INT64" : "BIGINT";
  const SqlglotNode value =
      sqltree::cast(b.recurse(b.p("value")), sqltree::DataType::build(int_type, dialect), false);
  const SqlglotNode bigint = sqltree::DataType::build("BIGINT", dialect);
  // Trino's bit_count takes the number of bits as a second argument, and 64 matches the width of
  // the cast above.
  if (language == LanguageEnum::TRINO)
    return sqltree::cast(sqlg::sqlg_func("bit_count", {value, sqltree::literal_number(64)}), bigint,
                         false);
  // BigQuery's BIT_COUNT already returns INT64, so this branch needs no outer cast.
  if (language == LanguageEnum::BIGQUERY)
    return sqlg::sqlg_func("BIT_COUNT", {value});
  // The outer cast brings the result to the BIGINT that the signatures declare; DuckDB's
  // bit_count, for one, returns a narrower type.
  return sqltree::cast(sqlg::sqlg_func("bit_count", {value}), bigint, false);
}

// Returns the diagram as source text. op is placed between double quotes without escaping, so it
// must hold no double quote or backslash; symbols such as & and << meet this.
std::string _rr_infix(std::string_view op) {
  return "Diagram(\n  Sequence(\n    NonTerminal(\"left\"),\n    Terminal(\"" + std::string(op) +
         "\"),\n    NonTerminal(\"right\"),\n  )\n)";
}

std::string _rr_unary_bitwise_not() {
  return "Diagram(\n  Sequence(\n    Terminal(\"~\"),\n    NonTerminal(\"expr\"),\n  )\n)";
}

// Draws a call with two arguments instead of an infix form. The XOR operator record uses it, since
// XOR is written only as BITWISE_XOR(left, right).
std::string _rr_bitwise_fn2(std::string_view name) {
  return "Diagram(\n  Sequence(\n    Terminal(\"" + std::string(name) +
         "\"),\n    Terminal(\"(\"),\n    NonTerminal(\"left\"),\n    Terminal(\",\"),\n    "
         "NonTerminal(\"right\"),\n    Terminal(\")\"),\n  )\n)";
}

namespace {

// Both bitwise_operator and bitwise_function use this list, so an operator and its linked function
// are allowed for the same dialect. BIT_COUNT has a denylist instead.
std::vector<std::string> duckdb_only() {
  return {"DUCKDB"};
}

// Common base of the documentation helpers below: one doc with a single signature. The arguments
// come by value so that they can be moved into the doc.
dm::FunctionDocPtr bitwise_doc(std::string description, std::int64_t display_order,
                               std::string notes, std::vector<DocParam> params,
                               DocReturn return_type) {
  return FunctionDoc::create({
      .description = std::move(description),
      .display_order = display_order,
      .tags = skip_homepage(),
      .signatures = {DocSignature{.parameters = std::move(params),
                                  .return_type = std::move(return_type)}},
      .notes = std::move(notes),
  });
}

dm::FunctionDocPtr _fn_doc_bitwise_binary(std::string description, std::int64_t display_order,
                                          std::string notes) {
  return bitwise_doc(std::move(description), display_order, std::move(notes),
                     {DocParam("left", "BITSTRING", "Left operand"),
                      DocParam("right", "BITSTRING", "Right operand")},
                     DocReturn("BITSTRING", "Result bitstring, or NULL if either operand is NULL"));
}

dm::FunctionDocPtr _fn_doc_bitwise_unary(std::string description, std::int64_t display_order,
                                         std::string notes) {
  return bitwise_doc(std::move(description), display_order, std::move(notes),
                     {DocParam("expr", "BITSTRING", "Input bitstring")},
                     DocReturn("BITSTRING", "Bitwise complement, or NULL if the input is NULL"));
}

// The parameter names repeat the positions of the shift specs, as left and right do for the binary
// ones. The count is documented as BIGINT, like the signature, although the DuckDB form narrows it
// to INTEGER.
dm::FunctionDocPtr _fn_doc_bit_shift(std::string description, std::int64_t display_order,
                                     std::string notes) {
  return bitwise_doc(
      std::move(description), display_order, std::move(notes),
      {DocParam("expr", "BITSTRING", "Input bitstring"),
       DocParam("n", "BIGINT", "Number of bit positions to shift")},
      DocReturn("BITSTRING", "Shifted bitstring, or NULL if either operand is NULL"));
}

// For function BITWISE_AND the record is named BITWISE_AND_OP and links back to BITWISE_AND, while
// bitwise_function makes the opposite link with the same suffix. A change of suffix has to reach
// both, and the table in bitwise_module too.
OperatorConfig bitwise_operator(const char* function, const char* display_name,
                                dm::OperatorDocArgs doc, value::Value examples) {
  return OperatorConfig{
      .name = std::string(function) + "_OP",
      .display_name = display_name,
      .category = FunctionCategoryEnum::BITWISE,
      .doc = OperatorDoc::create(std::move(doc)),
      .examples = std::move(examples),
      .linked_functions = std::vector<std::string>{function},
      .allowlist = duckdb_only(),
  };
}

// Holds what differs between the bitstring functions. Despite its name it also serves BITWISE_NOT,
// which has a single position.
struct BinarySpec {
  const char* name;
  const char* symbol;
  Prec prec;
  // A borrowed pointer, so the text has to outlive the spec. AND, OR, XOR and NOT point to
  // literals, the shifts to strings at namespace scope.
  const char* duckdb_template;
  // Argument names in call order. Templates, formatters and tree builders look the arguments up by
  // these names, so a rename has to reach them all.
  std::vector<std::string> positions;
  // The argument types in the order of positions, followed by the result type: a shift has
  // BITSTRING, BIGINT, then BITSTRING.
  dm::FunctionSignature signature;
};

// Makes the function record for a spec. The evaluation strategies are sized from positions, so
// functions with one and with two arguments pass through the same code and each argument gets one
// entry.
FunctionConfig bitwise_function(const BinarySpec& s, value::Value formatter, value::Value builder,
                                dm::FunctionDocPtr doc, value::Value examples) {
  // Builds the generic template as a plain call. For BITWISE_SHIFT_LEFT the loop adds expr without
  // a comma and n with one in front, giving BITWISE_SHIFT_LEFT({{ jterm(p('expr')) }}, {{
  // jterm(p('n')) }}).
  std::string generic = std::string(s.name) + "(";
  for (std::size_t i = 0; i < s.positions.size(); ++i)
    generic += (i ? ", {{ jterm(p('" : "{{ jterm(p('") + s.positions[i] + "')) }}";
  generic += ")";
  return FunctionConfig{
      .name = s.name,
      .category = FunctionCategoryEnum::BITWISE,
      .templates = {{LanguageEnum::SQL, generic}, {LanguageEnum::DUCKDB, s.duckdb_template}},
      .positions = s.positions,
      .eval_strategy =
          std::vector<EvalStrategyEnum>(s.positions.size(), EvalStrategyEnum::DYNAMIC_FULL),
      .inference_mode = InferenceModeEnum::STATIC,
      .signatures = {{s.signature, value::Value::dict()}},
      .sqlglot_builder = std::move(builder),
      .formatting_function = std::move(formatter),
      .has_operator_form = true,
      .linked_operators = {std::string(s.name) + "_OP"},
      .allowlist = duckdb_only(),
      .doc = std::move(doc),
      .examples = std::move(examples),
  };
}

const BinarySpec kAnd{"BITWISE_AND",     "&",
                      Prec::BITWISE_AND, "({{ jterm(p('left')) }} & {{ jterm(p('right')) }})",
                      {"left", "right"}, {DT::BITSTRING, DT::BITSTRING, DT::BITSTRING}};
const BinarySpec kOr{"BITWISE_OR",      "|",
                     Prec::BITWISE_OR,  "({{ jterm(p('left')) }} | {{ jterm(p('right')) }})",
                     {"left", "right"}, {DT::BITSTRING, DT::BITSTRING, DT::BITSTRING}};
// DuckDB also reads ^ as a power, so the template calls its xor function where AND and OR use an
// infix symbol.
const BinarySpec kXor{"BITWISE_XOR",     "^",
                      Prec::BITWISE_OR,  "xor({{ jterm(p('left')) }}, {{ jterm(p('right')) }})",
                      {"left", "right"}, {DT::BITSTRING, DT::BITSTRING, DT::BITSTRING}};
// These strings have to stand before the specs that take their c_str(): objects at namespace scope
// in one source file are initialized in the order of their definitions, and the specs keep the
// pointers.
const std::string kShiftLeftTemplate = duckdb_shift_template(true);
const std::string kShiftRightTemplate = duckdb_shift_template(false);
const BinarySpec kShiftLeft{"BITWISE_SHIFT_LEFT", "<<",
                            Prec::BITWISE_SHIFT,  kShiftLeftTemplate.c_str(),
                            {"expr", "n"},        {DT::BITSTRING, DT::BIGINT, DT::BITSTRING}};
const BinarySpec kShiftRight{"BITWISE_SHIFT_RIGHT", ">>",
                             Prec::BITWISE_SHIFT,   kShiftRightTemplate.c_str(),
                             {"expr", "n"},         {DT::BITSTRING, DT::BIGINT, DT::BITSTRING}};

// Built on the first call and then shared by the operator doc and the function doc, so both show
// the same rules. The notes for OR, XOR and NOT work in the same way.
const std::string& and_notes() {
  static const std::string text =
      join_lines({"- Both operands must have the same length",
                  "- Each bit position is ANDed independently: 1 AND 1 = 1, all other "
                  "combinations = 0",
                  "- Returns NULL if either input is NULL"});
  return text;
}
const std::string& or_notes() {
  static const std::string text =
      join_lines({"- Both operands must have the same length",
                  "- Each bit position is ORed independently: 0 OR 0 = 0, all other combinations "
                  "= 1",
                  "- Returns NULL if either input is NULL"});
  return text;
}
const std::string& xor_notes() {
  static const std::string text = join_lines(
      {"- Both operands must have the same length",
       "- Each bit position is XORed independently: different bits = 1, same bits = 0",
       "- XOR is its own inverse: BITWISE_XOR(BITWISE_XOR(a, b), b) = a for the same-length "
       "bitstrings a, b",
       "- Returns NULL if either input is NULL",
       "- The `^` token is numeric exponentiation in Quelm, not bitstring XOR\u2014use "
       "`BITWISE_XOR`"});
  return text;
}
const std::string& not_notes() {
  static const std::string text = join_lines({"- Every 0 becomes 1 and every 1 becomes 0",
                                              "- The length of the result is the same as the input",
                                              "- Returns NULL if the input is NULL"});
  return text;
}
// Builds a new string on each call, since the text depends on the direction. The line about counts
// describes what kDuckDbShiftCount does: shifting '1000' by 4 or by 5000000000 gives '0000', and
// shifting it by -1 ends in the error from negative_shift_stop.
std::string shift_notes(bool left) {
  return join_lines({left ? "- Bits shifted beyond the left end are discarded"
                          : "- Bits shifted beyond the right end are discarded",
                     left ? "- New bits on the right are filled with zeros"
                          : "- New bits on the left are filled with zeros",
                     "- The length of the result is the same as the input",
                     "- A count of the length or more gives all zeros; a negative count fails "
                     "at run time",
                     "- Returns NULL if either input is NULL"});
}

// Each description serves both the operator record and the function record, so an edit shows in
// both.
constexpr const char* kAndDescription = "Returns the bitwise AND of two bitstrings.";
constexpr const char* kOrDescription = "Returns the bitwise OR of two bitstrings.";
constexpr const char* kXorDescription = "Returns the bitwise XOR (exclusive OR) of two bitstrings.";
constexpr const char* kNotDescription =
    "Returns the bitwise NOT (complement) of a bitstring, flipping every bit.";
constexpr const char* kShiftLeftDescription =
    "Returns the bitstring shifted left by N positions, filling with zeros on the right.";
constexpr const char* kShiftRightDescription =
    "Returns the bitstring shifted right by N positions, filling with zeros on the left.";

// The examples of one operation: (function call, operator call, result, note).
struct Row {
  const char* function_call;
  // Empty for XOR, which has no infix form; such rows may go through add_rows only in the call
  // form.
  const char* operator_call;
  // The expected bits without quotes; add_rows adds the quotes where an SQL literal is needed.
  const char* result;
  const char* note;
};

std::string quoted(const char* bits) {
  return "'" + std::string(bits) + "'";
}

// Adds one example per row, in row order, and returns the same object for chaining. The result
// goes in twice, as the SQL literal '10001' and as the bare text 10001. The type is VARCHAR
// because the calls in the rows cast their bitstring to VARCHAR, so a new row needs that cast as
// well.
Examples& add_rows(Examples& ex, const std::vector<Row>& rows, bool operator_form) {
  for (const auto& r : rows)
    ex.ex(operator_form ? r.operator_call : r.function_call, quoted(r.result), r.result, r.note,
          DT::VARCHAR);
  return ex;
}

// Shows each row twice, first as a call and then with the operator, so three rows give six
// examples. Each heading is added just before its own group, and the rows must all have an
// operator call.
value::Value operator_examples(const char* function_heading, const char* operator_heading,
                               const std::vector<Row>& rows) {
  Examples ex;
  ex.label(function_heading);
  add_rows(ex, rows, false);
  ex.label(operator_heading);
  add_rows(ex, rows, true);
  return ex.done();
}

// Takes the first row in its call form, so the order of a table matters: that row is the one
// example the function record shows. The table must not be empty, because front() on an empty
// vector is undefined.
value::Value first_example(const std::vector<Row>& rows) {
  Examples ex;
  return add_rows(ex, {rows.front()}, false).done();
}

const std::vector<Row>& and_rows() {
  static const std::vector<Row> rows = {
      {"BITWISE_AND('10101'::BITSTRING, '10001'::BITSTRING)::VARCHAR",
       "('10101'::BITSTRING & '10001'::BITSTRING)::VARCHAR", "10001",
       "AND preserves common 1-bits"},
      {"BITWISE_AND('1111'::BITSTRING, '1010'::BITSTRING)::VARCHAR",
       "('1111'::BITSTRING & '1010'::BITSTRING)::VARCHAR", "1010", "Masking with AND"},
      {"BITWISE_AND('1100'::BITSTRING, '0011'::BITSTRING)::VARCHAR",
       "('1100'::BITSTRING & '0011'::BITSTRING)::VARCHAR", "0000", "No common bits"}};
  return rows;
}
const std::vector<Row>& or_rows() {
  static const std::vector<Row> rows = {
      {"BITWISE_OR('1010'::BITSTRING, '0101'::BITSTRING)::VARCHAR",
       "('1010'::BITSTRING | '0101'::BITSTRING)::VARCHAR", "1111",
       "Complementary bits produce all 1s"},
      {"BITWISE_OR('1100'::BITSTRING, '0011'::BITSTRING)::VARCHAR",
       "('1100'::BITSTRING | '0011'::BITSTRING)::VARCHAR", "1111", "Non-overlapping bits"},
      {"BITWISE_OR('1000'::BITSTRING, '0000'::BITSTRING)::VARCHAR",
       "('1000'::BITSTRING | '0000'::BITSTRING)::VARCHAR", "1000", "OR with zero preserves bits"}};
  return rows;
}
const std::vector<Row>& xor_rows() {
  static const std::vector<Row> rows = {
      {"BITWISE_XOR('1010'::BITSTRING, '0110'::BITSTRING)::VARCHAR", "", "1100",
       "Different bits become 1"},
      {"BITWISE_XOR('1111'::BITSTRING, '1111'::BITSTRING)::VARCHAR", "", "0000",
       "Same bits cancel out"},
      {"BITWISE_XOR('1010'::BITSTRING, '0000'::BITSTRING)::VARCHAR", "", "1010",
       "XOR with zero preserves bits"}};
  return rows;
}
const std::vector<Row>& not_rows() {
  static const std::vector<Row> rows = {
      {"BITWISE_NOT('1010'::BITSTRING)::VARCHAR", "(~'1010'::BITSTRING)::VARCHAR", "0101",
       "Flip all bits"},
      {"BITWISE_NOT('0000'::BITSTRING)::VARCHAR", "(~'0000'::BITSTRING)::VARCHAR", "1111",
       "All zeros become all ones"},
      {"BITWISE_NOT('1111'::BITSTRING)::VARCHAR", "(~'1111'::BITSTRING)::VARCHAR", "0000",
       "All ones become all zeros"}};
  return rows;
}
// The results show that the length stays fixed: 1001011 shifted by 3 loses 100 on the left and
// gains 000 on the right, which leaves 1011000, still seven bits.
const std::vector<Row>& shift_left_rows() {
  static const std::vector<Row> rows = {
      {"BITWISE_SHIFT_LEFT('1001011'::BITSTRING, 3)::VARCHAR",
       "('1001011'::BITSTRING << 3)::VARCHAR", "1011000", "Shift left by 3"},
      {"BITWISE_SHIFT_LEFT('0001'::BITSTRING, 2)::VARCHAR", "('0001'::BITSTRING << 2)::VARCHAR",
       "0100", "Shift left by 2"},
      {"BITWISE_SHIFT_LEFT('1000'::BITSTRING, 1)::VARCHAR", "('1000'::BITSTRING << 1)::VARCHAR",
       "0000", "High bit shifted out"}};
  return rows;
}
// Zeros come in on the left even when the top bit is 1: 1001011 shifted by 3 loses 011 on the
// right and becomes 0001001.
const std::vector<Row>& shift_right_rows() {
  static const std::vector<Row> rows = {
      {"BITWISE_SHIFT_RIGHT('1001011'::BITSTRING, 3)::VARCHAR",
       "('1001011'::BITSTRING >> 3)::VARCHAR", "0001001", "Shift right by 3"},
      {"BITWISE_SHIFT_RIGHT('1000'::BITSTRING, 2)::VARCHAR", "('1000'::BITSTRING >> 2)::VARCHAR",
       "0010", "Shift right by 2"},
      {"BITWISE_SHIFT_RIGHT('0001'::BITSTRING, 1)::VARCHAR", "('0001'::BITSTRING >> 1)::VARCHAR",
       "0000", "Low bit shifted out"}};
  return rows;
}

// The lambda holds kind by copy because the builder is called after this function has returned.
value::Value binary_builder(const char* name, Kind kind) {
  return sqlg::sqlglot_builder(std::string("_sqlg_") + name, [kind](const SqlgBuild& b) {
    return _sqlg_bitwise_binary(b, kind);
  });
}
// Differs from binary_builder in the argument names. They have to match the positions of
// kShiftLeft and kShiftRight, or the lookup would ask for an argument the function does not
// declare.
value::Value shift_builder(const char* name, Kind kind) {
  return sqlg::sqlglot_builder(std::string("_sqlg_") + name, [kind](const SqlgBuild& b) {
    return _sqlg_bitwise_binary(b, kind, "expr", "n");
  });
}

} // namespace

// The display order 100 is repeated in bit_and_function, so an operator and its function share one
// place. The pairs go up in steps of 100 to 600, and BIT_COUNT follows at 700.
OperatorConfig bit_and_operator() {
  return bitwise_operator("BITWISE_AND", "Bitwise AND",
                          {.description = kAndDescription,
                           .display_order = 100,
                           .text_diagram = "left & right  \u00b7  BITWISE_AND(left, right)",
                           .railroad_diagram = _rr_infix("&"),
                           .notes = and_notes()},
                          operator_examples("BITWISE_AND(...)", "Operator &", and_rows()));
}

// The names given to the formatter have to match the positions in kAnd, and the precedence has to
// be that of the operator, since it bears on where parentheses are needed in a mixed expression.
FunctionConfig bit_and_function() {
  return bitwise_function(kAnd, format::binary_op_named("&", "left", "right", Prec::BITWISE_AND),
                          binary_builder("bitwise_and", Kind::BitwiseAnd),
                          _fn_doc_bitwise_binary(kAndDescription, 100, and_notes()),
                          first_example(and_rows()));
}

OperatorConfig bit_or_operator() {
  return bitwise_operator("BITWISE_OR", "Bitwise OR",
                          {.description = kOrDescription,
                           .display_order = 200,
                           .text_diagram = "left | right  \u00b7  BITWISE_OR(left, right)",
                           .railroad_diagram = _rr_infix("|"),
                           .notes = or_notes()},
                          operator_examples("BITWISE_OR(...)", "Operator |", or_rows()));
}

FunctionConfig bit_or_function() {
  return bitwise_function(kOr, format::binary_op_named("|", "left", "right", Prec::BITWISE_OR),
                          binary_builder("bitwise_or", Kind::BitwiseOr),
                          _fn_doc_bitwise_binary(kOrDescription, 200, or_notes()),
                          first_example(or_rows()));
}

OperatorConfig bit_xor_operator() {
  // Goes through add_rows directly, in the call form and without headings, because
  // operator_examples would also add the empty operator calls of the XOR rows.
  Examples ex;
  return bitwise_operator("BITWISE_XOR", "Bitwise XOR",
                          {.description = kXorDescription,
                           .display_order = 300,
                           .text_diagram = "BITWISE_XOR(left, right)",
                           .railroad_diagram = _rr_bitwise_fn2("BITWISE_XOR"),
                           .notes = xor_notes()},
                          add_rows(ex, xor_rows(), false).done());
}

FunctionConfig bit_xor_function() {
  // The parser reads "^" as a power, so XOR keeps its call form even when asked for an operator.
  return bitwise_function(kXor, format::call_named("BITWISE_XOR", "left", "right"),
                          binary_builder("bitwise_xor", Kind::BitwiseXor),
                          _fn_doc_bitwise_binary(kXorDescription, 300, xor_notes()),
                          first_example(xor_rows()));
}

OperatorConfig bit_not_operator() {
  return bitwise_operator("BITWISE_NOT", "Bitwise NOT",
                          {.description = kNotDescription,
                           .display_order = 400,
                           .text_diagram = "~expr  \u00b7  BITWISE_NOT(expr)",
                           .railroad_diagram = _rr_unary_bitwise_not(),
                           .notes = not_notes()},
                          operator_examples("BITWISE_NOT(...)", "Operator ~", not_rows()));
}

FunctionConfig bit_not_function() {
  // With a single position, the generic template becomes BITWISE_NOT with one argument and no
  // comma. The spec may be local because its template pointer refers to a literal, which outlives
  // the call.
  const BinarySpec spec{"BITWISE_NOT", "~",
                        Prec::UNARY,   "(~{{ jterm(p('expr')) }})",
                        {"expr"},      {DT::BITSTRING, DT::BITSTRING}};
  return bitwise_function(spec, format::unary_prefix("~", "expr", Prec::UNARY),
                          sqlg::sqlglot_builder("_sqlg_bitwise_not", _sqlg_bitwise_not),
                          _fn_doc_bitwise_unary(kNotDescription, 400, not_notes()),
                          first_example(not_rows()));
}

OperatorConfig bit_shift_left_operator() {
  return bitwise_operator(
      "BITWISE_SHIFT_LEFT", "Bitwise left shift",
      {.description = kShiftLeftDescription,
       .display_order = 500,
       .text_diagram = "expr << n  \u00b7  BITWISE_SHIFT_LEFT(expr, n)",
       .railroad_diagram = _rr_infix("<<"),
       .notes = shift_notes(true)},
      operator_examples("BITWISE_SHIFT_LEFT(...)", "Operator <<", shift_left_rows()));
}

FunctionConfig bit_shift_left_function() {
  FunctionConfig config =
      bitwise_function(kShiftLeft, format::binary_op_named("<<", "expr", "n", Prec::BITWISE_SHIFT),
                       shift_builder("bitwise_shift_left", Kind::BitwiseLeftShift),
                       _fn_doc_bit_shift(kShiftLeftDescription, 500, shift_notes(true)),
                       first_example(shift_left_rows()));
  // The 3 is the number of times kDuckDbShiftCount writes the count, and it applies to DuckDB
  // alone because the generic template writes n once. If the CASE expression gains or loses a
  // mention of the count, this number has to follow, here and in bit_shift_right_function.
  config.argument_writes = {{.param = "n", .times = 3, .languages = {LanguageEnum::DUCKDB}}};
  return config;
}

OperatorConfig bit_shift_right_operator() {
  return bitwise_operator(
      "BITWISE_SHIFT_RIGHT", "Bitwise right shift",
      {.description = kShiftRightDescription,
       .display_order = 600,
       .text_diagram = "expr >> n  \u00b7  BITWISE_SHIFT_RIGHT(expr, n)",
       .railroad_diagram = _rr_infix(">>"),
       .notes = shift_notes(false)},
      operator_examples("BITWISE_SHIFT_RIGHT(...)", "Operator >>", shift_right_rows()));
}

FunctionConfig bit_shift_right_function() {
  FunctionConfig config =
      bitwise_function(kShiftRight, format::binary_op_named(">>", "expr", "n", Prec::BITWISE_SHIFT),
                       shift_builder("bitwise_shift_right", Kind::BitwiseRightShift),
                       _fn_doc_bit_shift(kShiftRightDescription, 600, shift_notes(false)),
                       first_example(shift_right_rows()));
  // The same number as for the left shift, since both DuckDB templates come from
  // duckdb_shift_template.
  config.argument_writes = {{.param = "n", .times = 3, .languages = {LanguageEnum::DUCKDB}}};
  return config;
}

// Works on integers rather than bitstrings and has no operator record, so it fills its
// configuration directly instead of going through bitwise_function. Trino and BigQuery have
// templates of their own, one for the extra argument 64 and one for the type name INT64.
FunctionConfig bit_count_function() {
  // Adds one signature for each type in the integers subset. The result is BIGINT for all of them,
  // as the templates cast the input to 64 bits before counting: 7 is binary 111 and gives 3 from
  // any of these types.
  comparison::SignatureMap signatures;
  for (DT t : shared::subset("integers"))
    signatures.emplace_back(dm::FunctionSignature{t, DT::BIGINT}, value::Value::dict());
  return FunctionConfig{
      .name = "BIT_COUNT",
      .category = FunctionCategoryEnum::BITWISE,
      .templates = {{LanguageEnum::SQL,
                     "CAST(bit_count(CAST({{ jterm(p('value')) }} AS BIGINT)) AS BIGINT)"},
                    {LanguageEnum::TRINO,
                     "CAST(bit_count(CAST({{ jterm(p('value')) }} AS BIGINT), 64) AS BIGINT)"},
                    {LanguageEnum::BIGQUERY, "BIT_COUNT(CAST({{ jterm(p('value')) }} AS INT64))"}},
      .positions = std::vector<std::string>{"value"},
      .eval_strategy = std::vector<EvalStrategyEnum>{EvalStrategyEnum::DYNAMIC_FULL},
      .inference_mode = InferenceModeEnum::STATIC,
      .signatures = std::move(signatures),
      .sqlglot_builder = sqlg::sqlglot_builder("_sqlg_bit_count", _sqlg_bit_count),
      .denylist = std::vector<std::string>{"DATAFUSION"},
      .doc = FunctionDoc::create({
          .description = "Returns the number of 1-bits in the two\u2019s-complement binary "
                         "representation of an integer.",
          .display_order = 700,
          .signatures = {DocSignature{
              .parameters = {DocParam("value", "T", "Integer to count set bits in")},
              .return_type = DocReturn("BIGINT", "Number of bits set to 1"),
              .label = "Integer popcount",
              .sig_notes = "\n- Returns NULL if the input is NULL\n- Interprets the value as a "
                           "signed integer in two\u2019s-complement form\n" +
                           std::string(20, ' '),
              .generics_types = {DocGenericType{.name = "T",
                                                .family = DocGenericTypeFamily::INTEGER}},
              .examples = Examples()
                              .ex("BIT_COUNT(0)", "0", "0", "No bits set", DT::BIGINT)
                              .ex("BIT_COUNT(7)", "3", "3", "Binary 111", DT::BIGINT)
                              .ex("BIT_COUNT(-1)", "64", "64",
                                  "All bits set in 64-bit representation", DT::BIGINT)
                              .done()}},
      }),
  };
}

} // namespace bitwise

// Builds no record itself: it returns a constant table of names and function pointers. The table
// and the module are static, so the reference stays valid after the call. The using directive sits
// inside the body, which keeps the names of bitwise out of the enclosing namespace.
const functions::CatalogueModule& bitwise_module() {
  using namespace bitwise;
  // The first string of an entry has to equal the name its function puts in the record, such as
  // BITWISE_AND_OP for bit_and_operator. A new operation needs its entries here to be part of the
  // module.
  static constexpr functions::CatalogueEntry entries[] = {
      functions::operator_entry("BITWISE_AND_OP", bit_and_operator, "bit_and_operator"),
      functions::function_entry("BITWISE_AND", bit_and_function, "bit_and_function"),
      functions::operator_entry("BITWISE_OR_OP", bit_or_operator, "bit_or_operator"),
      functions::function_entry("BITWISE_OR", bit_or_function, "bit_or_function"),
      functions::operator_entry("BITWISE_XOR_OP", bit_xor_operator, "bit_xor_operator"),
      functions::function_entry("BITWISE_XOR", bit_xor_function, "bit_xor_function"),
      functions::operator_entry("BITWISE_NOT_OP", bit_not_operator, "bit_not_operator"),
      functions::function_entry("BITWISE_NOT", bit_not_function, "bit_not_function"),
      functions::operator_entry("BITWISE_SHIFT_LEFT_OP", bit_shift_left_operator,
                                "bit_shift_left_operator"),
      functions::function_entry("BITWISE_SHIFT_LEFT", bit_shift_left_function,
                                "bit_shift_left_function"),
      functions::operator_entry("BITWISE_SHIFT_RIGHT_OP", bit_shift_right_operator,
                                "bit_shift_right_operator"),
      functions::function_entry("BITWISE_SHIFT_RIGHT", bit_shift_right_function,
                                "bit_shift_right_function"),
      functions::function_entry("BIT_COUNT", bit_count_function, "bit_count_function"),
  };
  static constexpr functions::CatalogueModule module{"components.translator.functions.sql.bitwise",
                                                     entries};
  return module;
}

} // namespace tarnvale::translator::functions::sql
