/*
 * Serves the statement actions of a request in three ways: it reaches the registry database, runs
 * SQL on DuckDB and returns the rows as values, and turns the names of parsed statements into
 * feature names. Registry calls go through a table of functions chosen once from the settings,
 * while the local query functions use in-memory databases apart from it. The name functions read
 * the parsed actions, map ids to names and keep the written order where they return a list.
 * Expanding a star runs a whole SHOW request through the orchestrator, so this code is entered
 * again from within a request. Errors about names are rebuilt here with the place where the
 * request writes the name. The last step before SQL is handed out adjusts its letter case and, at
 * one optimization level, rewrites it.
 */
#include "components/actions/utils.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "components/actions/show_create_features.h"
#include "components/actions/utils_local.h"
#include "components/orchestrator/orchestrator.h"
#include "components/registry/features.h"
#include "components/translator/antlr.h"
#include "components/translator/namespaces.h"
#include "components/translator/sql_text_postprocess.h"
#include "components/translator/sqlg/optimization/levels.h"
#include "datamodel/misc/models.h"
#include "shared/config.h"
#include "shared/exceptions.h"
#include "shared/utils.h"
#include "value/unicode.h"

namespace tarnvale::actions {

using shared::ApplicationException;
using shared::UserException;
using value::Value;

// ---- registry access -------------------------------------------------------------------------

namespace {

// Readers load the pointer without the mutex and keep their copy of it for the length of a call,
// so a table replaced meanwhile stays alive until they are done. The mutex is for writers alone:
// it makes the load and the store of a replacement one step.
struct ManagedSlot {
  std::mutex write;
  std::atomic<std::shared_ptr<const RegistryDbUtils>> utils;
};
// A static inside a function is built at the first call, and by one thread only, so the slot
// exists however early the host installs its functions.
ManagedSlot& managed_slot() {
  static ManagedSlot s;
  return s;
}

// Raised when a registry function is called, not when the table is chosen, so an engine whose host
// installs nothing still starts and fails at its first registry access.
[[noreturn]] void managed_missing() {
  throw ApplicationException("MANAGED-REGISTRY-NOT-AVAILABLE",
                             "The settings select the managed registry "
                             "(tarnvale._engine.components.actions.utils_managed), which the host "
                             "has not installed");
}

// Guards the set returned by installed(); each access to that set takes this lock first.
std::mutex& extensions_mutex() {
  static std::mutex m;
  return m;
}
std::set<std::string>& installed() {
  static std::set<std::string> s;
  return s;
}

} // namespace

// Returns the table that was in place, so that a caller can put it back later. On the first
// installation there is none, and the result is a table whose functions are empty. Under the lock
// two concurrent installations each get back the table they really replaced.
RegistryDbUtils set_managed_registry_db_utils(RegistryDbUtils utils) {
  ManagedSlot& slot = managed_slot();
  std::lock_guard lock(slot.write);
  auto before = slot.utils.load();
  slot.utils.store(std::make_shared<const RegistryDbUtils>(std::move(utils)));
  return before ? *before : RegistryDbUtils{};
}

// Only the exact text "sqlite" selects the local registry; any other setting selects the managed
// one. Building the table does not check that the managed functions are there, since the two
// lambdas look them up when they are called.
RegistryDbUtils _load_registry_db_utils() {
  if (shared::get_settings().registry_store == "sqlite")
    return RegistryDbUtils{.name = "utils_local",
                           .get_registry_db_prefix = &utils_local::get_registry_db_prefix,
                           .setup_duckdb_connection = &utils_local::setup_duckdb_connection};
  // The managed module is read at each call: the host installs it after the engine loads.
  return RegistryDbUtils{.name = "utils_managed",
                         .get_registry_db_prefix =
                             [] {
                               // The local pointer owns the table during the call below. Without
                               // it, a replacement by another thread could destroy the function
                               // while it runs. An installed table that lacks this one function
                               // counts as missing too.
                               auto m = managed_slot().utils.load();
                               if (!m || !m->get_registry_db_prefix)
                                 managed_missing();
                               return m->get_registry_db_prefix();
                             },
                         .setup_duckdb_connection =
                             [] {
                               auto m = managed_slot().utils.load();
                               if (!m || !m->setup_duckdb_connection)
                                 managed_missing();
                               return m->setup_duckdb_connection();
                             }};
}

// The settings are read at the first call and the choice holds for the rest of the process: a
// later change of registry_store has no effect. What may still change is the managed table behind
// the lambdas, which is read at each call.
const RegistryDbUtils& _registry_db_utils() {
  static const RegistryDbUtils chosen = _load_registry_db_utils();
  return chosen;
}

std::string get_registry_db_prefix() {
  return _registry_db_utils().get_registry_db_prefix();
}

std::shared_ptr<DuckDbConnection> setup_duckdb_connection() {
  return _registry_db_utils().setup_duckdb_connection();
}

// Opens a new in-memory database at each call and does not touch the registry, so tables
// registered on one such connection are not seen by the next.
std::shared_ptr<DuckDbConnection> setup_duckdb_connection_local() {
  return DuckDbConnection::open_in_memory();
}

// ---- extensions ------------------------------------------------------------------------------

std::string duckdb_extension_path(const std::string& extension_name) {
  // The directory is joined without a separator, so the constant has to end with one.
  return std::string(DUCKDB_EXTENSION_DIR) + extension_name + ".duckdb_extension";
}

// Returns a copy, made under the lock, so the caller can go through it while other threads add
// names.
std::set<std::string> _installed_extensions() {
  std::lock_guard lock(extensions_mutex());
  return installed();
}

// Installed means here that the extension's file was found: nothing is downloaded or copied. A
// name is recorded only after its file was seen, so a missing file is looked for again at the next
// call, while a recorded one is not checked a second time.
void _ensure_extension_installed(const std::string& extension_name) {
  {
    std::lock_guard lock(extensions_mutex());
    if (installed().contains(extension_name))
      return;
  }
  // The lock is not held during the file check, so a slow disk does not hold up other threads. Two
  // threads may then check the same extension at once, which is harmless because inserting a name
  // twice leaves one entry. With an error code passed, a failing check does not throw but reads as
  // a missing file.
  std::error_code ec;
  if (!std::filesystem::exists(duckdb_extension_path(extension_name), ec))
    throw std::runtime_error("Could not install extension " + extension_name);
  std::lock_guard lock(extensions_mutex());
  installed().insert(extension_name);
}

// Tries the file by its path first and then the bare name, which leaves it to DuckDB to find the
// extension. The bare name is reached only when the file exists but does not load, since a missing
// file already throws in the check. The error of the first attempt is dropped; the final message
// names the path and both ways.
void load_duckdb_extension(DuckDbConnection& con, const std::string& extension_name) {
  _ensure_extension_installed(extension_name);
  const std::string path = duckdb_extension_path(extension_name);
  try {
    con.execute("LOAD '" + path + "'");
    return;
  } catch (const DuckDbError&) {
  }
  try {
    con.execute("LOAD " + extension_name);
  } catch (const DuckDbError&) {
    throw std::runtime_error("Could not load extension " + extension_name + " from " + path +
                             " or auto-load");
  }
}

// ---- query results as rows -------------------------------------------------------------------

namespace {

// The query and the error go into the extensions as well as into the message, so a caller can read
// them as fields without taking the text apart.
[[noreturn]] void query_failed(const std::string& sql, const std::string& error) {
  Value extensions = Value::dict();
  extensions.as_dict().set(Value("sql_query"), Value(sql));
  extensions.as_dict().set(Value("error_details"), Value(error));
  throw ApplicationException("DUCKDB-QUERY-FAILED",
                             "An error occurred in the generated DuckDB query.\n\nQuery:\n" + sql +
                                 "\n\nError:\n" + error,
                             nullptr, extensions);
}

// Runs `body` and reports any failure of it as the query failure record.
template <class F> Value records_or_failure(const std::string& sql, F&& body) {
  // The order of the handlers matters: errors of the engine that already carry a code pass through
  // unchanged, and only what is left of the standard exceptions becomes DUCKDB-QUERY-FAILED. With
  // the general handler first, a precise code would be lost inside a query failure.
  try {
    return body();
  } catch (const ApplicationException&) {
    throw;
  } catch (const UserException&) {
    throw;
  } catch (const std::exception& e) {
    query_failed(sql, e.what());
  }
}

} // namespace

Value query_duckdb(const std::string& sql_query) {
  // The connection is opened outside the wrapper, so a registry that cannot be reached keeps its
  // own error and is not reported as a failure of this query. It is also not closed here, unlike
  // the connections of the local variants.
  std::shared_ptr<DuckDbConnection> con = setup_duckdb_connection();
  return records_or_failure(sql_query, [&] { return con->query_records(sql_query); });
}

// The explicit empty list selects the overload with three parameters; that one does the work.
Value query_dict_with_duckdb(const Value& data_dict, const std::string& sql_query) {
  return query_dict_with_duckdb(data_dict, sql_query, {});
}

Value query_dict_with_duckdb(
    const Value& data_dict, const std::string& sql_query,
    const std::vector<std::pair<std::string, std::string>>& empty_columns) {
  // The rows live in a database made for this one call, under the table name data_table, which the
  // query has to read from. The result is passed through numpy_to_interp_type, so the caller gets
  // plain dicts and lists.
  std::shared_ptr<DuckDbConnection> con = setup_duckdb_connection_local();
  // Closes the connection on a normal return and on a throw alike. It is declared after the shared
  // pointer and therefore destroyed before it, so its reference is still valid when it closes.
  struct CloseOnExit {
    DuckDbConnection& c;
    ~CloseOnExit() { c.close(); }
  } closer{*con};
  // Checking and registering the rows happens inside the wrapper together with the query, so rows
  // DuckDB cannot take are reported with the SQL they were meant for.
  Value records = records_or_failure(sql_query, [&] {
    if (!data_dict.is_sequence())
      throw value::TypeError("data_dict must be a list of dicts, not " +
                             std::string(data_dict.type_name()));
    con->register_rows("data_table", data_dict, empty_columns);
    return con->query_records(sql_query);
  });
  return numpy_to_interp_type(records);
}

namespace {

// The records of `sql_query` on `con`, which is closed on every exit.
Value records_then_close(DuckDbConnection& con, const std::string& sql_query) {
  // The guard holds a reference and owns nothing: the caller must keep the connection alive until
  // this function returns.
  struct CloseOnExit {
    DuckDbConnection& c;
    ~CloseOnExit() { c.close(); }
  } closer{con};
  return records_or_failure(sql_query, [&] { return con.query_records(sql_query); });
}

} // namespace

Value query_duckdb_local(const std::string& sql_query) {
  // The temporary pointer lives until the end of the whole expression, so the connection outlasts
  // the call that uses it.
  return records_then_close(*setup_duckdb_connection_local(), sql_query);
}

Value query_duckdb_engine_local(const std::string& sql_query) {
  // An in-memory database takes milliseconds to open, and a request may evaluate hundreds of
  // constants: each query gets a connection of its own, on a database this thread keeps (opened
  // again when external access changes). The engine's own queries read and create nothing, so
  // one leaves nothing the next could see.
  thread_local std::shared_ptr<DuckDbDatabase> database;
  thread_local bool database_external = false;
  // The setting is compared with the one under which the database was opened, because a kept
  // database would otherwise go on with the old permission. Both variables belong to the thread,
  // so no lock is needed.
  if (!database || database_external != external_access_allowed()) {
    database = DuckDbDatabase::open_in_memory();
    database_external = external_access_allowed();
  }
  // Only the connection is closed after the query. The thread's pointer keeps the database itself
  // open for the next one.
  DuckDbConnection con(database);
  return records_then_close(con, sql_query);
}

// Rebuilds dicts and sequences at every depth, so the containers of the result are new ones. A
// sequence of whatever kind comes out as a list and an empty one as an empty list; dict keys and
// plain values are taken over as they are.
Value numpy_to_interp_type(const Value& obj) {
  if (obj.is_dict()) {
    Value out = Value::dict();
    for (const auto& [k, v] : obj.as_dict().entries())
      out.as_dict().set(k, numpy_to_interp_type(v));
    return out;
  }
  if (obj.is_sequence()) {
    Value out = Value::list();
    for (const auto& item : obj.items())
      out.items().push_back(numpy_to_interp_type(item));
    return out;
  }
  return obj;
}

// ---- SELECT statement feature names -----------------------------------------------------------

const std::set<std::string, std::less<>> _LITERAL_VALUE_FUNCTIONS = {
    "FEATURE_LITERAL", "FIELD_LITERAL", "TYPE_LITERAL"};

namespace {

// The text a statement's entry compares as: an enumeration member by its value, a number by its
// digits, a text as it is.
std::optional<std::string> comparable(const Value& v) {
  // None gives no text, which is equal only to another None and never to an empty text. A number 2
  // and the text "2" both give "2" and so compare equal.
  if (v.is_none())
    return std::nullopt;
  if (v.is_str() || v.is_enum())
    return v.as_str();
  return v.str();
}

// The set decides and the vector keeps the order of first appearance. The insertion copies the
// name, so it has to come before the move.
void add_unique(std::vector<std::string>& out, std::unordered_set<std::string>& seen,
                std::string name) {
  if (seen.insert(name).second)
    out.push_back(std::move(name));
}

// An identity without an entry in the mapping stands for itself, so names that need no mapping
// pass through. The type is checked after the lookup: an identity that is not a text is fine as
// long as the mapping gives it a name.
std::string mapped(const Value& ids_to_feature_names, const Value& identity) {
  Value name = identity;
  if (ids_to_feature_names.is_dict())
    name = ids_to_feature_names.as_dict().get(identity, identity);
  if (!name.is_str())
    throw value::TypeError("a feature name must be a str, not " + std::string(name.type_name()));
  return name.as_str();
}

// Lets callers look up nested properties in a chain: a level that is absent or not a dict reads as
// an empty one, and the lookups below it simply find nothing.
Value dict_or_empty(const Value& v) {
  return v.is_dict() && v.truthy() ? v : Value::dict();
}

std::string quoted(const std::string& text) {
  return Value(text).repr();
}

} // namespace

// Keeps the actions that match each criterion given, in their order. A key left out does not
// filter, but a key present with None matches only actions whose entry is None. With neither key
// the result is empty, not the whole list.
std::vector<parser::AntlrAction>
select_antlr_actions(const std::vector<parser::AntlrAction>& actions, const Value& criteria) {
  if (!criteria.is_dict())
    throw value::TypeError("criteria must be a dict");
  const Value* num = criteria.as_dict().find("query_num");
  const Value* kind = criteria.as_dict().find("action_type");
  // A criterion has to be a text, an enumeration member or None; a number is refused. The action's
  // side is freer: its query_num 2 matches the criterion "2", as both are compared as text.
  for (const Value* c : {num, kind})
    if (c && !c->is_none() && !c->is_str() && !c->is_enum())
      throw value::TypeError("a criteria value must be a str or None, not " +
                             std::string(c->type_name()));
  std::vector<parser::AntlrAction> out;
  if (!num && !kind)
    return out;
  for (const auto& action : actions) {
    const bool num_ok = !num || comparable(action.get("query_num")) == comparable(*num);
    const bool kind_ok = !kind || comparable(action.get("action_type")) == comparable(*kind);
    if (num_ok && kind_ok)
      out.push_back(action);
  }
  return out;
}

// A value that begins with "*" is a star in any form, the bare one as well as "*(...)". A literal
// may begin with the same character as plain text, so records of the literal functions are left
// out.
bool is_select_star_antlr_value(const Value& antlr_feature) {
  if (!antlr_feature.is_dict())
    return false;
  const Value* v = antlr_feature.as_dict().find(std::string_view("value"));
  if (!v || !v->is_str() || !v->as_str().starts_with("*"))
    return false;
  const Value* function = antlr_feature.as_dict().find(std::string_view("function"));
  return !(function && function->is_str() && _LITERAL_VALUE_FUNCTIONS.contains(function->as_str()));
}

// An action without a whole number as its query_num counts as statement 0, so such actions are
// grouped together and do not fail.
std::int64_t statement_number(const parser::AntlrAction& action) {
  const Value n = action.get("query_num");
  return n.is_int() ? n.as_int() : 0;
}

// Each number appears once, at the place of its first SELECT. The search through the result is
// linear, which suits the few statements of a request.
std::vector<std::int64_t> select_statement_numbers(const parser::AntlrActions& actions) {
  std::vector<std::int64_t> out;
  for (const auto& action : actions)
    if (action.get_action_type() == shared::QuelmActionType::SELECT_FEATURES &&
        std::find(out.begin(), out.end(), statement_number(action)) == out.end())
      out.push_back(statement_number(action));
  return out;
}

// Collects the names that the CREATE actions of one statement define, as opposed to those they
// merely refer to. A name must be found in both the mapping and the catalogue to count; others are
// passed over without an error. The result is a set, so it comes in sorted order and not as
// written.
std::set<std::string> statement_feature_names(const parser::AntlrActions& actions,
                                              std::int64_t number,
                                              const Value& ids_to_feature_names,
                                              const datamodel::LocalFeatures& catalogue) {
  std::set<std::string> out;
  if (!ids_to_feature_names.is_dict())
    return out;
  for (const auto& action : actions) {
    const shared::QuelmActionType kind = action.get_action_type();
    if (statement_number(action) != number || (kind != shared::QuelmActionType::CREATE_FEATURES &&
                                               kind != shared::QuelmActionType::CREATE_FEATURE))
      continue;
    const Value records = action.get("features");
    if (!records.is_list())
      continue;
    for (const Value& record : records.items()) {
      if (!record.is_dict())
        continue;
      const Value function = record.as_dict().get(Value("function"));
      // Feature and field names refer to what some statement defines; a constant's name token
      // (an OTHER_IDENTIFIER) names the constant of this statement.
      static const std::set<std::string, std::less<>> references = {
          "FEATURE_IDENTIFIER", "FIELD_IDENTIFIER", "FEATURE_OR_FIELD_IDENTIFIER",
          "NAMESPACE_IDENTIFIER"};
      // A bare identifier record refers to something defined elsewhere, but the same record with
      // an as_name defines a new feature under that name and is therefore kept.
      const bool reference = function.is_str() && references.contains(function.as_str()) &&
                             !record.as_dict().get(Value("as_name")).truthy();
      if (reference)
        continue;
      const Value* name =
          ids_to_feature_names.as_dict().find(record.as_dict().get(Value("feature_name")));
      if (name && name->is_str() && catalogue.contains(name->as_str()))
        out.insert(name->as_str());
    }
  }
  return out;
}

// Duplicates are judged after mapping: two ids that map to the same name give one entry, at the
// place of the first. Items that are not texts are skipped here, before mapped() could refuse
// them.
std::vector<std::string> select_list_feature_names(const parser::AntlrActions& antlr_actions,
                                                   const Value& ids_to_feature_names) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& action : antlr_actions.where_type(shared::QuelmActionType::SELECT_FEATURES)) {
    Value features = action.get("features");
    if (!features.is_sequence())
      continue;
    seen.reserve(seen.size() + features.items().size());
    for (const auto& item : features.items())
      if (item.is_str())
        add_unique(out, seen, mapped(ids_to_feature_names, item));
  }
  return out;
}

