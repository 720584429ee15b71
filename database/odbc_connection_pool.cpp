/*
 * Leases ODBC connections by data source, user and password. Acquire hands out an idle connection
 * of the key or makes a new one, and Release either returns it to the idle list or lets it be
 * disconnected. mutex_ guards the environment, the sources and the settings, while connecting and
 * disconnecting run outside it so that a slow server does not hold up other requests. Each key has
 * a generation number that its sessions copy; Release compares the two to turn away connections
 * leased before a breakdown.
 */
#include "database/odbc_connection_pool.h"

#include <sqlext.h>

#include <mutex>

#include "logging/log_file.h"

namespace zuv {

namespace {

void Log(LogFile* log, const ZUVString& line) {
  if (log != nullptr) log->LogError(line);
}

// The text with every occurrence of secret replaced, so that a driver that
// repeats the connection text cannot put the password in a log line.
std::string WithoutSecret(std::string text, const std::string& secret) {
  // An empty search text matches at every position, so the loop below would never end.
  if (secret.empty()) return text;
  size_t at = 0;
  while ((at = text.find(secret, at)) != std::string::npos) {
    text.replace(at, secret.size(), "****");
    // Goes on behind the mask, so a secret made of asterisks is not found in it again: with "*",
    // the text "a*b" becomes "a****b" and the search resumes at 5.
    at += 4;
  }
  return text;
}

// A driver that cannot answer the attribute counts as alive.
bool IsDead(SQLHDBC connection) {
  SQLUINTEGER dead = SQL_CD_FALSE;
  const SQLRETURN rc = SQLGetConnectAttr(connection, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr);
  return SQL_SUCCEEDED(rc) && dead == SQL_CD_TRUE;
}

}  // namespace

// Statements go before the connection, because SQLDisconnect drops those still allocated on it and
// their handles would then be invalid. After Release has moved everything into the idle list there
// is nothing left here to free.
ODBCSession::~ODBCSession() {
  for (const KeptStatement& kept : statements_) SQLFreeHandle(SQL_HANDLE_STMT, kept.statement);
  if (connection_ != SQL_NULL_HDBC) {
    SQLDisconnect(connection_);
    SQLFreeHandle(SQL_HANDLE_DBC, connection_);
  }
}

void ODBCSession::CheckAfterFailure(const ODBCDiagnostic& diagnostic) {
  if (broken_) return;
  // The SQLSTATE is looked at first, so the driver is asked only when the state does not already
  // show the loss. Nothing sets broken_ back to false.
  if (IsConnectionLostState(diagnostic.state) || IsDead(connection_)) broken_ = true;
}

bool ODBCSession::TakeStatement(SQLHSTMT* statement, uint32_t* cursorWord) {
  // On false the outputs are not written, and the caller has to allocate a statement of its own.
  if (statements_.empty() || broken_) return false;
  *statement = statements_.back().statement;
  *cursorWord = statements_.back().cursorWord;
  statements_.pop_back();
  return true;
}

// Takes over the handle in either case: it is stored, or freed at once when the session is broken
// or already holds 8. The caller must not use it afterwards.
void ODBCSession::KeepStatement(SQLHSTMT statement, uint32_t cursorWord) {
  if (broken_ || statements_.size() >= kMaxKeptStatements) {
    SQLFreeHandle(SQL_HANDLE_STMT, statement);
    return;
  }
  statements_.push_back({statement, cursorWord});
}

ODBCConnectionPool& ODBCConnectionPool::Shared() {
  static ODBCConnectionPool pool;
  return pool;
}

ODBCConnectionPool::ODBCConnectionPool() = default;

// ODBC refuses to free an environment that still has connections, so the idle ones go first.
ODBCConnectionPool::~ODBCConnectionPool() {
  Clear();
  if (environment_ != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, environment_);
}

void ODBCConnectionPool::Disconnect(IdleConnection& idle) {
  for (const auto& kept : idle.statements) SQLFreeHandle(SQL_HANDLE_STMT, kept.statement);
  idle.statements.clear();
  SQLDisconnect(idle.connection);
  SQLFreeHandle(SQL_HANDLE_DBC, idle.connection);
}

// The caller holds mutex_, so two first requests cannot both make an environment. environment_ is
// set only after the ODBC version is accepted; a failed try leaves it null and the next Acquire
// tries again.
ResultCode ODBCConnectionPool::EnsureEnvironment(LogFile* log) {
  if (environment_ != SQL_NULL_HENV) return kSuccess;
  SQLHENV environment = SQL_NULL_HENV;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &environment))) {
    Log(log, "ODBC: Environment handle allocation failed.");
    return kMUnk;
  }
  if (!SQL_SUCCEEDED(SQLSetEnvAttr(environment, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3),
                                   0))) {
    Log(log, "ODBC: Failed to set environment attributes.");
    SQLFreeHandle(SQL_HANDLE_ENV, environment);
    return kMUnk;
  }
  environment_ = environment;
  return kSuccess;
}

