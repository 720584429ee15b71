/*
 * Keeps one caller's list of databases and serves it from the record manager's files or over an
 * ODBC connection. Work begins once StartDatabaseSystem has set started_; from then on connected_
 * decides which back end an operation uses. A given name is normalised first and then looked up by
 * its hash, and Register adds a missing Database object to databases_, which owns it. Listing the
 * data folder waits until a lookup or count needs it, and tablesListed_ records that it was done.
 * Shutdown runs in the reverse order of the start: databases first, then the connection, then the
 * record manager.
 */
#include "database/database_manager.h"

#include <cstring>

#include "database/database_names.h"
#include "database/internal_back_end.h"
#include "database/localized_strings.h"
#include "database/recordmanager/record_manager.h"
#include "logging/log_file.h"
#include "support/file_system_item.h"
#include "support/zuv_folder_spec.h"

namespace zuv {

DatabaseManager::DatabaseManager(DatabaseOwner* owner, LogFile* log, bool useODBC, const ZUVString& dataSource,
                                 const ZUVString& user, const ZUVString& password)
    : owner_(owner), log_(log), useODBC_(useODBC), dataSource_(dataSource), user_(user), password_(password) {}

DatabaseManager::~DatabaseManager() {
  ShutdownDatabaseSystem();
  if (connected_ && connector_) connector_->Disconnect(log_);
}

bool DatabaseManager::SetODBCSettings(bool useODBC, const ZUVString& dataSource, const ZUVString& user,
                                      const ZUVString& password) {
  // The settings are read when the system starts, so a later change could not reach a standing
  // connection.
  if (started_) return false;
  useODBC_ = useODBC;
  dataSource_ = dataSource;
  user_ = user;
  password_ = password;
  return true;
}

void DatabaseManager::LogError(const char* message) {
  if (log_ != nullptr) log_->LogError(message);
}

ResultCode DatabaseManager::StartDatabaseSystem(const ZUVString& dataFolder) {
  // A second start keeps the first data folder, even when another one is given.
  if (started_) return kSuccess;
  dataFolder_ = dataFolder;
  // InternalFolderOf joins the folder and the name directly, so "/data" must become "/data/" here
  // or "Guests" would turn into "/dataGuests".
  if (!dataFolder_.IsEmpty() && !dataFolder_.EndsWith("/")) dataFolder_ += "/";
  ResultCode result = kSuccess;
  if (useODBC_) {
    if (connector_) {
      result = connector_->Connect(dataSource_, user_, password_, log_);
    } else {
      LogError("ODBC: Connection failed.");
      // A missing connector or a failed connection does not end the start. The record manager
      // still comes up, started_ becomes true, and the caller receives the connection's error code
      // from the last line.
      result = kMOCF;
    }
    if (result == kSuccess) {
      // Must be set before the listing, because ListDatabases and Register both test it to choose
      // the ODBC way.
      connected_ = true;
      started_ = true;
      ListDatabases();
    }
  }
  if (rm::AttachThread() != rm::kOk) {
    LogError("DB: Thread attachment failed.");
    return kMUnk;
  }
  if (rm::Initialise(3, 25, 32) != rm::kOk) {
    LogError("DB: ISAM initialization failed.");
    // Undone here because shutdown detaches the thread only when recordManagerReady_ is set, which
    // has not happened yet.
    rm::DetachThread();
    return kMUnk;
  }
  recordManagerReady_ = true;
  started_ = true;
  return result;
}

ResultCode DatabaseManager::ShutdownDatabaseSystem() {
  if (!started_) return kMDNI;
  // Databases are closed while the connection and the record manager still stand. Clearing the
  // list then destroys the objects, so Database pointers handed out earlier must not be used
  // afterwards.
  for (auto& database : databases_) {
    if (database->IsOpen()) database->CloseDatabase();
  }
  databases_.clear();
  tablesListed_ = false;
  if (localizedStrings_) {
    localizedStrings_->CloseDatabase();
    localizedStrings_.reset();
  }
  // Lets a lookup after a restart try to open the localized strings database again.
  localizedTried_ = false;
  ResultCode result = kSuccess;
  if (connected_) {
    result = connector_->Disconnect(log_);
    connected_ = false;
  }
  if (recordManagerReady_) {
    if (rm::CloseEverything() != rm::kOk) {
      LogError("DB: ISAM close failed.");
      // Leaves started_ and recordManagerReady_ set, so a further shutdown, such as the
      // destructor's, tries the close again.
      return kMUnk;
    }
    // Cleared before the detachment, so that a repeated shutdown does not close the record manager
    // a second time.
    recordManagerReady_ = false;
    if (rm::DetachThread() != rm::kOk) {
      LogError("DB: Thread detachment failed.");
      return kMUnk;
    }
  }
  started_ = false;
  return result;
}

ZUVString DatabaseManager::InternalFolderOf(const ZUVString& name) const {
  ZUVString path = dataFolder_;
  path += name;
  path += kDataFileExtension;
  return path;
}

// Compares IDs instead of texts. The hash lowers A-Z, so "Guests" and "guests" find the same
// object.
Database* DatabaseManager::FindByName(const ZUVString& normalisedName) const {
  const uint32_t id = DatabaseIDOf(normalisedName);
  for (const auto& database : databases_) {
    if (database->GetID() == id) return database.get();
  }
  return nullptr;
}

std::unique_ptr<Database> DatabaseManager::MakeInternalDatabase(const ZUVString& name, const ZUVString& folder) {
  auto database = std::make_unique<Database>(owner_, log_, name, folder, std::make_unique<InternalBackEnd>());
  database->SetManagerContext(context_);
  return database;
}

// The ODBC back end serves only while the connection stands: after a failed
// connection the started manager serves internal databases.
Database* DatabaseManager::Register(const ZUVString& name) {
  // Keeps the list free of duplicate IDs: listing again, or creating a name already known, returns
  // the existing object.
  if (Database* known = FindByName(name)) return known;
  std::unique_ptr<Database> database;
  if (connected_ && connector_) {
    database = std::make_unique<Database>(owner_, log_, name, dataFolder_, connector_->MakeBackEnd());
    database->SetManagerContext(context_);
  } else {
    database = MakeInternalDatabase(name, dataFolder_);
  }
  // The vector holds owning pointers, so a Database keeps its address when the list grows.
  databases_.push_back(std::move(database));
  return databases_.back().get();
}

void DatabaseManager::ListDatabases() {
  if (connected_) {
    std::vector<ZUVString> names;
    // A failed listing leaves tablesListed_ false, so the next count or name query tries again.
    if (!connector_->ListTables(&names, log_)) return;
    for (const ZUVString& name : names) Register(name);
    tablesListed_ = true;
    return;
  }
  std::vector<ZUVFileSystemItem> items;
  try {
    // An internal database is a folder, so a plain file with the same extension is passed over.
    ZUVFolderSpecification(dataFolder_).GetItems(&items, [](const FolderEntry& entry) {
      return entry.isFolder && entry.name.EndsWith(kDataFileExtension, false);
    });
  } catch (const ZUVException&) {
    // A data folder that cannot be read counts as empty, and the listing still counts as done.
    items.clear();
  }
  const uint32_t extensionLength = uint32_t(std::strlen(kDataFileExtension));
  for (const ZUVFileSystemItem& item : items) {
    ZUVString name = item.GetName();
    if (name.IsEmpty()) {
      // A folder's stored path may end with the separator.
      ZUVString path = item.GetStoredPath();
      path.TrimTrailingChar('/');
      // For "/data/Guests/" the trimmed path is "/data/Guests", the last slash is at 5 and the
      // name starts at 6.
      const size_t slash = path.View().rfind('/');
      name = slash == std::string_view::npos ? path : path.Substring(uint32_t(slash + 1));
    }
    // A folder named by the extension alone would leave an empty name.
    if (name.GetLength() <= extensionLength) continue;
    name.RemoveLast(extensionLength);
    // Only names the name rules could have made.
    if (!NormaliseDatabaseName(name, false).Equals(name)) continue;
    Register(name);
  }
  tablesListed_ = true;
}

ResultCode DatabaseManager::CreateInternalFiles(const ZUVString& name, const ZUVString& folder) {
  ZUVString path = folder;
  if (!path.IsEmpty() && !path.EndsWith("/")) path += "/";
  path += name;
  path += kDataFileExtension;
  try {
    const ZUVFolderSpecification databaseFolder(path);
    // An existing folder is reused, and the data file is then created inside it.
    if (!databaseFolder.IsFolder()) databaseFolder.CreateFolder();
  } catch (const ZUVException&) {
    LogError("DB: IFile creation failed.");
    return kMUnk;
  }
  ZUVString dataFile = path;
  dataFile += "/";
  dataFile += kDataFileName;
  rm::FileDefinition definition = InternalBackEnd::NewFileDefinition(dataFile);
  if (rm::CreateFiles(&definition) != rm::kOk) {
    LogError("DB: IFile creation failed.");
    return kMUnk;
  }
  // A failure to store the layout is kept in result while the code goes on to the close, so the
  // new files do not stay open.
  ResultCode result = kSuccess;
  if (rm::PutRecordLayout(definition.file_number, InternalBackEnd::NewRecordLayout()) != rm::kOk) {
    LogError("DB: PutDODA failed.");
    result = kMUnk;
  }
  if (rm::CloseFiles(definition) != rm::kOk) {
    LogError("DB: CloseIFile failed.");
    result = kMUnk;
  }
  return result;
}

ResultCode DatabaseManager::CreateDatabase(TextPiece name, const ZUVString& folder) {
  if (!started_) return kMDNI;
  const ZUVString normalised = NormaliseDatabaseName(name, connected_);
  if (normalised.IsEmpty()) return kMInv;
  const bool inDataFolder = folder.IsEmpty() || folder.Equals(dataFolder_);
  // Over ODBC the folder argument plays no part.
  if (connected_) {
    const ResultCode result = connector_->CreateTable(normalised, log_);
    if (result != kSuccess) return result;
    Register(normalised);
    return kSuccess;
  }
  const ResultCode result = CreateInternalFiles(normalised, inDataFolder ? dataFolder_ : folder);
  if (result != kSuccess) return result;
  // A database made in another folder stays out of the list, because the lookups by name build
  // their paths from the data folder.
  if (inDataFolder) Register(normalised);
  return kSuccess;
}

// Tries the cheapest source first: the list, then a listing of the data folder, then a test for
// the exact folder, and creation last. The caller gets a pointer that databases_ still owns, and
// it stays null on each failure, including kMDbO for a database already open.
ResultCode DatabaseManager::OpenDatabaseByName(TextPiece name, Database** database, uint16_t mode, bool create) {
  if (database != nullptr) *database = nullptr;
  if (!started_) return kMDNI;
  const ZUVString normalised = NormaliseDatabaseName(name, connected_);
  if (normalised.IsEmpty()) return kMInv;
  Database* found = FindByName(normalised);
  if (found == nullptr && !tablesListed_ && !connected_) {
    // The folder may be known in another letter case.
    ListDatabases();
    found = FindByName(normalised);
  }
  if (found == nullptr) {
    // Catches a folder that appeared after the listing was made.
    if (!connected_ && ZUVFileSystemItem(InternalFolderOf(normalised)).IsFolder()) {
      found = Register(normalised);
      // The files exist already, so CreateDatabase must not run CreateFiles over them.
      create = false;
    }
    if (create && CreateDatabase(normalised) != kSuccess) return kMUnk;
    // CreateDatabase answers only a code, so the object it registered is looked up here. Without
    // create and without a folder, this finds nothing and the answer is kMUnk.
    found = FindByName(normalised);
    if (found == nullptr) return kMUnk;
  }
  if (found->IsOpen()) return kMDbO;
  const ResultCode result = found->OpenDatabase(mode);
  if (result == kSuccess && database != nullptr) *database = found;
  return result;
}

ResultCode DatabaseManager::CloseDatabaseByID(uint32_t id) {
  if (!started_) return kMDNI;
  for (auto& database : databases_) {
    // The closed object stays in the list and can be opened again under the same ID.
    if (database->GetID() == id) return database->CloseDatabase();
  }
  // The localized strings database is held outside databases_, so the loop above cannot find it.
  if (localizedStrings_ && localizedStrings_->GetID() == id) return localizedStrings_->CloseDatabase();
  return kMDID;
}

ResultCode DatabaseManager::DeleteDatabase(TextPiece name) {
  if (!started_) return kMDNI;
  const ZUVString normalised = NormaliseDatabaseName(name, connected_);
  if (normalised.IsEmpty()) return kMInv;
  if (!tablesListed_ && !connected_) ListDatabases();
  Database* found = FindByName(normalised);
  if (found == nullptr && !connected_ && ZUVFileSystemItem(InternalFolderOf(normalised)).IsFolder()) {
    found = Register(normalised);
  }
  if (found == nullptr) return kMNtF;
  if (found->IsOpen()) return kMDbO;
  // Copied because the erase below destroys found. The registered spelling also matters for the
  // path: a request for "guests" must delete the folder listed as "Guests".
  const ZUVString registered = found->GetName().GetText();
  for (auto it = databases_.begin(); it != databases_.end(); ++it) {
    if (it->get() == found) {
      // The object leaves the list before its files are removed. If the removal fails, a later
      // open finds the folder and registers it anew.
      databases_.erase(it);
      break;
    }
  }
  if (connected_) {
    return connector_->DropTable(registered, log_);
  }
  const ZUVString path = InternalFolderOf(registered);
  try {
    const ZUVFolderSpecification folder(path);
    if (!folder.IsFolder()) return kMNtF;
    if (!folder.Delete()) {
      ZUVString message("DB: Database deletion failed.  ");
      message += path;
      LogError(message.GetCString());
      return kMUnk;
    }
  } catch (const ZUVException&) {
    return kMNtF;
  }
  return kSuccess;
}

uint32_t DatabaseManager::GetDatabaseCount() {
  if (!started_) return 0;
  if (!tablesListed_) ListDatabases();
  return uint32_t(databases_.size());
}

// Indices follow the order of registration, so deleting a database moves the later ones down by
// one.
ZUVString DatabaseManager::GetDatabaseName(uint32_t index) {
  if (!started_) return ZUVString();
  if (!tablesListed_) ListDatabases();
  if (index >= databases_.size()) return ZUVString();
  return databases_[index]->GetName().GetText();
}

Database* DatabaseManager::FindDatabaseByID(uint32_t id) {
  if (!started_) return nullptr;
  // Searches what is registered so far and, unlike the count, does not list the folder first.
  for (auto& database : databases_) {
    if (database->GetID() == id) return database.get();
  }
  if (!localizedTried_) {
    // Set before the attempt, so a failed open is not repeated on later lookups until a shutdown
    // resets it.
    localizedTried_ = true;
    OpenLocalizedStrings(*this);
  }
  if (localizedStrings_ && localizedStrings_->GetID() == id) return localizedStrings_.get();
  return nullptr;
}

// Without a connection the ODBC queries from here on answer neutral values and do not reach the
// connector.
uint32_t DatabaseManager::GetODBCCapabilities() const {
  return connected_ && connector_ ? connector_->GetCapabilities() : 0;
}

uint32_t DatabaseManager::GetODBCCursorCapabilities() const {
  return connected_ && connector_ ? connector_->GetCursorCapabilities() : 0;
}

uint32_t DatabaseManager::GetODBCTypeCount() const {
  return connected_ && connector_ ? connector_->GetTypeCount() : 0;
}

ResultCode DatabaseManager::GetODBCTypeByIndex(uint32_t index, ZUVString* name, uint32_t* descriptor) const {
  if (connected_ && connector_) return connector_->GetTypeByIndex(index, name, descriptor);
  // Outputs are reset so that a caller who ignores the code does not read old values; either
  // pointer may be null.
  if (name) name->Clear();
  if (descriptor) *descriptor = 0;
  return kMODr;
}

ResultCode DatabaseManager::GetODBCTypeByCode(uint32_t key, ZUVString* name, uint32_t* descriptor) const {
  if (connected_ && connector_) return connector_->GetTypeByCode(key, name, descriptor);
  if (name) name->Clear();
  if (descriptor) *descriptor = 0;
  return kMODr;
}

ResultCode DatabaseManager::FindODBCTypeByName(const ZUVString& name, uint32_t* descriptor) const {
  if (connected_ && connector_) return connector_->FindTypeByName(name, descriptor);
  if (descriptor) *descriptor = 0;
  // With no connection no type is known by name, hence kMNtF and not the kMODr of the two queries
  // above.
  return kMNtF;
}

}  // namespace zuv