// One SELECT with the property set is enough for the whole request. Absent properties count as not
// set.
bool select_has_for_cross(const parser::AntlrActions& antlr_actions) {
  for (const auto& action : antlr_actions.where_type(shared::QuelmActionType::SELECT_FEATURES)) {
    const Value properties = dict_or_empty(action.get("properties"));
    const Value qs = dict_or_empty(properties.as_dict().get(Value("query_properties_qs")));
    if (qs.as_dict().get(Value("for_cross"), Value(false)).truthy())
      return true;
  }
  return false;
}

// Gathers the features that a SELECT uses outside its list, since they have to be computed even
// when they are not shown. For each statement the order is where, having, group_by, order_by, with
// a name kept at its first place. The first three are read from query_properties_qs and the last
// from query_properties_qnw.
std::vector<std::string>
select_clause_dependency_feature_names(const parser::AntlrActions& antlr_actions,
                                       const Value& ids_to_feature_names) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& action : antlr_actions.where_type(shared::QuelmActionType::SELECT_FEATURES)) {
    Value properties = dict_or_empty(action.get("properties"));
    Value qs = dict_or_empty(properties.as_dict().get(Value("query_properties_qs")));
    Value qnw = dict_or_empty(properties.as_dict().get(Value("query_properties_qnw")));
    // The key has to be absent when there is no such clause: an entry that is present is mapped,
    // and one that does not lead to a text ends in the TypeError of mapped().
    for (const char* key : {"where", "having"})
      if (const Value* id = qs.as_dict().find(key))
        add_unique(out, seen, mapped(ids_to_feature_names, *id));
    Value group_by = qs.as_dict().get(Value("group_by"));
    if (group_by.is_list())
      for (const auto& id : group_by.items())
        add_unique(out, seen, mapped(ids_to_feature_names, id));
    Value order_by = qnw.as_dict().get(Value("order_by"));
    if (order_by.is_list())
      for (const auto& id : order_by.items())
        add_unique(out, seen, mapped(ids_to_feature_names, id));
  }
  return out;
}

