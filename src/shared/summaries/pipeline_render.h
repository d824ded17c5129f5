// The pieces every EXTEND, RELATED and RECURSE pipeline summary is built from, in plain text and in
// formatted markdown: headings, label lines, scalar fields, Quelm and SQL blocks (pretty-printed
// where they parse, else as written), the render context that shows a repeated SQL text once in
// markdown, and the lines of feature references, input/output rows, local feature catalogues and
// query attributes as the stage logs record them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "value/value.h"

namespace tarnvale::shared {

enum class SummaryRenderMode { PLAIN_TXT, FORMATTED_MD };

// The lines of one block, without line terminators; one element may hold a multi-line text.
using SummaryLines = std::vector<std::string>;

// Present and neither none, false, zero, nor an empty text, list or dict.
bool summary_filled(const value::Value& v);
// The value's printed form (str()), a text unchanged.
std::string summary_printed(const value::Value& v);
// A dict entry, none when absent or when `v` is no dict.
value::Value summary_entry(const value::Value& v, std::string_view key);

// A text with a line break or longer than 120 characters.
bool summary_is_multiline_text(const value::Value& v);

SummaryLines summary_section(const std::string& title, SummaryRenderMode mode, int width = 80);
SummaryLines summary_subsection(const std::string& title, SummaryRenderMode mode);
std::string summary_meta_line(const std::string& label, const value::Value& value,
                              SummaryRenderMode mode);
// Zero or one line: none, the empty text and multi-line texts are left out; a list is shown as
// its items joined by ", ".
SummaryLines summary_scalar_field(const std::string& label, const value::Value& value,
                                  SummaryRenderMode mode);
// A Quelm query: fenced and laid out canonically in markdown, indented in plain text (a one-line
// query broken before its clause keywords).
SummaryLines summary_query_block(const std::string& query, SummaryRenderMode mode,
                                 const std::string& where_display_keyword = "WHERE");

// The SQL without the reference comments the engine writes around generated SQL, trimmed.
std::string strip_sql_reference_comments(std::string_view sql);
// What makes two SQL texts the same: reference comments dropped, white space runs one blank.
std::string sql_fingerprint(std::string_view sql);
// The SQL in DuckDB's pretty layout, or as given.
std::string try_format_sql(const std::string& sql);
// The Quelm query in its canonical layout (width 80, lower-case names), or as given when it does
// not parse or format.
std::string try_format_quelm(const std::string& query,
                             const std::string& where_display_keyword = "WHERE");
// "WHILE" for a query with WHILE and no WITH, else "WHERE".
std::string quelm_where_keyword(const std::string& query);

// The state of one summary document: the SQL texts shown so far by role (markdown only shows a
// repeat as a reference back) and the last Quelm text shown.
class SummaryRenderContext {
public:
  explicit SummaryRenderContext(SummaryRenderMode mode) : mode_(mode) {}
  SummaryRenderMode mode() const { return mode_; }
  bool compact() const { return mode_ == SummaryRenderMode::FORMATTED_MD; }
  void register_quelm(const std::string& query);
  bool quelm_already_shown(const std::string& query) const;
  // The first role holding the same SQL, or none.
  std::optional<std::string> sql_reference(const std::string& sql) const;
  void register_sql(const std::string& role, const std::string& sql);
  SummaryLines render_sql(const std::string& role, const std::string& sql,
                          const std::optional<std::string>& heading = std::nullopt);
  std::size_t registered_roles() const { return sql_roles_.size(); }

private:
  SummaryRenderMode mode_;
  std::vector<std::pair<std::string, std::string>> sql_roles_; // role -> fingerprint, in order
  std::optional<std::string> quelm_;
};

// "*(same SQL as **<role>** above)*".
std::string same_sql_reference(const std::string& role);

SummaryLines summary_sql_block(const std::string& sql, SummaryRenderMode mode);
SummaryLines summary_sql_field(const std::string& label, const std::string& sql,
                               SummaryRenderMode mode, SummaryRenderContext* context);
SummaryLines summary_sql_fragments(const std::string& title, const std::vector<std::string>& frags,
                                   SummaryRenderMode mode, SummaryRenderContext* context = nullptr);

// Feature references ({display, internal?}), their lists, input/output rows, catalogues and query
// attributes as the EXTEND and RELATED logs record them.
std::string summary_feature_ref(const value::Value& ref, SummaryRenderMode mode);
std::string summary_feature_ref_list(const value::Value& refs, SummaryRenderMode mode);
SummaryLines summary_io_rows(const value::Value& rows, SummaryRenderMode mode);
SummaryLines summary_catalog(const value::Value& catalog, SummaryRenderMode mode);
SummaryLines summary_query_attributes(const value::Value& query_attributes, SummaryRenderMode mode);

// The lines joined by line breaks, the white space at the end dropped, one line break added.
std::string summary_document(const SummaryLines& lines);
void append_lines(SummaryLines& out, const SummaryLines& more);

} // namespace tarnvale::shared
