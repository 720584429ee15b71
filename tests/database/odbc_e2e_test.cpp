// End to end through an ODBC data source: the real zuvd serves pages whose
// tags reach a module (Guestbook, built against the public header only) that
// keeps its records in a PostgreSQL table through the database service. It
// adds records from posted forms and lists them; a wrong password or a
// missing data source is an error on the page with the driver's diagnostics
// in the event log (never the password); and a server that goes away while
// zuvd runs gives errors, not a crash or a hang, until it is back.
#include <cstdlib>

#include "odbc_test_support.h"
#include "tests/host/http_test_client.h"

namespace zuv::testing {
namespace {

namespace fs = std::filesystem;

std::string FormBody(const std::string& name, const std::string& message) {
  auto encode = [](const std::string& text) {
    std::string out;
    const char* hex = "0123456789ABCDEF";
    for (unsigned char c : text) {
      if (isalnum(c)) {
        out.push_back(char(c));
      } else {
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
      }
    }
    return out;
  };
  return "name=" + encode(name) + "&message=" + encode(message);
}

class ODBCE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    ODBCConfiguration::Get();
    fs::create_directories(home_ + "/ZUV Files/Modules");
    fs::copy_file(ZUV_GUESTBOOK_MODULE, home_ + "/ZUV Files/Modules/Guestbook.so");
    table_ = UniqueTableName("Guestbook");
    WriteFile(root_ + "/add.zuv", "<p><zuvGuestbook op=\"add\" db=\"" + table_ + "\"></p>");
    WriteFile(root_ + "/list.zuv", "<ul><zuvGuestbook op=\"list\" db=\"" + table_ + "\"></ul>");
    WriteFile(root_ + "/count.zuv", "<zuvGuestbook op=\"count\" db=\"" + table_ + "\">");
    WriteFile(root_ + "/info.zuv", "<zuvGuestbook op=\"info\">");
  }
  void TearDown() override {
    zuvd_.reset();
    unsetenv("ZUV_GUESTBOOK_ODBC");
  }

  void StartZuvd(const std::string& connection) {
    setenv("ZUV_GUESTBOOK_ODBC", connection.c_str(), 1);
    zuvd_ = std::make_unique<ZuvdProcess>();
    ASSERT_TRUE(zuvd_->Start({"--root", root_, "--listen", "127.0.0.1:0", "--home", home_, "--threads", "4",
                              "--extension", ZUV_EXTENSION_PATH}))
        << zuvd_->Output();
  }
  std::string Page(const std::string& target) {
    auto response = Exchange(zuvd_->port(), Get(target), 20000);
    EXPECT_TRUE(response) << target;
    if (!response) return "<no answer>";
    EXPECT_EQ(response->status, 200) << target << "\n" << response->body;
    return response->body;
  }
  std::string PostForm(const std::string& target, const std::string& body) {
    HttpConnection connection(zuvd_->port());
    if (!connection.Send("POST " + target + " HTTP/1.1\r\nHost: test.local\r\nConnection: close\r\n"
                         "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\n\r\n" + body)) {
      return "<not sent>";
    }
    auto response = connection.ReadResponse(20000);
    if (!response) return "<no answer>";
    return response->body;
  }
  // Every line of the event log so far.
  std::string EventLog() {
    std::string all;
    const std::string logs = home_ + "/ZUV Files/Logs";
    if (!fs::exists(logs)) return all;
    for (const auto& entry : fs::recursive_directory_iterator(logs)) {
      if (entry.is_regular_file()) all += ReadWholeFile(entry.path().string());
    }
    return all;
  }
  // Waits until the event log holds text (it is written in the background).
  bool LogShows(const std::string& text) {
    for (int i = 0; i < 100; ++i) {
      if (EventLog().find(text) != std::string::npos) return true;
      usleep(50000);
    }
    return false;
  }

  TemporaryFolder base_;
  std::string root_ = base_.path() + "/root";
  std::string home_ = base_.path() + "/home";
  std::string table_;
  std::unique_ptr<ZuvdProcess> zuvd_;
};

