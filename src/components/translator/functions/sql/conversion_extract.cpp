// The syntax-tree builders of EXTRACT: fields of a ROW, or of every element of an array of rows,
// by name or by 1-based index. Outside DataFusion the access is cast to the feature's inferred
// type, whose member names (aliases included) the CAST gives the result; DataFusion's
// EXTRACT_FIELD receives the names and aliases itself.
#include <algorithm>
#include <string>
#include <vector>

#include "components/registry/features.h"
#include "components/translator/functions/sql/array_sqlg.h"
#include "components/translator/functions/sql/conversion.h"
#include "shared/backend_profile.h"
#include "shared/exceptions.h"
#include "shared/request_context.h"
#include "sqltree/builders.h"
#include "value/unicode.h"

namespace tarnvale::translator::functions::sql::conversion {

namespace dm = tarnvale::datamodel;
using shared::LanguageEnum;
using sqlg::SqlgBuild;
using sqlg::SqlglotNode;
using sqltree::Kind;
using sqltree::NodeList;

namespace {

// The value _TV_P1 of each element x of the array _TV_P2, NULL for a NULL array.
constexpr std::string_view kBigQueryElementwise =
    "(SELECT IF(_tv_a IS NULL, NULL, ARRAY(SELECT _TV_P1 FROM UNNEST(_tv_a) AS x WITH OFFSET AS "
    "_tv_o ORDER BY _tv_o)) FROM (SELECT _TV_P2 AS _tv_a))";

void expect_same_length(std::size_t a, std::size_t b, const SqlgBuild& build) {
  if (a != b)
    throw shared::ApplicationException("EXTRACT-LENGTH-MISMATCH",
                                       "EXTRACT of " + build.identifier + " pairs " +
                                           std::to_string(a) + " items with " + std::to_string(b) +
                                           "; type inference admits no such call.");
}

// The element expressions of an array argument.
std::vector<dm::ExprPtr> elements_of(const SqlgBuild& b, const dm::ExprPtr& array) {
  const dm::ExprList list = b.inner_exprs(array);
  return list ? *list : std::vector<dm::ExprPtr>{};
}

SqlglotNode name_struct(const std::vector<std::string>& names) {
  NodeList members;
  for (const std::string& name : names)
    members.push_back(
        sqltree::alias_(sqltree::literal_string("_"), value::str_lower(name), false, true, false));
  return sqltree::make(Kind::Struct, {{"expressions", std::move(members)}});
}

// The base's type for reading only: a feature's own type as the catalogue holds it, since the
// copy `gto` makes costs the size of the row once per field read from it.
dm::TypePtr read_only_type(const SqlgBuild& b, const dm::ExprPtr& base) {
  if (base && base->is_identifier() && b.ctx->local_features)
    if (std::optional<dm::FeatureName> name = base->get_value_identifier())
      return registry::get_feature(*name, *b.ctx->local_features)->feature_type;
  return b.gto(base);
}

// Whether two types are known to have one DuckDB text without writing either whole, which costs
// the width of the row: the same object; rows whose fields are, one by one, the same field or of
// the same name and type; arrays of such rows; scalars of one text. False only means unknown.
bool same_duckdb_text(const dm::TypePtr& a, const dm::TypePtr& b) {
  if (a == b)
    return true;
  if (!a || !b)
    return false;
  if (a->is_row() && b->is_row()) {
    const dm::RowFields& fa = a->get_row_inner_type();
    const dm::RowFields& fb = b->get_row_inner_type();
    return fa.each_differing(fb, [&](std::size_t i) {
      return fa[i].name == fb[i].name && same_duckdb_text(fa[i].field_type, fb[i].field_type);
    });
  }
  if (a->is_array_of_rows() && b->is_array_of_rows())
    return same_duckdb_text(a->get_array_inner_type(), b->get_array_inner_type());
  return a->is_scalar() && b->is_scalar() &&
         a->serialize(LanguageEnum::DUCKDB) == b->serialize(LanguageEnum::DUCKDB);
}

// Whether the base is an EXTEND lookup whose row type is the extraction's own: every form of that
// stage writes its row already of its declared type (cast whole, or the carried base row cast and
// each added value cast), so the whole row needs no cast that would list every field again.
bool _extract_base_is_typed_lookup(const SqlgBuild& b, const dm::ExprPtr& base,
                                   const dm::TypePtr& base_type) {
  if (!base || !base->is_identifier() || !b.ctx->local_features || !base_type)
    return false;
  const std::optional<dm::FeatureName> name = base->get_value_identifier();
  if (!name)
    return false;
  const dm::FeaturePtr feature = registry::get_feature(*name, *b.ctx->local_features);
  if (!feature || feature->function != std::optional<std::string>("EXTEND"))
    return false;
  const dm::TypePtr out_type =
      registry::get_feature(b.identifier, *b.ctx->local_features)->feature_type;
  return out_type &&
         (same_duckdb_text(base_type, out_type) ||
          base_type->serialize(LanguageEnum::DUCKDB) == out_type->serialize(LanguageEnum::DUCKDB));
}

// The name of the field at a 1-based position of a row type, which inference has checked.
std::string field_name_at(const dm::Type& row, const dm::Expr& position, const SqlgBuild& b) {
  const value::Value index = position.is_literal() ? position.get_value() : value::Value();
  const dm::RowFields* fields = row.is_row() ? &row.get_row_inner_type() : nullptr;
  if (!fields || !index.is_int() || index.as_int() < 1 ||
      static_cast<std::size_t>(index.as_int()) > fields->size() ||
      (*fields)[index.as_int() - 1].name.empty())
    throw shared::ApplicationException(
        "EXTRACT-POSITION-UNNAMED",
        "EXTRACT of " + b.identifier +
            " reads a field by a position its row's type does not name; type inference admits "
            "no such call.");
  return (*fields)[index.as_int() - 1].name;
}

} // namespace

ExtractionItems::ExtractionItems(const std::vector<dm::ExprPtr>& list) : size_(list.size()) {
  if (!list.empty())
    runs_.emplace_back(list.data(), list.size());
}

ExtractionItems::ExtractionItems(const dm::ArrayExpr& list)
    : runs_(list.runs()), list_(&list), size_(list.size()) {}

ExtractionItems ExtractionItems::repeated(const dm::ExprPtr& item, std::size_t count) {
  ExtractionItems out;
  out.repeated_ = &item;
  out.size_ = count;
  return out;
}

const dm::ExprPtr& ExtractionItems::next() {
  if (repeated_)
    return *repeated_;
  while (at_ >= runs_[run_].size()) {
    ++run_;
    at_ = 0;
  }
  return runs_[run_][at_++];
}

void ExtractionItems::skip(std::size_t n) {
  if (repeated_)
    return;
  while (n > 0 && run_ < runs_.size()) {
    const std::size_t left = runs_[run_].size() - at_;
    if (n < left) {
      at_ += n;
      return;
    }
    n -= left;
    ++run_;
    at_ = 0;
  }
}

namespace {

// The last extraction found to be its base's whole row, and how many of its first fields that
// answer covers (those of the row's shared runs, whose names written in place are counted): the
// next step of a chain of EXTENDs extracts a row that begins with the same field objects, with
// lists that extend the lists of the step before, and the fields they share are not compared
// again, where each step compared every field of its row, a field longer at each step.
struct WholeRowAnswer {
  std::uint64_t context = 0;
  std::uint64_t renames = 0;
  // Held, so that no field or list can come back at an old address while the answer is kept.
  dm::RowFields row;
  std::size_t covered = 0;
  std::shared_ptr<const value::Object> fields, positions, as_fields;
  bool positions_repeated = false;
  bool as_are_fields = false;
};

const shared::ContextVar<std::shared_ptr<const WholeRowAnswer>> cv_extract_whole_row{
    "cv_extract_whole_row", nullptr};

// A list no one changes again (nor its elements), held; none for any other.
std::shared_ptr<const value::Object> held_list(const ExtractionItems& items) {
  return items.list() && items.list()->unchanging() ? items.list()->weak_from_this().lock()
                                                    : nullptr;
}

// Whether `items` begins with the first `count` elements of the kept list `kept`.
bool begins_with_kept(const ExtractionItems& items,
                      const std::shared_ptr<const value::Object>& kept, std::size_t count) {
  const auto* list = dynamic_cast<const dm::ArrayExpr*>(kept.get());
  return items.list() && list && items.list()->begins_with(*list, count);
}

// How many of the first fields of the extraction the kept answer shows to be its row's own.
std::size_t known_whole_fields(const dm::RowFields& row, const ExtractionItems& fields,
                               const ExtractionItems& positions, const ExtractionItems& as_fields,
                               bool as_are_fields) {
  const std::shared_ptr<const WholeRowAnswer> kept = cv_extract_whole_row.get();
  if (!kept || kept->context != shared::RequestContext::current().identity() ||
      kept->renames != dm::FieldName::renames() || kept->covered == 0 ||
      kept->as_are_fields != as_are_fields ||
      kept->positions_repeated != (positions.repeated_item() != nullptr) ||
      !row.starts_with(kept->row, kept->covered) ||
      !begins_with_kept(fields, kept->fields, kept->covered) ||
      (!kept->positions_repeated && !begins_with_kept(positions, kept->positions, kept->covered)))
    return 0;
  if (!as_are_fields &&
      (as_fields.empty() != !kept->as_fields ||
       (kept->as_fields && !begins_with_kept(as_fields, kept->as_fields, kept->covered))))
    return 0;
  return kept->covered;
}

void keep_whole_row(const dm::RowFields& row, const ExtractionItems& fields,
                    const ExtractionItems& positions, const ExtractionItems& as_fields,
                    bool as_are_fields) {
  auto answer = std::make_shared<WholeRowAnswer>();
  answer->fields = held_list(fields);
  answer->positions_repeated = positions.repeated_item() != nullptr;
  answer->positions = answer->positions_repeated ? nullptr : held_list(positions);
  answer->as_are_fields = as_are_fields;
  answer->as_fields = as_are_fields || as_fields.empty() ? nullptr : held_list(as_fields);
  if (!answer->fields || (!answer->positions_repeated && !answer->positions) ||
      (!as_are_fields && !as_fields.empty() && !answer->as_fields))
    return;
  answer->context = shared::RequestContext::current().identity();
  answer->renames = dm::FieldName::renames();
  answer->row = row;
  answer->covered = row.indexed_size();
  cv_extract_whole_row.assign(std::move(answer));
}

} // namespace

bool _extract_keeps_whole_row(const dm::TypePtr& base_type, const std::vector<dm::ExprPtr>& fields,
                              const std::vector<dm::ExprPtr>& positions,
                              const std::vector<dm::ExprPtr>& as_fields) {
  return _extract_keeps_whole_row(base_type, ExtractionItems(fields), ExtractionItems(positions),
                                  ExtractionItems(as_fields), &as_fields == &fields);
}

bool _extract_keeps_whole_row(const dm::TypePtr& base_type, ExtractionItems fields,
                              ExtractionItems positions, ExtractionItems as_fields,
                              bool as_are_fields) {
  const dm::Type* row = base_type && base_type->is_row() ? base_type.get()
                        : base_type && base_type->is_array_of_rows()
                            ? base_type->get_array_inner_type().get()
                            : nullptr;
  if (!row)
    return false;
  const auto& base_fields = row->get_row_inner_type();
  if (fields.size() != base_fields.size() || positions.size() != fields.size() ||
      (!as_fields.empty() && as_fields.size() != fields.size()))
    return false;
  // Names written as the row's own need no lower-casing: that is every field of the extraction a
  // step of a chain of EXTENDs makes of its whole row.
  // A name a literal holds as text is compared where it is held, without a copy per field.
  const auto same_name = [](const dm::ExprPtr& written, const std::string& field) {
    const dm::LiteralExpr* literal = written->as_literal();
    const value::Value* held = literal ? std::get_if<value::Value>(&literal->value) : nullptr;
    if (held && held->is_str() && held->as_str() == field)
      return true;
    const std::string text = written->get_value_str();
    return text == field || value::str_lower(text) == value::str_lower(field);
  };
  // The positions of such an extraction are one empty expression, asked about once.
  const dm::Expr* empty_position = nullptr;
  // Its fields are literals of one type: a literal of a type already met is not empty, and its
  // type is not copied out again for every field of a row a field longer at each step.
  const dm::Type* literal_type = nullptr;
  const auto not_empty = [&](const dm::Expr& field) {
    const bool literal = field.as_literal() != nullptr;
    if (literal && field.type && field.type.get() == literal_type)
      return true;
    if (!sqlg::_expr_not_empty(field))
      return false;
    if (literal && field.type)
      literal_type = field.type.get();
    return true;
  };
  const bool reads_as_fields = !as_fields.empty() && !as_are_fields;
  const std::size_t known =
      known_whole_fields(base_fields, fields, positions, as_fields, as_are_fields);
  if (known > 0) {
    // The position standing for every element is asked about once, as the walk below would.
    if (const dm::ExprPtr* position = positions.repeated_item();
        position && *position && sqlg::_expr_not_empty(**position))
      return false;
    fields.skip(known);
    positions.skip(known);
    if (reads_as_fields)
      as_fields.skip(known);
  }
  // The fields are read through one iterator, which finds each run of a shared list once.
  for (auto base_field = base_fields.begin() + static_cast<std::ptrdiff_t>(known);
       base_field != base_fields.end(); ++base_field) {
    const std::string& name = base_field->name;
    const dm::ExprPtr& position = positions.next();
    if (position && position.get() != empty_position) {
      if (sqlg::_expr_not_empty(*position))
        return false;
      empty_position = position.get();
    }
    const dm::ExprPtr& field = fields.next();
    if (!field || !not_empty(*field) || !same_name(field, name))
      return false;
    if (reads_as_fields) {
      const dm::ExprPtr& shown = as_fields.next();
      if (shown && shown->is_not_empty() && !same_name(shown, name))
        return false;
    }
  }
  keep_whole_row(base_fields, fields, positions, as_fields, as_are_fields);
  return true;
}

SqlglotNode _sqlg_extract_field_value(const SqlgBuild& b, const SqlglotNode& base_expr,
                                      const dm::ExprPtr& field_expr,
                                      const dm::ExprPtr& position_expr, const dm::Type& row) {
  std::string name;
  if (position_expr && b.ne(position_expr)) {
    // DuckDB refuses an integer subscript on a named struct.
    if (b.ctx->base_language == LanguageEnum::DUCKDB)
      return sqlg::sqlg_func("struct_extract_at", {base_expr, b.recurse(position_expr)});
    // Trino subscripts a row by position only in some versions: the field is read by the name
    // the row's type gives it.
    if (b.ctx->base_language != LanguageEnum::TRINO)
      return sqltree::bracket(base_expr, b.recurse(position_expr), 1);
    name = field_name_at(row, *position_expr, b);
  } else {
    name = field_expr->get_value_str();
  }
  const SqlglotNode field = sqltree::to_identifier(value::str_lower(name), true);
  if (base_expr->kind() == Kind::Column)
    return sqltree::column(field, base_expr->this_());
  return sqltree::make(Kind::Dot, {{"this", base_expr}, {"expression", field}});
}

SqlglotNode _sqlg_df_extract_field(const SqlgBuild&, const SqlglotNode& base_expr,
                                   const std::vector<std::string>& field_names,
                                   const std::optional<std::vector<std::string>>& as_field_names) {
  NodeList args{base_expr, name_struct(field_names)};
  if (as_field_names && !as_field_names->empty()) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < field_names.size(); ++i)
      names.push_back((*as_field_names)[i].empty() ? field_names[i] : (*as_field_names)[i]);
    args.push_back(name_struct(names));
  }
  return sqlg::sqlg_func("EXTRACT_FIELD", std::move(args));
}

