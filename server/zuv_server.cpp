#include "server/zuv_server.h"

#include <strings.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <system_error>

#include "core/header_line.h"
#include "core/split_text.h"
#include "server/domain.h"
#include "server/domain_list.h"
#include "server/region.h"
#include "support/date_time.h"

namespace zuv {

namespace {

// Held by Stop while it waits for the running requests, and by the request
// that ends the last of them while it tells so.
std::mutex gRequestCountLock;
// Told (under gRequestCountLock) when the active request count drops to 0.
std::condition_variable gNoActiveRequests;

struct LevelWord {
  const char* word;
  uint8_t bit;
};
constexpr LevelWord kLevelWords[] = {
    {"Note", kLogNote},   {"Warning", kLogWarning}, {"Error", kLogError},
    {"Failure", kLogFailure}, {"Admin", kLogAdmin}, {"TagUse", kLogTagUse},
};

// True when path ends with page, or when its last segment, from the "/"
// before the last "." through that ".", equals segment (letter case ignored).
// The same bytes, letter case of the 26 ASCII letters ignored.
bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (kUpperCaseMap[uint8_t(a[i])] != kUpperCaseMap[uint8_t(b[i])]) return false;
  }
  return true;
}

bool IsAdministrationPath(const ZUVString& path, const char* page, const char* segment) {
  if (path.EndsWith(page, true)) return true;
  std::string_view text = path.View();
  size_t dot = text.rfind('.');
  if (dot == std::string_view::npos) return false;
  size_t slash = text.rfind('/', dot);
  if (slash == std::string_view::npos) return false;
  return SameTextIgnoringCase(text.substr(slash, dot - slash + 1), segment);
}

ZUVString EnvironmentText(const char* name) {
  const char* value = std::getenv(name);
  return ZUVString(value ? value : "");
}

}  // namespace

ServerSetup ServerSetup::FromEnvironment() {
  ServerSetup setup;
  setup.preferencesConfig = PreferencesConfig::FromEnvironment();
  setup.versionTracker = EnvironmentText(kVersionTrackerVariable);
  setup.versionTracker.Trim();
  return setup;
}

// --- construction and destruction ---

ZUVServer::ZUVServer(const ServerLocation& location, const ServerSetup& setup)
    : eventLog_(kEventLogName, location.logsFolder.GetPath()),
      tagUseLog_(location.logsFolder.GetPath()),
      libraryFile_(location.libraryFile),
      extensionFolder_(location.extensionFolder),
      preferencesLink_(this),
      preferences_(&preferencesLink_, setup.preferencesConfig),
      recordManagerThreads_(setup.recordManagerThreads),
      versionTracker_(setup.versionTracker),
      freshDefaultWebPageList_(setup.freshDefaultWebPageList),
      standardModulesFolder_(setup.standardModulesFolder),
      hostConfinesMappedPaths_(setup.hostConfinesMappedPaths),
      logFlusher_([this] { FlushPendingLines(); }) {
  CreateFolderLayout();
  moduleManager_ = MakeModuleManager(setup.moduleManagerFactory);
}

ZUVServer::~ZUVServer() {
  // The flusher uses the logs; it must be gone before anything is destroyed.
  logFlusher_.Stop();
  // Modules go first, while the preferences and the logs still exist. The
  // members below are then destroyed in reverse order of declaration: the
  // preferences, the folder and library items, the tag-use log, the event
  // log; each log writes its queued lines as it goes.
  moduleManager_.reset();
}

bool ZUVServer::WriteToClient(const ZUVString&, zuv_extension_control_block*) { return false; }

void ZUVServer::MapUrlToPath(ZUVString* path, const ZUVString&, zuv_extension_control_block*) {
  path->Clear();
}

void ZUVServer::ShowMessage(const ZUVString&, uint32_t) {}

