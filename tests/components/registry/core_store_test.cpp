/*
 * Runs a feature registry store against a real SQLite file: features are persisted, looked up,
 * dropped, altered and moved, and the rows are then compared with what the calls reported. Most
 * tests hand a batch or an ordered set of requests to the fixture's store and read outcomes per
 * feature name, or catch a coded error with its causes. Writes stay pending in the store's session
 * until commit, while the raw SQL helpers see committed rows, so the order of call, commit,
 * rollback and query carries the meaning. Lookups go through a cache that outlives changes made
 * behind the store's back, which is why several tests clear it or roll back before reading again.
 */
#include "components/registry/core_store.h"

#include <cmath>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "components/registry/registry_rows.h"
#include "components/registry/store_fixture.h"
#include "datamodel/functions/registry.h"
#include "shared/context_vars.h"
#include "shared/logging.h"
#include "value/json.h"

namespace tarnvale::registry {
namespace {

using datamodel::scalar_type;
using shared::ApplicationException;
using shared::UserException;
using value::Value;

// The event text has to match exactly, and a record's fields play no part. The capture must
// already exist when the store call under test runs, so the tests declare it just before that
// call.
bool logged(const shared::ScopedLogCapture& capture, const std::string& event) {
  for (const auto& r : capture.records())
    if (r.event == event)
      return true;
  return false;
}

// The causes are compared as JSON text, so the order of the causes, the order of the keys and the
// spacing after commas and colons all count in the expected strings.
std::string causes_text(const UserException& e) {
  return value::json_dumps(e.extensions.as_dict().get(Value("causes")));
}

// ---------------------------------------------------------------------------------------------
// Store base.

TEST(RegistryStoreBaseTest, HooksOfTheBaseFailAndTheRestWorks) {
  // Declared before the engine and the store, so it is destroyed after them: the directory object
  // is still there while they let go of the database in it.
  TempDir dir;
  auto engine = std::make_shared<SqliteEngine>((dir.path() / "r.db").string());
  // This store is built on a ready session instead of a file path, so the test makes both tables
  // itself. The lookups near the end of the test need them to answer "not found" rather than fail
  // on a missing table.
  engine->create_tables({&sqlm_feature_table(), &sqlm_feature_computed_table()});
  SQLAlchemyRegistryStore store(std::make_shared<Session>(engine));
  EXPECT_TRUE(store.feature_cache().empty());
  // A call that returns is reported as a failure, and an exception of another type leaves the
  // lambda and fails the test. Since the message names the hook, comparing it also shows which
  // hook a longer operation reached.
  auto expect_not_implemented = [](auto&& fn, const std::string& message) {
    try {
      fn();
      ADD_FAILURE() << "no error";
    } catch (const value::PyError& e) {
      EXPECT_EQ(e.kind(), "NotImplementedError");
      EXPECT_EQ(std::string(e.what()), message);
    }
  };
  expect_not_implemented([&] { store.get_downstream_of("a"); },
                         "Subclasses must implement get_downstream_of()");
  expect_not_implemented([&] { store._update_position("a", 1.0); },
                         "Subclasses must implement _update_position()");
  expect_not_implemented([&] { store._check_session_integrity("a", 0); },
                         "Subclasses must implement _check_session_integrity()");
  // Dropping and persisting are not hooks themselves, but they run into one: a drop asks for the
  // downstream features, a persist checks the session. A subclass therefore has to supply these
  // hooks before either operation can work.
  FeatureRequests drop;
  drop.set("ns.a.x", Value::dict());
  expect_not_implemented([&] { store.drop_features(drop); },
                         "Subclasses must implement get_downstream_of()");
  auto batch = make_batch({{.name = "ns.a.x"}});
  expect_not_implemented([&] { store.persist_features(*batch); },
                         "Subclasses must implement _check_session_integrity()");
  // The persist that was just refused leaves nothing a lookup can find. The lookup and the entity
  // map need no hook, so they work on the base class as it is.
  EXPECT_FALSE(store.is_feature("ns.a.x"));
  EXPECT_TRUE(store.get_entity_input_features().empty());
  // With no feature to write, the three session calls must simply return; an exception from one of
  // them would fail the test.
  store.flush();
  store.commit();
  store.rollback();
}

TEST(RegistryStoreBaseTest, TheStoreInScopeIsTheInstalledOne) {
  TempDir dir;
  EXPECT_EQ(registry_store_in_scope(), nullptr);
  auto store = std::make_shared<SQLiteRegistryStore>(dir.path() / "r.db");
  {
    // The scope takes a dynamic value, so the store is first cast up to the value library's object
    // type. The guard has to be a named variable: a temporary would end at once and the check
    // below would find no store. Leaving the block brings back the null seen at the start.
    auto scope =
        shared::registry_store_scope(Value(std::static_pointer_cast<value::Object>(store)));
    EXPECT_EQ(registry_store_in_scope(), store);
  }
  EXPECT_EQ(registry_store_in_scope(), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Persisting.

TEST_F(StoreTest, PersistedFeaturesAreCreatedPendingAndReadBack) {
  // ns.a.y lists three dependencies to show what the inputs column takes: ns.a.x is an INPUT and
  // goes in, ns.a.t is left out although its function name also begins with INPUT, and ns.a.y
  // itself is left out. The full dependency list that is read back further down still holds all
  // three names in this order.
  auto batch = make_batch({{.name = "ns.a.x",
                            .function = "INPUT",
                            .type = scalar_type("BIGINT", std::string("customer"))},
                           {.name = "ns.a.t", .function = "INPUT_TRANSFORM_L"},
                           {.name = "ns.a.y",
                            .dependencies = {{"ns.a.x", 1}, {"ns.a.t", 1}, {"ns.a.y", 1}},
                            .description = "the y"}});
  batch->at("ns.a.y")->computed_properties.as_dict().set(Value("keyset"), Value("k"));
  auto results = store_->persist_features(*batch);
  ASSERT_EQ(results.size(), 3u);
  for (const auto& [name, outcome] : results)
    EXPECT_EQ(outcome, (FeatureOutcome{"CREATED", "Feature created as not exists"})) << name;
  EXPECT_EQ(count("features"), 0);           // nothing committed yet
  EXPECT_TRUE(store_->is_feature("ns.a.y")); // the session sees its own writes
  store_->commit();
  EXPECT_EQ(count("features"), 3);
  EXPECT_EQ(count("features_computed"), 3);

  // The two tables share the feature's id, so the join gives one row for a complete feature. The
  // checks go by column number: 0 is the project, 1 the inputs, 2 the properties, 3 the
  // parameters.
  std::string y_id = uuid_for("ns.a.y");
  auto row = query("SELECT f.project_id, inputs, properties, params, datatype FROM features f JOIN "
                   "features_computed c ON c.id = f.id WHERE f.id = '" +
                   y_id + "'");
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0][0], "");             // no caller identity
  EXPECT_EQ(row[0][1], "[\"ns.a.x\"]"); // direct INPUT dependencies only, never itself
  EXPECT_EQ(row[0][2], "{\"keyset\": \"k\"}");
  EXPECT_THAT(row[0][3], ::testing::HasSubstr("\"value\""));
  EXPECT_EQ(one("SELECT properties FROM features_computed WHERE id = '" + uuid_for("ns.a.x") + "'"),
            "{}");
  EXPECT_EQ(one("SELECT datatype FROM features_computed WHERE id = '" + uuid_for("ns.a.x") + "'"),
            scalar_type("BIGINT", std::string("customer"))->serialize(shared::LanguageEnum::QUELM));

  // The is_feature call before the commit may have put ns.a.y in the cache. Without this line the
  // lookup could hand back that object, and the checks below would not prove that the committed
  // rows can be read.
  store_->_clear_feature_cache();
  auto y = store_->get_feature("ns.a.y");
  ASSERT_TRUE(y);
  EXPECT_EQ(y->name, "ns.a.y");
  EXPECT_EQ(y->function, "UDF");
  EXPECT_EQ(*y->id, y_id);
  EXPECT_EQ(y->description, "the y");
  EXPECT_EQ(y->status, shared::FeatureStatusEnum::DEV);
  EXPECT_TRUE(datamodel::types_equal(y->feature_type, scalar_type("BIGINT")));
  EXPECT_EQ(y->dependencies->keys(), (std::vector<std::string>{"ns.a.x", "ns.a.t", "ns.a.y"}));
  EXPECT_EQ(y->computed_properties.as_dict().get(Value("keyset")).as_str(), "k");
  ASSERT_TRUE(y->param("value"));
  EXPECT_EQ(y->param("value")->get_value().as_int(), 1);
  EXPECT_TRUE(y->unnamed_dependencies && y->unnamed_dependencies->empty());
  // Pointers are compared, not contents. Callers share the object, so a change made to a looked-up
  // feature is seen by later lookups until the cache is emptied.
  EXPECT_EQ(store_->get_feature("ns.a.y").get(), y.get()); // the cached object itself
}

TEST_F(StoreTest, TypedLiteralParametersPersistAndReadBackAsTheSameValues) {
  using datamodel::Expression;
  struct Case {
    const char* param;
    Value value;
    datamodel::TypePtr type;
  };
  // Each value is one that plain JSON has no form for, so the column must carry its kind as well.
  // The decimal 12.50 has four digits, two of them after the point, and its last zero must
  // survive. HUGE_VAL is infinity, for which JSON has no number, and the array holds a null beside
  // a date.
  const Case kCases[] = {
      {"date", Value::date({2024, 1, 31}), scalar_type("DATE")},
      {"timestamp", Value::datetime({{2024, 1, 31}, {10, 5, 0, 250000, std::nullopt}}),
       datamodel::timestamp_type()},
      {"timestamptz", Value::datetime({{2024, 1, 31}, {10, 5, 0, 0, 3600}}),
       datamodel::timestamp_type(true)},
      {"decimal", Value::decimal("12.50"), datamodel::decimal_type(4, 2)},
      {"interval", Value::timedelta({3, 0, 0}), scalar_type("INTERVAL")},
      {"binary", Value::bytes(std::string("\x01\x02", 2)), scalar_type("BINARY")},
      {"double", Value(HUGE_VAL), scalar_type("DOUBLE")},
      {"array", Value::list({Value::date({2024, 2, 1}), Value()}),
       datamodel::array_type(scalar_type("DATE"))},
  };
  auto batch = make_batch({{.name = "ns.a.x"}});
  auto x = batch->at("ns.a.x");
  // The table drives both the writing here and the reading below, so a new row in it is tested in
  // both directions. The date put into meta afterwards makes the second JSON column face the same
  // problem as the parameters.
  for (const auto& c : kCases)
    x->params.set(c.param, Expression::Literal(c.value, c.type));
  x->meta.as_dict().set(Value("created_on"), Value::date({2024, 1, 1}));
  EXPECT_EQ(store_->persist_features(*batch).get("ns.a.x").first, "CREATED");
  store_->commit();
  // The JSON columns stay JSON that the file's other readers can parse.
  EXPECT_EQ(one("SELECT json_valid(params) AND json_valid(meta) FROM features"), "1");

  store_->_clear_feature_cache();
  auto back = store_->get_feature("ns.a.x");
  ASSERT_TRUE(back);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.param);
    ASSERT_TRUE(back->param(c.param));
    Value v = back->param(c.param)->get_value();
    // The printed form tells kinds apart where the characters agree, such as a date and the text
    // of that date. It does not cover the declared type, which is why that is compared on its own.
    EXPECT_EQ(v.repr(), c.value.repr());
    EXPECT_TRUE(datamodel::types_equal(back->param(c.param)->type, c.type));
  }
}