// The selected names come first, in their order, followed by the names that only the clauses use.
// For the selection A, B and the clauses B, C the result is A, B, C.
std::vector<std::string>
select_closure_seed_feature_names(const std::vector<std::string>& features_to_select,
                                  const parser::AntlrActions& antlr_actions,
                                  const Value& ids_to_feature_names) {
  // The names are looked up as views of the two lists, which outlive the set.
  std::vector<std::string> out;
  out.reserve(features_to_select.size());
  std::unordered_set<std::string_view> seen;
  seen.reserve(features_to_select.size());
  for (const auto& n : features_to_select)
    if (seen.insert(n).second)
      out.push_back(n);
  // The list is kept in a local variable because the set stores views of its strings. Views of the
  // strings in the result would not do, since these may move when the vector grows beyond the
  // reserved size.
  const std::vector<std::string> clause_names =
      select_clause_dependency_feature_names(antlr_actions, ids_to_feature_names);
  for (const auto& n : clause_names)
    if (seen.insert(n).second)
      out.push_back(n);
  return out;
}

// Runs the text as a request of its own and reads the NAME of each row returned. Errors of that
// request are left to the orchestrator's handling of the response; what is checked here is the
// shape of the details.
std::vector<std::string> feature_names_from_query(const std::string& query) {
  orchestrator::QueryRequest request{.query = query,
                                     .language = LanguageEnum::DUCKDB,
                                     .emitter = SqlEmitter::JINJA,
                                     .debug = "off",
                                     .reference = "feature_names_from_query"};
  Value response = orchestrator::safe_query_tv_helper(request);
  Value details = orchestrator::get_details_from_response(response);
  const Value* entities = details.as_dict().find("entities");
  // Three cases are kept apart: details without the key are an internal error, None means that the
  // SHOW matched nothing and is told to the user, and an empty list gives an empty result.
  if (!entities)
    throw value::KeyError("'entities'");
  if (entities->is_none())
    throw UserException("NO-FEATURES-FOUND", "No features were returned for SHOW query: " +
                                                 quoted(query) + ". Check the prefix or pattern.");
  std::vector<std::string> names;
  for (const auto& row : entities->iterate()) {
    const Value* name = row.is_dict() ? row.as_dict().find("NAME") : nullptr;
    if (!name)
      throw value::KeyError("'NAME'");
    names.push_back(name->is_str() ? name->as_str() : name->str());
  }
  return names;
}

