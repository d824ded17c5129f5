// Literal values per data type, and parameters recorded as identities.
#include <gtest/gtest.h>

#include "antlr_test_support.h"
#include "components/translator/antlr.h"
#include "datamodel/types/Type.h"
#include "shared/exceptions.h"

namespace tarnvale::translator {
namespace {

using antlr_testing::AntlrTest;
using antlr_testing::expect_error;
using antlr_testing::list;
using antlr_testing::rec;
using datamodel::Expression;
using shared::DataTypeEnum;
using shared::UserException;
using value::Value;

// Adds nothing to the base fixture and only gives these tests a suite name of their own.
class LiteralValueTest : public AntlrTest {};

// Conversion both checks and normalises. Binary text loses its X'' wrapping and is upper-cased, so
// X'ff' becomes FF. A decimal stays text, which keeps the trailing zero of 1.50. The interval "1
// day" becomes nine numbers separated by bars, with the 1 in third place. For BIGINT, any 18
// digits fit, while 19 digits may or may not: 9223372036854775807 is the largest that does.
TEST_F(LiteralValueTest, ValuesAreConvertedPerType) {
  using D = DataTypeEnum;
  struct Case {
    Value value;
    D type;
    Value expected;
  };
  const Case cases[] = {
      {Value("42"), D::BIGINT, Value(42)},
      // Plain digit texts up to the longest that always fits, and the first that may not.
      {Value("0"), D::BIGINT, Value(0)},
      {Value("007"), D::BIGINT, Value(7)},
      {Value("999999999999999999"), D::BIGINT, Value(999999999999999999LL)},
      {Value("9223372036854775807"), D::BIGINT, Value(9223372036854775807LL)},
      {Value("300"), D::INT, Value(300)},
      {Value("-7"), D::TINYINT, Value(-7)},
      {Value("+9223372036854775807"), D::BIGINT, Value(9223372036854775807LL)},
      {Value("2.5E0"), D::DOUBLE, Value(2.5)},
      {Value("1.5"), D::FLOAT, Value(1.5)},
      {Value(12), D::VARCHAR, Value("12")},
      {Value("TRUE"), D::BOOLEAN, Value(true)},
      {Value("True"), D::BOOLEAN, Value(true)},
      {Value(false), D::BOOLEAN, Value(false)},
      {Value("0a0b"), D::BINARY, Value("0A0B")},
      {Value("X'ff'"), D::BINARY, Value("FF")},
      {Value("1.50"), D::DECIMAL, Value("1.50")},
      {Value("2024-01-31"), D::DATE, Value("2024-01-31")},
      {Value("2024-01-31 10:00:00"), D::TIMESTAMP, Value("2024-01-31 10:00:00")},
      {Value("{\"a\": 1}"), D::JSON, Value("{\"a\": 1}")},
      {Value("1 day"), D::INTERVAL, Value("0|0|1|0|0|0|0|0|0")},
      {Value("POINT(1 2)"), D::GEOM_POINT, Value("POINT(1 2)")},
      // Kinds that carry no check pass unchanged.
      {Value("anything"), D::FEATURE, Value("anything")},
      {Value("x y"), D::QUERY, Value("x y")},
      {Value(7), D::ARRAYBIGINT, Value(7)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.repr() + " " + std::string(shared::member_name(c.type)));
    const Value got = get_value_with_the_right_type(c.value, c.type);
    EXPECT_EQ(got, c.expected) << got.repr();
    // Compares the kind as well, since equality alone may not show that a value came back in
    // another kind, such as a number where a boolean is expected.
    EXPECT_EQ(got.kind(), c.expected.kind());
  }
}

// Text is parsed into a type object. A value that already is one comes back as the very same
// object, so converting twice does no harm, and anything else, such as the number 3, is refused
// with the user error.
TEST_F(LiteralValueTest, TypeLiteralsBecomeTypeObjects) {
  const Value parsed = get_value_with_the_right_type(Value("ARRAY<BIGINT>"), DataTypeEnum::TYPE);
  auto type = parsed.object_as<datamodel::Type>();
  // An ASSERT, because the next line dereferences the pointer.
  ASSERT_TRUE(type);
  EXPECT_TRUE(type->is_array());
  const Value same = get_value_with_the_right_type(parsed, DataTypeEnum::TYPE);
  EXPECT_TRUE(same.is(parsed));
  auto e = expect_error<UserException>(
      [] { get_value_with_the_right_type(Value(3), DataTypeEnum::TYPE); },
      "INVALID-VALUE-FOR-LITERAL-TYPE");
  EXPECT_EQ(e.message, "Invalid value '3' for literal type TYPE.");
}

// The integer cases sit on the edges: 300 is valid for INT but above the TINYINT limit of 127, and
// 9223372036854775808 is one more than BIGINT can hold. Blanks are not trimmed, so " 5" fails, and
// binary text needs an even number of digits, so "0a0" fails too.
TEST_F(LiteralValueTest, InvalidTextsFailWithTheirTypesCodes) {
  using D = DataTypeEnum;
  struct Case {
    const char* value;
    D type;
    const char* code;
  };
  const Case cases[] = {
      {"yes", D::BOOLEAN, "INVALID-BOOLEAN-LITERAL"},
      {"0a0", D::BINARY, "LITERAL-BINARY-INVALID-FORMAT"},
      {"1.5", D::INT, "LITERAL-INTEGER-INVALID-FORMAT"},
      {"300", D::TINYINT, "LITERAL-INTEGER-INVALID-FORMAT"},
      {"9223372036854775808", D::BIGINT, "LITERAL-INTEGER-INVALID-FORMAT"},
      {" 5", D::BIGINT, "LITERAL-INTEGER-INVALID-FORMAT"},
      {"", D::BIGINT, "LITERAL-INTEGER-INVALID-FORMAT"},
      {"2024-13-45", D::DATE, "LITERAL-DATE-INVALID-FORMAT"},
      {"soon", D::TIMESTAMP, "LITERAL-TIMESTAMP-INVALID-FORMAT"},
      {"{", D::JSON, "LITERAL-JSON-INVALID-FORMAT"},
      {"often", D::INTERVAL, "LITERAL-INTERVAL-INVALID-FORMAT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    expect_error<UserException>([&] { get_value_with_the_right_type(Value(c.value), c.type); },
                                c.code);
  }
  // The message shows the text in lower case: YES is reported as 'yes'.
  auto e = expect_error<UserException>([] { is_strict_true_false(Value("YES")); },
                                       "INVALID-BOOLEAN-LITERAL");
  EXPECT_EQ(e.message, "Boolean literals only accept TRUE or FALSE; got 'yes'.");
  // A value that is no text raises a TypeError, not the user error for a badly written literal.
  EXPECT_THROW(is_strict_true_false(Value(1)), value::TypeError);
  // VARCHAR is never checked.
  _validate_data_type_enum_literal(Value("{"), DataTypeEnum::VARCHAR);
  // Pins the size of the table, so adding or removing a data type there means changing this number
  // as well.
  EXPECT_EQ(_DATA_TYPE_ENUM_TO_LITERAL_TYPE().size(), 27u);
}

// ---------------------------------------------------------------------------------------------

TEST_F(LiteralValueTest, RecordedParametersBecomeExpressions) {
  // Kept in a variable so that the results can be compared with the stored expression itself.
  const datamodel::ExprPtr stored = Expression::LiteralBigint(1);
  const Value ids =
      rec({{"ID_AAAAAAAA", Value(stored)}, {"ID_BBBBBBBB", Value(Expression::Identifier("b"))}});
  EXPECT_TRUE(replace_id_by_feature_in_params_scalar(Value(), ids)->is_empty());
  EXPECT_EQ(replace_id_by_feature_in_params_scalar(Value("ID_AAAAAAAA"), ids), stored);
  // An identity that is not in the mapping is no error; its own text becomes an identifier.
  const auto missing = replace_id_by_feature_in_params_scalar(Value("ID_ZZZZZZZZ"), ids);
  ASSERT_TRUE(missing->is_identifier());
  EXPECT_EQ(missing->get_value_str(), "ID_ZZZZZZZZ");

  // An empty list and none both become one empty expression, not an empty list.
  EXPECT_TRUE(
      datamodel::expr_from_value(replace_id_by_feature_in_params(list({}), ids))->is_empty());
  EXPECT_TRUE(
      datamodel::expr_from_value(replace_id_by_feature_in_params(Value(), ids))->is_empty());
  // The result follows the order of the parameters, not that of the mapping.
  const Value two =
      replace_id_by_feature_in_params(list({Value("ID_BBBBBBBB"), Value("ID_AAAAAAAA")}), ids);
  ASSERT_TRUE(two.is_list());
  ASSERT_EQ(two.len(), 2u);
  EXPECT_EQ(datamodel::expr_from_value(two.items()[1]), stored);
  // A single parameter still comes back in a list, so only the empty cases change the shape of the
  // result.
  const Value one = replace_id_by_feature_in_params(list({Value("ID_AAAAAAAA")}), ids);
  EXPECT_TRUE(one.is_list());
  EXPECT_EQ(one.len(), 1u);

  // Values of the wrong kind raise a TypeError. None is accepted as the whole argument, but not as
  // an element of a list.
  EXPECT_THROW(replace_id_by_feature_in_params(Value(3), ids), value::TypeError);
  EXPECT_THROW(replace_id_by_feature_in_params(list({Value("ID_AAAAAAAA"), Value()}), ids),
               value::TypeError);
  EXPECT_THROW(replace_id_by_feature_in_params_scalar(Value(3), ids), value::TypeError);
}

} // namespace
} // namespace tarnvale::translator