TEST_F(StoreTest, CallerProjectDebugRecordAndFeaturesWithoutId) {
  auto identity = std::make_shared<const shared::IdentityCtx>(
      shared::IdentityCtx{.id = "u1", .project_id = "p1"});
  // The three settings last as long as these guards, so they must be named variables that live
  // until after the persist. The output setting needs a dictionary of its own, because the debug
  // record is added to it and read back below.
  auto as_user = shared::scoped_set(shared::cv_user_context, identity);
  auto debug = shared::scoped_set(shared::cv_debug_mode, true);
  auto output = shared::scoped_set(shared::cv_output_data, Value::dict());
  // ns.a.tmp is named but not persistent. It may appear in the full dependencies of ns.a.x, yet it
  // gets no entry under "named" in the debug record, and UNNAMED_1 counts as linked because ns.a.x
  // is persistent.
  auto batch = make_batch({{.name = "UNNAMED_1", .persistent = false},
                           {.name = "ns.a.tmp", .persistent = false},
                           {.name = "ns.a.x",
                            .dependencies = {{"UNNAMED_1", 1}},
                            .dependencies_full = {"UNNAMED_1", "ns.a.tmp"}}});
  store_->persist_features(*batch);
  store_->commit();
  EXPECT_EQ(one("SELECT project_id FROM features"), "p1");
  EXPECT_EQ(one("SELECT project_id FROM features_computed"), "p1");

  std::string recorded = value::json_dumps(shared::cv_output_data.get());
  EXPECT_THAT(recorded,
              ::testing::HasSubstr(
                  "\"persist_deps_full_check\": {\"unnamed_features\": [\"UNNAMED_1\"], "
                  "\"not_linked\": [], \"named\": {\"ns.a.x\": {\"function\": \"UDF\", "
                  "\"dependencies\": [\"UNNAMED_1\"], \"dependencies_full\": [\"UNNAMED_1\", "
                  "\"ns.a.tmp\"]}}}"));

  // A feature without an id raises an ApplicationException of its own. Broken naming rules, by
  // contrast, are gathered into the causes of one UserException.
  auto no_id = make_batch({{.name = "ns.a.noid", .with_id = false}});
  expect_error<ApplicationException>([&] { store_->persist_features(*no_id); },
                                     "FEATURE-ID-REQUIRED");
}

TEST_F(StoreTest, InsertModesOfAStoredFeature) {
  store_committed({{.name = "ns.a.x", .description = "old"}});
  struct Case {
    std::string mode;
    std::string type;
    std::string status; // expected outcome, or the code of the error
  };
  const Case kCases[] = {{"IF_NOT_EXISTS", "BIGINT", "SKIPPED"},
                         {"NORMAL", "BIGINT", "CREATE-FEATURES-ERRORS"},
                         {"OR_REPLACE", "BIGINT", "REPLACED"},
                         {"OR_REPLACE", "VARCHAR", "REPLACE-FEATURE-TYPE-MISMATCH"},
                         {"SOMETHING_ELSE", "BIGINT", "<none>"},
                         {"", "BIGINT", "<none>"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.mode + "/" + c.type);
    auto batch = make_batch(
        {{.name = "ns.a.x", .mode = c.mode, .type = scalar_type(c.type), .description = "new"}});
    // No separate failure is needed for a missing exception. If a case that expects an error
    // returns normally, its outcome is compared with the error code and the two differ.
    try {
      auto results = store_->persist_features(*batch);
      EXPECT_EQ(results.contains("ns.a.x") ? results.get("ns.a.x").first : "<none>", c.status);
      if (c.status == "SKIPPED") {
        EXPECT_EQ(results.get("ns.a.x").second, "Feature skipped as already exists");
      }
      // This case commits, so the rollback at the end of the turn cannot undo it. The description
      // is set back by hand, or the check for "old" below and the cases after this one would start
      // from the wrong row.
      if (c.status == "REPLACED") {
        EXPECT_EQ(results.get("ns.a.x").second, "Feature was replaced");
        store_->commit();
        EXPECT_EQ(one("SELECT description FROM features"), "new");
        exec("UPDATE features SET description = 'old'");
      }
    } catch (const UserException& e) {
      EXPECT_EQ(e.code, c.status);
      // The two errors are built differently. An existing name in NORMAL mode becomes a cause
      // inside a batch error, while a change of type is raised under its own code, with both types
      // in its message.
      if (c.status == "CREATE-FEATURES-ERRORS") {
        EXPECT_EQ(e.message, "1 feature failed to persist; see causes for details.");
        EXPECT_EQ(causes_text(e), "[{\"feature_name\": \"ns.a.x\", \"message\": \"Feature raised "
                                  "error as already exists\"}]");
      } else {
        EXPECT_EQ(e.message, "Cannot replace feature ns.a.x: type would change from BIGINT to "
                             "VARCHAR. Drop the feature first if you want to change its type.");
      }
    }
    store_->rollback();
    EXPECT_EQ(one("SELECT description FROM features"), "old");
    EXPECT_EQ(count("features"), 1);
  }
  // A stored row without datatype accepts any new type.
  exec("UPDATE features_computed SET datatype = NULL");
  auto batch =
      make_batch({{.name = "ns.a.x", .mode = "OR_REPLACE", .type = scalar_type("VARCHAR")}});
  EXPECT_EQ(store_->persist_features(*batch).get("ns.a.x").first, "REPLACED");
  store_->commit();
  EXPECT_EQ(one("SELECT datatype FROM features_computed"), "VARCHAR");
}

