// ODBCConnectionPool: connections to ODBC data sources kept across requests,
// keyed by the connection text (data source, user, password). A request
// leases one connection (an ODBCSession) for the life of its database
// manager and hands it back at the end; at most a bounded number of idle
// connections per key are kept, each with the statements its last
// Databases left (ODBCSession::KeepStatement). A statement failure that shows the data
// source is gone marks the session broken: it is freed on return together
// with every idle connection of the same key, so the next request connects
// anew. The process-wide pool is Shared(); every operation is thread-safe.
// Passwords stay inside the pool: nothing it logs or answers holds one.
#pragma once

#include <sql.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/result_code.h"
#include "core/zuv_string.h"
#include "database/odbc_catalog_cache.h"
#include "database/odbc_data_source.h"
#include "database/odbc_diagnostics.h"

namespace zuv {

class LogFile;
class ODBCConnectionPool;

// One leased connection. Used by the thread of the manager that leased it.
class ODBCSession {
 public:
  ODBCSession(const ODBCSession&) = delete;
  ODBCSession& operator=(const ODBCSession&) = delete;
  ~ODBCSession();

  SQLHDBC GetHandle() const { return connection_; }
  const ODBCDataSource& GetSource() const { return *source_; }
  // What the data source's catalog said lately (shared by its connections).
  ODBCCatalogCache& GetCatalog() const { return *catalog_; }
  // Seconds a statement may run (0: no limit).
  uint32_t GetStatementTimeout() const { return statementTimeout_; }
  // Health check after a failed call: a connection-lost SQLSTATE, or the
  // driver reporting the connection dead, marks the session broken.
  void CheckAfterFailure(const ODBCDiagnostic& diagnostic);
  bool IsBroken() const { return broken_; }
  // Whether the connection came from the idle list (false: connected anew).
  bool WasReused() const { return reused_; }
  // Statements a Database had, kept with the connection for the next
  // Database (their cursor is closed, nothing bound): saves making one and
  // setting its attributes on every request. cursorWord is what the
  // statement's cursor allows (as the back end computed it).
  bool TakeStatement(SQLHSTMT* statement, uint32_t* cursorWord);
  // REQUIRES: the statement belongs to this connection, its cursor closed
  // and its parameters and columns unbound.
  void KeepStatement(SQLHSTMT statement, uint32_t cursorWord);

 private:
  friend class ODBCConnectionPool;
  ODBCSession() = default;

  struct KeptStatement {
    SQLHSTMT statement;
    uint32_t cursorWord;
  };
  static constexpr size_t kMaxKeptStatements = 8;

  std::string key_;
  SQLHDBC connection_ = SQL_NULL_HDBC;
  std::vector<KeptStatement> statements_;
  std::shared_ptr<const ODBCDataSource> source_;
  std::shared_ptr<ODBCCatalogCache> catalog_;
  uint64_t generation_ = 0;
  uint32_t statementTimeout_ = 0;
  bool broken_ = false;
  bool reused_ = false;
};

class ODBCConnectionPool {
 public:
  static constexpr uint32_t kDefaultMaxIdlePerSource = 64;
  static constexpr uint32_t kDefaultStatementTimeout = 30;  // seconds
  static constexpr uint32_t kLoginTimeout = 10;             // seconds

  // The pool of the process.
  static ODBCConnectionPool& Shared();

  ODBCConnectionPool();
  ODBCConnectionPool(const ODBCConnectionPool&) = delete;
  ODBCConnectionPool& operator=(const ODBCConnectionPool&) = delete;
  // Frees the idle connections and the environment.
  ~ODBCConnectionPool();

  // An idle connection for the text, else a new one. Failures are logged
  // (never with the password): 'MUnk' for the environment, 'MOCF' for the
  // connection.
  ResultCode Acquire(const ZUVString& dataSource, const ZUVString& user, const ZUVString& password,
                     LogFile* log, std::unique_ptr<ODBCSession>* session);
  // Takes the session back: kept idle when it is healthy and there is room,
  // else disconnected. REQUIRES: every statement of the session is freed.
  void Release(std::unique_ptr<ODBCSession> session);

  void SetMaxIdlePerSource(uint32_t count);
  void SetStatementTimeout(uint32_t seconds);
  // How long catalog answers are kept (0: never).
  void SetCatalogLifetime(std::chrono::milliseconds lifetime);
  uint32_t GetStatementTimeout() const;
  // Idle connections of every key.
  uint32_t GetIdleCount() const;
  // Connections made since the pool was created.
  uint64_t GetConnectCount() const;
  // Disconnects every idle connection.
  void Clear();

 private:
  struct IdleConnection {
    SQLHDBC connection;
    std::vector<ODBCSession::KeptStatement> statements;
  };
  struct Source {
    std::vector<IdleConnection> idle;  // most recently returned last
    std::shared_ptr<const ODBCDataSource> info;
    std::shared_ptr<ODBCCatalogCache> catalog;
    uint64_t generation = 0;
  };
  // The entry of a key, made with its catalog cache when new.
  Source& SourceOf(const std::string& key);
  ResultCode EnsureEnvironment(LogFile* log);
  static void Disconnect(IdleConnection& idle);

  mutable std::mutex mutex_;
  SQLHENV environment_ = SQL_NULL_HENV;
  std::map<std::string, Source> sources_;
  uint32_t maxIdlePerSource_ = kDefaultMaxIdlePerSource;
  uint32_t statementTimeout_ = kDefaultStatementTimeout;
  uint64_t connectCount_ = 0;
  std::chrono::milliseconds catalogLifetime_ = ODBCCatalogCache::kDefaultLifetime;
};

}  // namespace zuv
