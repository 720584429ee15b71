// Test support for the module layer: a server with a real module manager in
// a scratch folder, the test module libraries the test build makes, and a
// request that a test fills in by hand.
#pragma once

#include <dirent.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "modules/module_manager.h"
#include "modules/module_request.h"
#include "modules/zuv_module.h"
#include "server/domain.h"
#include "server/domain_list.h"
#include "server/region.h"
#include "tests/server/server_test_double.h"

namespace zuv::testing {

// The library file a test module target builds.
inline std::string TestModulePath(const std::string& name) {
  // No separator is added, so ZUV_TEST_MODULE_DIR has to end with a slash.
  return std::string(ZUV_TEST_MODULE_DIR) + name + ".so";
}

// A request a test fills in: every answer comes from its public members.
class FakeRequest : public ModuleRequest {
 public:
  // A selector with no entry answers with an empty string, not with a failure.
  std::map<FourCharCode, std::string> variables;
  std::map<FourCharCode, std::string> headers;
  // Vectors of pairs, not maps, because order and repeated names matter when looking up by index
  // or occurrence.
  std::vector<std::pair<std::string, std::string>> query, form;
  std::map<std::string, std::string> pageVariables;  // name lower-cased
  // The two are joined without a separator, so this has no closing slash and the url brings its
  // own.
  std::string webRoot = "/web";  // MapPath answers webRoot + url
  // Independent of webRoot: a test that changes one does not change the other.
  std::string pagePath = "/web/a/b/page.zuv";
  uint32_t number = 7;
  void* database = nullptr;
  bool writeFails = false;
  // Grows with each successful write; a test that wants only the last output must clear it.
  std::string written;
  std::vector<std::pair<std::string, std::string>> responseHeaders;
  // 0 means that no status has been set.
  uint32_t status = 0;
  std::string reason, redirect;

  ZUVString LookupServerVariable(FourCharCode selector) const override { return Find(variables, selector); }
  ZUVString LookupHeader(FourCharCode selector) const override { return Find(headers, selector); }
  uint32_t GetQueryCount() const override { return uint32_t(query.size()); }
  bool GetQueryVariable(uint32_t index, ZUVString* name, ZUVString* text) const override {
    return At(query, index, name, text);
  }
  bool FindQueryVariable(const HashedName& name, uint32_t occurrence, ZUVString* text) const override {
    return Named(query, name, occurrence, text);
  }
  uint32_t GetFormCount() const override { return uint32_t(form.size()); }
  bool GetFormVariable(uint32_t index, ZUVString* name, ZUVString* text) const override {
    return At(form, index, name, text);
  }
  bool FindFormVariable(const HashedName& name, uint32_t occurrence, ZUVString* text) const override {
    return Named(form, name, occurrence, text);
  }
  ZUVString MapPath(const ZUVString& url) override { return ZUVString((webRoot + url.ToStdString()).c_str()); }
  uint32_t GetRequestNumber() const override { return number; }
  void* GetDatabaseManager() override { return database; }
  ZUVString GetPagePath() const override { return ZUVString(pagePath.c_str()); }
  uint32_t GetPageVariableCount() const override { return uint32_t(pageVariables.size()); }
  bool GetPageVariable(uint32_t index, ZUVString* name, ZUVString* text) const override {
    // Both name and text must be given here; unlike in At, null is not handled.
    if (index >= pageVariables.size()) return false;
    // The map is sorted, so the index follows the lower-case names in alphabetical order, not the
    // order in which they were set.
    auto it = std::next(pageVariables.begin(), index);
    *name = ZUVString(it->first.c_str());
    *text = ZUVString(it->second.c_str());
    return true;
  }
  bool FindPageVariable(const HashedName& name, ZUVString* text) const override {
    for (const auto& [key, value] : pageVariables) {
      // Compares hashes with letter case ignored, so the lower-case key still matches a name asked
      // for in capitals.
      if (HashedName(ZUVString(key.c_str()), true) == name) {
        *text = ZUVString(value.c_str());
        return true;
      }
    }
    return false;
  }
  bool SetPageVariable(const HashedName& name, const ZUVString& text) override {
    // Lower-casing the key makes "Total" and "TOTAL" the same entry, and setting it again replaces
    // the text.
    pageVariables[ZUVString(name.GetText()).ToLower().ToStdString()] = text.ToStdString();
    return true;
  }
  void AddResponseHeader(const ZUVString& name, const ZUVString& value) override {
    responseHeaders.emplace_back(name.ToStdString(), value.ToStdString());
  }
  void SetResponseStatus(uint32_t code, const ZUVString& text) override {
    status = code;
    reason = text.ToStdString();
  }
  void SetRedirectURL(const ZUVString& url) override { redirect = url.ToStdString(); }
  bool WriteToClient(const ZUVString& bytes) override {
    // Fails before anything is appended, so written shows only what the client got.
    if (writeFails) return false;
    written += bytes.ToStdString();
    return true;
  }

