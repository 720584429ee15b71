// The localized strings database: the shared internal database "ZUV
// Localized Strings" in the Localization folder, where modules keep their
// texts per developer, language and string identifier. Each DatabaseManager
// opens it on demand, at most once. Called on the manager's thread.
#pragma once

#include <cstdint>

namespace zuv {

class DatabaseManager;

inline constexpr const char* kLocalizedStringsName = "ZUV Localized Strings";

// Language codes (language number in the most significant byte).
constexpr uint32_t kLanguageEnglish = 0x01000000;
constexpr uint32_t kLanguageFrench = 0x02000000;
constexpr uint32_t kLanguageSpanish = 0x03000000;

// The fields after the reserved ones, in order.
inline constexpr const char* kLocalizedDeveloperIDField = "DeveloperID";
inline constexpr const char* kLocalizedLanguageField = "Language";
inline constexpr const char* kLocalizedStringIDField = "StringID";
inline constexpr const char* kLocalizedStringField = "String";

// Opens (creating it when missing, with its four fields) the database and
// keeps it as the manager's localized strings database, also on failure.
// REQUIRES: the manager is started.
bool OpenLocalizedStrings(DatabaseManager& manager);

// The database ID of the localized strings database.
uint32_t LocalizedStringsID();

}  // namespace zuv
