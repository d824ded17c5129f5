// Host values to literal trees.
#pragma once

#include "sqltree/node.h"

namespace value {
class Value;
}

namespace sqltree {

// None -> NULL, bool -> TRUE/FALSE, int/float/decimal -> number literal (negative ones as Neg),
// float NaN -> NULL, infinities -> CAST('Infinity' AS DOUBLE), str/enum/uuid -> string literal,
// list/set -> Array, tuple -> Tuple, dict -> Map(keys array, values array), date/datetime/time ->
// CAST of the text to DATE / TIMESTAMP[TZ] / TIME[TZ], timedelta -> INTERVAL 'seconds' SECOND,
// bytes -> HexString.
// Other kinds throw Error(kErrConvert).
NodePtr convert(const value::Value& v);

// The host value of a constant node, the other way round: a string literal -> str, an integer
// literal -> int (of any size), another number literal -> Decimal (its exact text), a negated
// number -> the negative number, NULL -> None, TRUE/FALSE -> bool, an Array or Tuple of constants
// -> list / tuple. Other nodes throw Error(kErrConvert).
value::Value to_py(const Node& node);

} // namespace sqltree