TEST_F(StoreTest, RuleBreakingFeaturesFailTheBatchWithSortedCauses) {
  // The function registry is global to the process, so the static keeps a repeated run of the test
  // from adding the function twice. The entry stays there afterwards, and later tests in the same
  // process should not persist a UDF or MACRO called ns.a.sum.
  static const bool registered = [] {
    datamodel::FunctionConfig config;
    config.name = "NS.A.SUM";
    datamodel::get_global_function_registry().add_function(
        std::make_shared<const datamodel::FunctionConfig>(config));
    return true;
  }();
  ASSERT_TRUE(registered);
  // The namespace must have at least two parts: ns.a.ok has 2, top.f has 1 and f has 0. The
  // function was registered in upper case and still clashes with ns.a.sum, so letter case does not
  // avoid the clash; ns.a.sum2 is another name and passes. The causes come back sorted by name (f,
  // ns.a.sum, top.f), not in the order of the batch.
  auto batch = make_batch({{.name = "ns.a.ok"},
                           {.name = "top.f"},
                           {.name = "f"},
                           {.name = "ns.a.sum", .function = "MACRO"},
                           {.name = "ns.a.sum2", .function = "INPUT"}});
  auto e = expect_error<UserException>([&] { store_->persist_features(*batch); },
                                       "CREATE-FEATURES-ERRORS");
  EXPECT_EQ(e.message, "3 features failed to persist; see causes for details.");
  EXPECT_EQ(causes_text(e),
            "[{\"feature_name\": \"f\", \"message\": \"Feature f cannot be stored in this "
            "namespace because 0 is less than 2\"}, {\"feature_name\": \"ns.a.sum\", \"message\": "
            "\"Persist a UDF or a MACRO feature with the same name as global function is not "
            "allowed\"}, {\"feature_name\": \"top.f\", \"message\": \"Feature top.f cannot be "
            "stored in this namespace because 1 is less than 2\"}]");
  // The features written before the error stay pending for the caller to discard.
  EXPECT_TRUE(store_->is_feature("ns.a.ok"));
  store_->rollback();
  EXPECT_EQ(count("features"), 0);
}

TEST_F(StoreTest, UnnamedFeaturesAreStoredInTheRowsThatUseThem) {
  auto batch = make_batch({{.name = "UNNAMED_1", .persistent = false},
                           {.name = "ns.a.x", .dependencies = {{"UNNAMED_1", 1}}},
                           {.name = "ns.a.y", .dependencies = {{"UNNAMED_1", 1}}}});
  auto results = store_->persist_features(*batch);
  EXPECT_EQ(results.size(), 2u); // unnamed features get no rows of their own
  store_->commit();
  EXPECT_EQ(count("features"), 2);
  // The cache is emptied so that both features are built from their own rows. Each row carries its
  // own copy of UNNAMED_1, and the pointer check at the end shows that the copies stay apart, so
  // changing one feature's copy leaves the other alone.
  store_->_clear_feature_cache();
  auto x = store_->get_feature("ns.a.x");
  auto y = store_->get_feature("ns.a.y");
  ASSERT_TRUE(x && y && x->unnamed_dependencies && y->unnamed_dependencies);
  ASSERT_TRUE(x->unnamed_dependencies->contains("UNNAMED_1"));
  auto u = x->unnamed_dependencies->at("UNNAMED_1");
  EXPECT_EQ(u->function, "UDF");
  EXPECT_EQ(u->param("value")->get_value().as_int(), 1);
  EXPECT_NE(u.get(), y->unnamed_dependencies->at("UNNAMED_1").get());
  // The caller's features keep what persisting linked.
  EXPECT_TRUE(batch->at("ns.a.y")->unnamed_dependencies->contains("UNNAMED_1"));
}

TEST_F(StoreTest, UnlinkedUnnamedFeaturesRefuseTheBatchBeforeAnyWrite) {
  struct Case {
    std::vector<FeatureSpec> specs;
    std::string message;
  };
  // In the first case UNNAMED_1 is used, but by a feature that is not persistent, which does not
  // count. In the second, ns.a.x names UNNAMED_1 as a direct dependency while its full list leaves
  // it out; the full list decides, so both unnamed features are refused. Two of them also turn the
  // message to the plural, with one label for each.
  const Case kCases[] = {
      {{{.name = "UNNAMED_1", .persistent = false},
        {.name = "ns.a.tmp", .persistent = false, .dependencies = {{"UNNAMED_1", 1}}},
        {.name = "ns.a.x"}},
       "Cannot persist unnamed feature. an unnamed intermediary feature must be a dependency of "
       "named features."},
      {{{.name = "UNNAMED_2", .persistent = false},
        {.name = "UNNAMED_1", .persistent = false},
        {.name = "ns.a.x",
         .dependencies = {{"UNNAMED_1", 1}},
         .dependencies_full = {"ns.a.other"}}},
       "Cannot persist unnamed features. an unnamed intermediary feature, an unnamed "
       "intermediary feature must be dependencies of named features."},
  };
  for (const auto& c : kCases) {
    auto batch = make_batch(c.specs);
    // A new capture in each turn keeps the log check from being met by the record of the case
    // before. The transaction check after it shows that the refusal comes before the session has
    // begun any work.
    shared::ScopedLogCapture capture;
    auto e = expect_error<UserException>([&] { store_->persist_features(*batch); },
                                         "CANNOT-PERSIST-UNNAMED-FEATURE");
    EXPECT_EQ(e.message, c.message);
    EXPECT_TRUE(logged(capture, "Attempting to persist unnamed features"));
    EXPECT_FALSE(store_->session()->in_transaction());
  }
  // A formula, when the catalogue knows one, labels the unnamed feature.
  auto batch = make_batch({{.name = "UNNAMED_1", .persistent = false}, {.name = "ns.a.x"}});
  batch->at("UNNAMED_1")->formula = "a + b";
  auto e = expect_error<UserException>([&] { store_->persist_features(*batch); },
                                       "CANNOT-PERSIST-UNNAMED-FEATURE");
  EXPECT_EQ(e.message,
            "Cannot persist unnamed feature. a + b must be a dependency of named features.");
  EXPECT_EQ(count("features"), 0);
}