void ZUVServer::CreateFolderLayout() {
  // Each folder is made and checked first, so that a failure says which
  // folder, what failed and why (ServerFolderFailure). The server writes
  // its preferences and its logs; the other folders may be read-only (a
  // Modules folder the server cannot change, for instance).
  ZUVString root = extensionFolder_.GetPath() + kZUVFilesFolderName + TextPiece(kPathSeparator);
  PrepareServerFolder(root);
  for (FourCharCode code : {kModulesFolder, kDataFolder, kLogsFolder, kLocalizationFolder}) {
    bool created = false;
    PrepareServerFolder(root + GetSubfolderName(code), &created, code == kLogsFolder);
    if (code == kModulesFolder) modulesFolderCreated_ = created;
  }
  GetFolder(kRootFolder, true);
  GetFolder(kModulesFolder, true);
  GetFolder(kDataFolder, true);
  GetFolder(kLogsFolder, true);
  GetFolder(kLocalizationFolder, true);
}

std::unique_ptr<ServerModuleManager> ZUVServer::MakeModuleManager(const ModuleManagerFactory& factory) {
  if (!factory) return nullptr;
  return factory(*this, preferences_.GetRoot().GetModules(), GetFolder(kModulesFolder, true));
}

// --- start and stop ---

void ZUVServer::Start() {
  StartHook();

  if (recordManagerThreads_) {
    int32_t status = recordManagerThreads_->StartThreadManager();
    if (status != 0) {
      ZUVString message("The database thread manager failed to initialize.  (");
      message.Append(ZUVString::FromSigned(status));
      message.Append(")");
      eventLog_.Write(kLogFailure | kLogAlways, message);
    }
  }

  const PreferencesSource source = LoadPreferences();
  if (source == PreferencesSource::kFresh && !freshDefaultWebPageList_.IsEmpty()) {
    preferences_.GetRoot().GetDomains()->GetDefaultDomain()->GetRootRegion()->SetDefaultWebPageList(
        freshDefaultWebPageList_);
  }
  if (source != PreferencesSource::kDefaults) {
    ZUVString failure;
    ZUVString initialPassword = preferences_.EnsureInitialAdminPassword(&failure);
    if (!initialPassword.IsEmpty()) {
      ShowInitialAdminPassword(initialPassword);
    } else if (!failure.IsEmpty()) {
      ReportUnstoredAdminPassword(failure);
    }
    // Saved with the password above, or here when the password is configured.
    if (source == PreferencesSource::kFresh && !freshDefaultWebPageList_.IsEmpty() &&
        !ZUVFileSystemItem(preferences_.GetPrimaryPath()).Exists()) {
      preferences_.SaveCurrentPreferences();
    }
    if (source == PreferencesSource::kFresh && ZUVFileSystemItem(preferences_.GetPrimaryPath()).Exists()) {
      DisplayMessage(ZUVString("A new preferences file was made: \"") + preferences_.GetPrimaryPath() + "\".",
                     kDisplayStatus);
    }
  } else {
    // Making a password would save the defaults over files that may only be
    // unreadable for now; the administrator password stays unusable instead.
    eventLog_.Write(kLogWarning | kLogAlways,
                    "No initial administrator password was made because the preferences files could not be read.");
  }

  PreferencesRoot& root = preferences_.GetRoot();
  uint8_t mask = LevelMaskFromText(root.GetLoggingLevels());
  eventLog_.SetLevelMask(mask);
  tagUseLog_.SetLevelMask(mask);
  eventLog_.SetRotation(uint32_t(root.GetLogRotation()));
  tagUseLog_.SetRotation(uint32_t(root.GetTagUseLogRotation()));
  StartLogFlusher();
  ShowPreferencesSource(source);

  if (modulesFolderCreated_) InstallStandardModules();
  if (moduleManager_) moduleManager_->LoadAllModules();

  StartedHook();

  ZUVString started = GetBanner() + " started";
  eventLog_.LogNote(started);
  DisplayMessage(started, kDisplayStatus);
}

