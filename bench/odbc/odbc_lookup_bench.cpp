// The cost of one lookup by ID in an ODBC table, as a request of a module
// pays it: a database manager started on the data source, the table opened,
// the search ZUVIDFIELD = '<id>' run, the first record moved to and its
// name read, the manager shut down. Measured on a pooled connection and on
// a new one (the pool emptied before each lookup), against the floor: the
// same SELECT with a bound parameter on a connection held open by plain
// ODBC calls. The three run alternately in repetitions; medians printed.
//
// Usage: odbc_lookup_bench dsn user password table id [lookups] [repetitions]
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "database/database.h"
#include "database/database_manager.h"
#include "database/odbc_connection_pool.h"
#include "database/odbc_driver_connector.h"
#include "database/recordmanager/record_manager.h"

namespace zuv {
namespace {

using Clock = std::chrono::steady_clock;

struct Setup {
  std::string dataSource, user, password, table;
  int id = 1;
};

// One lookup through the database system; the name found, or "" on failure.
std::string ManagerLookup(const Setup& setup, ODBCConnectionPool* pool) {
  DatabaseManager manager(nullptr, nullptr, true, setup.dataSource.c_str(), setup.user.c_str(),
                          setup.password.c_str());
  manager.SetODBCConnector(std::make_unique<ODBCDriverConnector>(pool));
  if (manager.StartDatabaseSystem("") != kSuccess) return "";
  Database* db = nullptr;
  if (manager.OpenDatabaseByName(setup.table.c_str(), &db, kOpenModeShared, false) != kSuccess) return "";
  const std::string search = "ZUVIDFIELD = '" + std::to_string(setup.id) + "'";
  if (db->ExecuteSearch(search.c_str()) != kSuccess || db->MoveFirstRecord() != kSuccess) return "";
  char name[64];
  uint32_t size = sizeof name;
  if (db->GetFieldValue("name", name, &size, kBufferTerminatedText) != kSuccess) return "";
  return name;
}

class PlainLookup {
 public:
  bool Connect(const Setup& setup) {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    return SQL_SUCCEEDED(SQLConnect(dbc_, (SQLCHAR*)setup.dataSource.c_str(), SQL_NTS, (SQLCHAR*)setup.user.c_str(),
                                    SQL_NTS, (SQLCHAR*)setup.password.c_str(), SQL_NTS));
  }
  ~PlainLookup() {
    SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }
  std::string Lookup(const Setup& setup) {
    SQLHSTMT statement;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &statement);
    const std::string sql = "SELECT name FROM \"" + setup.table + "\" WHERE \"ZUVIDFIELD\" = ?";
    SQLINTEGER id = setup.id;
    SQLLEN indicator = 0;
    SQLBindParameter(statement, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &id, 0, &indicator);
    std::string name;
    if (SQL_SUCCEEDED(SQLExecDirect(statement, (SQLCHAR*)sql.c_str(), SQL_NTS)) && SQL_SUCCEEDED(SQLFetch(statement))) {
      char buffer[64] = {0};
      SQLGetData(statement, 1, SQL_C_CHAR, buffer, sizeof buffer, &indicator);
      name = buffer;
    }
    SQLFreeHandle(SQL_HANDLE_STMT, statement);
    return name;
  }

 private:
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Microseconds per call of work over count calls; false when a call failed.
bool Time(int count, const std::function<bool()>& work, double* micros) {
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    if (!work()) return false;
  }
  *micros = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / count;
  return true;
}

int Run(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s dsn user password table id [lookups] [repetitions]\n", argv[0]);
    return 2;
  }
  Setup setup{argv[1], argv[2], argv[3], argv[4], std::atoi(argv[5])};
  const int lookups = argc > 6 ? std::atoi(argv[6]) : 2000;
  const int repetitions = argc > 7 ? std::atoi(argv[7]) : 5;
  const int newLookups = std::max(1, lookups / 50);
  rm::StartThreadManager(0, 0, 0);
  PlainLookup plain;
  if (!plain.Connect(setup)) {
    std::fprintf(stderr, "odbc_lookup_bench: cannot connect to %s\n", setup.dataSource.c_str());
    return 1;
  }
  const std::string expected = plain.Lookup(setup);
  ODBCConnectionPool pool;
  if (expected.empty() || ManagerLookup(setup, &pool) != expected) {
    std::fprintf(stderr, "odbc_lookup_bench: the two lookups do not agree (\"%s\")\n", expected.c_str());
    return 1;
  }
  std::vector<double> plainTimes, pooledTimes, newTimes;
  for (int r = 0; r < repetitions; ++r) {
    double micros = 0;
    if (!Time(lookups, [&] { return plain.Lookup(setup) == expected; }, &micros)) return 1;
    plainTimes.push_back(micros);
    if (!Time(lookups, [&] { return ManagerLookup(setup, &pool) == expected; }, &micros)) return 1;
    pooledTimes.push_back(micros);
    if (!Time(newLookups, [&] {
          pool.Clear();
          return ManagerLookup(setup, &pool) == expected;
        }, &micros)) {
      return 1;
    }
    newTimes.push_back(micros);
  }
  const double floor = Median(plainTimes);
  std::printf("%-58s %10s %8s\n", "one lookup by ID (medians of alternating repetitions)", "us", "vs plain");
  std::printf("%-58s %10.1f %8.2f\n", "plain ODBC, held connection, bound parameter", floor, 1.0);
  std::printf("%-58s %10.1f %8.2f\n", "database system, pooled connection (a later request)", Median(pooledTimes),
              Median(pooledTimes) / floor);
  std::printf("%-58s %10.1f %8.2f\n", "database system, new connection (the first request)", Median(newTimes),
              Median(newTimes) / floor);
  return 0;
}

}  // namespace
}  // namespace zuv

int main(int argc, char** argv) { return zuv::Run(argc, argv); }