TEST_F(StoreTest, InconsistentRowsStopPersisting) {
  // This writes the feature row without its computed row. A feature needs both, so persisting the
  // same name finds one half and stops with an error of its own instead of filling in the other
  // half.
  insert_feature_row(uuid_for("ns.a.x"), "ns.a.x");
  auto batch = make_batch({{.name = "ns.a.x"}});
  auto e = expect_error<ApplicationException>([&] { store_->persist_features(*batch); },
                                              "FEATURE-PERSIST-ROW-INCONSISTENT");
  EXPECT_EQ(e.message, "Persisted feature row is inconsistent for 'ns.a.x': SQLMFeature "
                       "exists=True, SQLMFeatureComputed exists=False. Repair the registry "
                       "database or contact support; this is not fixable from Quelm.");
}

TEST_F(StoreTest, FlushFailuresAreMappedPerFeature) {
  // RAISE(ABORT) in a trigger reaches the caller as a constraint error, so one chosen name can
  // fail at the database while it passes the store's own rules. The feature stands in the middle
  // of the batch to show what happens to the one before it and the one after it.
  exec("CREATE TRIGGER refuse BEFORE INSERT ON features WHEN NEW.name = 'ns.a.bad' BEGIN SELECT "
       "RAISE(ABORT, 'refused'); END");
  auto batch = make_batch({{.name = "ns.a.first"}, {.name = "ns.a.bad"}, {.name = "ns.a.last"}});
  shared::ScopedLogCapture capture;
  auto e = expect_error<UserException>([&] { store_->persist_features(*batch); },
                                       "CREATE-FEATURES-ERRORS");
  EXPECT_EQ(causes_text(e), "[{\"feature_name\": \"ns.a.bad\", \"message\": \"Database "
                            "constraint violation occurred\"}]");
  EXPECT_TRUE(logged(capture, "IntegrityError while persisting feature"));
  // The rollback discarded "first"; "last" was written into a new transaction.
  EXPECT_FALSE(store_->is_feature("ns.a.first"));
  EXPECT_TRUE(store_->is_feature("ns.a.last"));
  store_->rollback();

  // A value the database cannot take is a database error that ends the call.
  auto bad = make_batch({{.name = "ns.a.meta"}});
  // A type object inside meta is something the database cannot bind. Unlike the constraint error
  // above, this is not gathered into the causes: the call ends with FEATURE-PERSIST-FAILED, and
  // the database error is kept as its nested cause.
  bad->at("ns.a.meta")
      ->meta.as_dict()
      .set(Value("t"), datamodel::type_to_value(scalar_type("INT")));
  auto failed = expect_error<ApplicationException>(
      [&] { store_->persist_features(*bad); }, "FEATURE-PERSIST-FAILED",
      [](const ApplicationException& e) {
        EXPECT_EQ(cause_code<DatabaseError>(e), "DATABASE-PROGRAMMING-ERROR");
      });
  EXPECT_THAT(failed.message, ::testing::StartsWith("Failed to persist feature 'ns.a.meta' due "
                                                    "to a database error: Error binding"));
  // The store has already cleaned up its session after the failed write, so the caller can go on
  // using it without a rollback of its own.
  EXPECT_FALSE(store_->session()->needs_rollback());
}

// Loses the rows of the first feature while the second is being written.
class LosingStore : public SQLiteRegistryStore {
public:
  using SQLiteRegistryStore::SQLiteRegistryStore;
  // Persisting calls this hook for each feature, which gives the test a way in between two writes.
  // When it runs for ns.a.second, the row of ns.a.first is already there to delete. The computed
  // row is left alone, so the verification reports one half missing and the other present.
  void _check_session_integrity(const std::string& feature_name, std::int64_t count) override {
    seen.push_back(count);
    if (feature_name == "ns.a.second")
      _db->execute_text("DELETE FROM features WHERE name = :name", {{"name", Value("ns.a.first")}});
  }
  std::vector<std::int64_t> seen;
};

TEST_F(StoreTest, VerificationFindsLostRows) {
  // The fixture's store is released first, so that the store under test is the one the test holds
  // on this file.
  store_.reset();
  LosingStore store(path_);
  auto batch = make_batch({{.name = "ns.a.first"}, {.name = "ns.a.second"}});
  auto e = expect_error<ApplicationException>([&] { store.persist_features(*batch); },
                                              "FEATURE-PERSIST-VERIFICATION-FAILED");
  EXPECT_EQ(e.message,
            "Features were reported as persisted but verification failed: ['ns.a.first: "
            "reported as CREATED but feature_exists=False, feature_computed_exists=True']");
  EXPECT_EQ(store.seen, (std::vector<std::int64_t>{0, 0}));
  EXPECT_FALSE(store.session()->in_transaction()); // rolled back
}

// ---------------------------------------------------------------------------------------------
// Lookup.

TEST_F(StoreTest, LookupCachesHitsAndMisses) {
  EXPECT_FALSE(store_->is_feature("ns.a.x"));
  // A miss is remembered under the exact name that was asked for. That is why upper case and a
  // leading blank, tried further down, are names of their own and are never matched to ns.a.x.
  EXPECT_TRUE(store_->feature_cache().contains("ns.a.x"));
  {
    // A second store writes and commits the same name behind the first one's back. It lives in its
    // own block, so it is gone before the first store is asked again.
    SQLiteRegistryStore other(path_);
    auto batch = make_batch({{.name = "ns.a.x"}});
    other.persist_features(*batch);
    other.commit();
  }
  EXPECT_FALSE(store_->is_feature("ns.a.x")); // the remembered miss
  EXPECT_FALSE(store_->is_feature("NS.A.X")); // another key, and not stored
  auto batch = make_batch({{.name = "ns.a.y"}});
  store_->persist_features(*batch); // empties the cache
  EXPECT_TRUE(store_->is_feature("ns.a.x"));
  EXPECT_TRUE(store_->is_feature("ns.a.y")); // pending, seen by the same session
  EXPECT_FALSE(store_->is_feature(" ns.a.x"));
  store_->rollback();
}

TEST_F(StoreTest, LookupErrorsAndDamagedRows) {
  store_committed({{.name = "ns.a.x"}, {.name = "ns.a.y"}});
  // A feature row without its computed row is not stored.
  exec("DELETE FROM features_computed WHERE id = '" + uuid_for("ns.a.y") + "'");
  // A name with half its rows gives null, not an error, and that answer is cached like any other
  // miss. Persisting such a name is stricter and raises an error.
  EXPECT_EQ(store_->get_feature("ns.a.y"), nullptr);
  EXPECT_TRUE(store_->feature_cache().contains("ns.a.y"));

  // The second row has the same name under another id. It has no computed row, yet it still counts
  // as a duplicate. The message is checked in pieces because the order of the two ids is not
  // fixed.
  insert_feature_row(fmt_uuid(7), "ns.a.x");
  auto e = expect_error<ApplicationException>([&] { store_->get_feature("ns.a.x"); },
                                              "MULTIPLE-FEATURES-FOUND");
  EXPECT_THAT(e.message, ::testing::StartsWith("Multiple features found with name ns.a.x. IDs: "));
  EXPECT_THAT(e.message, ::testing::HasSubstr(uuid_for("ns.a.x")));
  EXPECT_THAT(e.message, ::testing::HasSubstr(", "));
  EXPECT_THAT(e.message, ::testing::HasSubstr(fmt_uuid(7)));
  // A failed lookup must not be remembered. If it were, the is_feature call below would answer
  // from the cache instead of raising the error again.
  EXPECT_FALSE(store_->feature_cache().contains("ns.a.x"));
  EXPECT_THROW(store_->is_feature("ns.a.x"), ApplicationException);
  exec("DELETE FROM features WHERE id = '" + fmt_uuid(7) + "'");

  // A missing datatype makes the feature unreadable, so the lookup raises an error. Replacing such
  // a feature with OR_REPLACE is still possible, which gives a way to repair the row.
  exec("UPDATE features_computed SET datatype = NULL");
  auto none = expect_error<ApplicationException>([&] { store_->get_feature("ns.a.x"); },
                                                 "SQLM-FEATURE-COMPUTED-DATATYPE-IS-NONE");
  EXPECT_EQ(none.message, "sqlm_feature_computed.datatype is None for sqlm_feature.name='ns.a.x'");
  EXPECT_FALSE(store_->feature_cache().contains("ns.a.x"));

  // A row whose unnamed dependencies are NULL cannot be built into a feature.
  exec("UPDATE features_computed SET datatype = 'BIGINT'");
  exec("UPDATE features SET unnamed_dependencies = NULL");
  store_->rollback(); // the session forgets the rows it loaded before
  EXPECT_THROW(store_->get_feature("ns.a.x"), value::TypeError);
  EXPECT_FALSE(store_->feature_cache().contains("ns.a.x"));

  // With the table gone the statement itself fails. The database's error reaches the caller as an
  // ApplicationException under the code SQL-ERROR, with the original text after the prefix.
  exec("DROP TABLE features");
  auto sql =
      expect_error<ApplicationException>([&] { store_->get_feature("ns.a.x"); }, "SQL-ERROR");
  EXPECT_EQ(sql.message, "SQLAlchemyError: no such table: features");
}