// Turns the entries of a SELECT list into feature names: a star is expanded by SHOW requests, a
// valid name is taken as it is, and anything else is refused. Order is kept and duplicates are not
// removed, so a feature that is both named and covered by a star appears twice.
std::vector<std::string>
feature_expressions_to_feature_names(const std::vector<std::string>& feature_expressions) {
  std::vector<std::string> out;
  // The SHOW lists the committed registry; a statement after a drop of the same script reads it
  // without the dropped features.
  const registry::WithdrawnFeatures withdrawn = registry::cv_withdrawn_features.get();
  // Withdrawn features are compared in upper case, while the name is handed on as listed. The
  // filter applies to expanded stars only: a dropped feature that is named directly stays in the
  // list.
  const auto list = [&](std::vector<std::string> names) {
    for (auto& n : names)
      if (!withdrawn || !withdrawn->contains(value::str_upper(n)))
        out.push_back(std::move(n));
  };
  for (const auto& expression : feature_expressions) {
    // Takes off the two opening characters and the closing one. "*(IN NS1, NS2)" has 14
    // characters, so 11 are taken from position 2, giving "IN NS1, NS2", which the loop below
    // splits into two SHOW requests. "*(abc)" becomes "SHOW abc".
    if (expression.starts_with("*(")) {
      std::string inner = expression.substr(2, expression.size() - 3);
      if (inner.starts_with("IN ")) {
        // A namespace star (NS.*, or * over the FROM namespaces, listed with ", ") stands for
        // the features directly in each namespace, in the order the namespaces are written.
        std::string_view rest = std::string_view(inner).substr(3);
        while (!rest.empty()) {
          const std::size_t comma = rest.find(", ");
          const std::string ns(rest.substr(0, comma));
          // Refused before the SHOW text is built, so the error speaks of the name as the user
          // wrote it and not of a query the user never saw.
          if (has_quoted_name_part(ns))
            throw invalid_feature_name_error(ns, {});
          // Written again as a name of the SHOW statement: quoted where a bare one would not read.
          list(feature_names_from_query("SHOW FEATURES IN " + _quelm_feature_name(ns)));
          // The separator takes two characters. After the last namespace none is found, and the
          // empty rest ends the loop.
          rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 2);
        }
        continue;
      }
      list(feature_names_from_query("SHOW " + inner));
    } else if (expression == "*") {
      throw UserException("SELECT-STAR-NOT-SUPPORTED",
                          "SELECT * is not supported; list feature names explicitly or use SHOW "
                          "*(prefix) to expand a prefix.");
    } else if (shared::is_valid_name(expression)) {
      out.push_back(expression);
    } else {
      // Shown as the user means it: a quote that a quoted name holds doubled is shown once. The
      // name as selected lets the request entry place the refusal where the SELECT list writes it.
      const std::string shown = [&] {
        std::string once;
        for (std::size_t i = 0; i < expression.size(); ++i) {
          once.push_back(expression[i]);
          if ((expression[i] == '\'' || expression[i] == '"') && i + 1 < expression.size() &&
              expression[i + 1] == expression[i])
            ++i;
        }
        return once;
      }();
      throw UserException("INVALID-FEATURE-NAME-TO-SELECT",
                          "The name " + quoted(shown) +
                              " is not a valid feature identifier for SELECT.",
                          shared::Locations(), Value::dict({{"feature_name", Value(expression)}}));
    }
  }
  return out;
}

