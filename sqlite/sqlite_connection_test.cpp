/*
 * Exercises the library binding, the connection and the transactions against the real SQLite
 * library, mostly with in-memory databases and with temporary files where the open mode or locking
 * matters. SQLiteConnectionTest supplies an unconnected connection, and SQLiteTransactionTest
 * builds on it with an open database, a table and a transaction. Results are read back through
 * Scalar, which runs on a record set of its own, so the checks see what SQLite holds and not just
 * what the connection object remembers.
 */
#include "sqlite/sqlite_connection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "contract/errors.h"
#include "sqlite/sqlite3_api.h"
#include "sqlite/sqlite_error.h"
#include "sqlite/sqlite_record_set.h"
#include "sqlite/sqlite_transaction.h"
#include "testing/test_util.h"

namespace xb {
namespace {

using ::testing::HasSubstr;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

// The first column of the first row of `sql`, as text ("" for none).
std::string Scalar(TSQLiteConnection& con, const std::string& sql) {
  // The record set is local, so it is gone before the connection it uses, as the connection
  // requires.
  TSQLiteRecordSet rs;
  rs.SetConnection(&con);
  rs.SetSQL(sql);
  rs.Open();
  if (rs.Eof())
    return "";
  const Variant& v = rs.GetFieldValue(0);
  // A null value comes back as "NULL", which keeps it apart from the empty text that stands for no
  // row.
  return v.IsNull() ? "NULL" : v.AsString();
}

TEST(SQLite3APITest, BogusLibraryNameCannotBeLoaded) {
  TSQLite3API api;
  api.SetClientLibrary("libno_such_sqlite.so.9");
  EXPECT_THAT(
      [&] { api.Initialize(); },
      ThrowsMessage<Exception>(StrEq("Cannot load client library: libno_such_sqlite.so.9")));
  EXPECT_FALSE(api.Initialized());
}

TEST(SQLite3APITest, MissingEntryPointFailsOnlyWhenCalled) {
  // libm has none of SQLite's entry points: loading works, every call raises.
  TSQLite3API api;
  api.SetClientLibrary("libm.so.6");
  ASSERT_NO_THROW(api.Initialize());
  EXPECT_FALSE(api.IsMetaDataAPIAvailable());
  // Reading the error code does not raise here, although the entry point is absent. Check relies
  // on such a 0 to fall back to the result it was given.
  EXPECT_EQ(api.GetLiteErrorCode(), 0);
  EXPECT_THAT([&] { api.sqlite3_libversion(); },
              ThrowsMessage<Exception>(StrEq("SQLite function is not linked")));
  EXPECT_THAT([&] { api.sqlite3_mprintf("%s", "x"); },
              ThrowsMessage<Exception>(StrEq("SQLite function is not linked")));
  // The key function has a message of its own, because a library without encryption support is an
  // ordinary case.
  EXPECT_THAT([&] { api.sqlite3_key(nullptr, "k", 1); },
              ThrowsMessage<Exception>(StrEq(
                  "SQLite DLL that you are using does not support SQLite database encryption. \r"
                  "Please download a new DLL or recompile the existing one with encryption "
                  "support. ")));
}

TEST(SQLite3APITest, RealLibraryBindsEntryPoints) {
  TSQLite3API api;
  api.Initialize();
  // No name was set, so this is the default library name that the binding chose.
  EXPECT_EQ(api.ClientLibrary(), "libsqlite3.so.0");
  EXPECT_TRUE(api.IsMetaDataAPIAvailable());
  EXPECT_TRUE(TSQLite3API::IsLinked(api.sqlite3_create_module_v2));
  EXPECT_TRUE(TSQLite3API::IsLinked(api.sqlite3_declare_vtab));
  EXPECT_THAT(api.sqlite3_libversion(), HasSubstr("3."));
  // Unloading puts the entry points back to the unlinked state, so a later call raises instead of
  // jumping into a library that is gone.
  api.Uninitialize();
  EXPECT_THAT([&] { api.sqlite3_libversion(); },
              ThrowsMessage<Exception>(StrEq("SQLite function is not linked")));
}

TEST(SQLite3APITest, PredefinedMessages) {
  // Extended codes hold the primary code in the low byte: 266 is 10 + 1 * 256 and 5642 is 10 + 22
  // * 256. 2067 is an extended code as well, but has no predefined text, so its useful message has
  // to come from the database.
  const struct {
    int code;
    const char* text;
  } cases[] = {
      {0, "not an error"},
      {16, "Database is empty "},
      {19, "Abort due to constraint violation"},
      {26, "File opened that is not a database file"},
      {27, "Unknown error"},
      {-1, "Unknown error"},
      {101, "sqlite3_step() has finished executing"},
      {266, "SQLite extended error: SQLITE_IOERR_READ"},
      {5642, "SQLite extended error: SQLITE_IOERR_SEEK"},
      {2067, "Unknown error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(TSQLite3API::GetPredefinedErrorMsg(c.code), c.text);
  }
}

TEST(SQLiteErrorTest, KeyViolationByPrimaryCode) {
  // 1555 is 19 + 6 * 256 and 2067 is 19 + 8 * 256, so all three codes share the primary code 19.
  EXPECT_TRUE(IsKeyViolation(ESQLiteError("", 19)));
  EXPECT_TRUE(IsKeyViolation(ESQLiteError("", 1555)));
  EXPECT_TRUE(IsKeyViolation(ESQLiteError("", 2067)));
  EXPECT_FALSE(IsKeyViolation(ESQLiteError("", 5)));
  EXPECT_FALSE(IsKeyViolation(ESQLiteError("", 23)));  // authorization, shares the bits of 19
  EXPECT_FALSE(IsFatalError(ESQLiteError("", 11)));
}

// GoogleTest builds a new fixture for each test, so every test starts with an unconnected object
// and default settings apart from the database name.
class SQLiteConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override { con_.SetDatabase(":memory:"); }
  TSQLiteConnection con_;
};

TEST_F(SQLiteConnectionTest, DefaultsApplyPragmasAndConnectTwiceIsNoOp) {
  con_.Connect("");
  ASSERT_TRUE(con_.GetConnected());
  // UseUnicode is off by default, but stored text still counts as UTF-8 because ASCIIDatabase is
  // off too. The character length depends on UseUnicode alone and so is 4.
  EXPECT_TRUE(con_.IsUnicodeDatabase());
  EXPECT_EQ(con_.CharLength(), 4);
  EXPECT_EQ(Scalar(con_, "PRAGMA foreign_keys"), "1");
  EXPECT_EQ(Scalar(con_, "PRAGMA read_uncommitted"), "0");
  sqlite3* handle = con_.API().Database();
  con_.Connect("");
  // An unchanged handle shows that the second Connect returned early; a reopen would have lost the
  // in-memory database.
  EXPECT_EQ(con_.API().Database(), handle);
  con_.Disconnect();
  EXPECT_FALSE(con_.GetConnected());
  EXPECT_EQ(con_.API().Database(), nullptr);
  // A second Disconnect must neither raise nor close anything again.
  con_.Disconnect();
}

TEST_F(SQLiteConnectionTest, SettingsChangedWhileConnectedApplyAtOnce) {
  con_.Connect("");
  ASSERT_TRUE(con_.SetProp(prForeignKeys, Variant(false)));
  EXPECT_EQ(Scalar(con_, "PRAGMA foreign_keys"), "0");
  ASSERT_TRUE(con_.SetProp(prReadUncommitted, Variant(true)));
  EXPECT_EQ(Scalar(con_, "PRAGMA read_uncommitted"), "1");
  ASSERT_TRUE(con_.SetProp(prBusyTimeout, Variant(250)));
  EXPECT_EQ(Scalar(con_, "PRAGMA busy_timeout"), "250");
  // Changing ConnectMode or ASCIIDatabase closes the connection first.
  ASSERT_TRUE(con_.SetProp(prConnectMode, Variant(2)));
  EXPECT_FALSE(con_.GetConnected());
}

TEST_F(SQLiteConnectionTest, PropertyEdges) {
  Variant v;
  ASSERT_TRUE(con_.GetProp(prSQLiteReserved1010, v));
  EXPECT_TRUE(v.AsBoolean());
  EXPECT_THAT([&] { con_.SetProp(prStaticLibrary, Variant(true)); },
              ThrowsMessage<Exception>(StrEq("Feature is not supported")));
  // Turning the option off is accepted, since that is already the only state there is.
  EXPECT_TRUE(con_.SetProp(prStaticLibrary, Variant(false)));
  ASSERT_TRUE(con_.SetProp(prEncryptionAlgorithm, Variant(2)));
  ASSERT_TRUE(con_.GetProp(prEncryptionAlgorithm, v));
  EXPECT_EQ(v.AsInteger(), static_cast<int>(leDefault));
  // An unknown number falls through to the base class, and false tells the caller that nobody took
  // it.
  EXPECT_FALSE(con_.SetProp(12345, Variant(1)));
  EXPECT_EQ(EncryptionAlgorithmName(leAES256), std::string("AES256"));
}

TEST_F(SQLiteConnectionTest, FileModesCreateReadOnlyAndMissing) {
  testing::TempDir dir;
  const std::string file = dir.File("db.sqlite");
  con_.SetDatabase(file);
  // Missing file without ForceCreateDatabase: SQLite cannot open it.
  try {
    con_.Connect("");
    FAIL() << "opened a missing file";
  } catch (const ESQLiteError& e) {
    // 14 is SQLite's code for a file it cannot open.
    EXPECT_EQ(e.ErrorCode(), 14);
    EXPECT_EQ(std::string(e.what()), "unable to open database file");
  }
  EXPECT_FALSE(con_.GetConnected());
  // SQLite can return a handle from a failed open; Connect has to close it and clear the pointer.
  EXPECT_EQ(con_.API().Database(), nullptr);

  con_.SetProp(prForceCreateDatabase, Variant(true));
  con_.Connect("");
  // The count of 1 further down depends on both statements in this text being run, not only the
  // first.
  con_.ExecCommand("create table t(a); insert into t values (1)");
  con_.Disconnect();

  // ForceCreateDatabase is still on here, so the connect below succeeds only because the create
  // flag is left out in read-only mode. The mode change itself needs a closed or closable
  // connection, as it disconnects.
  con_.SetProp(prConnectMode, Variant(static_cast<int>(cmReadOnly)));
  con_.Connect("");
  EXPECT_EQ(Scalar(con_, "select count(*) from t"), "1");
  try {
    con_.ExecCommand("insert into t values (2)");
    FAIL() << "wrote a read-only database";
  } catch (const ESQLiteError& e) {
    // 8 is SQLite's read-only code; the open and the count above worked, so only the write is
    // refused.
    EXPECT_EQ(e.ErrorCode(), 8);
    EXPECT_EQ(std::string(e.what()), "attempt to write a readonly database");
  }
}

TEST_F(SQLiteConnectionTest, EncryptionKeyNeedsTheEncryptionEntryPoint) {
  // The stock library has no sqlite3_key: without a key nothing asks for it.
  con_.Connect("");
  con_.Disconnect();
  con_.SetEncryptionKey("secret");
  EXPECT_THAT([&] { con_.Connect(""); },
              ThrowsMessage<Exception>(HasSubstr("does not support SQLite database encryption")));
  EXPECT_FALSE(con_.GetConnected());
  EXPECT_EQ(con_.API().Database(), nullptr);
}

TEST_F(SQLiteConnectionTest, BogusClientLibrary) {
  // The name is only stored here; the failure appears when Connect tries to load the library.
  con_.SetProp(prClientLibrary, Variant("libbogus_sqlite.so"));
  EXPECT_THAT([&] { con_.Connect(""); },
              ThrowsMessage<Exception>(StrEq("Cannot load client library: libbogus_sqlite.so")));
  EXPECT_FALSE(con_.GetConnected());
}

TEST_F(SQLiteConnectionTest, ConstraintViolationReportsExtendedCodeAndMessage) {
  con_.Connect("");
  con_.ExecCommand("create table t(a integer primary key, b text unique not null)");
  con_.ExecCommand("insert into t values (1, 'x')");
  const struct {
    const char* sql;
    int code;
    const char* message;
  } cases[] = {
      {"insert into t values (2, 'x')", 2067, "UNIQUE constraint failed: t.b"},
      {"insert into t values (1, 'y')", 1555, "UNIQUE constraint failed: t.a"},
      {"insert into t values (3, null)", 1299, "NOT NULL constraint failed: t.b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    try {
      con_.ExecCommand(c.sql);
      FAIL() << "no error";
    } catch (const ESQLiteError& e) {
      EXPECT_EQ(e.ErrorCode(), c.code);
      EXPECT_EQ(std::string(e.what()), c.message);
      EXPECT_TRUE(IsKeyViolation(e));
    }
  }
}

TEST_F(SQLiteConnectionTest, ErrorHookCanTurnErrorIntoAbort) {
  con_.Connect("");
  int seen = 0;
  con_.SetOnError([&](const Exception& e, bool& fail) {
    ++seen;
    EXPECT_NE(dynamic_cast<const ESQLiteError*>(&e), nullptr);
    fail = false;
  });
  EXPECT_THROW(con_.ExecCommand("select * from no_such_table"), EAbort);
  // One failed statement must reach the hook exactly once, even though its error passes through
  // several layers.
  EXPECT_EQ(seen, 1);
}

TEST_F(SQLiteConnectionTest, AdoptedHandleIsNotClosedByTheAdopter) {
  con_.Connect("");
  con_.ExecCommand("create table t(a); insert into t values (7)");
  {
    TSQLiteConnection other;
    other.AssignConnect(&con_);
    ASSERT_TRUE(other.GetConnected());
    EXPECT_FALSE(other.OwnsHandle());
    // The borrowed handle sees the in-memory table, which no separately opened ":memory:"
    // connection could.
    EXPECT_EQ(Scalar(other, "select a from t"), "7");
    other.Disconnect();
    // Its own connect later opens and closes a handle of its own.
    other.SetDatabase(":memory:");
    other.Connect("");
    // Disconnect reset the ownership flag, so the new handle belongs to `other` and its destructor
    // closes it.
    EXPECT_TRUE(other.OwnsHandle());
    EXPECT_NE(other.API().Database(), con_.API().Database());
  }
  // Had `other` closed the borrowed handle, the in-memory table would be lost with it.
  EXPECT_EQ(Scalar(con_, "select a from t"), "7");
}

TEST_F(SQLiteConnectionTest, VersionTexts) {
  // No Connect comes first: asking for the version loads the library by itself.
  const std::string version = con_.GetClientVersion();
  EXPECT_THAT(version, HasSubstr("3."));
  EXPECT_EQ(con_.GetServerVersion(), version);
}

class SQLiteTransactionTest : public SQLiteConnectionTest {
 protected:
  void SetUp() override {
    // The base SetUp has to run first, as it sets the database name that Connect uses.
    SQLiteConnectionTest::SetUp();
    con_.Connect("");
    con_.ExecCommand("create table t(a)");
    tr_.AddConnection(&con_);
  }
  // Declared in the derived fixture, the transaction is destroyed before the connection it refers
  // to.
  TSQLiteTransaction tr_;
};

TEST_F(SQLiteTransactionTest, CommitRollbackAndSavepoints) {
  tr_.StartTransaction();
  con_.ExecCommand("insert into t values (1)");
  tr_.Savepoint("sp1");
  con_.ExecCommand("insert into t values (2)");
  // Takes back only the 2; the 1 was inserted before the savepoint, and the transaction stays open
  // for the 3.
  tr_.RollbackToSavepoint("sp1");
  tr_.Savepoint("sp2");
  con_.ExecCommand("insert into t values (3)");
  tr_.ReleaseSavepoint("sp2");
  tr_.Commit();
  EXPECT_FALSE(tr_.GetActive());
  EXPECT_EQ(Scalar(con_, "select group_concat(a) from t"), "1,3");

  tr_.StartTransaction();
  con_.ExecCommand("delete from t");
  tr_.Rollback();
  // The rolled back delete leaves the two committed rows, 1 and 3.
  EXPECT_EQ(Scalar(con_, "select count(*) from t"), "2");
}

TEST_F(SQLiteTransactionTest, RefusedStartsSendNothing) {
  tr_.SetIsolationLevel(ilCustom);
  EXPECT_THAT([&] { tr_.StartTransaction(); },
              ThrowsMessage<Exception>(StrEq("Unsupported transaction isolation level")));
  EXPECT_FALSE(tr_.GetActive());
  // The refused start left no active transaction, so there is nothing to commit or to set a
  // savepoint in.
  EXPECT_THROW(tr_.Commit(), EDatabaseError);
  EXPECT_THROW(tr_.Savepoint("x"), EDatabaseError);

  TSQLiteTransaction empty;
  EXPECT_THAT([&] { empty.StartTransaction(); },
              ThrowsMessage<Exception>(StrEq("There are no connections in the transaction")));
  TSQLiteConnection closed;
  empty.AddConnection(&closed);
  EXPECT_THAT(
      [&] { empty.StartTransaction(); },
      ThrowsMessage<Exception>(StrEq("One of the connections in the transaction is not active")));
}

TEST_F(SQLiteTransactionTest, SnapshotBeginsImmediate) {
  // An IMMEDIATE transaction holds the write lock at once: a second connection on the same
  // file cannot begin one of its own.
  testing::TempDir dir;
  TSQLiteConnection a;
  a.SetDatabase(dir.File("x.db"));
  a.SetProp(prForceCreateDatabase, Variant(true));
  a.Connect("");
  TSQLiteConnection b;
  // Assign copies the file name but not the handle, so `b` opens the same file on its own. The
  // busy timeout is 0 in both, so the lock conflict below fails at once instead of waiting.
  b.Assign(a);
  b.Connect("");
  TSQLiteTransaction ta;
  ta.AddConnection(&a);
  ta.SetIsolationLevel(ilSnapshot);
  ta.StartTransaction();
  try {
    b.ExecCommand("BEGIN IMMEDIATE");
    FAIL() << "second writer got the lock";
  } catch (const ESQLiteError& e) {
    // The mask drops the extended part and leaves the primary code; 5 is SQLite's busy result.
    EXPECT_EQ(e.ErrorCode() & 0xFF, 5);
  }
  ta.Rollback();
}

}  // namespace
}  // namespace xb