// ---------------------------------------------------------------------------------------------
// Entity input map.

TEST_F(StoreTest, EntityInputMapListsStoredInputsByEntity) {
  EXPECT_TRUE(store_->get_entity_input_features().empty());
  auto keyed = [](const char* t) { return scalar_type(t, std::string("customer")); };
  // Two of these belong under "customer": in1 and in2. The others drop out for one reason each:
  // udf is no input, plain has no entity, nulltype loses its datatype below, and the orphan row
  // added later has no computed row. ns.b.other gives the map its second entity.
  store_committed({{.name = "ns.a.in1", .function = "INPUT", .type = keyed("BIGINT")},
                   {.name = "ns.a.in2", .function = "INPUT_TRANSFORM_L", .type = keyed("VARCHAR")},
                   {.name = "ns.a.udf", .function = "UDF", .type = keyed("BIGINT")},
                   {.name = "ns.a.plain", .function = "INPUT"},
                   {.name = "ns.a.nulltype", .function = "INPUT", .type = keyed("BIGINT")},
                   {.name = "ns.b.other",
                    .function = "INPUT",
                    .type = scalar_type("BIGINT", std::string("store"))}});
  exec("UPDATE features_computed SET datatype = NULL WHERE id = '" + uuid_for("ns.a.nulltype") +
       "'");
  insert_feature_row(fmt_uuid(3), "ns.a.orphan", "INPUT");
  auto map = store_->get_entity_input_features();
  // The names are copied and sorted because the order inside an entity is not part of the
  // contract. The size check further down then shows that the left-out features did not create an
  // entry under some other key.
  std::vector<std::string> customer = map.get("customer");
  std::sort(customer.begin(), customer.end());
  EXPECT_EQ(customer, (std::vector<std::string>{"ns.a.in1", "ns.a.in2"}));
  EXPECT_EQ(map.get("store"), std::vector<std::string>{"ns.b.other"});
  EXPECT_EQ(map.size(), 2u);

  // A missing datatype is skipped, but one that cannot be parsed is an error. A single such row
  // makes the whole map fail, so no partial map is returned.
  exec("UPDATE features_computed SET datatype = 'NOT A TYPE ((' WHERE id = '" +
       uuid_for("ns.a.in1") + "'");
  EXPECT_THROW(store_->get_entity_input_features(), UserException);
}

// ---------------------------------------------------------------------------------------------
// Dropping.

FeatureRequests requests(std::vector<std::pair<std::string, Value>> entries) {
  FeatureRequests r;
  // The requests keep the order of this list. That matters because features are handled in that
  // order, and the results come back with their keys in the same order.
  for (auto& [name, details] : entries)
    r.set(name, details);
  return r;
}

Value if_exists(bool b) {
  // The details of a drop request may also be an empty dictionary or None. In both of those cases
  // a missing name is an error, just as with false here.
  return Value::dict({{Value("if_exists"), Value(b)}});
}

TEST_F(StoreTest, DroppingRefusesFeaturesThatOthersDependOn) {
  store_committed({{.name = "ns.a.x"},
                   {.name = "ns.a.y", .dependencies = {{"ns.a.x", 1}}},
                   {.name = "ns.a.z", .dependencies = {{"ns.a.x", 2}, {"ns.a.y", 1}}}});
  auto e = expect_error<UserException>(
      [&] {
        // Both ns.a.y and ns.a.z depend on ns.a.x, so both are named. In the next call ns.a.y is
        // itself being dropped and no longer stands in the way, which leaves ns.a.z alone and the
        // message in the singular.
        store_->drop_features(requests({{"ns.a.x", Value::dict()}}));
      },
      "DROP-FEATURE-DEPENDENCY");
  EXPECT_EQ(e.message, "Drop all dependent features ns.a.y, ns.a.z before dropping this feature.");
  auto one_dependent = expect_error<UserException>(
      [&] {
        store_->drop_features(requests({{"ns.a.x", Value::dict()}, {"ns.a.y", Value::dict()}}));
      },
      "DROP-FEATURE-DEPENDENCY");
  EXPECT_EQ(one_dependent.message,
            "Drop all dependent feature ns.a.z before dropping this feature.");
  EXPECT_EQ(count("features"), 3);

  // With all three in one request, no feature outside it depends on any of them and the drop goes
  // through. The dependents are listed first, before the features they use.
  auto results = store_->drop_features(
      requests({{"ns.a.z", Value::dict()}, {"ns.a.y", Value::dict()}, {"ns.a.x", Value::dict()}}));
  EXPECT_EQ(results.keys(), (std::vector<std::string>{"ns.a.z", "ns.a.y", "ns.a.x"}));
  for (const auto& [name, outcome] : results)
    EXPECT_EQ(outcome, (FeatureOutcome{"DELETED", "Feature successfully deleted"}));
  EXPECT_EQ(count("features"), 3); // not committed
  store_->commit();
  EXPECT_EQ(count("features"), 0);
  EXPECT_EQ(count("features_computed"), 0);
}

TEST_F(StoreTest, DroppingReportsMissingNamesAfterDeletingTheOthers) {
  // ns.a.orphan loses its computed row and can no longer be looked up, but its feature row can
  // still be dropped by name. That is the way to clear out such a leftover.
  store_committed({{.name = "ns.a.x"}, {.name = "ns.a.orphan"}});
  exec("DELETE FROM features_computed WHERE id = '" + uuid_for("ns.a.orphan") + "'");
  auto skipped = store_->drop_features(
      requests({{"ns.a.orphan", Value::dict()}, {"ns.a.gone", if_exists(true)}}));
  EXPECT_EQ(skipped.get("ns.a.orphan").first, "DELETED");
  EXPECT_EQ(skipped.get("ns.a.gone"), (FeatureOutcome{"SKIPPED", "Feature skipped as not exists"}));
  auto e = expect_error<UserException>(
      [&] {
        // ns.b.m2 and ns.b.m1 are missing and not excused, so the call ends in an error whose
        // causes are sorted by name. The error comes after ns.a.x was deleted, so the caller still
        // decides by commit or rollback whether that deletion stands.
        store_->drop_features(requests(
            {{"ns.a.x", Value::dict()}, {"ns.b.m2", if_exists(false)}, {"ns.b.m1", Value()}}));
      },
      "DROP-FEATURE-ERRORS");
  EXPECT_EQ(e.message, "2 features could not be dropped (not found); see causes for details.");
  EXPECT_EQ(causes_text(e), "[{\"feature_name\": \"ns.b.m1\", \"message\": \"Feature not "
                            "found\"}, {\"feature_name\": \"ns.b.m2\", \"message\": \"Feature not "
                            "found\"}]");
  store_->commit(); // the deletion of ns.a.x was flushed and stays pending until now
  EXPECT_EQ(count("features"), 0);
}