 private:
  static ZUVString Find(const std::map<FourCharCode, std::string>& map, FourCharCode selector) {
    auto it = map.find(selector);
    return it == map.end() ? ZUVString() : ZUVString(it->second.c_str());
  }
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  static bool At(const Pairs& pairs, uint32_t index, ZUVString* name, ZUVString* text) {
    if (index >= pairs.size()) return false;
    // Either pointer may be null when the caller wants only the other half of the pair.
    if (name) *name = ZUVString(pairs[index].first.c_str());
    if (text) *text = ZUVString(pairs[index].second.c_str());
    return true;
  }
  static bool Named(const Pairs& pairs, const HashedName& name, uint32_t occurrence, ZUVString* text) {
    for (const auto& [key, value] : pairs) {
      // The counter goes down only when the name matches, since && stops before it otherwise. With
      // a=1, b=x, A=2 and occurrence 1 for "a", the first pair lowers it to 0, b leaves it alone,
      // and A finds 0 and answers "2".
      if (HashedName(ZUVString(key.c_str()), true) == name && occurrence-- == 0) {
        *text = ZUVString(value.c_str());
        return true;
      }
    }
    return false;
  }
};

// A started server whose module manager scans "ZUV Files/Modules" of a
// scratch folder; every log level is on.
class ModuleServerTest : public ::testing::Test {
 protected:
  // Makes the server but does not start it: a test or derived fixture calls Start itself and can
  // Install modules before that. The folder and the preferences file are written first so that
  // they are in place when the server is made.
  void SetUp() override {
    std::filesystem::create_directories(ZUVFilesPath());
    WriteWholeFile(ZUVFilesPath() + "ZUV Preferences",
                   PreferencesText({"loggingLevels=\"Note Warning Error Failure Admin\"",
                                    "adminPassword=\"\""}));
    ServerSetup setup;
    // Manager() casts without a check and is valid only because this factory supplies the module
    // manager.
    setup.moduleManagerFactory = ModuleManager::Factory();
    server_ = std::make_unique<TestServer>(LocationIn(folder_.Path()), setup, &events_);
    server_->sleepWhenYielding = false;
  }
  // Destroys the server while the scratch folder, the event list and the members of derived
  // fixtures still exist, since it may still use them.
  void TearDown() override { server_.reset(); }

  std::string ZUVFilesPath() const { return folder_.Path() + "ZUV Files/"; }
  std::string ModulesPath() const { return ZUVFilesPath() + "Modules/"; }

  // Copies the test module name into the Modules folder as fileName.
  void Install(const std::string& name, const std::string& fileName = std::string()) {
    // Does nothing if the folder is already there, so Install can be called repeatedly; a file of
    // the same name is replaced.
    std::filesystem::create_directories(ModulesPath());
    std::filesystem::copy_file(TestModulePath(name), ModulesPath() + (fileName.empty() ? name + ".so" : fileName),
                               std::filesystem::copy_options::overwrite_existing);
  }
  // Installs the test module and acknowledges it (loaded and enabled).
  ZUVModule* Add(const std::string& name) {
    // The file must be in the Modules folder before the manager is asked to acknowledge it. The
    // server must exist by then, but Install alone works without it.
    Install(name);
    return Manager().AcknowledgeModule(ZUVFileSpecification(ZUVString((ModulesPath() + name + ".so").c_str())));
  }

  void Start() { server_->Start(); }
  ModuleManager& Manager() { return *static_cast<ModuleManager*>(server_->GetModuleManager()); }
  PreferencesRoot& Root() { return server_->GetPreferencesRoot(); }
  DomainPtr DefaultDomain() { return Root().GetDomains()->GetDefaultDomain(); }
  RegionPtr RootRegion() { return DefaultDomain()->GetRootRegion(); }

  // Everything the event log holds so far.
  std::string EventLogText() {
    // Writes out lines still held in memory; otherwise a search could miss the latest ones.
    server_->GetEventLog().Flush();
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator(ZUVFilesPath() + "Logs")) {
      // rfind with position 0 tests for the prefix "ZUV.". Directory order is unspecified, so with
      // several log files the joined text need not be in order of time.
      if (entry.path().filename().string().rfind("ZUV.", 0) == 0) text += ReadWholeFile(entry.path().string());
    }
    return text;
  }
  bool Shown(const std::string& line) {
    for (const std::string& shown : server_->GetShown()) {
      // Matches any part of a shown line, so a test can leave out text that varies.
      if (shown.find(line) != std::string::npos) return true;
    }
    return false;
  }

  // Declared before server_ and so destroyed after it, which keeps the files and the event list
  // available to the server to the end.
  ScratchFolder folder_;
  EventList events_;
  std::unique_ptr<TestServer> server_;
};

}  // namespace zuv::testing
