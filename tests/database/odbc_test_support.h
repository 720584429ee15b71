// Shared pieces of the ODBC tests: a driver configuration written into a
// temporary folder (odbcinst.ini and odbc.ini, with ODBCSYSINI and ODBCINI
// pointing at it) with two data sources, "zuvlite" (the SQLite3 driver on a
// file of the folder) and "zuvpg" (psqlODBC "PostgreSQL Unicode" against the
// server the test fixture started; its port comes from the fixture's state
// folder), a plain ODBC connection for setting tables up behind the back
// end's back, and a started manager on one of the data sources.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "database/database.h"
#include "database/database_manager.h"
#include "database/odbc_connection_pool.h"
#include "database/odbc_driver_connector.h"
#include "database_test_support.h"

namespace zuv::testing {

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// The fixture's state folder (tests/database/odbc_postgres.sh).
inline std::string PostgresStateFolder() {
  const char* state = getenv("ZUV_ODBC_POSTGRES_STATE");
#if defined(ZUV_ODBC_POSTGRES_STATE_DIR)
  if (state == nullptr) state = ZUV_ODBC_POSTGRES_STATE_DIR;
#endif
  return state ? state : "";
}

// The port of the fixture's server, or 0 when it is not running.
inline int PostgresPort(const std::string& state = PostgresStateFolder()) {
  if (state.empty()) return 0;
  const std::string text = ReadWholeFile(state + "/port");
  return text.empty() ? 0 : std::stoi(text);
}

inline std::string SourceDirectory() {
  const char* source = getenv("ZUV_SOURCE_DIR");
  return source ? source : "";
}

// The driver configuration of the process, written once.
class ODBCConfiguration {
 public:
  static ODBCConfiguration& Get() {
    static ODBCConfiguration configuration;
    return configuration;
  }
  const std::string& Folder() const { return folder_; }

  // Writes odbc.ini again with a data source of another port (tests that
  // run a server of their own).
  void AddPostgresSource(const std::string& name, int port) {
    std::ofstream ini(folder_ + "/odbc.ini", std::ios::app);
    ini << "[" << name << "]\nDriver=PostgreSQL Unicode\nServername=127.0.0.1\nPort=" << port
        << "\nDatabase=zuvtest\nSSLMode=disable\nBoolsAsChar=0\n\n";
  }

 private:
  ODBCConfiguration() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zuv-odbc-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    folder_ = pattern;
    std::ofstream drivers(folder_ + "/odbcinst.ini");
    drivers << "[PostgreSQL Unicode]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so\nThreading=0\n\n"
            << "[SQLite3]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so\nThreading=2\n\n";
    std::ofstream sources(folder_ + "/odbc.ini");
    sources << "[zuvlite]\nDriver=SQLite3\nDatabase=" << folder_ << "/lite.db\nTimeout=2000\n\n";
    const int port = PostgresPort();
    if (port != 0) {
      sources << "[zuvpg]\nDriver=PostgreSQL Unicode\nServername=127.0.0.1\nPort=" << port
              << "\nDatabase=zuvtest\nSSLMode=disable\nBoolsAsChar=0\n\n";
    }
    sources.close();
    // The SQLite3 driver reads its settings through libodbcinst, which keeps
    // a little on every connection; kept loaded, the frames of both have
    // names that the leak checker's suppressions can match.
    dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
    dlopen("/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so", RTLD_NOW | RTLD_NODELETE);
    setenv("ODBCSYSINI", folder_.c_str(), 1);
    setenv("ODBCINI", (folder_ + "/odbc.ini").c_str(), 1);
  }
  ~ODBCConfiguration() {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  std::string folder_;
};

struct ODBCSourceParams {
  const char* label;
  const char* dataSource;
  const char* user;
  const char* password;
  bool postgres;
};

inline void PrintTo(const ODBCSourceParams& source, std::ostream* out) { *out << source.label; }

inline const ODBCSourceParams kSQLiteSource = {"SQLite", "zuvlite", "", "", false};
inline const ODBCSourceParams kPostgresSource = {"PostgreSQL", "zuvpg", "zuv", "zuv-secret", true};

// A plain connection for statements the back end does not make.
class PlainODBC {
 public:
  bool Connect(const ODBCSourceParams& source) {
    ODBCConfiguration::Get();
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    return SQL_SUCCEEDED(SQLConnect(dbc_, (SQLCHAR*)source.dataSource, SQL_NTS, (SQLCHAR*)source.user, SQL_NTS,
                                    (SQLCHAR*)source.password, SQL_NTS));
  }
  ~PlainODBC() {
    if (dbc_) {
      SQLDisconnect(dbc_);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    }
    if (env_) SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }
  // Runs sql; the driver's message on failure, else the empty text.
  std::string Exec(const std::string& sql) {
    SQLHSTMT statement;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &statement);
    const SQLRETURN rc = SQLExecDirect(statement, (SQLCHAR*)sql.c_str(), SQL_NTS);
    std::string failure;
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
      failure = "failed: " + ReadODBCDiagnostic(SQL_HANDLE_STMT, statement).Describe().ToStdString();
      if (failure == "failed: ") failure = "failed";
    }
    SQLFreeHandle(SQL_HANDLE_STMT, statement);
    return failure;
  }
  // The first column of the first row as text ("<null>", "<none>").
  std::string Scalar(const std::string& sql) {
    SQLHSTMT statement;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &statement);
    std::string value = "<none>";
    if (SQL_SUCCEEDED(SQLExecDirect(statement, (SQLCHAR*)sql.c_str(), SQL_NTS)) &&
        SQL_SUCCEEDED(SQLFetch(statement))) {
      char buffer[4096] = {0};
      SQLLEN indicator = 0;
      SQLGetData(statement, 1, SQL_C_CHAR, buffer, sizeof buffer, &indicator);
      value = indicator == SQL_NULL_DATA ? "<null>" : buffer;
    }
    SQLFreeHandle(SQL_HANDLE_STMT, statement);
    return value;
  }
  // Autocommit off or on (transactions that hold locks).
  void SetAutocommit(bool on) {
    SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT,
                      reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0);
  }
  void Rollback() { SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK); }

 private:
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
};

// A table name no other test process uses at the same time.
inline std::string UniqueTableName(const std::string& stem) {
  std::random_device device;
  return stem + std::to_string(getpid()) + "x" + std::to_string(device() % 100000);
}

// A started manager on one data source, through a pool of its own.
class ODBCDatabaseTest : public DatabaseTest {
 protected:
  void StartODBC(const ODBCSourceParams& source) {
    source_ = source;
    ODBCConfiguration::Get();
    if (source.postgres) {
      ASSERT_NE(PostgresPort(), 0) << "the PostgreSQL fixture is not running";
    }
    manager_ = MakeODBCManager(source);
    ASSERT_EQ(manager_->StartDatabaseSystem(DataFolder()), kSuccess) << LogText();
  }

  std::unique_ptr<DatabaseManager> MakeODBCManager(const ODBCSourceParams& source) {
    auto manager = std::make_unique<DatabaseManager>(&owner_, log_.get(), true, source.dataSource, source.user,
                                                     source.password);
    manager->SetODBCConnector(std::make_unique<ODBCDriverConnector>(&pool_));
    return manager;
  }

  void TearDown() override {
    manager_.reset();
    pool_.Clear();
    DatabaseTest::TearDown();
  }

  ODBCSourceParams source_ = kSQLiteSource;
  ODBCConnectionPool pool_;
};

}  // namespace zuv::testing