TEST_F(ODBCE2ETest, PagesAddRecordsFromFormsAndListThem) {
  ASSERT_NE(PostgresPort(), 0) << "the PostgreSQL fixture is not running";
  StartZuvd("zuvpg, zuv, zuv-secret");
  EXPECT_EQ(PostForm("/add.zuv", FormBody("Ada", "Hello there")), "<p>added</p>");
  EXPECT_EQ(PostForm("/add.zuv", FormBody("O'Brien <b>", "50% off_now'); DROP TABLE x; --")), "<p>added</p>");
  EXPECT_EQ(PostForm("/add.zuv", FormBody("Cy", "third")), "<p>added</p>");
  EXPECT_EQ(Page("/list.zuv"),
            "<ul><li>Ada: Hello there</li><li>O'Brien &lt;b&gt;: 50% off_now'); DROP TABLE x; --</li>"
            "<li>Cy: third</li></ul>");
  EXPECT_EQ(Page("/count.zuv"), "3");
  // The data source's facts through the ODBC information selectors, as
  // psqlODBC reports them: static, keyset and forward-only cursors with every
  // fetch; every capability but nothing of the 0x0080 bit; 22 type keys of
  // SQL types -11..12, the first (by key) CHAR, case-sensitive, size 255.
  EXPECT_EQ(Page("/info.zuv"),
            "cursor=000030FF flags=0000FF7F types=22 first=char:084100FF code=varchar:084C00FF name=084C00FF");
  // The rows are in the data source, as the module wrote them.
  PlainODBC plain;
  ASSERT_TRUE(plain.Connect(kPostgresSource));
  EXPECT_EQ(plain.Scalar("SELECT message FROM \"" + table_ + "\" WHERE name = 'O''Brien <b>'"),
            "50% off_now'); DROP TABLE x; --");
  EXPECT_EQ(zuvd_->Stop(), 0) << zuvd_->Output();
  EXPECT_EQ(zuvd_->Output().find("zuv-secret"), std::string::npos);
  EXPECT_EQ(EventLog().find("zuv-secret"), std::string::npos);
  plain.Exec("DROP TABLE \"" + table_ + "\"");
}

TEST_F(ODBCE2ETest, WrongPasswordAndMissingDataSourceAreErrorsWithDiagnostics) {
  ASSERT_NE(PostgresPort(), 0) << "the PostgreSQL fixture is not running";
  StartZuvd("zuvpg,zuv,not-the-password");
  EXPECT_EQ(Page("/count.zuv"), "fail start 4D4F4346: ");
  EXPECT_TRUE(LogShows("ODBC: Connection failed.")) << EventLog();
  EXPECT_TRUE(LogShows("08001")) << EventLog();
  EXPECT_TRUE(LogShows("password authentication failed")) << EventLog();
  EXPECT_EQ(EventLog().find("not-the-password"), std::string::npos) << EventLog();
  EXPECT_EQ(zuvd_->Stop(), 0);
  EXPECT_EQ(zuvd_->Output().find("not-the-password"), std::string::npos);

  StartZuvd("nosuchsource,zuv,secret-word");
  EXPECT_EQ(Page("/count.zuv"), "fail start 4D4F4346: ");
  EXPECT_TRUE(LogShows("IM002")) << EventLog();
  EXPECT_EQ(EventLog().find("secret-word"), std::string::npos);
}

// A PostgreSQL server of this test alone, stopped and started again.
TEST_F(ODBCE2ETest, ServerThatGoesAwayGivesErrorsAndTheNextRequestReconnects) {
  TemporaryFolder stateFolder;
  const std::string state = stateFolder.path() + "/pg";
  // The server's watcher follows this test process, not the shell of system().
  const std::string script =
      "ZUV_PG_RUNNER=" + std::to_string(getpid()) + " bash " + ZUV_ODBC_POSTGRES_SCRIPT + " ";
  ASSERT_EQ(system((script + "start " + state + " >/dev/null").c_str()), 0);
  struct Stop {
    std::string command;
    ~Stop() { (void)system(command.c_str()); }
  } stop{script + "stop " + state};
  const int port = PostgresPort(state);
  ASSERT_NE(port, 0);
  const std::string source = "zuvpgown" + std::to_string(port);
  ODBCConfiguration::Get().AddPostgresSource(source, port);

  StartZuvd(source + ",zuv,zuv-secret");
  EXPECT_EQ(PostForm("/add.zuv", FormBody("before", "one")), "<p>added</p>");
  EXPECT_EQ(Page("/count.zuv"), "1");

  ASSERT_EQ(system((script + "pause " + state).c_str()), 0);
  for (int i = 0; i < 3; ++i) {
    const std::string answer = Page("/list.zuv");
    EXPECT_EQ(answer.rfind("<ul>fail ", 0), 0u) << answer;
  }
  EXPECT_TRUE(LogShows("ODBC: ")) << EventLog();

  ASSERT_EQ(system((script + "resume " + state).c_str()), 0);
  EXPECT_EQ(Page("/count.zuv"), "1");
  EXPECT_EQ(PostForm("/add.zuv", FormBody("after", "two")), "<p>added</p>");
  EXPECT_EQ(Page("/list.zuv"), "<ul><li>before: one</li><li>after: two</li></ul>");
  EXPECT_EQ(zuvd_->Stop(), 0) << zuvd_->Output();
}

}  // namespace
}  // namespace zuv::testing