// Unwraps the failure of a nested query into the error that caused it, so the user sees the cause
// under its own code, placed at a location of the outer request. An empty result means that the
// error is of another kind or lacks the cause, and the caller still has the original. Of the
// extensions only the hint is carried over.
std::optional<UserException> nested_cause(const UserException& e,
                                          std::vector<datamodel::Location> at) {
  if (e.code != "INTERNAL-NESTED-QUERY-FAILED" || !e.extensions.is_dict())
    return std::nullopt;
  const Value cause_code = e.extensions.as_dict().get(Value("cause_code"));
  const Value cause_message = e.extensions.as_dict().get(Value("cause_message"));
  if (!cause_code.is_str() || !cause_message.is_str())
    return std::nullopt;
  Value extensions = Value::dict();
  if (const Value* hint = e.extensions.as_dict().find(Value("cause_hint")))
    extensions.as_dict().set(Value("hint"), *hint);
  return UserException(cause_code.as_str(), cause_message.as_str(),
                       at.empty() ? shared::Locations() : shared::make_locations(std::move(at)),
                       extensions);
}

// Changes only the first location, and only when both it and the first location of the error have
// a line and a column; otherwise the list stays as it was, which still points at the clause as a
// whole.
void place_inside_clause(std::vector<datamodel::Location>& at, const UserException& e,
                         std::int64_t lead) {
  if (at.empty() || !at.front().line || !at.front().column || !e.location || e.location->empty())
    return;
  const datamodel::Location inner = e.location->front();
  if (!inner.line || !inner.column)
    return;
  // On the first line the inner column is added to that of the clause: a clause at 3:10 with an
  // error at 1:8 and a lead of 0 gives column 10 + 8 - 5 = 13. On later lines the column is taken
  // over as it is and only the line is shifted: an error at 3:4 in the same clause gives 5:4. A
  // first-line column below 5 changes nothing.
  if (*inner.line == 1 && *inner.column >= 5)
    at.front().column = *at.front().column + *inner.column - 5 + lead;
  else if (*inner.line > 1)
    at.front() = {*at.front().line + *inner.line - 1, *inner.column};
}

