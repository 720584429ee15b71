/*
 * Builds the top element of the settings tree with its modules and domains children, and gives
 * typed access to the administrator login and the logging settings. The stored settings are
 * ordinary values of the inherited element, so they are read and written under its lock, and a
 * getter supplies the default for an absent value without storing it. The password alone is kept
 * encrypted, under the key taken from the configuration.
 */
#include "server/preferences_root.h"

#include <cstdlib>
#include <random>

namespace zuv {
namespace {

constexpr const char* kAdminUsername = "adminUsername";
constexpr const char* kAdminPassword = "adminPassword";
constexpr const char* kLoggingLevels = "loggingLevels";
constexpr const char* kLogRotation = "logRotation";
constexpr const char* kTagUseLogRotation = "tagUseLogRotation";

// A password nobody knows: 24 letters and digits from the system's random device.
ZUVString UnguessablePassword() {
  static const char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  std::random_device device;
  // sizeof counts the closing NUL and the upper bound is inclusive: 57 characters give 58, so the
  // last index is 56.
  std::uniform_int_distribution<size_t> pick(0, sizeof(kAlphabet) - 2);
  ZUVString password;
  for (int i = 0; i < 24; ++i) password.Append(kAlphabet[pick(device)]);
  return password;
}

ZUVString FromEnvironment(const char* name, const ZUVString& fallback) {
  const char* value = std::getenv(name);
  return (value && *value) ? ZUVString(value) : fallback;
}

}  // namespace

PreferencesConfig PreferencesConfig::FromEnvironment() {
  PreferencesConfig config;
  // The zuv:: prefix is needed: the bare name would find this member function, which takes no
  // arguments, and hide the helper.
  config.cipherKey = zuv::FromEnvironment("ZUV_PREFERENCES_CIPHER_KEY", config.cipherKey);
  config.initialAdminPassword = zuv::FromEnvironment("ZUV_ADMIN_PASSWORD", ZUVString());
  return config;
}

PreferencesRoot::PreferencesRoot(const PreferencesConfig& config)
    : PreferenceElement("ZUV2", ZUVString()),
      cipherKey_(config.cipherKey),
      initialAdminPassword_(config.initialAdminPassword.IsEmpty() ? UnguessablePassword()
                                                                  : config.initialAdminPassword),
      configuredAdminPassword_(!config.initialAdminPassword.IsEmpty()) {
  // During construction the virtual MakeChild resolves to this class's version, so the children
  // made here already get their special types.
  BuildDefaults();
}

PreferencesRoot::~PreferencesRoot() = default;

std::shared_ptr<PreferencesRoot> PreferencesRoot::Create(const PreferencesConfig& config) {
  return std::make_shared<PreferencesRoot>(config);
}

PreferenceElementPtr PreferencesRoot::MakeChild(const ZUVString& name, const ZUVString& attributes) {
  if (attributes.IsEmpty() && name.EqualsIgnoreCase("modules"))
    return std::make_shared<ModuleSection>(GetLock());
  if (attributes.IsEmpty() && name.EqualsIgnoreCase("domains"))
    return std::make_shared<DomainList>(this, GetLock());
  return PreferenceElement::MakeChild(name, attributes);
}

void PreferencesRoot::BuildDefaults() {
  // The static casts are valid only because MakeChild answers these types for these names with
  // empty attributes; change both places together.
  modules_ = std::static_pointer_cast<ModuleSection>(AddChild("modules"));
  modules_->SetDisableAllModules(false);
  domains_ = std::static_pointer_cast<DomainList>(AddChild("domains"));
  domains_->CreateDomain(kDefaultDomainName, ZUVString(), ZUVString());
}

ZUVString PreferencesRoot::GetAdminUsername() const { return GetText(kAdminUsername, "admin"); }
void PreferencesRoot::SetAdminUsername(const ZUVString& name) { SetValue(kAdminUsername, name); }

ZUVString PreferencesRoot::GetAdminPassword() const {
  ZUVString stored;
  ZUVString plain;
  // A stored empty password counts as none: no administration page is ever
  // open to everyone.
  if (GetTextIfPresent(kAdminPassword, &stored) && DecryptSetting(stored, &plain) && !plain.IsEmpty()) {
    return plain;
  }
  // Reached when nothing is stored, decryption reports failure or the result is empty. The
  // constructor filled this field with a random password if none was configured, so the answer is
  // not empty.
  return initialAdminPassword_;
}

// An empty password is stored as an empty text, which GetAdminPassword treats as none, so the
// initial password applies again.
void PreferencesRoot::SetAdminPassword(const ZUVString& password) {
  SetValue(kAdminPassword, EncryptSetting(password));
}

void PreferencesRoot::RemoveAdminPassword() { RemoveValue(ZUVString(kAdminPassword)); }

bool PreferencesRoot::HasStoredAdminPassword() const {
  ZUVString stored;
  return GetTextIfPresent(kAdminPassword, &stored) && !stored.IsEmpty();
}
bool PreferencesRoot::HasConfiguredAdminPassword() const { return configuredAdminPassword_; }

ZUVString PreferencesRoot::GetLoggingLevels() const { return GetText(kLoggingLevels, "Error Failure Admin"); }
void PreferencesRoot::SetLoggingLevels(const ZUVString& levels) { SetValue(kLoggingLevels, levels); }

int32_t PreferencesRoot::GetLogRotation() const { return GetInteger(kLogRotation, 3); }
void PreferencesRoot::SetLogRotation(int32_t rotation) { SetInteger(kLogRotation, rotation); }

int32_t PreferencesRoot::GetTagUseLogRotation() const { return GetInteger(kTagUseLogRotation, 3); }
void PreferencesRoot::SetTagUseLogRotation(int32_t rotation) { SetInteger(kTagUseLogRotation, rotation); }

ZUVString PreferencesRoot::EncryptSetting(const ZUVString& plain) const {
  if (plain.IsEmpty()) return ZUVString();
  return EncryptText(plain, cipherKey_);
}

bool PreferencesRoot::DecryptSetting(const ZUVString& stored, ZUVString* plain) const {
  // Mirrors EncryptSetting, which leaves an empty text empty, so neither direction runs the cipher
  // on it.
  if (stored.IsEmpty()) {
    *plain = ZUVString();
    return true;
  }
  return DecryptText(stored, cipherKey_, plain);
}

}  // namespace zuv