void ZUVServer::Stop() {
  ZUVString stopping = GetBanner() + " shutting down";
  eventLog_.LogNote(stopping);
  DisplayMessage(stopping, kDisplayStatus);

  StoppingHook();

  shuttingDown_.store(true, std::memory_order_release);
  // Nothing is flushed from here on; the logs write the rest when destroyed.
  logFlusher_.Stop();

  awaitingIdle_.store(true, std::memory_order_seq_cst);
  for (uint32_t round = 0; round < kStopWaitRounds && GetActiveRequestCount() != 0; ++round) {
    Yield();
  }
  // Yields are over in a few milliseconds; a slow request gets a real wait.
  const std::chrono::milliseconds waitTime = GetStopWaitTime();
  if (waitTime.count() > 0) {
    std::unique_lock<std::mutex> lock(gRequestCountLock);
    gNoActiveRequests.wait_for(lock, waitTime, [this] { return GetActiveRequestCount() == 0; });
  }
  awaitingIdle_.store(false, std::memory_order_seq_cst);

  if (recordManagerThreads_) recordManagerThreads_->StopThreadManager();

  StoppedHook();
}

ZUVServer::PreferencesSource ZUVServer::LoadPreferences() {
  bool filesExist = ZUVFileSystemItem(preferences_.GetPrimaryPath()).Exists() ||
                    ZUVFileSystemItem(preferences_.GetBackupPath()).Exists();
  preferencesLink_.TakeWarningCount();
  preferences_.LoadPreferencesWithFallback();
  // The store warns once when the primary file fails, twice when the backup
  // fails too.
  const uint32_t warnings = preferencesLink_.TakeWarningCount();
  if (warnings == 0) return PreferencesSource::kPrimary;
  if (warnings == 1) return PreferencesSource::kBackup;
  return filesExist ? PreferencesSource::kDefaults : PreferencesSource::kFresh;
}

void ZUVServer::ShowPreferencesSource(PreferencesSource source) {
  if (source == PreferencesSource::kPrimary || source == PreferencesSource::kFresh) return;
  ZUVString text("The preferences file \"");
  text += preferences_.GetPrimaryPath();
  if (source == PreferencesSource::kBackup) {
    text += "\" could not be read; its backup \"";
    text += preferences_.GetBackupPath();
    text += "\" is in use.";
  } else {
    text += "\" and its backup \"";
    text += preferences_.GetBackupPath();
    text += "\" could not be read; the server runs on the default settings and makes no administrator "
            "password.";
  }
  text += " The event log is \"";
  text += eventLog_.GetFileName(DateTime());
  text += "\".";
  DisplayMessage(text, kDisplayStatus | kDisplayWarning);
}

void ZUVServer::InstallStandardModules() {
  if (standardModulesFolder_.IsEmpty()) return;
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path from(standardModulesFolder_.ToStdString());
  const fs::path to(GetFolder(kModulesFolder, true).GetPath().ToStdString());
  for (const fs::directory_entry& entry : fs::directory_iterator(from, error)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file(error) || !ZUVString(name.c_str()).EndsWith(".so", true)) continue;
    // Copied under a hidden name, then renamed: never a half-copied module.
    const fs::path partial = to / ("." + name + ".new");
    std::error_code failed;
    if (fs::copy_file(entry.path(), partial, fs::copy_options::overwrite_existing, failed)) {
      fs::rename(partial, to / name, failed);
    }
    ZUVString text;
    if (failed) {
      fs::remove(partial, error);
      text = ZUVString("The standard module \"") + entry.path().string() + "\" could not be copied into \"" +
             to.string() + "\": " + failed.message() + ".";
      eventLog_.Write(kLogWarning | kLogAlways, text);
      DisplayMessage(text, kDisplayStatus | kDisplayWarning);
    } else {
      text = ZUVString("Installed the standard module \"") + name + "\" from \"" + from.string() + "\".";
      eventLog_.LogNote(text);
      DisplayMessage(text, kDisplayStatus);
    }
  }
}

void ZUVServer::ShowInitialAdminPassword(const ZUVString& password) {
  // Shown on the console only: a password never goes into a log file.
  ZUVString message("The administrator \"");
  message.Append(preferences_.GetRoot().GetAdminUsername());
  message.Append("\" has the initial password \"");
  message.Append(password);
  message.Append("\". It is shown only this once; change it on the server administration page.");
  DisplayMessage(message, kDisplayStatus);
}