TEST_F(StoreTest, RowsWrittenInAnotherFormAreReadWithoutRewritingThem) {
  // The id is in upper case and the JSON has no blank after its colons, whereas the store writes a
  // blank there. If loading turned the columns back into text, meta would change from {"k":1} to
  // {"k": 1} and the row would look modified.
  insert_feature_row("ABCDEF00-0000-0000-0000-000000000001", "ns.a.upper");
  exec("UPDATE features SET params = '{\"a\":{\"kind\":\"IDENTIFIER\",\"value\":\"x\"}}', "
       "meta = '{\"k\":1}', unnamed_dependencies = '{}'");
  insert_computed_row("ABCDEF00-0000-0000-0000-000000000001", "'{\"ns.a.x\":1}'");
  exec("UPDATE features_computed SET datatype = 'BIGINT', properties = '{}'");
  // Loading the rows (the downstream walk, the lookup) writes nothing back.
  EXPECT_EQ(store_->get_downstream_of("ns.a.x"), std::vector<std::string>{"ns.a.upper"});
  auto found = store_->get_feature("ns.a.upper"); // ids compare as the text the file holds
  ASSERT_TRUE(found);
  EXPECT_EQ(found->param("a")->get_value().as_str(), "x");
  // If reading had marked a row as changed, this flush would write it and open a transaction. The
  // check below it shows that there was nothing to write.
  store_->flush();
  EXPECT_FALSE(store_->session()->in_transaction());
  EXPECT_EQ(one("SELECT meta FROM features"), "{\"k\":1}");
  EXPECT_EQ(one("SELECT id FROM features"), "ABCDEF00-0000-0000-0000-000000000001");
  // Dropping by name deletes the feature row as the file holds it.
  EXPECT_EQ(
      store_->drop_features(requests({{"ns.a.upper", Value::dict()}})).get("ns.a.upper").first,
      "DELETED");
  store_->commit();
  EXPECT_EQ(count("features"), 0);
  EXPECT_EQ(count("features_computed"), 0);
}

TEST_F(StoreTest, AFailedDropRollsBackAndTheCallGoesOn) {
  store_committed({{.name = "ns.a.a"}, {.name = "ns.a.b"}, {.name = "ns.a.c"}});
  // The trigger stops the deletion of the middle feature only. Its failure rolls back the pending
  // deletion of ns.a.a, and ns.a.c is then deleted in a new transaction, so the commit removes one
  // row and the query finds ns.a.a and ns.a.b.
  exec("CREATE TRIGGER keep BEFORE DELETE ON features WHEN OLD.name = 'ns.a.b' BEGIN SELECT "
       "RAISE(ABORT, 'kept'); END");
  shared::ScopedLogCapture capture;
  auto results = store_->drop_features(
      requests({{"ns.a.a", Value::dict()}, {"ns.a.b", Value::dict()}, {"ns.a.c", Value::dict()}}));
  EXPECT_EQ(results.get("ns.a.a").first, "DELETED"); // although the rollback undid it
  EXPECT_EQ(results.get("ns.a.b"), (FeatureOutcome{"ERROR", "Failed to drop feature"}));
  EXPECT_EQ(results.get("ns.a.c").first, "DELETED");
  EXPECT_TRUE(logged(capture, "Error while dropping feature"));
  store_->commit();
  auto rows = query("SELECT name FROM features ORDER BY name");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], "ns.a.a");
  EXPECT_EQ(rows[1][0], "ns.a.b");
}

// ---------------------------------------------------------------------------------------------
// Altering.

Value alter(std::vector<std::pair<std::string, std::string>> properties, Value positions = Value(),
            bool if_exists_flag = false) {
  Value alterations = Value::dict();
  for (auto& [k, v] : properties)
    alterations.as_dict().set(Value(k), Value(v));
  Value d = Value::dict(
      {{Value("alterations"), alterations}, {Value("if_exists"), Value(if_exists_flag)}});
  // The key is left out when no move is wanted, so a request without a move has no positions entry
  // at all instead of an empty one.
  if (!positions.is_none())
    d.as_dict().set(Value("positions"), positions);
  return d;
}

TEST_F(StoreTest, AlteringChangesDescriptionStatusAndPositionInfo) {
  store_committed({{.name = "ns.a.x"}, {.name = "ns.a.y"}});
  // Property names are matched in any letter case. Quoted values lose their outer quotes and a
  // doubled quote becomes one, so 'it''s new' is stored as it's new. The position text goes into
  // the meta JSON instead of a column. An entry with nothing to change still reports ALTERED.
  auto results = store_->alter_features(requests(
      {{"ns.a.x",
        alter({{"DESCRIPTION", "'it''s new'"}, {"Status", "beta"}, {"position_info", "'3:7'"}})},
       {"ns.a.y", alter({})},
       {"ns.a.missing", alter({{"description", "x"}}, Value(), true)}}));
  EXPECT_EQ(results.get("ns.a.x"), (FeatureOutcome{"ALTERED", "Feature successfully altered"}));
  EXPECT_EQ(results.get("ns.a.y").first, "ALTERED");
  EXPECT_EQ(results.get("ns.a.missing"),
            (FeatureOutcome{"SKIPPED", "Feature skipped as not exists"}));
  EXPECT_EQ(one("SELECT description FROM features WHERE name = 'ns.a.x'"), "NULL"); // pending
  store_->commit();
  auto row = query("SELECT description, status, meta FROM features WHERE name = 'ns.a.x'");
  EXPECT_EQ(row[0][0], "it's new"); // the literal's text, its quote kept
  EXPECT_EQ(row[0][1], "BETA");     // a feature status in any case, stored by its name
  EXPECT_EQ(row[0][2], "{\"position_info\": \"3:7\"}");
}

// A database error in an alteration rolls back every change of the call not yet committed: the
// entries altered before it report the failure too, not a change the database no longer holds.
TEST_F(StoreTest, AFailedWriteReportsTheEntriesItRolledBack) {
  store_committed({{.name = "ns.a.x", .description = "x"}, {.name = "ns.a.y", .description = "y"}});
  // Each altered entry is flushed on its own: ns.a.x is flush 1 and ns.a.y is flush 2, where the
  // hook throws. By then ns.a.x has been written but not committed, and the rollback takes it back
  // as well.
  int flushes = 0;
  store_->session()->set_step_hook([&](std::string_view step) {
    if (step == "flushed" && ++flushes == 2)
      throw std::runtime_error("disk full");
  });
  auto results = store_->alter_features(requests(
      {{"ns.a.x", alter({{"description", "x2"}})}, {"ns.a.y", alter({{"description", "y2"}})}}));
  // The hook refers to the local counter, while the session belongs to the fixture and lives on
  // after this function. It is removed here so that no later step calls it once the counter is
  // gone.
  store_->session()->set_step_hook(nullptr);
  EXPECT_EQ(results.get("ns.a.x"), (FeatureOutcome{"ERROR", "Failed to alter feature"}));
  EXPECT_EQ(results.get("ns.a.y"), (FeatureOutcome{"ERROR", "Failed to alter feature"}));
  store_->commit();
  EXPECT_EQ(one("SELECT description FROM features WHERE name = 'ns.a.x'"), "x");
  EXPECT_EQ(one("SELECT description FROM features WHERE name = 'ns.a.y'"), "y");
}

// A status that is no feature status would leave the row unreadable: the alteration fails as an
// invalid property does, and the row keeps what it had.
TEST_F(StoreTest, AlteringToATextThatIsNoStatusFailsAndKeepsTheRow) {
  store_committed({{.name = "ns.a.x", .description = "kept"}});
  // The valid description comes before the bad status, yet it is not kept either. The properties
  // of one entry are taken together or not at all.
  auto results = store_->alter_features(
      requests({{"ns.a.x", alter({{"description", "lost"}, {"status", "NOT_A_STATUS"}})}}));
  EXPECT_EQ(results.get("ns.a.x"), (FeatureOutcome{"ERROR", "Failed to alter feature"}));
  store_->commit();
  auto row = query("SELECT description, status FROM features WHERE name = 'ns.a.x'");
  EXPECT_EQ(row[0][0], "kept");
  EXPECT_EQ(row[0][1], "DEV");
  EXPECT_EQ(store_->get_feature("ns.a.x")->status, shared::FeatureStatusEnum::DEV);
}

