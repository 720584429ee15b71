#include "server/preferences_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/exceptions.h"
#include "support/file_character_source.h"
#include "support/zuv_file_spec.h"
#include "tags/tag_scanner.h"
#include "tags/token.h"

namespace zuv {
namespace {

constexpr uint32_t kSourceBufferSize = 4096;
// Elements nested deeper than this in a file are skipped.
constexpr uint32_t kMaximumLoadDepth = 64;

// A token's text as the reader sees it: trimmed, line ends turned into LF.
ZUVString CleanTokenText(const ZUVString& text) {
  ZUVString cleaned(text);
  cleaned.Trim(kWhitespace);
  cleaned.ReplaceAll("\r\n", "\n");
  cleaned.ReplaceAll("\r", "\n");
  return cleaned;
}

bool IsMatchedOpeningTag(const Token* token) {
  return (token->kind == kMatchedPlainTagToken || token->kind == kMatchedZuvTagToken) &&
         token->match != nullptr;
}

// Splits the text between "<" and ">" of a tag at its first space.
void SplitTag(const ZUVString& tagText, ZUVString* name, ZUVString* attributes) {
  ZUVString inner(tagText);
  if (inner.StartsWith("<")) inner.RemoveFirst(1);
  if (inner.EndsWith(">")) inner.RemoveLast(1);
  uint32_t space;
  if (inner.Find(" ", &space)) {
    *name = inner.Substring(0, space);
    *attributes = inner.Substring(space + 1);
  } else {
    *name = inner;
    *attributes = ZUVString();
  }
  name->Trim(kWhitespace);
  attributes->Trim(kWhitespace);
}

// Reads the key="value" lines of one text token into element. False when a
// value could not be stored.
bool ReadValueLines(const ZUVString& text, PreferenceElement* element) {
  bool stored = true;
  std::string_view rest = text.View();
  for (;;) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    size_t equals = line.find('=');
    if (equals != std::string_view::npos) {
      ZUVString key(TextPiece(line.substr(0, equals)));
      ZUVString value(TextPiece(line.substr(equals + 1)));
      key.Trim(kWhitespace);
      value.Trim(kWhitespace);
      bool escaped = value.GetLength() >= 3 && value.StartsWith("%\"") && value.EndsWith("\"");
      bool plain = !escaped && value.GetLength() >= 2 && value.StartsWith("\"") && value.EndsWith("\"");
      if (escaped || plain) {
        value.RemoveFirst(escaped ? 2 : 1);
        value.RemoveLast(1);
        if (escaped) {
          key = UnescapePreferenceText(key);
          value = UnescapePreferenceText(value);
        }
        try {
          element->SetValue(key, value);
        } catch (const ZUVException&) {
          stored = false;
        }
      }
    }
    if (end == std::string_view::npos) break;
    rest = rest.substr(end + 1);
  }
  return stored;
}

// Reads the tokens from first up to (not including) end into element.
bool ReadContent(Token* first, Token* end, PreferenceElement* element, uint32_t depth) {
  bool result = true;
  Token* token = first;
  while (token && token != end) {
    if (token->kind == kPlainTextToken || token->kind == kFinishedToken) {
      if (!ReadValueLines(CleanTokenText(token->text), element)) result = false;
      token = token->next;
    } else if (IsMatchedOpeningTag(token)) {
      Token* closing = token->match;
      if (depth < kMaximumLoadDepth) {
        ZUVString name;
        ZUVString attributes;
        SplitTag(CleanTokenText(token->text), &name, &attributes);
        PreferenceElementPtr child = element->FindChild(name, attributes);
        if (!child) child = element->AddChildForLoading(name, attributes);
        if (child) {
          if (ReadContent(token->next, closing, child.get(), depth + 1)) {
            child->Loaded();
          } else {
            result = false;
          }
        }
      }
      token = closing->next;
    } else {
      token = token->next;
    }
  }
  return result;
}

// The name of an opening tag: after "<", up to the first space or ">".
ZUVString TagName(const ZUVString& cleanedText) {
  ZUVString name(cleanedText);
  if (name.StartsWith("<")) name.RemoveFirst(1);
  uint32_t position;
  if (name.Find(" ", &position)) name.SetLength(position);
  if (name.Find(">", &position)) name.SetLength(position);
  return name;
}

// Whether the existing file at path refuses writing (read-only).
bool IsReadOnlyFile(const ZUVString& path) {
  struct stat info;
  if (::stat(path.GetCString(), &info) != 0) return false;
  if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return true;
  return ::access(path.GetCString(), W_OK) != 0;
}

bool WriteAll(int descriptor, const char* bytes, size_t length) {
  while (length > 0) {
    ssize_t written = ::write(descriptor, bytes, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += written;
    length -= size_t(written);
  }
  return true;
}

// Replaces the file at path by text: a temporary file in the same folder is
// written completely, synced, and renamed over the old file, so the old
// content stays whole until the new one is. On failure *error (when not
// null) holds the errno of the step that failed.
bool ReplaceFile(const ZUVString& path, const ZUVString& text, int* error = nullptr) {
  int ignoredError = 0;
  if (error == nullptr) error = &ignoredError;
  *error = 0;
  if (IsReadOnlyFile(path)) {
    *error = EACCES;
    return false;
  }
  std::string directory = path.ToStdString();
  size_t slash = directory.rfind('/');
  directory = (slash == std::string::npos) ? std::string(".") : directory.substr(0, slash + 1);
  std::error_code ignored;
  std::filesystem::create_directories(directory, ignored);  // normally there already

  std::string temporary = path.ToStdString() + ".XXXXXX";
  int descriptor = ::mkstemp(temporary.data());
  if (descriptor < 0) {
    *error = errno;
    return false;
  }
  struct stat old;
  if (::stat(path.GetCString(), &old) == 0) ::fchmod(descriptor, old.st_mode & 07777);
  bool ok = WriteAll(descriptor, text.GetCString(), text.GetLength()) && ::fsync(descriptor) == 0;
  if (!ok) *error = errno;
  if (::close(descriptor) != 0 && ok) {
    *error = errno;
    ok = false;
  }
  if (ok && ::rename(temporary.c_str(), path.GetCString()) != 0) {
    *error = errno;
    ok = false;
  }
  if (!ok) {
    ::unlink(temporary.c_str());
    return false;
  }
  int folder = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);  // makes the rename itself durable
    ::close(folder);
  }
  return true;
}