void ZUVServer::ReportUnstoredAdminPassword(const ZUVString& failure) {
  ZUVString message("No initial administrator password could be stored (");
  message.Append(failure);
  message.Append("), so none is set and the administration pages stay closed. Make room for the preferences "
                 "files or set ZUV_ADMIN_PASSWORD, then start the server again.");
  eventLog_.Write(kLogError | kLogAlways, message);
  DisplayMessage(message, kDisplayStatus | kDisplayError);
}

void ZUVServer::StartLogFlusher() {
  try {
    logFlusher_.Start();
  } catch (const std::system_error&) {
    eventLog_.Write(kLogWarning | kLogAlways,
                    "The log writer could not be started; log lines are written at shutdown.");
  }
}

void ZUVServer::FlushPendingLines() {
  if (IsShuttingDown()) return;
  eventLog_.Flush();
  tagUseLog_.Flush();
}

void ZUVServer::FlushLogs() { FlushPendingLines(); }

// --- overridable operations ---

ZUVString ZUVServer::GetDefaultWebPageList(const ZUVString& hostName, const ZUVString& requestPath) {
  DomainPtr domain = preferences_.GetRoot().GetDomains()->FindDomainForHost(hostName);
  return domain->FindRegionForPath(requestPath)->GetDefaultWebPageList();
}

bool ZUVServer::FindDefaultWebPage(const ZUVString& hostName, const ZUVString& requestPath,
                                   const ZUVFolderSpecification& folder, ZUVFileSpecification* file) {
  SplitText names(GetDefaultWebPageList(hostName, requestPath), " ");
  for (uint32_t i = 0; i < names.GetCount(); ++i) {
    ZUVString name = names.GetPiece(i);
    if (name.IsEmpty()) continue;
    ZUVFileSystemItem candidate(folder, name);
    if (candidate.IsFile()) {
      *file = ZUVFileSpecification(candidate);
      return true;
    }
  }
  return false;
}

namespace {

// True when a line of a header block may name the Host header: after leading
// white space, "HOST:" or "HTTP_HOST:" in any letter case. Every line that
// HostOfLine accepts passes; the test only spares the others the copies.
bool MayBeHostLine(std::string_view line) {
  const size_t start = line.find_first_not_of(kWhitespace);
  if (start == std::string_view::npos) return false;
  line.remove_prefix(start);
  auto startsWith = [line](std::string_view prefix) {
    return line.size() >= prefix.size() && strncasecmp(line.data(), prefix.data(), prefix.size()) == 0;
  };
  return startsWith("HOST:") || startsWith("HTTP_HOST:");
}

// The Host value that one line of a header block gives, if it names it.
bool HostOfLine(std::string_view raw, HeaderLine* line, ZUVString* host) {
  if (!line->Read(raw)) return false;
  const std::string_view name = line->GetNameWithoutPrefix();
  if (!SameTextIgnoringCase(name, "HOST")) return false;
  *host = ZUVString(TextPiece(line->GetText()));
  return true;
}

}  // namespace

// The lines are read from the last to the first, so that the last Host line
// counts.
ZUVString ZUVServer::GetHostHeader(const ZUVString& headerBlock) {
  const std::string_view block(headerBlock.GetCString(), headerBlock.GetLength());
  HeaderLine reader;
  size_t end = block.size();
  for (;;) {
    const size_t newline = end == 0 ? std::string_view::npos : block.rfind('\n', end - 1);
    const size_t begin = newline == std::string_view::npos ? 0 : newline + 1;
    const std::string_view line = block.substr(begin, end - begin);
    ZUVString host;
    if (MayBeHostLine(line) && HostOfLine(line, &reader, &host)) return host;
    if (newline == std::string_view::npos) break;
    end = newline;
  }
  return ZUVString();
}