TEST_F(StoreTest, AlteringReportsInvalidPropertiesAndMissingFeatures) {
  store_committed({{.name = "ns.a.x", .description = "kept"}, {.name = "ns.a.y"}});
  shared::ScopedLogCapture capture;
  // The valid description of ns.a.x is lost with its unknown property, while ns.a.y in the same
  // call is altered. Entries fail one by one here, and the call itself does not throw.
  auto results = store_->alter_features(
      requests({{"ns.a.x", alter({{"description", "lost"}, {"Formula", "x"}})},
                {"ns.a.y", alter({{"description", "y"}})}}));
  EXPECT_EQ(results.get("ns.a.x"), (FeatureOutcome{"ERROR", "Failed to alter feature"}));
  EXPECT_EQ(results.get("ns.a.y").first, "ALTERED");
  // The property was given as "Formula" and is logged as "formula", the lower-case form that names
  // are compared in. The check relies on the name being the first field of the record.
  bool found = false;
  for (const auto& r : capture.records())
    if (r.event == "Invalid property for ALTER FEATURE")
      found = r.fields.at(0).second.equals(Value("formula"));
  EXPECT_TRUE(found);
  store_->commit();
  EXPECT_EQ(one("SELECT description FROM features WHERE name = 'ns.a.x'"), "kept");
  EXPECT_EQ(one("SELECT description FROM features WHERE name = 'ns.a.y'"), "y");

  // A refused property is refused before anything is written: the entry before it keeps the
  // change its outcome reports.
  auto refused_later = store_->alter_features(
      requests({{"ns.a.y", alter({{"description", "y2"}})}, {"ns.a.x", alter({{"nope", "1"}})}}));
  EXPECT_EQ(refused_later.get("ns.a.y").first, "ALTERED");
  EXPECT_EQ(refused_later.get("ns.a.x").first, "ERROR");
  store_->commit();
  EXPECT_EQ(one("SELECT description FROM features WHERE name = 'ns.a.y'"), "y2");

  // Missing features without if_exists end the call with one error that names both of them. They
  // appear in the order of the request, ns.b.one before ns.a.two, unlike the sorted causes of a
  // failed drop.
  auto e = expect_error<UserException>(
      [&] {
        store_->alter_features(
            requests({{"ns.b.one", alter({})}, {"ns.a.x", alter({})}, {"ns.a.two", alter({})}}));
      },
      "ALTER-FEATURES-NOT-FOUND");
  EXPECT_EQ(e.message, "Cannot alter features that do not exist: ns.b.one, ns.a.two");

  // A failed alteration moves nothing: its outcome stays the failure.
  auto failed_not_moved = store_->alter_features(requests(
      {{"ns.a.x", alter({{"bogus", "1"}}, Value::list({Value::tuple({Value("FIRST")})}))}}));
  EXPECT_EQ(failed_not_moved.get("ns.a.x"), (FeatureOutcome{"ERROR", "Failed to alter feature"}));
  store_->commit();
  EXPECT_EQ(one("SELECT position FROM features WHERE name = 'ns.a.x'"), "NULL");

  // A request entry that is no mapping refuses the whole call before any entry is carried out.
  for (const Value& entry : {Value(), Value(1), Value::list()}) {
    SCOPED_TRACE(entry.repr());
    auto refused = expect_error<ApplicationException>(
        [&] {
          store_->alter_features(
              requests({{"ns.a.y", alter({{"description", "not written"}},
                                         Value::list({Value::tuple({Value("FIRST")})}))},
                        {"ns.a.x", entry}}));
        },
        "ALTER-REQUEST-NOT-A-MAPPING");
    EXPECT_THAT(refused.message, ::testing::HasSubstr("'ns.a.x'"));
  }
  store_->commit();
  EXPECT_EQ(one("SELECT description FROM features WHERE name = 'ns.a.y'"), "y2");
  EXPECT_EQ(one("SELECT position FROM features WHERE name = 'ns.a.y'"), "NULL");

  // A feature that is not stored is not moved either: it is reported missing, with or without
  // alterations beside the move.
  for (const auto& properties :
       {std::vector<std::pair<std::string, std::string>>{}, {{"description", "d"}}}) {
    SCOPED_TRACE(properties.size());
    auto e = expect_error<UserException>(
        [&] {
          // The move of ns.a.y stands before the missing feature. Whatever the call may have left
          // pending is thrown away by the rollback, so the second turn starts from the same rows.
          store_->alter_features(requests(
              {{"ns.a.y", alter({}, Value::list({Value::tuple({Value("FIRST")})}))},
               {"ns.a.none", alter(properties, Value::list({Value::tuple({Value("LAST")})}))}}));
        },
        "ALTER-FEATURES-NOT-FOUND");
    EXPECT_EQ(e.message, "Cannot alter features that do not exist: ns.a.none");
    store_->rollback();
  }
  EXPECT_EQ(one("SELECT COUNT(*) FROM features WHERE name = 'ns.a.none'"), "0");
}

// ---------------------------------------------------------------------------------------------
// Display positions.

class PositionTest : public StoreTest {
protected:
  // The base set-up comes first because it provides the store used here. Five of the features
  // share the namespace ns.p, ns.q.alone has its namespace to itself, and other.p.z checks that
  // other namespaces do not take part.
  void SetUp() override {
    StoreTest::SetUp();
    store_committed({{.name = "ns.p.a"},
                     {.name = "ns.p.b"},
                     {.name = "ns.p.c"},
                     {.name = "ns.p.hidden"},
                     {.name = "ns.p.f"},
                     {.name = "ns.q.alone"},
                     {.name = "other.p.z"}});
  }
  void reset_positions() {
    // Every position is cleared first, so a feature moved by the case before starts without one. A
    // higher number is shown earlier: the order is a at 9, b at 7, c at 5. The 100 of other.p.z is
    // a trap, because a FIRST that counted it would give 101 instead of 10.
    exec("UPDATE features SET position = NULL");
    exec("UPDATE features SET position = 9.0 WHERE name = 'ns.p.a'");
    exec("UPDATE features SET position = 7.0 WHERE name = 'ns.p.b'");
    exec("UPDATE features SET position = 5.0 WHERE name = 'ns.p.c'");
    exec("UPDATE features SET position = 100.0 WHERE name = 'other.p.z'");
  }
  FeatureOutcome move(const std::string& name, std::vector<std::vector<std::string>> entries) {
    Value::List list;
    // Each entry becomes one tuple of texts, the kind of move followed by its argument if it has
    // one. The entries are carried out in order, and the outcome returned is that of the last one.
    for (const auto& e : entries) {
      Value::List items;
      for (const auto& s : e)
        items.emplace_back(s);
      list.push_back(Value::tuple(std::move(items)));
    }
    FeatureOutcome outcome =
        store_->alter_features(requests({{name, alter({}, Value::list(std::move(list)))}}))
            .get(name);
    // The commit makes the new position visible to the query helpers. If the move throws, this
    // line is not reached and nothing is committed.
    store_->commit();
    return outcome;
  }
};