// "writing "path" failed: reason" for a failed ReplaceFile.
ZUVString WriteFailure(const ZUVString& path, int error) {
  ZUVString text("writing \"");
  text.Append(path);
  text.Append("\" failed: ");
  text.Append(error != 0 ? ZUVString(std::generic_category().message(error).c_str()) : ZUVString("unknown error"));
  return text;
}

}  // namespace

PreferencesStore::PreferencesStore(PreferencesHost* host, const PreferencesConfig& config)
    : host_(host), root_(PreferencesRoot::Create(config)) {}

PreferencesStore::~PreferencesStore() = default;

ZUVString PreferencesStore::FolderPath() const {
  ZUVString folder = host_->GetPreferencesFolderPath();
  if (!folder.IsEmpty() && !folder.EndsWith("/")) folder.Append('/');
  return folder;
}

ZUVString PreferencesStore::GetPrimaryPath() const { return FolderPath() + kPreferencesFileName; }

ZUVString PreferencesStore::GetBackupPath() const {
  return FolderPath() + kPreferencesFileName + kBackupSuffix;
}

ZUVString PreferencesStore::GetBackupPreviousPath() const {
  return FolderPath() + kPreferencesFileName + kBackupPreviousSuffix;
}

bool PreferencesStore::LoadPreferences(const ZUVString& path) {
  try {
    ZUVFileSpecification file(path);
    if (!file.IsFile()) return false;
    FileCharacterSource source(file, kSourceBufferSize);
    TagScanner scanner(true);
    scanner.ScanSource(&source);
    for (Token* token = scanner.GetFirstToken(); token; token = token->next) {
      if (!IsMatchedOpeningTag(token)) continue;
      if (!TagName(CleanTokenText(token->text)).EqualsIgnoreCase(root_->GetName().GetText())) continue;
      bool result = ReadContent(token->next, token->match, root_.get(), 1);
      root_->Loaded();
      return result;
    }
    return false;
  } catch (const ZUVException&) {
    return false;
  }
}

void PreferencesStore::LoadPreferencesWithFallback() {
  if (LoadPreferences(GetPrimaryPath())) return;
  host_->LogPreferencesMessage(
      kPreferencesLogWarning, true,
      "Unable to load preferences from primary preferences file.  Attempting to load from backup.");
  if (LoadPreferences(GetBackupPath())) {
    host_->LogPreferencesMessage(kPreferencesLogNote, true,
                                 "Preferences successfully loaded from backup preferences file.");
  } else {
    host_->LogPreferencesMessage(
        kPreferencesLogWarning, true,
        "Unable to load preferences from backup preferences file.  Running on defaults.");
  }
}

ZUVString PreferencesStore::SerializePreferences() const {
  ZUVString text;
  text.Reserve(4096);
  root_->Serialize(&text, 0);
  if (!text.EndsWith("\r\n")) {
    text.Trim("\r\n");
    text.Append("\r\n");
  }
  return text;
}

bool PreferencesStore::WritePreferences(const ZUVString& path) {
  ZUVString text = SerializePreferences();
  std::lock_guard<std::mutex> hold(saveLock_);
  return ReplaceFile(path, text);
}

bool PreferencesStore::SaveCurrentPreferences() {
  ZUVString text = SerializePreferences();
  std::lock_guard<std::mutex> hold(saveLock_);
  if (!ReplaceFile(GetBackupPath(), text)) return false;
  return ReplaceFile(GetPrimaryPath(), text);
}

bool PreferencesStore::SavePreviousPreferences() { return WritePreferences(GetBackupPreviousPath()); }

ZUVString PreferencesStore::EnsureInitialAdminPassword(ZUVString* failure) {
  if (failure != nullptr) failure->Clear();
  if (root_->HasConfiguredAdminPassword() || root_->HasStoredAdminPassword()) return ZUVString();
  // The default of an installation without a configured password is already
  // a fresh random text; storing it makes it the administrator's password.
  ZUVString password = root_->GetAdminPassword();
  root_->SetAdminPassword(password);
  ZUVString text = SerializePreferences();
  std::lock_guard<std::mutex> hold(saveLock_);
  int error = 0;
  const bool backupWritten = ReplaceFile(GetBackupPath(), text, &error);
  if (backupWritten && ReplaceFile(GetPrimaryPath(), text, &error)) return password;
  // Not stored, so not shown: and then no file, nor a later save of the
  // tree, may keep a password that nobody knows. A start that finds neither
  // file makes a new one; one that finds the old primary file reads it.
  if (failure != nullptr) *failure = WriteFailure(backupWritten ? GetPrimaryPath() : GetBackupPath(), error);
  root_->RemoveAdminPassword();
  if (backupWritten) ::unlink(GetBackupPath().GetCString());
  return ZUVString();
}

}  // namespace zuv
