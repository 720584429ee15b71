// PreferencesRoot: the root `ZUV2` element of the preferences tree, built
// with every default (modules section, domains with the default domain and
// its root region), holding the server-wide settings. Owned by the
// preferences store; read on any thread, changed by the administration pages.
#pragma once

#include <cstdint>
#include <memory>

#include "core/zuv_string.h"
#include "server/domain_list.h"
#include "server/module_section.h"
#include "server/preference_element.h"
#include "support/encrypted_value.h"

namespace zuv {

// Settings that come from the installation, not from the preferences file.
struct PreferencesConfig {
  // Key of encrypted settings (ZUV_PREFERENCES_CIPHER_KEY).
  ZUVString cipherKey = kDefaultPreferencesCipherKey;
  // The initial administrator password (ZUV_ADMIN_PASSWORD); empty when the
  // installation gives none.
  ZUVString initialAdminPassword;

  // Reads both from the environment; a missing or empty variable keeps the default.
  static PreferencesConfig FromEnvironment();
};

class PreferencesRoot : public PreferenceElement {
 public:
  // Builds the fresh tree. Without an initial administrator password the
  // default of adminPassword is a random text known to nobody until
  // PreferencesStore::EnsureInitialAdminPassword stores and reveals one.
  explicit PreferencesRoot(const PreferencesConfig& config);
  ~PreferencesRoot() override;

  // The fresh tree, owned by a std::shared_ptr.
  static std::shared_ptr<PreferencesRoot> Create(const PreferencesConfig& config);

  ModuleSectionPtr GetModules() const { return modules_; }
  DomainListPtr GetDomains() const { return domains_; }
  // The same list without a count: it is made with the root and lives as
  // long as the root does.
  DomainList& GetDomainList() const { return *domains_; }

  ZUVString GetAdminUsername() const;  // default "admin"
  void SetAdminUsername(const ZUVString& name);
  // The stored password decrypted; the initial password when there is none,
  // it cannot be decrypted or it is empty (an empty password counts as none).
  ZUVString GetAdminPassword() const;
  // Stored encrypted; the empty password is stored as the empty text.
  void SetAdminPassword(const ZUVString& password);
  // Removes the stored value: GetAdminPassword answers the initial password again.
  void RemoveAdminPassword();
  // True when a non-empty adminPassword value exists in the tree.
  bool HasStoredAdminPassword() const;
  // True when the installation configured an initial password.
  bool HasConfiguredAdminPassword() const;

  ZUVString GetLoggingLevels() const;  // default "Error Failure Admin"
  void SetLoggingLevels(const ZUVString& levels);
  int32_t GetLogRotation() const;  // default 3
  void SetLogRotation(int32_t rotation);
  int32_t GetTagUseLogRotation() const;  // default 3
  void SetTagUseLogRotation(int32_t rotation);

  // Encrypted settings: the empty text stays empty; Decrypt answers false
  // when stored cannot be decrypted with the key.
  ZUVString EncryptSetting(const ZUVString& plain) const;
  bool DecryptSetting(const ZUVString& stored, ZUVString* plain) const;

 protected:
  PreferenceElementPtr MakeChild(const ZUVString& name, const ZUVString& attributes) override;

 private:
  void BuildDefaults();

  ZUVString cipherKey_;
  ZUVString initialAdminPassword_;
  bool configuredAdminPassword_;
  ModuleSectionPtr modules_;
  DomainListPtr domains_;
};

using PreferencesRootPtr = std::shared_ptr<PreferencesRoot>;

}  // namespace zuv
