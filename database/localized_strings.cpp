/*
 * Opens the manager's localized strings database in its owner's localization folder, creating the
 * files when the first open fails and adding missing fields when fewer than four are found.
 */
#include "database/localized_strings.h"

#include "database/database.h"
#include "database/database_manager.h"
#include "database/database_names.h"
#include "database/database_owner.h"

namespace zuv {

uint32_t LocalizedStringsID() { return DatabaseIDOf(kLocalizedStringsName); }

namespace {

struct FieldSpec {
  const char* name;
  FieldDescriptor descriptor;
};
constexpr FieldSpec kFields[] = {
    {kLocalizedDeveloperIDField, 0x02030000},
    {kLocalizedLanguageField, 0x02030000},
    {kLocalizedStringIDField, 0x02060032},
    {kLocalizedStringField, 0x00070000},
};

bool DefineFields(Database& database) {
  // AddField runs under an exclusive open, so the caller's shared open is given up first. The last
  // line takes the shared open again, and its result is what the caller gets.
  database.CloseDatabase();
  if (database.OpenDatabase(kOpenModeExclusive) != kSuccess) return false;
  bool defined = true;
  for (const FieldSpec& field : kFields) {
    // Present fields are skipped, so a partly defined set is completed: with two of the four
    // there, the loop adds the other two.
    if (database.FindField(field.name) != nullptr) continue;
    if (database.AddField(field.name, field.descriptor) != kSuccess) {
      defined = false;
      break;
    }
  }
  database.CloseDatabase();
  if (!defined) return false;
  return database.OpenDatabase(kOpenModeShared) == kSuccess;
}

}  // namespace

bool OpenLocalizedStrings(DatabaseManager& manager) {
  if (!manager.IsStarted() || manager.GetOwner() == nullptr) return false;
  const ZUVString folder = manager.GetOwner()->GetLocalizationFolderPath();
  if (folder.IsEmpty()) return false;
  manager.SetLocalizedStrings(manager.MakeInternalDatabase(kLocalizedStringsName, folder));
  Database& database = *manager.GetLocalizedStrings();
  if (database.OpenDatabase(kOpenModeShared) != kSuccess) {
    // Another manager may create it at the same moment: open what is there.
    manager.CreateInternalFiles(kLocalizedStringsName, folder);
    if (database.OpenDatabase(kOpenModeShared) != kSuccess) return false;
  }
  if (database.GetFieldCount() >= 4) return true;
  return DefineFields(database);
}

}  // namespace zuv
