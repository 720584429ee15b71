// PreferencesStore: the preferences tree of the server with its three files
// in the "ZUV Files" folder: "ZUV Preferences", "... Backup" and
// "... Backup Previous". Loading runs at start-up; saves are made by the
// administration pages and may run while request threads read the tree.
// Saves are serialised by the store; every file is replaced whole (written to
// a temporary file in the same folder, synced, then renamed over the old one).
#pragma once

#include <cstdint>
#include <mutex>

#include "core/zuv_string.h"
#include "server/preferences_root.h"

namespace zuv {

constexpr const char* kPreferencesFileName = "ZUV Preferences";
constexpr const char* kBackupSuffix = " Backup";
constexpr const char* kBackupPreviousSuffix = " Backup Previous";

// Event-log levels the store writes with (same values as the event log's).
constexpr uint8_t kPreferencesLogNote = 1;
constexpr uint8_t kPreferencesLogWarning = 2;

// What the store needs from the server, kept narrow so that the store does
// not depend on the server object. Called on the thread that calls the store.
class PreferencesHost {
 public:
  virtual ~PreferencesHost() = default;
  // The path of the "ZUV Files" folder, created if missing, ending with "/".
  virtual ZUVString GetPreferencesFolderPath() = 0;
  // Writes message to the event log at level (1 Note, 2 Warning); always:
  // written whatever the level mask.
  virtual void LogPreferencesMessage(uint8_t level, bool always, const ZUVString& message) = 0;
};

class PreferencesStore {
 public:
  // A fresh tree with its defaults. host must outlive the store.
  PreferencesStore(PreferencesHost* host, const PreferencesConfig& config);
  ~PreferencesStore();

  PreferencesStore(const PreferencesStore&) = delete;
  PreferencesStore& operator=(const PreferencesStore&) = delete;

  PreferencesRoot& GetRoot() const { return *root_; }
  const PreferencesRootPtr& GetRootPointer() const { return root_; }

  ZUVString GetPrimaryPath() const;         // "ZUV Preferences"
  ZUVString GetBackupPath() const;          // "ZUV Preferences Backup"
  ZUVString GetBackupPreviousPath() const;  // "ZUV Preferences Backup Previous"

  // Reads the file at path into the tree (settings it does not name keep
  // their values). False when the file is missing or has no closed ZUV2
  // element, or when a value could not be stored.
  bool LoadPreferences(const ZUVString& path);
  // Primary file, else backup file, with the three event-log messages.
  void LoadPreferencesWithFallback();

  // The file text of the tree as it stands (ends with CR LF).
  ZUVString SerializePreferences() const;
  // Replaces the file at path by the tree's text; false on any failure, in
  // which case the old file is left as it was.
  bool WritePreferences(const ZUVString& path);
  // Backup first; the primary file only when the backup was written.
  bool SaveCurrentPreferences();
  // The "Backup Previous" file.
  bool SavePreviousPreferences();

  // First-start logic for the administrator password. When the installation
  // configured no initial password and the tree stores none, makes a random
  // password, stores it (encrypted) and saves the preferences, and answers it
  // so that the caller can show it once on the console (never in a log).
  // A password that could not be saved in both files is taken out of the
  // tree again (and out of a backup file already written), *failure (when
  // not null) tells which file could not be written and why, and the empty
  // text is answered: only a stored password is ever shown. Answers the
  // empty text, *failure empty, when no password was due.
  ZUVString EnsureInitialAdminPassword(ZUVString* failure = nullptr);

 private:
  ZUVString FolderPath() const;

  PreferencesHost* host_;
  PreferencesRootPtr root_;
  std::mutex saveLock_;
};

}  // namespace zuv