namespace {

struct QuotedNamePart {
  std::string written;     // the name as the request writes it, quotes included
  std::size_t offset;      // where its first quoted part starts in `written`
  std::string joined = {}; // the parts as one name, each quoted part's doubled quotes single
};

// A dotted name of which a part, not the whole, is in double quotes (`"tv.a/b".x`) keeps the
// quotes of that part in its text; a whole quoted name has lost its own. With both its first and
// last part quoted, the name has lost the outer two, and its first quote closes a part.
std::optional<QuotedNamePart> quoted_name_part(const std::string& name) {
  const auto separator = [](char c) { return c == '.' || c == ':'; };
  const std::size_t first = name.find('"');
  if (first == std::string::npos)
    return std::nullopt;
  // A quote belongs to a part when a separator, or the start of the name, stands before it, or a
  // separator follows it. The test for position 0 has to come first, as it keeps the index from
  // going below the start.
  const bool opens = first == 0 || separator(name[first - 1]);
  const bool closes = first + 1 < name.size() && separator(name[first + 1]);
  if (!opens && !closes)
    return std::nullopt; // a quote inside a whole quoted name, doubled there
  // When the first quote closes a part, the outer pair was lost and is put back: a".b."c becomes
  // "a".b."c" with the offset 0. When it opens a part, the text is already as written and the
  // offset is where that quote stands.
  QuotedNamePart part{.written = opens ? name : "\"" + name + "\"", .offset = opens ? first : 0};
  // Inside a quoted part two quotes in a row are one character of the name; any other quote only
  // opens or closes a part and is dropped. So "tv.a/b".x is joined to tv.a/b.x.
  bool inside = false;
  for (std::size_t i = 0; i < part.written.size(); ++i) {
    const char c = part.written[i];
    if (c != '"') {
      part.joined.push_back(c);
    } else if (inside && i + 1 < part.written.size() && part.written[i + 1] == '"') {
      part.joined.push_back('"');
      ++i;
    } else {
      inside = !inside;
    }
  }
  return part;
}

} // namespace

bool has_quoted_name_part(const std::string& name) {
  return quoted_name_part(name).has_value();
}

// Builds the error and returns it, leaving the throw to the caller. The locations are taken by
// value, so moving the column below does not change the caller's list. Doubled single quotes are
// reduced at once, but doubled double quotes must stay until quoted_name_part() has read them.
UserException invalid_feature_name_error(const std::string& name,
                                         std::vector<datamodel::Location> at, bool at_whole_name) {
  std::string unquoted;
  for (std::size_t i = 0; i < name.size(); ++i) {
    unquoted.push_back(name[i]);
    if (name[i] == '\'' && i + 1 < name.size() && name[i + 1] == '\'')
      ++i;
  }
  // The parse upper-cases only the ASCII letters of a quoted name, so that a name outside ASCII
  // keeps its spelling; shown, the name reads upper-cased throughout, each letter by its own
  // capital (a letter without one, such as ß, as it is), never as another name: a letter whose
  // capital is ASCII (ı, ſ) stays as written, or the refused name would read as a valid one.
  std::string written;
  for (const char32_t cp : value::decode_utf8(unquoted)) {
    const std::string letter = value::encode_utf8(cp);
    const std::string upper = cp < 0x80 ? letter : value::str_upper(letter);
    // A first byte of 0x80 or more means that the capital is outside ASCII, because UTF-8 starts
    // every longer character with such a byte. The length test drops a capital that takes more
    // than one code point.
    const bool own_capital = value::codepoint_length(upper) == 1 &&
                             (cp < 0x80 || static_cast<unsigned char>(upper.front()) >= 0x80);
    written += own_capital ? upper : letter;
  }
  if (auto part = quoted_name_part(written)) {
    // Shown as written, and placed at the quoted part, which is what to mend.
    if (at_whole_name && !at.empty() && at.front().column)
      *at.front().column += static_cast<std::int64_t>(
          value::codepoint_length(std::string_view(part->written).substr(0, part->offset)));
    std::string message = "The name " + part->written +
                          " is not a valid feature name: double quotes enclose a whole feature "
                          "name, not one part of a dotted name";
    // The corrected spelling is offered only when the joined name would be accepted, so the
    // message does not suggest a name that is refused again.
    message += shared::is_valid_name(part->joined) ? "; write it \"" + part->joined + "\"." : ".";
    return UserException("INVALID-FEATURE-NAME", message,
                         at.empty() ? nullptr : shared::make_locations(std::move(at)));
  }
  // Between the message's quotes the name reads as the user means it: a quote it holds, doubled
  // where the request writes it, is shown once, as a single quote is.
  std::string shown;
  for (std::size_t i = 0; i < written.size(); ++i) {
    shown.push_back(written[i]);
    if (written[i] == '"' && i + 1 < written.size() && written[i + 1] == '"')
      ++i;
  }
  return UserException("INVALID-FEATURE-NAME",
                       "The name \"" + shown +
                           "\" is not a valid feature name: a feature name is made of letters, "
                           "digits and the characters _ . / : @ #, and starts with a letter or a "
                           "digit.",
                       at.empty() ? nullptr : shared::make_locations(std::move(at)));
}