// The caller holds mutex_. The map does not move its entries and none is erased, so the reference
// stays good, but its fields may be used only under the lock.
ODBCConnectionPool::Source& ODBCConnectionPool::SourceOf(const std::string& key) {
  Source& source = sources_[key];
  if (!source.catalog) {
    source.catalog = std::make_shared<ODBCCatalogCache>();
    source.catalog->SetLifetime(catalogLifetime_);
  }
  return source;
}

ResultCode ODBCConnectionPool::Acquire(const ZUVString& dataSource, const ZUVString& user,
                                       const ZUVString& password, LogFile* log,
                                       std::unique_ptr<ODBCSession>* session) {
  session->reset();
  std::string key = dataSource.ToStdString();
  // The separator keeps "ab" with "c" apart from "a" with "bc", which would otherwise join to the
  // same text.
  key += '\n';
  key += user.ToStdString();
  key += '\n';
  key += password.ToStdString();

  SQLHENV environment;
  std::shared_ptr<const ODBCDataSource> info;
  std::shared_ptr<ODBCCatalogCache> catalog;
  uint64_t generation;
  uint32_t timeout;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const ResultCode ready = EnsureEnvironment(log);
    if (ready != kSuccess) return ready;
    environment = environment_;
    timeout = statementTimeout_;
    Source& source = SourceOf(key);
    if (!source.idle.empty()) {
      // A connection that died while idle shows itself at its first
      // statement; the session then drops it with the rest (Release).
      IdleConnection idle = std::move(source.idle.back());
      source.idle.pop_back();
      // The constructor is private and open to the pool as a friend; std::make_unique could not
      // call it.
      auto leased = std::unique_ptr<ODBCSession>(new ODBCSession());
      leased->key_ = key;
      leased->connection_ = idle.connection;
      leased->statements_ = std::move(idle.statements);
      leased->source_ = source.info;
      leased->catalog_ = source.catalog;
      leased->generation_ = source.generation;
      leased->statementTimeout_ = timeout;
      leased->reused_ = true;
      *session = std::move(leased);
      return kSuccess;
    }
    // Null until a connection of this key has read the driver's description; the new connection
    // then reads it below.
    info = source.info;
    generation = source.generation;
  }

  // A new connection, made outside the lock.
  SQLHDBC connection = SQL_NULL_HDBC;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, environment, &connection))) {
    Log(log, "ODBC: Connection handle allocation failed.");
    return kMOCF;
  }
  // Has to come before SQLConnect, the call it limits. The result is not checked, so a refusal
  // does not stop the connect.
  SQLSetConnectAttr(connection, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(uintptr_t(kLoginTimeout)), 0);
  SQLRETURN rc;
  {
    // One connect at a time in the process: drivers change process-wide
    // state while they connect (psqlODBC calls setlocale, which two threads
    // must not call at once). Connections are pooled, so connects are rare;
    // one that waits for its login time-out holds the others back as long.
    static std::mutex connecting;
    std::lock_guard<std::mutex> lock(connecting);
    rc = SQLConnect(connection, (SQLCHAR*)dataSource.GetCString(), SQL_NTS, (SQLCHAR*)user.GetCString(), SQL_NTS,
                    (SQLCHAR*)password.GetCString(), SQL_NTS);
  }
  if (!SQL_SUCCEEDED(rc)) {
    // Read before the handle is freed, since the diagnostic records go with it.
    const ODBCDiagnostic diagnostic = ReadODBCDiagnostic(SQL_HANDLE_DBC, connection);
    SQLFreeHandle(SQL_HANDLE_DBC, connection);
    Log(log, "ODBC: Connection failed.");
    ZUVString detail("ODBC: (Connect) data source \"");
    detail += dataSource;
    detail += "\", user \"";
    detail += user;
    detail += "\": ";
    detail += TextPiece(WithoutSecret(diagnostic.state + " " + diagnostic.message, password.ToStdString()));
    Log(log, detail);
    return kMOCF;
  }
  if (!info) {
    ZUVString failure;
    info = ODBCDataSource::Read(connection, &failure);
    if (!failure.IsEmpty()) Log(log, failure);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++connectCount_;
    // Looked up again because the lock was released during the connect and other threads may have
    // changed the entry.
    Source& source = SourceOf(key);
    // Two first connections may both have read the description; the one stored first wins and both
    // sessions share it.
    if (!source.info) source.info = info;
    info = source.info;
    catalog = source.catalog;
    // Replaces the number read before the connect. If another session broke meanwhile, the old
    // number would make Release turn this connection away.
    generation = source.generation;
  }
  auto leased = std::unique_ptr<ODBCSession>(new ODBCSession());
  leased->key_ = std::move(key);
  leased->connection_ = connection;
  leased->source_ = std::move(info);
  leased->catalog_ = std::move(catalog);
  leased->generation_ = generation;
  leased->statementTimeout_ = timeout;
  *session = std::move(leased);
  return kSuccess;
}

