// The request front end over a stand-in web server: a control block whose
// callbacks serve variables from a table, map URLs into a temporary web root
// and record what is written, with the real extension server behind it.

#include "frontend/request_dispatch.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "frontend/error_pages.h"
#include "frontend/server_variables.h"
#include "frontend/zuv_extension_server.h"
#include "frontend/zuv_page_request.h"
#include "server/domain.h"
#include "server/domain_list.h"
#include "server/preferences_root.h"
#include "server/region.h"
#include "server/server_folders.h"
#include "server/server_instance.h"

namespace zuv {
namespace {

namespace fs = std::filesystem;

// One request as the web server would present it.
class DispatchBlock {
 public:
  // The block points back to this object, and the callbacks get only that pointer, so a
  // DispatchBlock must stay where it was built. The block's own path fields stay empty: the path
  // reaches the code under test through the variables that SetPath fills.
  explicit DispatchBlock(const std::string& root) : root_(root) {
    block_.size = sizeof block_;
    block_.version = ZUV_EXTENSION_INTERFACE_VERSION;
    block_.connection = this;
    block_.method = "GET";
    block_.query_string = "";
    block_.path_info = "";
    block_.path_translated = "";
    block_.content_type = "";
    block_.get_server_variable = &GetVariable;
    block_.write_client = &WriteClient;
    block_.read_client = &ReadClient;
    block_.server_support = &ServerSupport;
    variables_["ALL_HTTP"] = "HTTP_HOST:test.local\r\n";
    variables_["SERVER_SOFTWARE"] = "fake/1";
  }

  // A request for path: SCRIPT_NAME, PATH_INFO and PATH_TRANSLATED.
  void SetPath(const std::string& path) {
    // The three variables agree here; a test that needs them to differ overrides one with Set
    // afterwards. PATH_TRANSLATED is plain joining, with no look at whether the file exists.
    variables_["SCRIPT_NAME"] = path;
    variables_["PATH_INFO"] = path;
    variables_["PATH_TRANSLATED"] = root_ + path;
  }
  void Set(const std::string& name, const std::string& value) { variables_[name] = value; }
  // The block keeps the pointer, not a copy, so method has to outlive the request; string literals
  // do.
  void SetMethod(const char* method) {
    block_.method = method;
    variables_["REQUEST_METHOD"] = method;
  }
  // The body: the first `delivered` bytes come with the block, the rest
  // through the read callback.
  void SetBody(const std::string& body, size_t delivered) {
    // The body is copied first because block_.data points into this copy. ReadClient goes on at
    // position_, directly behind the delivered part, so no byte is given twice or left out.
    body_ = body;
    delivered_ = std::min(delivered, body.size());
    block_.data = reinterpret_cast<const unsigned char*>(body_.data());
    block_.available_bytes = uint32_t(delivered_);
    block_.total_bytes = body.size();
    position_ = delivered_;
    variables_["CONTENT_LENGTH"] = std::to_string(body.size());
  }
  // From then on ServerSupport refuses to map any URL, the web root included.
  void FailMapping() { failMapping_ = true; }
  // Reads wait until *gate is true: a client that is slow to send its body.
  void HoldReadsUntil(const std::atomic<bool>* gate) { gate_ = gate; }
  // Each write takes at most this many bytes.
  void LimitWrites(uint32_t bytes) { writeLimit_ = bytes; }

  zuv_extension_control_block* Get() { return &block_; }
  const std::string& written() const { return written_; }
  int reads() const { return reads_; }
  int writes() const { return writes_; }
  // With no line end written yet, find gives npos and the whole text is returned, which is empty
  // for a request that wrote nothing.
  std::string Status() const { return written_.substr(0, written_.find("\r\n")); }
  std::string Body() const {
    size_t end = written_.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : written_.substr(end + 4);
  }
  // The line must match in full, between two line ends, so a part of a header or the status line
  // does not count. Adding 2 keeps the line end of the last header. If the blank line is missing,
  // npos + 2 wraps round to 1 and the answer is false.
  bool HasHeader(const std::string& line) const {
    std::string head = written_.substr(0, written_.find("\r\n\r\n") + 2);
    return head.find("\r\n" + line + "\r\n") != std::string::npos;
  }

 private:
  static DispatchBlock* Self(zuv_connection connection) { return static_cast<DispatchBlock*>(connection); }