// Gives one result for each name, in the same order, so the result can still be matched with the
// names and their locations by index. A name with a leading "_" is resolved as an alias, a short
// one may be completed with the namespace of a USE, and the rest stay as written. Without
// local_features no short name is completed.
std::vector<std::string> written_names_resolved(const parser::AntlrActions& actions,
                                                const parser::AntlrAction& action,
                                                const std::string& names_key,
                                                const Value& antlr_features,
                                                datamodel::LocalFeatures* local_features) {
  std::vector<std::string> out;
  const Value names = action.get(names_key);
  if (!names.is_list())
    return out;
  const Value locations = action.get("feature_locations");
  // The namespaces the request declares: its features' (USE, CREATE FEATURES IN, FROM ... AS),
  // then those of its USE statements, which a statement without features (DESCRIBE) reads alone.
  std::optional<translator::AliasMapping> aliases;
  std::optional<std::string> unnamed;
  // Reads the declarations on first need and once per call, since many statements have neither an
  // alias nor a short name to resolve. It must have run before aliases or unnamed is used. A
  // namespace without an alias found among the features has precedence over those of the USE
  // statements, of which the first counts.
  auto declared = [&] {
    if (aliases)
      return;
    const translator::NamespaceContext context = translator::namespace_context_from_antlr_features(
        antlr_features.is_list() ? antlr_features : Value::list());
    aliases = context.get_alias_mapping();
    unnamed = context.get_unnamed_namespace();
    for (const auto& use : actions.where_type(shared::QuelmActionType::USE_GLOBAL_PROPERTIES)) {
      const Value properties = use.get("properties");
      const Value items = properties.is_dict()
                              ? properties.as_dict().get(Value("namespace_used_multiple"))
                              : Value();
      for (const Value& item : items.is_list() ? items.items() : Value::List{}) {
        const Value ns = item.is_dict() ? item.as_dict().get(Value("namespace")) : Value();
        const Value alias = item.is_dict() ? item.as_dict().get(Value("alias")) : Value();
        if (!ns.is_str() || ns.as_str().empty())
          continue;
        if (alias.is_str() && !alias.as_str().empty())
          aliases->set(value::str_upper(alias.as_str()), value::str_upper(ns.as_str()));
        else if (!unnamed)
          unnamed = value::str_upper(ns.as_str());
      }
    }
  };
  for (std::size_t i = 0; i < names.items().size(); ++i) {
    std::string name = names.items()[i].str();
    const std::string upper = value::str_upper(name);
    // Names that begin with "_" skip this check because they are an alias followed by a name, and
    // the resolver below judges them.
    if (!name.starts_with("_") && !shared::is_valid_name(name))
      throw invalid_feature_name_error(name,
                                       locations.is_list() && i < locations.items().size()
                                           ? datamodel::locations_from_dicts(locations.items()[i])
                                           : std::vector<datamodel::Location>());
    if (name.starts_with("_")) {
      declared();
      try {
        // The resolver does not know where the name stands in the request, so its error is thrown
        // again with the same code, message and extensions and the location of this name.
        name = translator::NamespaceResolver::_resolve_alias(upper, *aliases);
      } catch (const UserException& e) {
        std::vector<datamodel::Location> at;
        if (locations.is_list() && i < locations.items().size())
          at = datamodel::locations_from_dicts(locations.items()[i]);
        throw UserException(
            e.code, e.message,
            at.empty() ? shared::Locations() : shared::make_locations(std::move(at)), e.extensions);
      }
    } else if (local_features && !upper.starts_with("TV.") && !upper.starts_with("LOCAL.") &&
               !local_features->contains(name) && !local_features->contains(upper)) {
      // A short name the request does not define reads as a stored feature of the namespace its
      // USE names without an alias, as in a selection; a name stored under no namespace keeps
      // its own lookup.
      declared();
      if (unnamed) {
        const std::string qualified = *unnamed + "." + upper;
        // The completed name is used only if such a feature exists. With USE NS1, price becomes
        // NS1.PRICE when that is found, and otherwise stays price, so a later error names what the
        // user wrote.
        if (registry::get_feature_or_none(qualified, *local_features))
          name = qualified;
      }
    }
    out.push_back(std::move(name));
  }
  return out;
}

namespace {

// Each namespace a USE of the request names, upper-cased, with its alias ("" for none), in the
// order written.
template <typename Visit> void for_each_use(const parser::AntlrActions& actions, Visit&& visit) {
  // The visitor returns true to go on and false to end the walk over all statements, not just the
  // current one. Entries without a namespace text are skipped and are not shown to the visitor.
  for (const auto& use : actions.where_type(shared::QuelmActionType::USE_GLOBAL_PROPERTIES)) {
    const Value properties = use.get("properties");
    const Value items =
        properties.is_dict() ? properties.as_dict().get(Value("namespace_used_multiple")) : Value();
    for (const Value& item : items.is_list() ? items.items() : Value::List{}) {
      const Value ns = item.is_dict() ? item.as_dict().get(Value("namespace")) : Value();
      const Value alias = item.is_dict() ? item.as_dict().get(Value("alias")) : Value();
      if (!ns.is_str() || ns.as_str().empty())
        continue;
      if (!visit(value::str_upper(ns.as_str()),
                 alias.is_str() ? value::str_upper(alias.as_str()) : std::string()))
        return;
    }
  }
}

} // namespace