// The position step joins the caller's transaction: rolled back, the registry keeps its position.
TEST_F(PositionTest, APositionStepIsRolledBackWithItsTransaction) {
  reset_positions();
  FeatureResults results = store_->alter_features(
      requests({{"ns.p.f", alter({}, Value::list({Value::tuple({Value("FIRST")})}))}}));
  // The highest position in the namespace is 9.0, so FIRST gives 9.0 + 1 = 10.0. The outcome
  // reports the new position as soon as it is computed, even though the rollback below then
  // discards it.
  EXPECT_EQ(results.get("ns.p.f"), (FeatureOutcome{"NEW_POSITION", "10.0"}));
  store_->rollback();
  EXPECT_EQ(one("SELECT position FROM features WHERE name = 'ns.p.f'"), "NULL");
}

TEST_F(PositionTest, MovesComputeThePositionFromTheNeighbours) {
  struct Case {
    std::vector<std::vector<std::string>> entries;
    std::string text;   // the outcome's message
    std::string stored; // what the file holds afterwards
  };
  // The values come from a = 9, b = 7, c = 5. After b is halfway to c, (7 + 5) / 2 = 6; before b
  // is halfway to a, (9 + 7) / 2 = 8. Past the last feature the lowest position is halved, 5 / 2 =
  // 2.5. Before the first, the reference is raised by half, 9 * 1.5 = 13.5. ABSOLUTE 1 lands
  // between a and b, and 7 lies beyond the end, so it acts like LAST.
  const Case kCases[] = {
      {{{"HIDE"}}, "None", "NULL"},
      {{{"FIRST"}}, "10.0", "10.0"},
      {{{"LAST"}}, "2.5", "2.5"},
      {{{"AFTER", "ns.p.b"}}, "6.0", "6.0"},
      {{{"AFTER", "ns.p.c"}}, "2.5", "2.5"},
      {{{"BEFORE", "ns.p.b"}}, "8.0", "8.0"},
      {{{"BEFORE", "ns.p.a"}}, "13.5", "13.5"},
      {{{"ABSOLUTE", "1"}}, "8.0", "8.0"},
      {{{"ABSOLUTE", " 2 "}}, "6.0", "6.0"},
      {{{"POSITION", "3"}}, "2.5", "2.5"},
      {{{"ABSOLUTE", "7"}}, "2.5", "2.5"},
      {{{"ABSOLUTE", "0"}}, "9.0", "9.0"},
      {{{"SIDEWAYS"}}, "None", "NULL"},
      {{{"FIRST"}, {"HIDE"}}, "None", "NULL"},
      {{{"FIRST"}, {"FIRST"}}, "11.0", "11.0"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.entries.front().front() + " -> " + c.text);
    // Each case starts from the same positions, since the one before it committed its result. With
    // FIRST given twice, the first step stores 10.0, and the second counts that value and reaches
    // 11.0.
    reset_positions();
    EXPECT_EQ(move("ns.p.f", c.entries), (FeatureOutcome{"NEW_POSITION", c.text}));
    // Committed, a new connection sees the position.
    EXPECT_EQ(one("SELECT position FROM features WHERE name = 'ns.p.f'"), c.stored);
  }
  reset_positions();
  // The feature to be moved now holds the highest position itself. FIRST gives 9 + 1 = 10; leaving
  // out its own position would give 8.5 + 1 = 9.5.
  exec("UPDATE features SET position = 9.0 WHERE name = 'ns.p.f'");
  exec("UPDATE features SET position = 8.5 WHERE name = 'ns.p.a'");
  EXPECT_EQ(move("ns.p.f", {{"FIRST"}}).second, "10.0"); // the moved feature takes part

  // Nested namespaces take part; a zero next to the reference counts as none.
  reset_positions();
  // ns.p.sub.g lies one level below ns.p, and its 20 becomes the highest position, so FIRST gives
  // 21. It is stored after the reset and stays for the rest of this test, which is why a later
  // statement clears it by name.
  store_committed({{.name = "ns.p.sub.g"}});
  exec("UPDATE features SET position = 20.0 WHERE name = 'ns.p.sub.g'");
  EXPECT_EQ(move("ns.p.f", {{"FIRST"}}).second, "21.0");
  reset_positions();
  // The only position above a's -2 is b's 0. Taken as a real neighbour it would give (-2 + 0) / 2
  // = -1; treated as no neighbour, a is handled as the first feature and the result is -2 * 1.5 =
  // -3.
  exec("UPDATE features SET position = -2.0 WHERE name = 'ns.p.a'");
  exec("UPDATE features SET position = 0.0 WHERE name = 'ns.p.b'");
  exec("UPDATE features SET position = NULL WHERE name IN ('ns.p.c', 'ns.p.sub.g')");
  EXPECT_EQ(move("ns.p.f", {{"BEFORE", "ns.p.a"}}).second, "-3.0");

  // A name without a namespace compares with the names under "None".
  insert_feature_row(fmt_uuid(1), "loner");
  insert_feature_row(fmt_uuid(2), "None.x.y");
  exec("UPDATE features SET position = 4.0 WHERE name = 'None.x.y'");
  EXPECT_EQ(move("loner", {{"FIRST"}}).second, "5.0");
}

TEST_F(PositionTest, AnEmptyNamespaceAndFailingMoves) {
  reset_positions();
  // With no position in the namespace there is nothing to compute from. FIRST and ABSOLUTE then
  // give the whole number 1 and LAST gives 1.0, and the texts keep that difference.
  EXPECT_EQ(move("ns.q.alone", {{"FIRST"}}).second, "1");
  // A feature's own position counts in its next move. It is cleared after each step so that the
  // namespace is empty again for the next one.
  exec("UPDATE features SET position = NULL WHERE name = 'ns.q.alone'");
  EXPECT_EQ(move("ns.q.alone", {{"LAST"}}).second, "1.0");
  exec("UPDATE features SET position = NULL WHERE name = 'ns.q.alone'");
  EXPECT_EQ(move("ns.q.alone", {{"ABSOLUTE", "1"}}).second, "1");
  exec("UPDATE features SET position = NULL WHERE name = 'ns.q.alone'");

  struct Case {
    std::string name;
    std::vector<std::string> entry;
    std::string cause; // the code of the nested cause, when it is a coded error
  };
  // ns.p.hidden exists but has no position, so nothing can be placed beside it, and that is a
  // coded error. The name "b" is not completed with the namespace of the moved feature, so it
  // fails like an unknown name. ABSOLUTE 0 fails in an empty namespace, although it gives a
  // position where others have one.
  const Case kCases[] = {{"ns.p.f", {"AFTER", "ns.p.hidden"}, "FEATURE-ALTER-POSITION-REF"},
                         {"ns.p.f", {"BEFORE", "ns.p.hidden"}, "FEATURE-ALTER-POSITION-REF"},
                         {"ns.p.f", {"AFTER", "ns.p.nothing"}, ""},
                         {"ns.p.f", {"AFTER", "b"}, ""},
                         {"ns.p.f", {"ABSOLUTE", "two"}, ""},
                         {"ns.q.alone", {"ABSOLUTE", "0"}, ""}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.entry.front() + " " + c.entry.back());
    // This change is left uncommitted on purpose. The failing move that follows has to take it
    // away again, which the last check of the test confirms.
    store_->alter_features(requests({{c.name, alter({{"description", "changed"}})}}));
    auto e = expect_error<UserException>([&] { move(c.name, {c.entry}); },
                                         "FEATURE-ALTER-POSITION-FAILED",
                                         [&](const UserException& e) {
                                           // An empty code means that the nested cause may be of
                                           // any kind, so only the outer code and message are
                                           // checked for that case.
                                           if (!c.cause.empty()) {
                                             EXPECT_EQ(cause_code<UserException>(e), c.cause);
                                           }
                                         });
    EXPECT_EQ(e.message, "Failed to alter feature '" + c.name + "'.");
    EXPECT_EQ(one("SELECT position FROM features WHERE name = '" + c.name + "'"), "NULL");
  }
  // A failed position step rolls the request's transaction back, its other alterations too.
  EXPECT_EQ(one("SELECT description FROM features WHERE name = 'ns.p.f'"), "NULL");
}

} // namespace
} // namespace tarnvale::registry