void ODBCConnectionPool::Release(std::unique_ptr<ODBCSession> session) {
  if (!session) return;
  std::vector<IdleConnection> stale;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = sources_.find(session->key_);
    if (found != sources_.end()) {
      Source& source = found->second;
      // Say A and B were leased at generation 3. A comes back broken and raises it to 4; B, if
      // healthy, is then not kept because 3 differs from 4, and if broken too, does not raise it
      // again.
      if (session->broken_) {
        // The data source went away: the idle connections went with it, and
        // what its catalog said may have changed meanwhile.
        if (session->generation_ == source.generation) ++source.generation;
        stale.swap(source.idle);
        if (source.catalog) source.catalog->ForgetAll();
      } else if (session->generation_ == source.generation && source.idle.size() < maxIdlePerSource_) {
        source.idle.push_back({session->connection_, std::move(session->statements_)});
        // The idle list now owns the handles. Emptying the session keeps its destructor from
        // freeing them a second time.
        session->statements_.clear();
        session->connection_ = SQL_NULL_HDBC;
      }
    }
  }
  for (IdleConnection& idle : stale) Disconnect(idle);
  session.reset();  // disconnects a connection not kept
}

// Checked only when a session is released: a lower limit disconnects nothing by itself, and 0
// keeps no further connection.
void ODBCConnectionPool::SetMaxIdlePerSource(uint32_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  maxIdlePerSource_ = count;
}

// Sessions copy the value in Acquire, so those already leased keep the old one.
void ODBCConnectionPool::SetStatementTimeout(uint32_t seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  statementTimeout_ = seconds;
}

void ODBCConnectionPool::SetCatalogLifetime(std::chrono::milliseconds lifetime) {
  std::lock_guard<std::mutex> lock(mutex_);
  catalogLifetime_ = lifetime;
  // Each cache locks its own mutex while the pool's is held. The order is pool, then cache; a
  // cache never calls the pool, so the two cannot deadlock.
  for (auto& entry : sources_) {
    if (entry.second.catalog) entry.second.catalog->SetLifetime(lifetime);
  }
}

uint32_t ODBCConnectionPool::GetStatementTimeout() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return statementTimeout_;
}

uint32_t ODBCConnectionPool::GetIdleCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  uint32_t count = 0;
  for (const auto& entry : sources_) count += uint32_t(entry.second.idle.size());
  return count;
}

uint64_t ODBCConnectionPool::GetConnectCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connectCount_;
}

// Moves the idle connections to a local list under the lock and disconnects them after it.
// Dropping info makes the next new connection read the driver's description again; leased sessions
// hold their own reference to the old one.
void ODBCConnectionPool::Clear() {
  std::vector<IdleConnection> idle;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& entry : sources_) {
      for (IdleConnection& connection : entry.second.idle) idle.push_back(std::move(connection));
      entry.second.idle.clear();
      entry.second.info.reset();
      if (entry.second.catalog) entry.second.catalog->ForgetAll();
    }
  }
  for (IdleConnection& connection : idle) Disconnect(connection);
}

}  // namespace zuv