SqlglotNode _sqlg_extract(const SqlgBuild& b) {
  const dm::ExprPtr base = b.p("base");
  const dm::ExprPtr fields = b.p("fields");
  const dm::ExprPtr positions = b.p("positions");
  const dm::ExprPtr as_fields = b.p("as_fields");
  const dm::TypePtr base_type = read_only_type(b, base);
  const SqlglotNode base_node = b.recurse(base);
  const LanguageEnum language = b.ctx->base_language;
  // A field the query left untyped (a bare NULL) is cast as BIGINT, as the row constructor wrote
  // it, since no dialect can name an unknown type.
  const auto cast_type = [&b]() {
    const dm::TypePtr type = registry::get_feature_type(b.identifier, *b.ctx->local_features);
    return type && type->has_unspecified()
               ? sqlg::type_to_sqlglot(*type->with_unspecified_as(dm::scalar_type("BIGINT")),
                                       b.ctx->base_language)
               : b.type_for();
  };
  const bool multi = fields->is_array();
  // Whether the extraction is its base's whole row, asked of lists held in place as they are: the
  // lists of a chain of EXTENDs, a field longer at each step, are then not written out for it.
  // Lists given otherwise (a feature naming an array) are read below, as the other forms read
  // them, and asked about there.
  std::optional<bool> whole_row;
  const dm::ArrayExpr* field_array = multi ? fields->as_array_constructor() : nullptr;
  const dm::ArrayExpr* position_array =
      field_array && positions->is_array() ? positions->as_array_constructor() : nullptr;
  if (field_array && (position_array || !positions->is_array())) {
    const bool as_listed = b.ne(as_fields) && as_fields->is_array();
    const dm::ArrayExpr* as_array =
        as_listed && as_fields != fields ? as_fields->as_array_constructor() : nullptr;
    if (!as_listed || as_fields == fields || as_array)
      whole_row = _extract_keeps_whole_row(
          base_type, ExtractionItems(*field_array),
          position_array ? ExtractionItems(*position_array)
                         : ExtractionItems::repeated(positions, field_array->size()),
          as_array ? ExtractionItems(*as_array) : ExtractionItems(), as_fields == fields);
  }
  if (whole_row == true && shared::language_to_backend(language) &&
      _extract_base_is_typed_lookup(b, base, base_type))
    return base_node;
  if (whole_row == true && language == LanguageEnum::DUCKDB)
    return sqltree::cast(base_node, cast_type(), false);
  // The lists are read where they are held, not copied: a chain of EXTENDs extracts a row a field
  // longer at each step.
  const auto held = [&b](const dm::ExprPtr& array) {
    dm::ExprList list = b.inner_exprs(array);
    return list ? list : dm::make_expr_list();
  };
  const dm::ExprList field_list = multi ? held(fields) : dm::make_expr_list();
  const std::vector<dm::ExprPtr>& field_elements = *field_list;
  const dm::ExprList position_list =
      multi && positions->is_array()
          ? held(positions)
          : dm::make_expr_list(multi ? std::vector<dm::ExprPtr>(field_elements.size(), positions)
                                     : std::vector<dm::ExprPtr>{});
  const std::vector<dm::ExprPtr>& position_elements = *position_list;
  const dm::ExprList as_field_list = !multi || !b.ne(as_fields) || !as_fields->is_array()
                                         ? dm::make_expr_list()
                                     : as_fields == fields ? field_list
                                                           : held(as_fields);
  const std::vector<dm::ExprPtr>& as_field_elements = *as_field_list;
  // Every field of an EXTEND lookup's row, in order, under its own name, and of the type the
  // lookup gave it, is that row as it is (the lookup writes it typed on every back end): a NULL
  // row stays NULL, and the row is not written again.
  if (!whole_row && multi) {
    whole_row =
        _extract_keeps_whole_row(base_type, field_elements, position_elements, as_field_elements);
    if (*whole_row && shared::language_to_backend(language) &&
        _extract_base_is_typed_lookup(b, base, base_type))
      return base_node;
  }

  if (language == LanguageEnum::DATAFUSION) {
    // EXTRACT_FIELD reads by name: an item given only by its 1-based index is named from the
    // base's row type.
    auto name_of = [&](const dm::ExprPtr& field, const dm::ExprPtr& position) {
      if ((!field || !b.ne(field)) && position && b.ne(position) && position->is_literal()) {
        const dm::Type* row = base_type->is_row() ? base_type.get()
                              : base_type->is_array_of_rows()
                                  ? base_type->get_array_inner_type().get()
                                  : nullptr;
        const value::Value index = position->get_value();
        if (row && index.is_int() && index.as_int() >= 1 &&
            static_cast<std::size_t>(index.as_int()) <= row->get_row_inner_type().size())
          return row->get_row_inner_type()[index.as_int() - 1].name.str();
      }
      return field ? field->get_value_str() : std::string();
    };
    if (!multi) {
      std::optional<std::vector<std::string>> aliases;
      if (b.ne(as_fields) && !as_fields->is_array() && as_fields->is_not_empty())
        aliases = std::vector<std::string>{as_fields->get_value_str()};
      return _sqlg_df_extract_field(b, base_node, {name_of(fields, positions)}, aliases);
    }
    std::vector<std::string> names;
    for (std::size_t i = 0; i < field_elements.size(); ++i)
      names.push_back(name_of(
          field_elements[i],
          positions->is_array() && i < position_elements.size() ? position_elements[i] : nullptr));
    std::optional<std::vector<std::string>> aliases;
    if (b.ne(as_fields) && as_fields->is_array()) {
      const std::vector<dm::ExprPtr> alias_elements = elements_of(b, as_fields);
      expect_same_length(names.size(), alias_elements.size(), b);
      aliases.emplace();
      for (std::size_t i = 0; i < names.size(); ++i)
        aliases->push_back(alias_elements[i]->is_not_empty() ? alias_elements[i]->get_value_str()
                                                             : names[i]);
    }
    return _sqlg_df_extract_field(b, base_node, names, aliases);
  }

  const bool duckdb = language == LanguageEnum::DUCKDB;
  // The row whose fields are read: the base itself, or each element of an array of rows.
  const dm::Type* row_type =
      base_type->is_array_of_rows() ? base_type->get_array_inner_type().get() : base_type.get();
  const SqlglotNode x = sqltree::to_identifier("x");
  auto transformed = [&](const SqlglotNode& body) {
    if (language == LanguageEnum::BIGQUERY) {
      // ARRAY(SELECT ... FROM UNNEST(NULL)) is an empty array: a NULL base stays NULL, and the
      // elements keep their order. The base is written once, in a one-row subquery.
      SqlglotNode form =
          _sqlg_parse_expression(kBigQueryElementwise, "bigquery", "BIGQUERY-FORM-PARSE",
                                 "A BigQuery form of EXTRACT does not parse.");
      form = _sqlg_replace_column(form, "_TV_P1", body);
      form = _sqlg_replace_column(form, "_TV_P2", base_node);
      return sqltree::cast(form, cast_type(), false);
    }
    const SqlglotNode lambda =
        sqltree::make(Kind::Lambda, {{"this", body}, {"expressions", NodeList{x}}});
    const SqlglotNode transform =
        duckdb ? sqltree::make(Kind::Transform, {{"this", base_node}, {"expression", lambda}})
               : sqlg::sqlg_func("transform", {base_node, lambda});
    return sqltree::cast(transform, cast_type(), false);
  };

  if (multi) {
    expect_same_length(field_elements.size(), position_elements.size(), b);
    // DuckDB: the whole row as it is, written once and cast; a NULL row, and a NULL element of an
    // array of rows, stay NULL.
    if (duckdb && whole_row.value_or(false))
      return sqltree::cast(base_node, cast_type(), false);
    auto body_of = [&](const SqlglotNode& row) {
      NodeList values;
      std::vector<std::pair<std::string, SqlglotNode>> pairs;
      for (std::size_t i = 0; i < field_elements.size(); ++i) {
        SqlglotNode v =
            _sqlg_extract_field_value(b, row, field_elements[i], position_elements[i], *row_type);
        values.push_back(v);
        pairs.emplace_back(field_elements[i]->get_value_str(), v);
      }
      // The fields of a NULL row make no row of NULL fields: the row stays NULL.
      return sqltree::if_(sqltree::is_null(row->copy()), sqltree::null(),
                          duckdb ? _sqlg_positional_row(values) : _sqlg_struct_pack(b, pairs));
    };
    if (base_type->is_row())
      return sqltree::cast(body_of(base_node), cast_type(), false);
    if (base_type->is_array_of_rows())
      return transformed(body_of(x));
    b.raise_user_exception("EXTRACT-NOT-SUPPORTED",
                           "EXTRACT() multi-field form is not available for base type " +
                               base_type->serialize(LanguageEnum::QUELM) + " when defining " +
                               b.defining_feature_label() + ".");
  }
  if (base_type->is_array_of_rows())
    return transformed(positions && b.ne(positions)
                           ? _sqlg_extract_field_value(b, x, fields, positions, *row_type)
                           : _sqlg_row_field(b, x, fields->get_value_str()));
  if (base_type->is_row()) {
    const SqlglotNode value = _sqlg_extract_field_value(b, base_node, fields, positions, *row_type);
    if (language == LanguageEnum::SQLITE)
      return sqltree::cast(
          sqltree::make(Kind::JSONExtract,
                        {{"this", base_node},
                         {"expression", sqltree::literal_string(
                                            "$." + value::str_lower(fields->get_value_str()))}}),
          cast_type(), false);
    return sqltree::cast(value, cast_type(), false);
  }
  b.raise_user_exception("EXTRACT-NOT-SUPPORTED", "EXTRACT() is not available for base type " +
                                                      base_type->serialize(LanguageEnum::QUELM) +
                                                      " when defining " +
                                                      b.defining_feature_label() + ".");
}

} // namespace tarnvale::translator::functions::sql::conversion