  // The size counts the terminating NUL: "fake/1" needs 7 bytes. If the buffer is smaller, nothing
  // is copied and the needed size is returned, so that the caller can ask again.
  static uint32_t GetVariable(zuv_connection connection, const char* name, void* buffer, uint32_t* size) {
    auto found = Self(connection)->variables_.find(name);
    if (found == Self(connection)->variables_.end()) return ZUV_ERROR_INVALID_INDEX;
    uint32_t needed = uint32_t(found->second.size() + 1);
    if (*size < needed) {
      *size = needed;
      return ZUV_ERROR_INSUFFICIENT_BUFFER;
    }
    memcpy(buffer, found->second.c_str(), needed);
    *size = needed;
    return ZUV_OK;
  }

  // Reports how many bytes were taken, which can be fewer than offered. Success therefore does not
  // mean that everything was written, and the caller has to send the rest.
  static uint32_t WriteClient(zuv_connection connection, const void* data, uint32_t* size, uint32_t) {
    DispatchBlock* self = Self(connection);
    ++self->writes_;
    uint32_t taken = std::min(*size, self->writeLimit_);
    self->written_.append(static_cast<const char*>(data), taken);
    *size = taken;
    return ZUV_OK;
  }

  // Hands out the next piece of the body, at most as much as fits. At the end of the body it
  // succeeds with a count of 0.
  static uint32_t ReadClient(zuv_connection connection, void* buffer, uint32_t* size) {
    DispatchBlock* self = Self(connection);
    // Counted before the wait, so a read held at the gate already shows in reads().
    ++self->reads_;
    while (self->gate_ != nullptr && !self->gate_->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    uint32_t count = uint32_t(std::min<size_t>(*size, self->body_.size() - self->position_));
    memcpy(buffer, self->body_.data() + self->position_, count);
    self->position_ += count;
    *size = count;
    return ZUV_OK;
  }

  // One buffer carries the URL in and the path out. The URL is therefore copied before anything is
  // written, and a buffer that is too small keeps it, ready for the next try.
  static uint32_t ServerSupport(zuv_connection connection, uint32_t service, void* buffer, uint32_t* size,
                                uint32_t*) {
    DispatchBlock* self = Self(connection);
    if (service != ZUV_SERVICE_MAP_URL_TO_PATH || self->failMapping_) return ZUV_ERROR_INVALID_PARAMETER;
    std::string url(static_cast<const char*>(buffer));
    // Stands for a web server that refuses to map a URL leading upwards.
    if (url.find("..") != std::string::npos) return ZUV_ERROR_ACCESS_DENIED;
    std::string path = self->root_ + url;
    if (*size < path.size() + 1) {
      *size = uint32_t(path.size() + 1);
      return ZUV_ERROR_INSUFFICIENT_BUFFER;
    }
    memcpy(buffer, path.c_str(), path.size() + 1);
    *size = uint32_t(path.size() + 1);
    return ZUV_OK;
  }

  std::string root_;
  zuv_extension_control_block block_{};
  std::map<std::string, std::string> variables_;
  std::string body_;
  size_t delivered_ = 0;
  size_t position_ = 0;
  std::string written_;
  bool failMapping_ = false;
  // Not owned: the flag belongs to the test and has to live until the request is finished.
  const std::atomic<bool>* gate_ = nullptr;
  uint32_t writeLimit_ = UINT32_MAX;
  int reads_ = 0;
  int writes_ = 0;
};

// Creates the file but not its folder, which has to exist already. Binary mode keeps the bytes as
// given.
void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Base64 for a Basic login. Three bytes make 24 bits, read as four groups of 6. The casts to
// uint8_t keep bytes above 127 from becoming negative and spoiling the groups beside them.
std::string Basic(const std::string& credentials) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size, since size - 2 would wrap round for very short text. "admin:s3cret"
  // has 12 bytes and gives 16 characters without padding.
  for (; i + 2 < credentials.size(); i += 3) {
    uint32_t v = (uint8_t(credentials[i]) << 16) | (uint8_t(credentials[i + 1]) << 8) | uint8_t(credentials[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  // One byte is left: 8 bits fill two characters and "==" completes the four. "keeper:" with its 7
  // bytes ends this way.
  if (i + 1 == credentials.size()) {
    uint32_t v = uint8_t(credentials[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == credentials.size()) {
    // Two bytes are left: 16 bits fill three characters, followed by one "=".
    uint32_t v = (uint8_t(credentials[i]) << 16) | (uint8_t(credentials[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += "=";
  }
  return "Basic " + out;
}

// Gives each test a server of its own inside the test process, so a test may stop it or change its
// settings without affecting the next.
class RequestDispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array rather than a pointer to a literal, because mkdtemp writes the final name into it.
    char pattern[] = "/tmp/zuv-dispatch-XXXXXX";
    base_ = mkdtemp(pattern);
    root_ = base_ + "/root";
    fs::create_directories(root_ + "/folder");
    fs::create_directories(root_ + "/bare");
    // Gives "A<zuvX>B": the protected tag is kept without its blanks, and zuvAbort drops the C.
    // That is 8 bytes, the Content-Length expected below.
    WriteFile(root_ + "/page.zuv", "A<zuvDoNotProcess> <zuvX> </zuvDoNotProcess>B<zuvAbort>C");
    WriteFile(root_ + "/folder/home.zuv", "home page");
    WriteFile(root_ + "/broken.zuv", "x<zuvGetErrorParameter name=\"type\"></zuvGetErrorParameter>y");
    ServerLocation location;
    ASSERT_TRUE(LocateServerFolders(ZUVString((base_ + "/zuv.so").c_str()), ZUVString((base_ + "/home").c_str()),
                                    &location));
    ServerSetup setup;
    setup.preferencesConfig.initialAdminPassword = "s3cret";
    HostConsole console;
    // The server's messages end up in messages_, which is declared before server_ and so outlives
    // it.
    console.showMessage = &RecordMessage;
    console.hostContext = &messages_;
    server_ = std::make_unique<ZUVExtensionServer>(location, setup, console);
    server_->Start();
    // There is no index.zuv in the folders, so /folder/ is served only if the second name is
    // tried.
    server_->GetPreferencesRoot().GetDomains()->GetDefaultDomain()->GetRootRegion()->SetDefaultWebPageList(
        "index.zuv home.zuv");
  }
  // The server may be missing, if SetUp failed or the test destroyed it, or be stopped already, so
  // both are checked. It is destroyed before the folder is removed, because it still writes its
  // log then.
  void TearDown() override {
    if (server_ && !server_->IsShuttingDown()) server_->Stop();
    server_.reset();
    std::error_code error;
    fs::remove_all(base_, error);
  }

  static void RecordMessage(void* context, const char* text, uint32_t) {
    static_cast<std::vector<std::string>*>(context)->push_back(text);
  }

  // The block is made on the heap so that its address stays the same when the pointer is returned;
  // the callbacks depend on that.
  std::unique_ptr<DispatchBlock> Request(const std::string& path) {
    auto block = std::make_unique<DispatchBlock>(root_);
    block->SetPath(path);
    return block;
  }

  std::string base_;
  std::string root_;
  std::vector<std::string> messages_;
  std::unique_ptr<ZUVExtensionServer> server_;
};

TEST_F(RequestDispatchTest, ProcessesPageWithBuiltInTags) {
  auto block = Request("/page.zuv");
  ASSERT_TRUE(HandleRequest(server_.get(), block->Get()));
  EXPECT_EQ(block->Status(), "HTTP/1.0 200 OK");
  EXPECT_EQ(block->Body(), "A<zuvX>B");
  EXPECT_TRUE(block->HasHeader("Server: fake/1 / ZUV Server 2.1.13"));
  EXPECT_TRUE(block->HasHeader("Content-Length: 8"));
  EXPECT_EQ(block->writes(), 2);  // the header block, then the body from where it lies
  // The count has to return to zero after each request, because Stop waits for it.
  EXPECT_EQ(server_->GetActiveRequestCount(), 0);
}

TEST_F(RequestDispatchTest, RequestPathComesFromPathInfoBehindTheLibraryName) {
  // In the first case SCRIPT_NAME names the extension library itself, in another case of letters;
  // in the second it is empty. Neither is the page, so the path must come from PATH_INFO, which
  // Request has set.
  for (const char* script : {"/scripts/ZUV.SO", ""}) {
    SCOPED_TRACE(script);
    auto block = Request("/page.zuv");
    block->Set("SCRIPT_NAME", script);
    ASSERT_TRUE(HandleRequest(server_.get(), block->Get()));
    EXPECT_EQ(block->Body(), "A<zuvX>B");
  }
}

TEST_F(RequestDispatchTest, FoldersUseTheDefaultPageListOrAreNotFound) {
  auto folder = Request("/folder/");
  ASSERT_TRUE(HandleRequest(server_.get(), folder->Get()));
  EXPECT_EQ(folder->Body(), "home page");

  auto bare = Request("/bare/");
  ASSERT_TRUE(HandleRequest(server_.get(), bare->Get()));
  EXPECT_EQ(bare->Status(), "HTTP/1.0 404 Not Found");
  EXPECT_NE(bare->Body().find("The file \"/bare/\" could not be found."), std::string::npos);
}

TEST_F(RequestDispatchTest, MissingPageGetsTheShortTemplate) {
  auto block = Request("/nothing.zuv");
  ASSERT_TRUE(HandleRequest(server_.get(), block->Get()));
  EXPECT_EQ(block->Status(), "HTTP/1.0 404 Not Found");
  std::string expected = GetErrorPageTemplate(true).ToStdString();
  // Replaces the first occurrence. If the template lacks the tag, find gives npos and replace
  // throws, so a changed template cannot pass unnoticed.
  auto replace = [&](const std::string& tag, const std::string& value) {
    expected.replace(expected.find(tag), tag.size(), value);
  };
  replace("<zuvGetErrorParameter name=\"type\">", "Error");
  replace("<zuvGetErrorParameter name=\"explanation\">", "The file \"/nothing.zuv\" could not be found.");
  replace("<zuvGetErrorParameter name=\"correctiveAction\">", "Check to see if the URL is spelled correctly.");
  // A comparison of the whole body also shows that no tag is left unprocessed.
  EXPECT_EQ(block->Body(), expected);
}

TEST_F(RequestDispatchTest, SyntaxErrorGetsTheLongTemplateWithStatus200) {
  auto block = Request("/broken.zuv");
  ASSERT_TRUE(HandleRequest(server_.get(), block->Get()));
  EXPECT_EQ(block->Status(), "HTTP/1.0 200 OK");
  EXPECT_NE(block->Body().find("<p>This is the HTML code that was being processed:"), std::string::npos);
  EXPECT_NE(block->Body().find(
                "<pre>&lt;zuvGetErrorParameter name=&quot;type&quot;&gt;&lt;/zuvGetErrorParameter&gt;</pre>"),
            std::string::npos);
  EXPECT_NE(block->Body().find("has a prohibited closing tag."), std::string::npos);
}

TEST_F(RequestDispatchTest, RootThatCannotBeMappedFailsWithoutWriting) {
  auto block = Request("/page.zuv");
  block->FailMapping();
  // False with nothing written leaves the web server free to send an answer of its own.
  EXPECT_FALSE(HandleRequest(server_.get(), block->Get()));
  EXPECT_EQ(block->written(), "");
  // The count must drop on the failing path too, or a later Stop would wait for a request that no
  // longer exists.
  EXPECT_EQ(server_->GetActiveRequestCount(), 0);
}

TEST_F(RequestDispatchTest, ShuttingDownRefusesWithoutCounting) {
  // TearDown sees that the server is shutting down and does not stop it a second time.
  server_->Stop();
  auto block = Request("/page.zuv");
  EXPECT_FALSE(HandleRequest(server_.get(), block->Get()));
  EXPECT_EQ(block->written(), "");
  EXPECT_EQ(server_->GetActiveRequestCount(), 0);
}

TEST_F(RequestDispatchTest, StopWaitsForRunningRequestsAndRefusesNewOnes) {
  std::atomic<bool> bodyArrived{false};
  auto slow = Request("/page.zuv");
  slow->SetMethod("POST");
  slow->Set("CONTENT_TYPE", "application/x-www-form-urlencoded");
  // Of the 106 bytes 4 come with the block, so the request has to call ReadClient and stays there
  // until bodyArrived is set. This keeps it running for as long as the test needs.
  slow->SetBody("a=1&b=" + std::string(100, 'x'), 4);
  slow->HoldReadsUntil(&bodyArrived);
  // The wait that follows makes sure the request is counted before Stop begins; otherwise Stop
  // could finish at once or the request be refused.
  std::thread running([&] { EXPECT_TRUE(HandleRequest(server_.get(), slow->Get())); });
  while (server_->GetActiveRequestCount() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  std::atomic<bool> stopped{false};
  // Stop blocks until the running request ends, so it needs a thread of its own, and stopped
  // records when it has returned.
  std::thread stopping([&] {
    server_->Stop();
    stopped = true;
  });
  while (!server_->IsShuttingDown()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto late = Request("/page.zuv");
  // Refused while the slow request still runs: the refusal starts with the shutdown and not with
  // its end.
  EXPECT_FALSE(HandleRequest(server_.get(), late->Get()));
  EXPECT_EQ(late->written(), "");
  // Stop's rounds last about a millisecond each: it is still waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(stopped.load());

  // Lets the held read go on. The request then finishes, and only after that can Stop return, so
  // the joins would hang if this came later.
  bodyArrived = true;
  running.join();
  stopping.join();
  EXPECT_TRUE(stopped.load());
  EXPECT_EQ(server_->GetActiveRequestCount(), 0);
  // The running request could not write once the server was shutting down.
  EXPECT_EQ(slow->written(), "");
}

TEST_F(RequestDispatchTest, ActionsAreClassifiedByTheirLastSuffix) {
  // Without a module owning it, an action is answered with the not-found page.
  auto action = Request("/cart.ZUVModule");
  ASSERT_TRUE(HandleRequest(server_.get(), action->Get()));
  EXPECT_EQ(action->Status(), "HTTP/1.0 404 Not Found");
  EXPECT_NE(action->Body().find("The file \"/cart.ZUVModule\" could not be found."), std::string::npos);

  // A longer path is a page, here a missing one.
  auto page = Request("/cart.zuvmodule/x");
  // The suffix is no longer at the end of the path, so this is looked up as a file below the web
  // root.
  ASSERT_TRUE(HandleRequest(server_.get(), page->Get()));
  EXPECT_EQ(page->Status(), "HTTP/1.0 404 Not Found");
  EXPECT_NE(page->Body().find("The file \"/cart.zuvmodule/x\" could not be found."), std::string::npos);
}

TEST_F(RequestDispatchTest, PostBodyIsCompletedThroughTheReadCallback) {
  // The body has 20006 bytes, of which 100 are delivered with the block. The other 19906 need
  // three reads: two of 8192 and one of 3522.
  std::string body = "a=" + std::string(20000, 'x') + "&b=2";
  auto block = Request("/page.zuv");
  block->SetMethod("POST");
  block->Set("CONTENT_TYPE", "application/x-www-form-urlencoded");
  block->SetBody(body, 100);
  ASSERT_TRUE(HandleRequest(server_.get(), block->Get()));
  EXPECT_EQ(block->Status(), "HTTP/1.0 200 OK");
  EXPECT_GE(block->reads(), 3);  // 19,900 bytes in reads of at most 8192

  auto whole = Request("/page.zuv");
  whole->SetMethod("POST");
  whole->Set("CONTENT_TYPE", "application/x-www-form-urlencoded");
  whole->SetBody("a=1", 3);
  ASSERT_TRUE(HandleRequest(server_.get(), whole->Get()));
  // A body that came complete with the block must not lead to a read, which on a real connection
  // could wait for bytes that never come.
  EXPECT_EQ(whole->reads(), 0);
}

TEST_F(RequestDispatchTest, ServerAdministrationPageChallengesAndAccepts) {
  struct Row {
    std::string authorization;  // empty: none sent
    const char* status;
  };
  const Row rows[] = {
      {"", "HTTP/1.0 401 Unauthorized"},
      {Basic("admin:s3cret"), "HTTP/1.0 200 OK"},
      {Basic("Admin:s3cret"), "HTTP/1.0 401 Unauthorized"},  // user names are case-sensitive
      {Basic("admin:S3cret"), "HTTP/1.0 401 Unauthorized"},
      {Basic("admin:s3cre"), "HTTP/1.0 401 Unauthorized"},
      {Basic("admin:s3cret!"), "HTTP/1.0 401 Unauthorized"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.authorization);
    // No such file exists; the page is recognised by its name in any folder, with another ending
    // and in mixed case.
    auto block = Request("/x/ZUVServerAdmin.html");
    // An empty entry leaves the variable unset, as for a client that sends no header, instead of
    // setting it to an empty text.
    if (!row.authorization.empty()) block->Set("HTTP_AUTHORIZATION", row.authorization);
    ASSERT_TRUE(HandleRequest(server_.get(), block->Get()));
    EXPECT_EQ(block->Status(), row.status);
    // Checked for every row, the accepted one included.
    EXPECT_TRUE(block->HasHeader("WWW-Authenticate: Basic realm=\"/x/ZUVServerAdmin.html\""));
    if (std::string(row.status).find("401") != std::string::npos) {
      EXPECT_NE(block->Body().find("Not Authorized"), std::string::npos);
      EXPECT_NE(block->Body().find("Sorry, but you are not authorized to access this information."),
                std::string::npos);
    }
  }
}

TEST_F(RequestDispatchTest, RefusedLoginIsLoggedWithoutThePassword) {
  auto block = Request("/serveradmin.zuv");
  // The name should appear in the log, the password should not; both are unusual enough not to
  // occur there by chance.
  block->Set("HTTP_AUTHORIZATION", Basic("mallory:guess-me"));
  block->Set("REMOTE_ADDR", "192.0.2.7");
  ASSERT_TRUE(HandleRequest(server_.get(), block->Get()));
  server_->Stop();
  server_.reset();  // writes the log
  std::string log;
  for (const auto& entry : fs::directory_iterator(base_ + "/home/ZUV Files/Logs")) {
    std::ifstream in(entry.path());
    log.append(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_NE(log.find("Administration login refused: user \"mallory\" on the server administration page from 192.0.2.7"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("guess-me"), std::string::npos);
}

TEST_F(RequestDispatchTest, DomainPageWithoutDomainPasswordNeedsTheServerAdministrator) {
  DomainPtr domain = server_->GetPreferencesRoot().GetDomains()->GetDefaultDomain();
  domain->SetDomainUsername("keeper");
  // An empty domain password means that the domain has no login of its own. "keeper:" matches the
  // stored values exactly and must still be refused.
  domain->SetDomainPassword("");
  for (const auto& [authorization, status] : std::vector<std::pair<std::string, std::string>>{
           {"", "HTTP/1.0 401 Unauthorized"},
           {Basic("keeper:"), "HTTP/1.0 401 Unauthorized"},
           {Basic("keeper:anything"), "HTTP/1.0 401 Unauthorized"},
           {Basic("admin:s3cret"), "HTTP/1.0 200 OK"}}) {
    SCOPED_TRACE(authorization);
    auto block = Request("/domainadmin.zuv");
    if (!authorization.empty()) block->Set("HTTP_AUTHORIZATION", authorization);
    ASSERT_TRUE(HandleRequest(server_.get(), block->Get()));
    EXPECT_EQ(block->Status(), status);
  }

  // The change applies to the next request without a restart, and keeper is now accepted with the
  // new password.
  domain->SetDomainPassword("own");
  auto own = Request("/a/zuvdomainadmin.x");
  own->Set("HTTP_AUTHORIZATION", Basic("keeper:own"));
  ASSERT_TRUE(HandleRequest(server_.get(), own->Get()));
  EXPECT_EQ(own->Status(), "HTTP/1.0 200 OK");
}

TEST_F(RequestDispatchTest, PageContextShowsModulesTheRequestAndTakesTheirSettings) {
  // Serves only as the web server behind the callbacks: the page text comes from the
  // StringCharacterSource below, so page.zuv is not read.
  auto block = Request("/page.zuv");
  RequestSetup setup;
  setup.server = server_.get();
  setup.method = "GET";
  PageRequestSetup page;
  page.requestPath = "/page.zuv";
  page.controlBlock = block->Get();
  page.source = std::make_unique<StringCharacterSource>(ZUVString("body"));
  ZUVPageRequest request(setup, std::move(page));
  request.ParseQueryString("q=1&q=2");
  NameValueList form;
  form.Append(ZUVString("Name"), ZUVString("Ada"));
  request.SetFormVariables(form);
  // The checks go through the interface that modules see, while Generate and Write are called on
  // the request itself.
  ModuleRequest& view = request;

  ZUVString text;
  EXPECT_NE(view.GetRequestNumber(), 0u);
  // Index 1 asks for the second value of q. The name is given in the other case to show that case
  // does not matter.
  ASSERT_TRUE(view.FindQueryVariable(HashedName("Q", true), 1, &text));
  EXPECT_EQ(text, "2");
  ASSERT_TRUE(view.FindFormVariable(HashedName("name", true), 0, &text));
  EXPECT_EQ(text, "Ada");
  // There is one form field, so index 1 is past the end and gives false. The null pointer says
  // that the name is not wanted.
  EXPECT_FALSE(view.GetFormVariable(1, nullptr, &text));
  EXPECT_TRUE(view.SetPageVariable(HashedName("Cart", true), ZUVString("3 items")));
  ASSERT_TRUE(view.FindPageVariable(HashedName("CART", true), &text));
  EXPECT_EQ(text, "3 items");
  // The mapping goes through ServerSupport and gives a path whether or not the file exists.
  EXPECT_EQ(view.MapPath(ZUVString("/x.zuv")), ZUVString((root_ + "/x.zuv").c_str()));

  view.AddResponseHeader("X-Module", "yes");
  view.SetRedirectURL("/elsewhere.zuv");
  // An empty reason gives a status line that ends with the number, with no blank behind it.
  view.SetResponseStatus(302, ZUVString());
  request.Generate(&text);
  // Headers, redirect and status have to be set before this call, which sends the header block.
  ASSERT_TRUE(request.Write(text));
  EXPECT_EQ(block->Status(), "HTTP/1.0 302");
  EXPECT_TRUE(block->HasHeader("X-Module: yes"));
  EXPECT_TRUE(block->HasHeader("Location: /elsewhere.zuv"));
  // The body is sent even with a redirect.
  EXPECT_EQ(block->Body(), "body");
}

TEST(CheckAdministrationLogin, ComparesExactlyAndNeverAcceptsAnEmptyPassword) {
  struct Row {
    const char* user;
    const char* password;
    const char* expectedUser;
    const char* expectedPassword;
    bool accepted;
  };
  // The first five rows differ in case or length only. In the row with two empty passwords both
  // sides are equal, yet it is refused. The last row has colons in both parts, so the comparison
  // must not join or split them.
  const Row rows[] = {
      {"admin", "pw", "admin", "pw", true},
      {"ADMIN", "pw", "admin", "pw", false},
      {"admin", "PW", "admin", "pw", false},
      {"admin", "p", "admin", "pw", false},
      {"admin", "pwx", "admin", "pw", false},
      {"", "", "admin", "pw", false},
      {"admin", "", "admin", "", false},
      {"anyone", "anything", "admin", "", false},
      {"a:b", "c:d", "a:b", "c:d", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.user) + ":" + row.password);
    ServerVariableSet variables;
    variables.Set(kRemoteUserSelector, row.user);
    variables.Set(kAuthPasswordSelector, row.password);
    EXPECT_EQ(CheckAdministrationLogin(variables, {row.expectedUser, row.expectedPassword}), row.accepted);
  }
}

TEST_F(RequestDispatchTest, ExtensionServerWritesEveryByteAndShowsMessages) {
  auto block = Request("/page.zuv");
  block->LimitWrites(7);
  ASSERT_TRUE(server_->WriteToClient(ZUVString("0123456789abcdefghij"), block->Get()));
  EXPECT_EQ(block->written(), "0123456789abcdefghij");
  // With at most 7 bytes taken per call, 20 bytes need writes of 7, 7 and 6.
  EXPECT_EQ(block->writes(), 3);

  // The start-up banner reached the console through the version record.
  bool started = false;
  for (const std::string& message : messages_) started |= message == "*** ZUV: ZUV 2.1.13 started";
  EXPECT_TRUE(started);

  server_->Stop();
  // After Stop nothing is sent any more, which is also why the slow request in the shutdown test
  // leaves no output.
  EXPECT_FALSE(server_->WriteToClient(ZUVString("late"), block->Get()));
}

TEST_F(RequestDispatchTest, ExtensionServerMapsLongUrlsWithALargerBuffer) {
  auto block = Request("/page.zuv");
  // When a buffer cannot hold this path, ServerSupport reports the size it needs, and MapUrl has
  // to call again with that much room.
  std::string url = "/" + std::string(1500, 'd');
  ZUVString path;
  ASSERT_TRUE(ZUVExtensionServer::MapUrl(block->Get(), ZUVString(url.c_str()), &path));
  EXPECT_EQ(path.ToStdString(), root_ + url);

  // The path still holds the earlier result, so its being empty afterwards shows that a refused
  // mapping clears it and no old path is used by mistake.
  server_->MapUrlToPath(&path, ZUVString("/../etc"), block->Get());
  EXPECT_TRUE(path.IsEmpty());
}

// The entry points in this process: a request before GetExtensionVersion
// creates the server just the same, TerminateExtension stops it, and a later
// request makes a new one.
TEST(ExtensionEntry, RequestBeforeVersionCreatesTheServer) {
  char pattern[] = "/tmp/zuv-entry-XXXXXX";
  const std::string base = mkdtemp(pattern);
  fs::create_directories(base + "/root");
  WriteFile(base + "/root/p.zuv", "entry<zuvAbort>x");
  // Must be set before the first request, because that request creates the server and its folders.
  setenv("ZUV_HOME", (base + "/home").c_str(), 1);
  // The entry points share one server for the whole process, so the test is only meaningful if
  // none has been started yet.
  ASSERT_FALSE(IsServerStarted());

  DispatchBlock block(base + "/root");
  block.SetPath("/p.zuv");
  EXPECT_EQ(HttpExtensionProc(block.Get()), ZUV_EXTENSION_STATUS_SUCCESS);
  EXPECT_EQ(block.Body(), "entry");
  EXPECT_TRUE(IsServerStarted());
  EXPECT_TRUE(fs::is_directory(base + "/home/ZUV Files/Logs"));

  EXPECT_EQ(TerminateExtension(ZUV_TERMINATE_MUST_UNLOAD), 1);
  EXPECT_FALSE(IsServerStarted());

  // The server gets a pointer to this vector, so it has to live until TerminateExtension has sent
  // the last message.
  std::vector<std::string> shown;
  zuv_extension_version version{};
  version.size = sizeof version;
  // A lambda without captures converts to the plain function pointer that the record takes; the
  // vector reaches it through host_context.
  version.show_message = [](void* context, const char* text, uint32_t) {
    static_cast<std::vector<std::string>*>(context)->push_back(text);
  };
  version.host_context = &shown;
  EXPECT_EQ(GetExtensionVersion(&version), 1);
  EXPECT_EQ(version.extension_version, ZUV_EXTENSION_INTERFACE_VERSION);
  EXPECT_STREQ(version.description, "ZUV");
  EXPECT_TRUE(IsServerStarted());
  // An ASSERT, because back() on an empty vector is undefined.
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), "*** ZUV: ZUV 2.1.13 started");

  DispatchBlock refused(base + "/root");
  refused.FailMapping();
  refused.SetPath("/p.zuv");
  // At this level the false of HandleRequest becomes an error status for the web server.
  EXPECT_EQ(HttpExtensionProc(refused.Get()), ZUV_EXTENSION_STATUS_ERROR);

  EXPECT_EQ(TerminateExtension(0), 1);
  EXPECT_EQ(shown.back(), "*** ZUV: ZUV 2.1.13 shutting down");
  EXPECT_FALSE(IsServerStarted());
  // Environment and server are both put back, so that other tests in this process start without
  // them.
  unsetenv("ZUV_HOME");
  std::error_code error;
  fs::remove_all(base, error);
}

TEST(ErrorPageTemplates, ShortAndLongDifferOnlyByTheCompleteTag) {
  std::string shortPage = GetErrorPageTemplate(true).ToStdString();
  std::string longPage = GetErrorPageTemplate(false).ToStdString();
  EXPECT_EQ(shortPage.find("completeTag"), std::string::npos);
  EXPECT_NE(longPage.find("\t\t\t<td><font color=\"#ff0000\"><pre><zuvGetErrorParameter name=\"completeTag\">"
                          "</pre></font></td>\r\n"),
            std::string::npos);
  EXPECT_EQ(shortPage.substr(0, 8), "<html>\r\n");
  // The last 9 characters are the line end and "</html>", so the template does not end with a line
  // end.
  EXPECT_EQ(shortPage.substr(shortPage.size() - 9), "\r\n</html>");
  // The difference in length equals the added section exactly, so the long page cannot contain
  // further additions that change its size.
  EXPECT_EQ(longPage.size() - shortPage.size(),
            std::string("\t\t\r\n\t\t<p>This is the HTML code that was being processed:\r\n\t\t\r\n"
                        "\t\t<p><table border><tr>\r\n\t\t\t<td><font color=\"#ff0000\"><pre><zuvGetErrorParameter "
                        "name=\"completeTag\"></pre></font></td>\r\n\t\t</tr></table>\r\n")
                .size());
  // Lines end with CR LF throughout: no bare LF.
  for (size_t at = shortPage.find('\n'); at != std::string::npos; at = shortPage.find('\n', at + 1)) {
    // Looking one character back is possible because the page begins with "<html>", so no line end
    // stands at position 0.
    ASSERT_EQ(shortPage[at - 1], '\r');
  }
}

}  // namespace
}  // namespace zuv