void ZUVServer::DisplayMessage(const ZUVString& text, uint32_t flags) {
  if (IsShuttingDown()) return;
  ZUVString line(text);
  if (flags & (kDisplayDate | kDisplayTime | kDisplayStamp)) {
    DateTime now;
    ZUVString date = now.Format(DateFormat);
    ZUVString time = now.Format(TimeFormat);
    if (flags & kDisplayTime) line.Prepend(time + " ");
    if (flags & kDisplayDate) line.Prepend(date + " ");
    if (flags & kDisplayStamp) {
      line.Append(" ");
      line.Append(date);
      line.Append(" ");
      line.Append(time);
    }
  }
  if (flags & kDisplayStatus) line.Prepend("*** ZUV: ");
  ShowMessage(line, flags);
}

// --- folders, names, numbers ---

ZUVFolderSpecification ZUVServer::GetFolder(FourCharCode code, bool create) const {
  if (code == kRootFolder) return extensionFolder_.GetSubfolder(kZUVFilesFolderName, create);
  const char* name = GetSubfolderName(code);
  if (name == nullptr) return extensionFolder_;
  return GetFolder(kRootFolder, true).GetSubfolder(name, create);
}

ZUVString ZUVServer::GetBanner() { return ZUVString("ZUV ") + kServerVersion; }

uint32_t ZUVServer::NextUniqueNumber() {
  uint32_t number = counters_.unique.fetch_add(1, std::memory_order_relaxed) + 1;
  // The count wrapped: 0 is never handed out, the next number is.
  if (number == 0) number = counters_.unique.fetch_add(1, std::memory_order_relaxed) + 1;
  return number;
}

bool ZUVServer::IsServerAdministrationPath(const ZUVString& path) {
  return IsAdministrationPath(path, kServerAdministrationPage, kServerAdministrationSegment);
}

bool ZUVServer::IsDomainAdministrationPath(const ZUVString& path) {
  return IsAdministrationPath(path, kDomainAdministrationPage, kDomainAdministrationSegment);
}

uint8_t ZUVServer::LevelMaskFromText(const ZUVString& levels) {
  uint8_t mask = 0;
  for (const LevelWord& level : kLevelWords) {
    uint32_t position;
    if (levels.Find(level.word, 0, kToEnd, kIgnoreCase, &position)) mask |= level.bit;
  }
  return mask;
}

// --- running requests ---

uint32_t ZUVServer::ActiveSlotOfThread() {
  static std::atomic<uint32_t> threads{0};
  thread_local const uint32_t slot = threads.fetch_add(1, std::memory_order_relaxed) % kActiveSlots;
  return slot;
}

void ZUVServer::IncrementActiveRequestCount() {
  active_[ActiveSlotOfThread()].count.fetch_add(1, std::memory_order_seq_cst);
}

void ZUVServer::DecrementActiveRequestCount() {
  active_[ActiveSlotOfThread()].count.fetch_sub(1, std::memory_order_seq_cst);
  // Either Stop sees this request ended, or this request sees Stop waiting.
  if (!awaitingIdle_.load(std::memory_order_seq_cst) || GetActiveRequestCount() != 0) return;
  // Taking the lock orders the notification after a waiter's test of the
  // count: a waiter that saw a running request is waiting by now.
  std::lock_guard<std::mutex> lock(gRequestCountLock);
  gNoActiveRequests.notify_all();
}

int32_t ZUVServer::GetActiveRequestCount() const {
  int32_t count = 0;
  for (const ActiveSlot& slot : active_) count += slot.count.load(std::memory_order_seq_cst);
  return count;
}

// --- the preferences store's view of the server ---

ZUVString ZUVServer::PreferencesLink::GetPreferencesFolderPath() {
  try {
    return server_->GetFolder(kRootFolder, true).GetPath();
  } catch (const ZUVException&) {
    // The store's own file operations then fail and report it.
    ZUVString path = server_->extensionFolder_.GetPath();
    path.Append(kZUVFilesFolderName);
    path.Append(TextPiece(kPathSeparator));
    return path;
  }
}

void ZUVServer::PreferencesLink::LogPreferencesMessage(uint8_t level, bool always,
                                                       const ZUVString& message) {
  if (level == kPreferencesLogWarning) ++warnings_;
  server_->eventLog_.Write(level | (always ? kLogAlways : 0), message);
}

}  // namespace zuv