// The first USE without an alias decides, and the walk stops there. The result is empty when each
// namespace has an alias or there is no USE.
std::optional<std::string> use_unnamed_namespace(const parser::AntlrActions& actions) {
  std::optional<std::string> out;
  for_each_use(actions, [&](std::string ns, const std::string& alias) {
    if (!alias.empty())
      return true;
    out = std::move(ns);
    return false;
  });
  return out;
}

// Returns a dict from alias to namespace, both in upper case, or None when no alias is declared,
// so callers have to expect both. Of an alias that is written more than once the first declaration
// is kept.
Value use_namespace_aliases(const parser::AntlrActions& actions) {
  Value out;
  for_each_use(actions, [&](const std::string& ns, const std::string& alias) {
    if (alias.empty())
      return true;
    if (out.is_none())
      out = Value::dict();
    const Value key(alias);
    if (!out.as_dict().find(key))
      out.setitem(key, Value(ns));
    return true;
  });
  return out;
}

// Both variables are set even when the request declares nothing: the namespace then becomes an
// empty text and the aliases None. A selection nested in another one thus does not see the
// declarations of the outer request.
SelectionUseScope::SelectionUseScope(const parser::AntlrActions& actions)
    : use_namespace(shared::scoped_set(shared::cv_selection_use_namespace,
                                       use_unnamed_namespace(actions).value_or(""))),
      use_aliases(
          shared::scoped_set(shared::cv_selection_use_aliases, use_namespace_aliases(actions))) {}

// Gives the error of a missing feature the place where the statement writes its name. It takes the
// error itself, if it has no location yet, or the one wrapped in a nested query failure. An empty
// result means that no place was found, and the caller keeps the error it has.
std::optional<UserException> missing_feature_at_written_name(const UserException& error,
                                                             const parser::AntlrAction& action,
                                                             const std::string& names_key) {
  // A compilation of the statement's own (the SQL of a dialect) reports it as its failure, at a
  // place of the query it compiled.
  std::string message = error.message;
  if (error.code == "INTERNAL-NESTED-QUERY-FAILED" && error.extensions.is_dict()) {
    const Value cause = error.extensions.as_dict().get(Value("cause_code"));
    const Value cause_message = error.extensions.as_dict().get(Value("cause_message"));
    if (!cause.is_str() || cause.as_str() != "REGISTRY-FEATURE-MISSING" || !cause_message.is_str())
      return std::nullopt;
    message = cause_message.as_str();
  } else if (error.code != "REGISTRY-FEATURE-MISSING" ||
             (error.location && !error.location->empty())) {
    return std::nullopt;
  }
  // The name is known only from the text of the message, so the message has to keep the wording
  // that the extracting function reads.
  const std::optional<std::string> missing =
      orchestrator::_extract_missing_feature_name_from_registry_error(message);
  const Value names = action.get(names_key);
  const Value locations = action.get("feature_locations");
  if (!missing || !names.is_list() || !locations.is_list())
    return std::nullopt;
  const std::string wanted = value::str_upper(*missing);
  for (std::size_t i = 0; i < names.items().size() && i < locations.items().size(); ++i) {
    if (!names.items()[i].is_str())
      continue;
    // A short name stands for the feature of its namespace (USE), an aliased one for the
    // feature of the aliased namespace.
    std::string written = value::str_upper(names.items()[i].as_str());
    // Takes the alias off, so _P.PRICE is compared as PRICE.
    if (const std::size_t dot = written.find('.');
        written.starts_with("_") && dot != std::string::npos)
      written = written.substr(dot + 1);
    // The dot in the comparison makes the match end at a whole part: PRICE fits NS1.PRICE but not
    // NS1.LISTPRICE. The first name that fits is taken, even if a later one would fit as well.
    if (written != wanted && !wanted.ends_with("." + written))
      continue;
    std::vector<datamodel::Location> at = datamodel::locations_from_dicts(locations.items()[i]);
    if (at.empty())
      return std::nullopt;
    return UserException("REGISTRY-FEATURE-MISSING", message,
                         shared::make_locations(std::move(at)));
  }
  return std::nullopt;
}

// ---- SQL post-processing ---------------------------------------------------------------------

std::string postprocess_query_sql(LanguageEnum language, const std::string& query_sql,
                                  std::optional<SqlEmitter> emitter, const std::string& optimize) {
  // An absent emitter is an error of the calling code and is refused before any work, as the steps
  // below depend on which one wrote the SQL.
  if (!emitter)
    throw ApplicationException("EMITTER-REQUIRED", "Emitter must be provided");
  std::string sql = query_sql;
  // Text inside quotes keeps its case, since a literal or a quoted name would otherwise change its
  // meaning. This comes before the check of the emitter, so it applies to both kinds of SQL.
  if (language == LanguageEnum::DATAFUSION)
    sql = shared::transform_outside_quotes(sql,
                                           [](std::string_view s) { return value::str_lower(s); });
  if (*emitter == SqlEmitter::SQLGLOT)
    return sql;
  namespace opt = translator::sqlg::optimization;
  // The level is normalized first, so different spellings of it lead to the same choice. At any
  // other level the SQL is returned without being rewritten.
  if (opt::normalize_sqlg_optimization_level(optimize) ==
      opt::SqlgOptimizationLevel::FLAT_COLLAPSED_OPT)
    return translator::sqltree_optimize(language, sql);
  return sql;
}

} // namespace tarnvale::actions
