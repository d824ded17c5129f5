// The SQL library dialect "datafusion": SQL as the serving runtime `tarnvaled` accepts it. The
// request's reading takes its quoting (a UDF body written for the runtime), its compiling the rest.
//
// The runtime is a DataFusion engine whose SQL parser runs in its DuckDB manner, extended with the
// program's own functions. The dialect is not a general DataFusion dialect; it is the Postgres
// dialect with what that runtime spells otherwise:
//   - identifiers quoted between double quotes, in lower case;
//   - struct types STRUCT(field TYPE, ...), array types ARRAY<element type>;
//   - lambdas (x) -> body as arguments of the higher-order array functions;
//   - DataFusion's function names: make_array, named_struct, signum, isinf, isnan, array_sort,
//     array_contains, array_slice, json_get_json, json_as_text, date_diff, first_value, ...
//   - bit shifts as products and quotients by powers of two, array membership NULL for a NULL
//   value.
// Everything else reads and prints as in the Postgres dialect. Text read in the dialect goes
// through the Postgres reading, with STRUCT a keyword of its tokenizer and array_contains read as
// the runtime's own call, so that the dialect's text reads back to the same text.
#pragma once

#include <memory>
#include <string_view>

#include "sqltree/generator.h"

namespace tarnvale::shared {

// The registry name of the dialect.
inline constexpr const char* kDataFusionName = "datafusion";

// A new, unregistered copy of the dialect, derived from the registered "postgres".
std::shared_ptr<sqltree::Dialect> make_datafusion_dialect();

// Whether a printed expression reads as one operand whatever stands around it (a name, a number,
// a string, a call or a bracketed text): the runtime's parser spends a level of its nesting limit
// on each bracket, so the dialect prints no bracket around such a text, nor does the template
// emitter.
bool datafusion_reads_as_one_operand(std::string_view text);

// The registered dialect; registers it on the first call (safe from several threads).
std::shared_ptr<const sqltree::Dialect> DataFusion();

} // namespace tarnvale::shared
