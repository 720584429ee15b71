// The database service as modules see it: the mode and pointer checks of
// every selector, the buffer protocol, the start of the database system with
// the region's database folder, the confinement of export and import files,
// and a real module library that creates, fills, searches, walks, exports
// and imports a database through the service function alone.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "database/database_names.h"
#include "database/record_manager_thread_manager.h"
#include "database/recordmanager/record_manager.h"
#include "modules/module_call_frame.h"
#include "modules/module_database_calls.h"
#include "modules/module_database_service.h"
#include "server/data_folder.h"
#include "tags/zuv_tag_call.h"
#include "tests/modules/module_test_support.h"

namespace zuv::testing {
namespace {

// Holds every mode ModeLetter knows, so the loops below also try each selector where it must be
// refused.
constexpr uint32_t kModes[] = {kMIni, kMTag, kMAct, kMGPr, kMSPr, kMTrm};

// Gives the letter used in SelectorRow::modes. The default stands for kMTrm, the one mode of
// kModes without a case of its own.
char ModeLetter(uint32_t mode) {
  switch (mode) {
    case kMIni: return 'I';
    case kMTag: return 'T';
    case kMAct: return 'A';
    case kMGPr: return 'G';
    case kMSPr: return 'S';
    default: return 'X';
  }
}

// The service takes its arguments as plain integers, so every pointer passes through this cast.
uintptr_t P(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Every database selector: the modes that allow it and the argument slots
// (3 to 8) that must not be null, as the interface lists them.
struct SelectorRow {
  const char* code;
  const char* modes;
  // Each digit is a slot number: "38" means that a3 and a8 must not be null.
  const char* required;
};
// No row lists G or S, so calls made for preferences are refused throughout. MFGV leaves out slot
// 7 because the size is needed only for some buffer types, which the buffer protocol test shows.
constexpr SelectorRow kSelectors[] = {
    {"MIni", "ITAX", ""},     {"MTrm", "ITAX", ""},     {"MDCt", "TA", "8"},      {"MDNI", "TA", "458"},
    {"MDNm", "TA", "345"},    {"MDEI", "TA", "345"},    {"MDCr", "TA", "45"},     {"MDOp", "TA", "3458"},
    {"MDCl", "TA", "3"},      {"MDDl", "TA", "45"},     {"MLck", "TA", "38"},     {"MFAd", "TA", "3458"},
    {"MFDl", "TA", "345"},    {"MFCt", "TA", "38"},     {"MFII", "TA", "3458"},   {"MFFI", "TA", "3458"},
    {"MFSV", "TA", "345678"}, {"MFGV", "TA", "34568"},  {"MRAd", "TA", "3"},      {"MRUp", "TA", "3"},
    {"MRDl", "TA", "3458"},   {"MRDA", "TA", "3"},      {"MRCt", "TA", "38"},     {"MRCr", "TA", "3"},
    {"MMFR", "TA", "3"},      {"MMLR", "TA", "3"},      {"MMNR", "TA", "3"},      {"MMPR", "TA", "3"},
    {"MMJp", "TA", "38"},     {"MMTR", "TA", "3458"},   {"MSEc", "TA", "345"},    {"MSRC", "TA", "38"},
    {"MSCl", "TA", "3"},      {"MExp", "TA", "34567"},  {"MImp", "TA", "345"},    {"MOCF", "TA", "8"},
    {"MOSF", "TA", "8"},      {"MOFC", "TA", "8"},      {"MOFI", "TA", "3458"},   {"MOFT", "TA", "3458"},
    {"MDFN", "TA", "458"},
};

// Packs the first character into the highest byte, so "MOIn" becomes 0x4D4F496E. The step through
// uint8_t keeps a character with its top bit set from spreading its sign into the other bytes.
uint32_t Code(const char* code) {
  return uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 | uint32_t(uint8_t(code[2])) << 8 |
         uint32_t(uint8_t(code[3]));
}

// A started server whose module manager gives calls outside a request a
// database manager of their own, over the real record manager.
class ModuleDatabaseServiceTest : public ModuleServerTest {
 protected:
  // Runs once, before the first test builds a server. The values are 16,777,216 and 4,194,304, and
  // the cast comes before the shift so that it is done in 64 bits.
  static void SetUpTestSuite() { rm::SetMapSizes(uint64_t(16) << 20, uint64_t(4) << 20); }

  // The order matters: the preferences file is written before the server is built, the server gets
  // its factories before Start, and the module is added to the running server. Only then can the
  // request's database manager be made, since it takes the server.
  void SetUp() override {
    std::filesystem::create_directories(ZUVFilesPath());
    WriteWholeFile(ZUVFilesPath() + "ZUV Preferences",
                   PreferencesText({"loggingLevels=\"Note Warning Error Failure Admin\"", "adminPassword=\"\""}));
    ServerSetup setup;
    setup.moduleManagerFactory = ModuleManager::Factory(ModuleCallDatabaseManagerFactory());
    setup.recordManagerThreads = std::make_shared<RecordManagerThreadManager>();
    server_ = std::make_unique<TestServer>(LocationIn(folder_.Path()), setup, &events_);
    server_->sleepWhenYielding = false;
    Start();
    module_ = Add("DatabaseTest");
    ASSERT_NE(module_, nullptr);
    requestDatabase_ = std::make_unique<ServerDatabaseManager>(server_.get());
    // The request only borrows this pointer. Whoever replaces requestDatabase_ must set it again,
    // as the test that ends a request does.
    request_.database = &requestDatabase_->GetManager();
    request_.variables[MemoryOrderCode("ScrN")] = "/a/b/page.zuv";
    request_.headers[MemoryOrderCode("VHst")] = "www.example.com";
  }
  void TearDown() override {
    // The manager was built on the server, so it goes first. Left to the destructor, it would
    // outlive the base class's TearDown.
    requestDatabase_.reset();
    ModuleServerTest::TearDown();
  }

  // A frame as a tag or action call of the module builds it, on the
  // request's database manager.
  std::unique_ptr<ModuleCallFrame> Frame(uint32_t mode) {
    // What the frame carries depends on the mode: initialisation and termination get no domain or
    // region, preference calls get those two only, and tag and action calls also get the request
    // and its database manager.
    auto frame = std::make_unique<ModuleCallFrame>(module_, mode);
    if (mode != kMIni && mode != kMTrm) {
      frame->record.domainPreferences = DefaultDomain().get();
      frame->record.regionPreferences = RootRegion().get();
    }
    if (mode == kMTag || mode == kMAct) {
      frame->request = &request_;
      frame->record.databaseManager = request_.database;
    }
    return frame;
  }
  // Arguments left out are passed as 0, so a call without a required pointer tests the null check,
  // and one without an optional pointer tests that it may be missing.
  ResultCode Db(ModuleCallFrame* frame, uint32_t selector, uintptr_t a3 = 0, uintptr_t a4 = 0, uintptr_t a5 = 0,
                uintptr_t a6 = 0, uintptr_t a7 = 0, uintptr_t a8 = 0) {
    return ModuleDatabaseService(&frame->record, selector, a3, a4, a5, a6, a7, a8);
  }
  // A tag call frame whose manager is started; *id is the ID of the opened
  // database name.
  std::unique_ptr<ModuleCallFrame> OpenIn(const char* name, uint32_t* id) {
    auto frame = Frame(kMTag);
    EXPECT_EQ(Db(frame.get(), ZUV_DB_START), kSuccess);
    // With mode 2 the open also creates a database that does not exist yet, so tests need no
    // separate create call. The service reads the mode through the pointer in a8.
    uint32_t mode = 2;
    EXPECT_EQ(Db(frame.get(), ZUV_DB_OPEN, P(id), P(name), P(""), 0, 0, P(&mode)), kSuccess);
    return frame;
  }

  // The region's "DB" folder and its data folder.
  std::string RegionDataFolder() {
    return GetDataFolder(ZUVString((ZUVFilesPath() + "Data/").c_str()), DefaultDomain()->GetName(),
                         RootRegion()->GetPath(), kDataFolderRegion)
        .ToStdString();
  }
  std::string DatabaseFolder() { return RegionDataFolder() + "DB/"; }

  // Runs the module's tag; text is the tag with its name="value" attributes.
  std::string RunTag(const std::string& text, ResultCode* result = nullptr) {
    // Finds the attributes by searching for =" and noting positions in the full text. In <zuvDb
    // op="start"> the = is at 9, the name starts at 7 with 2 characters, and the value starts at
    // 11 with 5.
    ZUVString full(text.c_str());
    TagCallContext context;
    context.server = server_.get();
    context.domainPreferences = DefaultDomain().get();
    context.regionPreferences = RootRegion().get();
    ZUVTagCall call(context, full, 1, 5);  // "zuvDb"
    size_t at = 6;
    while ((at = text.find("=\"", at)) != std::string::npos) {
      // The name begins after the last space before the equals sign, so an attribute must follow a
      // space and have none around its =.
      size_t nameStart = text.rfind(' ', at) + 1;
      size_t valueEnd = text.find('"', at + 2);
      ZUVTagAttribute attribute;
      attribute.name = HashedName(ZUVString(text.substr(nameStart, at - nameStart).c_str()), true);
      attribute.namePosition = uint32_t(nameStart);
      attribute.nameLength = uint32_t(at - nameStart);
      attribute.valuePosition = uint32_t(at + 2);
      attribute.valueLength = uint32_t(valueEnd - at - 2);
      call.AddAttribute(attribute);
      // The search goes on behind the closing quote, so a comparison such as >= inside a value is
      // never taken for an attribute. A value cannot itself hold a double quote.
      at = valueEnd + 1;
    }
    ZUVString output;
    // All tags of a test share request_, and with it one database manager, so a database opened by
    // one tag is still open for the next.
    ResultCode answer = module_->ProcessTag(&call, &request_, DefaultDomain().get(), RootRegion().get(), &output);
    if (result != nullptr) *result = answer;
    return output.ToStdString();
  }

  ZUVModule* module_ = nullptr;
  FakeRequest request_;
  std::unique_ptr<ServerDatabaseManager> requestDatabase_;
};

TEST_F(ModuleDatabaseServiceTest, EverySelectorChecksTheModeBeforeThePointers) {
  for (const SelectorRow& row : kSelectors) {
    for (uint32_t mode : kModes) {
      auto frame = Frame(mode);
      ResultCode result = Db(frame.get(), Code(row.code));  // every pointer null
      std::string where = std::string(row.code) + " in " + ModeLetter(mode);
      if (std::strchr(row.modes, ModeLetter(mode)) == nullptr) {
        // A refused call answers with the code of the mode it was made in. All pointers are null
        // here as well, so getting the mode code proves that the mode is checked first.
        EXPECT_EQ(result, mode) << where;
      } else if (row.required[0] != '\0') {
        EXPECT_EQ(result, kMIPt) << where;
      } else if (Code(row.code) == ZUV_DB_STOP) {
        // Stopping succeeds even though nothing was started, also in frames that have no manager.
        EXPECT_EQ(result, kSuccess) << where;
      } else {
        // Only the start is left, and its answer depends on whether the frame has a manager. So
        // the test asks only that both checks were passed.
        EXPECT_NE(result, kMIPt) << where;
        EXPECT_NE(result, mode) << where;
      }
    }
  }
}

TEST_F(ModuleDatabaseServiceTest, EachRequiredPointerIsChecked) {
  uint32_t number = 0, size = 8;
  char buffer[8] = "x";
  // Stands for slots 3 to 8 in order, each pointing at real memory, so the slot set to null is the
  // only thing wrong with the call.
  const uintptr_t valid[6] = {P(&number), P(buffer), P(&size), P(buffer), P(&size), P(&number)};
  for (const SelectorRow& row : kSelectors) {
    for (const char* slot = row.required; *slot != '\0'; ++slot) {
      uintptr_t a[6];
      std::memcpy(a, valid, sizeof a);
      // Turns the slot digit into an index: '3' gives 0 and '8' gives 5.
      a[*slot - '3'] = 0;
      auto frame = Frame(kMTag);
      // The manager was never started and the database ID is 0, yet the answer is kMIPt, so the
      // pointers are checked before either of those.
      EXPECT_EQ(Db(frame.get(), Code(row.code), a[0], a[1], a[2], a[3], a[4], a[5]), kMIPt)
          << row.code << " without a" << *slot;
    }
  }
}

TEST_F(ModuleDatabaseServiceTest, NullCallRecordUnknownSelectorAndUnknownDatabase) {
  for (const SelectorRow& row : kSelectors) {
    EXPECT_EQ(ModuleDatabaseService(nullptr, Code(row.code), 0, 0, 0, 0, 0, 0), kMIPt) << row.code;
  }
  for (uint32_t mode : kModes) {
    auto frame = Frame(mode);
    // An unknown selector answers kMUnF in every mode, also in the preference modes, where a known
    // one would answer with the mode code.
    EXPECT_EQ(Db(frame.get(), ValueOrderCode("MXyz")), kMUnF);
  }
  uint32_t id = 0;
  auto frame = OpenIn("known", &id);
  // Only one database is open, so the next number cannot be the ID of another. The 7 shows whether
  // a failed call writes to the count.
  uint32_t unknown = id + 1, count = 7;
  EXPECT_EQ(Db(frame.get(), ZUV_DB_FIELD_COUNT, P(&unknown), 0, 0, 0, 0, P(&count)), kMDID);
  EXPECT_EQ(count, 7u);
  EXPECT_EQ(Db(frame.get(), ZUV_DB_ADD_RECORD, P(&unknown)), kMDID);
  EXPECT_EQ(Db(frame.get(), ZUV_DB_CLOSE, P(&unknown)), kMDID);
  EXPECT_EQ(Db(frame.get(), ZUV_DB_CLOSE, P(&id)), kSuccess);
}

TEST_F(ModuleDatabaseServiceTest, CallsWithoutAManagerAnswerNotStarted) {
  auto frame = Frame(kMTag);
  frame->record.databaseManager = nullptr;
  void* const requestManager = request_.database;
  request_.database = nullptr;  // nor one from the request
  uint32_t count = 0;
  EXPECT_EQ(Db(frame.get(), ZUV_DB_START), kMUnk);
  EXPECT_EQ(Db(frame.get(), ZUV_DB_STOP), kSuccess);
  EXPECT_EQ(Db(frame.get(), ZUV_DB_DATABASE_COUNT, 0, 0, 0, 0, 0, P(&count)), kMDNI);
  EXPECT_EQ(Db(frame.get(), ZUV_DB_CREATE, 0, P("x"), P("")), kMDNI);
  request_.database = requestManager;
}

// A tag call's record holds no manager (a tag that uses no database costs
// none); a database call takes the request's.
TEST_F(ModuleDatabaseServiceTest, ATagCallTakesTheRequestsManagerWhenItAsks) {
  auto frame = Frame(kMTag);
  frame->record.databaseManager = nullptr;
  auto withManager = Frame(kMTag);  // its record holds the request's manager
  EXPECT_EQ(Db(withManager.get(), ZUV_DB_CREATE, 0, P("Shelf"), P("")), kMDNI) << "not started yet";
  ASSERT_EQ(Db(frame.get(), ZUV_DB_START), kSuccess);
  EXPECT_EQ(Db(withManager.get(), ZUV_DB_CREATE, 0, P("Shelf"), P("")), kSuccess) << "the same manager was started";
}

TEST_F(ModuleDatabaseServiceTest, StartUsesTheRegionDatabaseFolderAndRemembersIt) {
  // The region's folder is empty until the first start fills it in, so this must be checked before
  // any call.
  EXPECT_TRUE(RootRegion()->GetDatabaseFolder().IsEmpty());
  auto frame = Frame(kMTag);
  ASSERT_EQ(Db(frame.get(), ZUV_DB_START), kSuccess);
  EXPECT_EQ(Db(frame.get(), ZUV_DB_START), kSuccess);  // started already
  EXPECT_EQ(RootRegion()->GetDatabaseFolder().ToStdString(), DatabaseFolder());
  // The comparison above uses GetDataFolder on both sides and would not notice if its names
  // changed. This line pins the names themselves, on which finding existing databases depends.
  EXPECT_NE(DatabaseFolder().find("/Data/DefaultDomain1956393890/_1412350630/DB/"), std::string::npos);
  // White space around the name is removed before the folder name is made from it, hence
  // Shelf.zuvdb.
  ASSERT_EQ(Db(frame.get(), ZUV_DB_CREATE, 0, P(" \tShelf\r\n"), P("")), kSuccess);
  EXPECT_TRUE(std::filesystem::is_directory(DatabaseFolder() + "Shelf.zuvdb"));
}

TEST_F(ModuleDatabaseServiceTest, ODBCConnectionText) {
  // The text must have exactly three parts separated by commas. One, two or four parts, or none,
  // give kMOIn. The last case has the right form and fails only at connecting.
  struct Case {
    const char* text;
    ResultCode expected;
  } cases[] = {
      {"dsn,user", kMOIn}, {"dsn", kMOIn}, {"", kMOIn}, {"a,b,c,d", kMOIn}, {" nosuchsource , user ,secret ", kMOCF},
  };
  for (const Case& c : cases) {
    // Each case needs a manager of its own, because the last one leaves its manager started.
    ServerDatabaseManager manager(server_.get());
    auto frame = Frame(kMTag);
    frame->record.databaseManager = &manager.GetManager();
    EXPECT_EQ(Db(frame.get(), ZUV_DB_START, 0, P(c.text), P("")), c.expected) << c.text;
    // Text of the wrong form leaves the manager stopped, so a later start is still possible. A
    // connection that fails does not stop it from starting.
    EXPECT_EQ(manager.GetManager().IsStarted(), c.expected == kMOCF) << c.text;
  }
  std::string log = EventLogText();
  EXPECT_NE(log.find("ODBC: Connection failed."), std::string::npos);
  // The failure is logged, but the password, the third part of the connection text, must not
  // appear in the log.
  EXPECT_EQ(log.find("secret"), std::string::npos);

  // Settings cannot change once the manager runs.
  auto frame = Frame(kMTag);
  ASSERT_EQ(Db(frame.get(), ZUV_DB_START), kSuccess);
  EXPECT_EQ(Db(frame.get(), ZUV_DB_START, 0, P("dsn,user,password"), P("")), kMUnk);
}

TEST_F(ModuleDatabaseServiceTest, OpenCreatesAndAnswersTheIDOfTheNormalisedName) {
  auto frame = Frame(kMTag);
  ASSERT_EQ(Db(frame.get(), ZUV_DB_START), kSuccess);
  uint32_t id = 0, mode = 2;
  // A name of nothing but white space is empty after trimming, and neither open nor create accepts
  // it.
  EXPECT_EQ(Db(frame.get(), ZUV_DB_OPEN, P(&id), P("  "), P(""), 0, 0, P(&mode)), kMInv);
  EXPECT_EQ(Db(frame.get(), ZUV_DB_CREATE, 0, P(" \r\n"), P("")), kMInv);
  // The sixth argument names the unique ID field, as the check on the opened database shows.
  ASSERT_EQ(Db(frame.get(), ZUV_DB_OPEN, P(&id), P("abc"), P(""), P("RecordKey"), P(""), P(&mode)), kSuccess);
  // The ID is derived from the name, so it is a fixed number. Modules may find a database by it,
  // so a change in the derivation must fail here.
  EXPECT_EQ(id, 0x359A672Fu);
  Database* db = request_.database != nullptr ? requestDatabase_->GetManager().FindDatabaseByID(id) : nullptr;
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->GetUniqueIDFieldName().ToStdString(), "RecordKey");

  // A second open in the same request: already open, and the same ID.
  uint32_t again = 0;
  // Names differing only in case share one ID. The answer is kMDbO and not success, but the ID is
  // written all the same, so the caller can go on with it.
  EXPECT_EQ(Db(frame.get(), ZUV_DB_OPEN, P(&again), P("ABC"), P(""), 0, 0, P(&mode)), kMDbO);
  EXPECT_EQ(again, id);

  char name[16];
  // Three bytes hold the letters of "abc" but not the closing null. The refused call sets size to
  // the 4 bytes needed, which lets the same call be repeated unchanged. On success size becomes
  // the length without the null, 3.
  uint32_t size = 3;
  EXPECT_EQ(Db(frame.get(), ZUV_DB_DATABASE_NAME, P(&id), P(name), P(&size)), kMBtS);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(Db(frame.get(), ZUV_DB_DATABASE_NAME, P(&id), P(name), P(&size)), kSuccess);
  EXPECT_STREQ(name, "abc");
  EXPECT_EQ(size, 3u);

  uint32_t count = 0, index = 0;
  ASSERT_EQ(Db(frame.get(), ZUV_DB_DATABASE_COUNT, 0, 0, 0, 0, 0, P(&count)), kSuccess);
  EXPECT_EQ(count, 1u);
  size = sizeof name;
  EXPECT_EQ(Db(frame.get(), ZUV_DB_DATABASE_NAME_AT, 0, P(name), P(&size), 0, 0, P(&index)), kSuccess);
  EXPECT_STREQ(name, "abc");
  // Positions run from 0 to count - 1, so the count itself is the first one past the end.
  index = count;
  EXPECT_EQ(Db(frame.get(), ZUV_DB_DATABASE_NAME_AT, 0, P(name), P(&size), 0, 0, P(&index)), kMNtF);

  // An open database cannot be deleted. It must be closed first, and only then does its folder
  // disappear.
  EXPECT_EQ(Db(frame.get(), ZUV_DB_DELETE, 0, P("abc"), P("")), kMDbO);
  EXPECT_EQ(Db(frame.get(), ZUV_DB_CLOSE, P(&id)), kSuccess);
  EXPECT_EQ(Db(frame.get(), ZUV_DB_DELETE, 0, P("abc"), P("")), kSuccess);
  EXPECT_FALSE(std::filesystem::exists(DatabaseFolder() + "abc.zuvdb"));
}

TEST_F(ModuleDatabaseServiceTest, FieldsAndValuesThroughTheBufferProtocol) {
  uint32_t id = 0;
  auto frame = OpenIn("Values", &id);
  // The descriptors differ in kind and also in the bit 0x02000000, which Year has and Title lacks.
  // The searches at the end depend on it: Year can be searched, Title answers kMIdx.
  uint32_t text = 0x00060028u, integer = 0x02020000u;
  ASSERT_EQ(Db(frame.get(), ZUV_DB_ADD_FIELD, P(&id), P("Title"), P(""), 0, 0, P(&text)), kSuccess);
  ASSERT_EQ(Db(frame.get(), ZUV_DB_ADD_FIELD, P(&id), P("Year"), P(""), 0, 0, P(&integer)), kSuccess);
  // Field names are compared without regard to case, so "year" counts as a duplicate of "Year".
  EXPECT_EQ(Db(frame.get(), ZUV_DB_ADD_FIELD, P(&id), P("year"), P(""), 0, 0, P(&integer)), kMUnq);

  uint32_t count = 0;
  ASSERT_EQ(Db(frame.get(), ZUV_DB_FIELD_COUNT, P(&id), 0, 0, 0, 0, P(&count)), kSuccess);
  EXPECT_EQ(count, 2u);
  // Field info: 'MBtS' keeps the index in a8 so the retry reads the same field.
  char name[8];
  // The index goes in through a8 and the descriptor comes back through it, so info must be set
  // again before each new question. Index 1 is the second field, whose 4 letters need 5 bytes.
  uint32_t size = 2, info = 1;
  EXPECT_EQ(Db(frame.get(), ZUV_DB_FIELD_INFO, P(&id), P(name), P(&size), 0, 0, P(&info)), kMBtS);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(info, 1u);
  EXPECT_EQ(Db(frame.get(), ZUV_DB_FIELD_INFO, P(&id), P(name), P(&size), 0, 0, P(&info)), kSuccess);
  EXPECT_STREQ(name, "Year");
  EXPECT_EQ(info & 0x00FF0000u, 0x00020000u);
  EXPECT_NE(info & 0x02000000u, 0u);
  info = count;
  size = sizeof name;
  EXPECT_EQ(Db(frame.get(), ZUV_DB_FIELD_INFO, P(&id), P(name), P(&size), 0, 0, P(&info)), kMNtF);
  uint32_t descriptor = 5;
  EXPECT_EQ(Db(frame.get(), ZUV_DB_FIELD_TYPE, P(&id), P("title"), P(""), 0, 0, P(&descriptor)), kSuccess);
  EXPECT_EQ(descriptor, 0x00060028u);
  EXPECT_EQ(Db(frame.get(), ZUV_DB_FIELD_TYPE, P(&id), P("nothing"), P(""), 0, 0, P(&descriptor)), kMNtF);
  // A field that is not found sets the descriptor to 0. An unknown database ID, by contrast, left
  // the count untouched in an earlier test.
  EXPECT_EQ(descriptor, 0u);

  // Values: set, add, read back with 'MBtS' and a retry.
  uint32_t textType = ZUV_BUFFER_TEXT, intType = ZUV_BUFFER_INT32, length = 5, badType = 0x60000000u;
  int32_t year = 1999;
  EXPECT_EQ(Db(frame.get(), ZUV_DB_SET_FIELD_VALUE, P(&id), P("Title"), P(""), P("hello"), P(&length), P(&badType)),
            kMITp);
  ASSERT_EQ(Db(frame.get(), ZUV_DB_SET_FIELD_VALUE, P(&id), P("Title"), P(""), P("hello"), P(&length), P(&textType)),
            kSuccess);
  // The length still says 5 although the number has 4 bytes, and the call succeeds. The pointer
  // must be given all the same, since setting a value requires slots 3 to 8.
  ASSERT_EQ(Db(frame.get(), ZUV_DB_SET_FIELD_VALUE, P(&id), P("Year"), P(""), P(&year), P(&length), P(&intType)),
            kSuccess);
  ASSERT_EQ(Db(frame.get(), ZUV_DB_ADD_RECORD, P(&id)), kSuccess);
  // Once a record is stored the set of fields is closed, so fields must be added before the first
  // record.
  EXPECT_EQ(Db(frame.get(), ZUV_DB_ADD_FIELD, P(&id), P("Late"), P(""), 0, 0, P(&integer)), kMIRq);
  // Clearing the values and moving to the record makes sure that the reads below return what was
  // stored, not what was just set.
  ASSERT_EQ(Db(frame.get(), ZUV_DB_CLEAR_RECORD, P(&id)), kSuccess);
  ASSERT_EQ(Db(frame.get(), ZUV_DB_MOVE_FIRST, P(&id)), kSuccess);
  char value[8];
  // Room for the 5 letters but not for the null, so the first read fails and asks for 6. The
  // second succeeds and reports the length 5.
  size = 5;
  EXPECT_EQ(Db(frame.get(), ZUV_DB_GET_FIELD_VALUE, P(&id), P("Title"), P(""), P(value), P(&size), P(&textType)),
            kMBtS);
  EXPECT_EQ(size, 6u);
  ASSERT_EQ(Db(frame.get(), ZUV_DB_GET_FIELD_VALUE, P(&id), P("Title"), P(""), P(value), P(&size), P(&textType)),
            kSuccess);
  EXPECT_STREQ(value, "hello");
  EXPECT_EQ(size, 5u);
  int32_t readYear = 0;
  // A number has a fixed size, so the size pointer may be null here. Reading the same field as
  // text two lines on needs it and answers kMIPt.
  EXPECT_EQ(Db(frame.get(), ZUV_DB_GET_FIELD_VALUE, P(&id), P("Year"), P(""), P(&readYear), 0, P(&intType)), kSuccess);
  EXPECT_EQ(readYear, 1999);
  EXPECT_EQ(Db(frame.get(), ZUV_DB_GET_FIELD_VALUE, P(&id), P("Year"), P(""), P(value), 0, P(&textType)), kMIPt);

  // The unique ID: by number, and by its text; a missing one is 'MNtF'.
  uint32_t unique = 0, uintType = ZUV_BUFFER_UINT32;
  // ZUVIDFIELD reaches the unique ID although no field of that name was added. Its value is needed
  // below to find and to delete the record.
  ASSERT_EQ(Db(frame.get(), ZUV_DB_GET_FIELD_VALUE, P(&id), P("ZUVIDFIELD"), P(""), P(&unique), 0, P(&uintType)),
            kSuccess);
  std::string uniqueText = std::to_string(unique);
  length = uint32_t(uniqueText.size());
  EXPECT_EQ(Db(frame.get(), ZUV_DB_MOVE_TO_RECORD, P(&id), P(uniqueText.c_str()), P(&length), 0, 0, P(&textType)),
            kSuccess);
  // The database has a single record, so any other number is missing.
  uint32_t missing = unique + 100;
  EXPECT_EQ(Db(frame.get(), ZUV_DB_MOVE_TO_RECORD, P(&id), P(&missing), P(&length), 0, 0, P(&uintType)), kMNtF);
  EXPECT_EQ(Db(frame.get(), ZUV_DB_MOVE_NEXT, P(&id)), kMEOF);

  // Searches.
  EXPECT_EQ(Db(frame.get(), ZUV_DB_SEARCH, P(&id), P("Year >= '2000'"), P("")), kSuccess);
  ASSERT_EQ(Db(frame.get(), ZUV_DB_RESULT_COUNT, P(&id), 0, 0, 0, 0, P(&count)), kSuccess);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(Db(frame.get(), ZUV_DB_SEARCH, P(&id), P("Title = 'hello'"), P("")), kMIdx);
  // The search is cleared before the records are counted, so the count is taken with no result in
  // force.
  ASSERT_EQ(Db(frame.get(), ZUV_DB_CLEAR_SEARCH, P(&id)), kSuccess);
  ASSERT_EQ(Db(frame.get(), ZUV_DB_RECORD_COUNT, P(&id), 0, 0, 0, 0, P(&count)), kSuccess);
  EXPECT_EQ(count, 1u);

  ASSERT_EQ(Db(frame.get(), ZUV_DB_DELETE_RECORD, P(&id), P(&unique), P(&length), 0, 0, P(&uintType)), kSuccess);
  ASSERT_EQ(Db(frame.get(), ZUV_DB_RECORD_COUNT, P(&id), 0, 0, 0, 0, P(&count)), kSuccess);
  EXPECT_EQ(count, 0u);
}

TEST_F(ModuleDatabaseServiceTest, LockModesAndTheErrorText) {
  uint32_t id = 0;
  auto frame = OpenIn("Locks", &id);
  // The lock type is a 16-bit value here, while the other numbers in these tests are passed as
  // 32-bit ones.
  uint16_t lock = 5;
  EXPECT_EQ(Db(frame.get(), ZUV_DB_LOCK, P(&id), 0, 0, 0, 0, P(&lock)), kMInv);
  char text[64];
  uint32_t size = sizeof text;
  ASSERT_EQ(Db(frame.get(), ZUV_DB_ERROR_TEXT, P(&id), P(text), P(&size)), kSuccess);
  // The text belongs to the last failure on this database, so it is read before the next lock
  // call.
  EXPECT_STREQ(text, "Invalid lock type");
  lock = 2;
  EXPECT_EQ(Db(frame.get(), ZUV_DB_LOCK, P(&id), 0, 0, 0, 0, P(&lock)), kSuccess);
  lock = 3;
  EXPECT_EQ(Db(frame.get(), ZUV_DB_LOCK, P(&id), 0, 0, 0, 0, P(&lock)), kSuccess);
}

TEST_F(ModuleDatabaseServiceTest, ODBCInformationWithoutAConnection) {
  auto frame = Frame(kMTag);
  ASSERT_EQ(Db(frame.get(), ZUV_DB_START), kSuccess);
  // Starts at 9 so that a 0 afterwards was really written by the call.
  uint32_t flags = 9;
  EXPECT_EQ(Db(frame.get(), ZUV_DB_ODBC_CURSOR_FLAGS, 0, 0, 0, 0, 0, P(&flags)), kSuccess);
  EXPECT_EQ(flags, 0u);
  EXPECT_EQ(Db(frame.get(), ZUV_DB_ODBC_FLAGS, 0, 0, 0, 0, 0, P(&flags)), kSuccess);
  EXPECT_EQ(Db(frame.get(), ZUV_DB_ODBC_TYPE_COUNT, 0, 0, 0, 0, 0, P(&flags)), kSuccess);
  EXPECT_EQ(flags, 0u);
  uint32_t index = 0, descriptor = 9, size = 4;
  char name[4] = "zzz";
  // Without a connection there is no type to describe, but the outputs are still set: the name
  // becomes empty and the size 0.
  EXPECT_EQ(Db(frame.get(), ZUV_DB_ODBC_TYPE_AT, P(&index), P(name), P(&size), 0, 0, P(&descriptor)), kMODr);
  EXPECT_STREQ(name, "");
  EXPECT_EQ(size, 0u);
  // Even an empty name needs one byte for its closing null, and the missing room is reported ahead
  // of the missing connection.
  size = 0;
  EXPECT_EQ(Db(frame.get(), ZUV_DB_ODBC_TYPE_AT, P(&index), P(name), P(&size), 0, 0, P(&descriptor)), kMBtS);
  EXPECT_EQ(size, 1u);
  size = 4;
  EXPECT_EQ(Db(frame.get(), ZUV_DB_ODBC_TYPE_BY_CODE, P(&index), P(name), P(&size), 0, 0, P(&descriptor)), kMODr);
  EXPECT_EQ(Db(frame.get(), ZUV_DB_ODBC_TYPE_BY_NAME, 0, P("INTEGER"), P(""), 0, 0, P(&descriptor)), kMNtF);
}

// A relative path starts at the base, root/DB, but may go anywhere below the root. What counts is
// where it ends: "../../root/x.txt" leaves the root, comes back and is allowed, while a link
// inside the root that leads out is refused. The root itself and an empty path are no files and
// are refused too.
TEST_F(ModuleDatabaseServiceTest, ConfinedPaths) {
  std::filesystem::create_directories(folder_.Path() + "root/DB");
  std::filesystem::create_directories(folder_.Path() + "outside");
  std::filesystem::create_symlink(folder_.Path() + "outside", folder_.Path() + "root/link");
  const ZUVString root((folder_.Path() + "root/").c_str());
  const ZUVString base((folder_.Path() + "root/DB/").c_str());
  struct Case {
    std::string path;
    std::string expected;  // relative to the scratch folder; empty: refused
  } cases[] = {
      {"out.txt", "root/DB/out.txt"},
      {"./sub/../out.txt", "root/DB/out.txt"},
      {"../Custom/x.txt", "root/Custom/x.txt"},
      {folder_.Path() + "root/x.txt", "root/x.txt"},
      {"../../x.txt", ""},
      {"../../root/x.txt", "root/x.txt"},
      {"../../../../../../../../../../etc/passwd", ""},
      {"/etc/passwd", ""},
      {"../link/x.txt", ""},
      {"..", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    ZUVString resolved;
    bool allowed = ConfineDataPath(ZUVString(c.path.c_str()), base, root, &resolved);
    // For a refused path the expected text is empty, which also checks that the result holds no
    // half-resolved path a caller might use.
    std::string expected = c.expected.empty() ? std::string() : folder_.Path() + c.expected;
    EXPECT_EQ(allowed, !c.expected.empty()) << c.path;
    // The scratch folder may lie behind a link itself; compare what is past it.
    EXPECT_EQ(resolved.ToStdString(), std::filesystem::path(expected).lexically_normal().string()) << c.path;
  }
}

TEST_F(ModuleDatabaseServiceTest, ExportAndImportStayInsideTheRegionDataFolder) {
  uint32_t id = 0;
  auto frame = OpenIn("Paths", &id);
  uint32_t count = 9;
  std::string outside = folder_.Path() + "escaped.txt";
  // One path climbs out of the database folder by steps, the other names its target outright. Both
  // are refused with kMNAu, for reading as well as for writing.
  for (const std::string& path : {std::string("../../../../escaped.txt"), outside}) {
    EXPECT_EQ(Db(frame.get(), ZUV_DB_EXPORT, P(&id), P(path.c_str()), P(""), P(""), P(""), P(&count)), kMNAu) << path;
    // The count held 9 before, so a refused export clears it. The import passes no count at all,
    // which is allowed.
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(Db(frame.get(), ZUV_DB_IMPORT, P(&id), P(path.c_str()), P(""), 0, 0, 0), kMNAu) << path;
  }
  EXPECT_FALSE(std::filesystem::exists(outside));
  char text[200];
  uint32_t size = sizeof text;
  ASSERT_EQ(Db(frame.get(), ZUV_DB_ERROR_TEXT, P(&id), P(text), P(&size)), kSuccess);
  EXPECT_NE(std::string(text).find("outside the data folder"), std::string::npos);

  // Inside: relative to the database folder; the count may be left out.
  EXPECT_EQ(Db(frame.get(), ZUV_DB_EXPORT, P(&id), P("../paths.txt"), P(""), P(""), P(""), 0), kSuccess);
  EXPECT_TRUE(std::filesystem::exists(RegionDataFolder() + "paths.txt"));
}

TEST_F(ModuleDatabaseServiceTest, ModuleInitialisationGetsADatabaseManagerOfItsOwn) {
  EXPECT_EQ(RunTag("<zuvDb op=\"init\">"), "00000000");
  // Without a manager for the call the start would fail.
  ModuleCallFrame frame(module_, kMIni);
  EXPECT_EQ(ModuleDatabaseService(&frame.record, ZUV_DB_START, 0, 0, 0, 0, 0, 0), kMUnk);
}

TEST_F(ModuleDatabaseServiceTest, ModuleCreatesFillsSearchesWalksExportsAndImports) {
  // Two parts are too few for the connection text. The failed start leaves the manager stopped, so
  // the fill that follows can still start it.
  EXPECT_EQ(RunTag("<zuvDb op=\"start\" odbc=\"dsn,user\">"), "4D4F496E");  // 'MOIn'
  EXPECT_EQ(RunTag("<zuvDb op=\"fill\" count=\"12\">"), "added 12");
  EXPECT_TRUE(std::filesystem::is_directory(DatabaseFolder() + "Catalog.zuvdb"));
  // Both descriptors contain 02000000, so both fields can be used in the searches below.
  EXPECT_EQ(RunTag("<zuvDb op=\"fields\">"), "Number:02020000,Name:02060028");
  // A later tag of the same page finds the database open in the request.
  EXPECT_EQ(RunTag("<zuvDb op=\"list\" search=\"Number >= '10'\">"), "item10,item11,item12");
  EXPECT_EQ(RunTag("<zuvDb op=\"list\" search=\"Number < '3' OR Name = 'item7'\">"), "item1,item2,item7");
  // Names are sorted as text, not by their number: going down, item2 comes before item12, and
  // item1 comes last because it is the beginning of the three before it.
  EXPECT_EQ(RunTag("<zuvDb op=\"list\" search=\"Number > '0' ORDER BY Name desc\">"),
            "item9,item8,item7,item6,item5,item4,item3,item2,item12,item11,item10,item1");

  EXPECT_EQ(RunTag("<zuvDb op=\"export\" file=\"catalog.txt\">"), "00000000 12");
  EXPECT_EQ(RunTag("<zuvDb op=\"export\" file=\"/tmp/catalog.txt\">"), "4D4E4175 0");  // 'MNAu'
  // Reads the file exported above, so the order of these calls matters. Copy gets its fields from
  // the file too, as the next line shows.
  EXPECT_EQ(RunTag("<zuvDb op=\"import\" db=\"Copy\" file=\"catalog.txt\">"), "00000000 12");
  EXPECT_EQ(RunTag("<zuvDb op=\"fields\" db=\"Copy\">"), "Number:02020000,Name:02060028");
  EXPECT_EQ(RunTag("<zuvDb op=\"list\" db=\"Copy\" search=\"Name = 'item5'\">"), "item5");
  EXPECT_TRUE(Shown("IMPORT   zuvDb  (Copy) 12*  www.example.com  /a/b/page.zuv"));

  // The request ends: its manager closes the databases; a new request sees
  // the records on disk.
  requestDatabase_ = std::make_unique<ServerDatabaseManager>(server_.get());
  request_.database = &requestDatabase_->GetManager();
  EXPECT_EQ(RunTag("<zuvDb op=\"list\" search=\"Number = '4'\">"), "item4");
}

TEST_F(ModuleDatabaseServiceTest, SmallResultsOfALargeDatabaseWalkInIndexOrder) {
  ASSERT_EQ(RunTag("<zuvDb op=\"fill\" count=\"100\">"), "added 100");
  EXPECT_EQ(RunTag("<zuvDb op=\"list\" search=\"Number >= '50' AND Number < '55'\">"),
            "item50,item51,item52,item53,item54");
  EXPECT_EQ(RunTag("<zuvDb op=\"list\" search=\"Number > '20' AND Number <= '23' ORDER BY Name desc\">"),
            "item23,item22,item21");
  // NOT applies to the comparison next to it and not to the whole condition, so this means above
  // 97 and below 1000.
  EXPECT_EQ(RunTag("<zuvDb op=\"list\" search=\"NOT Number <= '97' AND Number < '1000'\">"), "item98,item99,item100");
  // The results come in the order of the records, not of the conditions: item3 is first although
  // item70 is asked for first.
  EXPECT_EQ(RunTag("<zuvDb op=\"list\" search=\"Name = 'item70' OR Number = '3' OR Number = '88'\">"),
            "item3,item70,item88");
  EXPECT_EQ(RunTag("<zuvDb op=\"list\" search=\"Number > '5' AND Number < '5'\">"), "");

  // A member deleted after the search is passed over; moves go both ways.
  auto frame = Frame(kMTag);
  // The frame uses the same request as the tags above, so the Catalog they opened can be reached
  // by its ID without opening it again.
  uint32_t id = DatabaseIDOf("Catalog"), count = 0, intType = ZUV_BUFFER_INT32, uintType = ZUV_BUFFER_UINT32;
  ASSERT_EQ(Db(frame.get(), ZUV_DB_SEARCH, P(&id), P("Number >= '10' AND Number < '15' ORDER BY Number desc"), P("")),
            kSuccess);
  ASSERT_EQ(Db(frame.get(), ZUV_DB_RESULT_COUNT, P(&id), 0, 0, 0, 0, P(&count)), kSuccess);
  EXPECT_EQ(count, 5u);
  auto number = [&] {
    // A failed read leaves the -1, which no record of this test holds, so it shows up in the
    // comparison.
    int32_t value = -1;
    Db(frame.get(), ZUV_DB_GET_FIELD_VALUE, P(&id), P("Number"), P(""), P(&value), 0, P(&intType));
    return value;
  };
  // The order is descending, so first is 14 and two steps on is 12, a record in the middle of the
  // five.
  ASSERT_EQ(Db(frame.get(), ZUV_DB_MOVE_FIRST, P(&id)), kSuccess);
  ASSERT_EQ(Db(frame.get(), ZUV_DB_MOVE_NEXT, P(&id)), kSuccess);
  ASSERT_EQ(Db(frame.get(), ZUV_DB_MOVE_NEXT, P(&id)), kSuccess);
  ASSERT_EQ(number(), 12);
  uint32_t unique = 0, length = 4;
  ASSERT_EQ(Db(frame.get(), ZUV_DB_GET_FIELD_VALUE, P(&id), P("ZUVIDFIELD"), P(""), P(&unique), 0, P(&uintType)),
            kSuccess);
  // The record is deleted while the result still lists it, so from here on each move has to deal
  // with a member that no longer exists.
  ASSERT_EQ(Db(frame.get(), ZUV_DB_DELETE_RECORD, P(&id), P(&unique), P(&length), 0, 0, P(&uintType)), kSuccess);
  std::string walked;
  // Ends at the first answer other than success. The expected text shows that the gap at 12 does
  // not end the walk early.
  for (ResultCode moved = Db(frame.get(), ZUV_DB_MOVE_FIRST, P(&id)); moved == kSuccess;
       moved = Db(frame.get(), ZUV_DB_MOVE_NEXT, P(&id))) {
    walked += std::to_string(number()) + " ";
  }
  EXPECT_EQ(walked, "14 13 11 10 ");
  ASSERT_EQ(Db(frame.get(), ZUV_DB_MOVE_LAST, P(&id)), kSuccess);
  EXPECT_EQ(number(), 10);
  ASSERT_EQ(Db(frame.get(), ZUV_DB_MOVE_PREVIOUS, P(&id)), kSuccess);
  EXPECT_EQ(number(), 11);
  ASSERT_EQ(Db(frame.get(), ZUV_DB_MOVE_PREVIOUS, P(&id)), kSuccess);  // 12 is gone
  EXPECT_EQ(number(), 13);
  int32_t jump = 1;
  ASSERT_EQ(Db(frame.get(), ZUV_DB_MOVE_FIRST, P(&id)), kSuccess);
  // The jump is counted from 0 at the first record here: 1 leads from 14 to 13.
  ASSERT_EQ(Db(frame.get(), ZUV_DB_JUMP, P(&id), 0, 0, 0, 0, P(&jump)), kSuccess);
  EXPECT_EQ(number(), 13);
  // A jump of 5 goes past the end of a result that had five members at most, so it answers kMEOF,
  // just as moving back from the first answers kMBOF.
  jump = 5;
  EXPECT_EQ(Db(frame.get(), ZUV_DB_JUMP, P(&id), 0, 0, 0, 0, P(&jump)), kMEOF);
  ASSERT_EQ(Db(frame.get(), ZUV_DB_MOVE_FIRST, P(&id)), kSuccess);
  EXPECT_EQ(Db(frame.get(), ZUV_DB_MOVE_PREVIOUS, P(&id)), kMBOF);
}

TEST_F(ModuleDatabaseServiceTest, DuringPreferenceCallsOnlyTheModeCodeAnswers) {
  auto frame = Frame(kMGPr);
  uint32_t id = 0;
  // The pointer is valid and this frame has no manager, yet the answer is the mode code, so
  // neither kMDNI nor kMDID can come up in these calls.
  EXPECT_EQ(Db(frame.get(), ZUV_DB_ADD_RECORD, P(&id)), kMGPr);
  EXPECT_EQ(Db(frame.get(), ZUV_DB_START), kMGPr);
}

}  // namespace
}  // namespace zuv::testing
