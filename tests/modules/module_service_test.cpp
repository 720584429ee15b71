// The service functions as a module sees them: the mode and pointer checks
// of every selector, the buffer protocol, path resolution, cookies, private
// preferences and the login checks.
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "modules/module_call_frame.h"
#include "modules/module_database_service.h"
#include "modules/module_service.h"
#include "tags/zuv_tag_call.h"
#include "tests/modules/module_test_support.h"

namespace zuv::testing {
namespace {

// Calls the module service functions directly, the way a loaded module would, and checks result
// codes, returned buffers and side effects. A test builds a call frame for one mode, hands its
// record and a selector to the service with pointers cast to integers, then looks at the caller's
// buffer, the frame, the tag call or the fake request, where the outcome lands. The fixture must
// have made and started the server and added the probe module before a frame is built, because
// frames refer to the module, domain and region. Path resolution is also tested on its own, as a
// plain function over a table of URLs, and once more through the service with real folders and
// symbolic links.
constexpr uint32_t kModes[] = {kMIni, kMTag, kMAct, kMGPr, kMSPr, kMTrm};

// Which modes each selector allows, as the interface lists them
// (I, T, A, G, S, X).
struct SelectorModes {
  uint32_t selector;
  // Letters as ModeLetter gives them, searched with strchr. "TA" means that tag and action calls
  // get past the mode check, while the other four modes must be answered with their own mode code.
  const char* modes;
};
// Two tests walk this table, so a new selector needs a row here to have its mode check and its
// null record check covered.
constexpr SelectorModes kSelectorModes[] = {
    {ValueOrderCode("MRMN"), "I"},    {ValueOrderCode("MRMV"), "I"},    {ValueOrderCode("MRMD"), "I"},
    {ValueOrderCode("MRMA"), "I"},    {ValueOrderCode("MRVt"), "I"},    {ValueOrderCode("MRfT"), "ITA"},
    {ValueOrderCode("MUfT"), "ITAGSX"}, {ValueOrderCode("MRfA"), "ITA"}, {ValueOrderCode("MUfA"), "ITAGSX"},
    {ValueOrderCode("MCGI"), "TA"},   {ValueOrderCode("MVrH"), "TA"},   {ValueOrderCode("MVrP"), "TA"},
    {0x4D474944u, "T"},               {ValueOrderCode("MAct"), "A"},    {ValueOrderCode("MPAC"), "TA"},
    {ValueOrderCode("MPAI"), "TA"},   {ValueOrderCode("MPAr"), "TA"},   {ValueOrderCode("MFAC"), "TA"},
    {ValueOrderCode("MFAI"), "TA"},   {ValueOrderCode("MFAr"), "TAS"},  {ValueOrderCode("MGCk"), "T"},
    {ValueOrderCode("MUPh"), "TA"},   {ValueOrderCode("MRCP"), "TA"},   {ValueOrderCode("MUPa"), "T"},
    {ValueOrderCode("MUPF"), "T"},    {ValueOrderCode("MRDF"), "TA"},   {ValueOrderCode("MTag"), "T"},
    {ValueOrderCode("MTBd"), "T"},    {ValueOrderCode("MTPC"), "T"},    {ValueOrderCode("MTPI"), "T"},
    {ValueOrderCode("MTPm"), "T"},    {ValueOrderCode("MGPC"), "T"},    {ValueOrderCode("MGPI"), "T"},
    {ValueOrderCode("MGPV"), "T"},    {ValueOrderCode("MSPV"), "T"},    {ValueOrderCode("MSEI"), "T"},
    {ValueOrderCode("MSRH"), "T"},    {ValueOrderCode("MHRS"), "T"},    {ValueOrderCode("MHRU"), "T"},
    {ValueOrderCode("MWtS"), "TAG"},  {ValueOrderCode("MWtL"), "TA"},   {ValueOrderCode("MADN"), "TAGS"},
    {ValueOrderCode("MARP"), "TAGS"}, {ValueOrderCode("MGDL"), "TAGS"}, {ValueOrderCode("MGPr"), "TAGS"},
    {ValueOrderCode("MSPr"), "TAGS"}, {ValueOrderCode("MRPr"), "TAGS"}, {ValueOrderCode("MVSL"), "TA"},
    {ValueOrderCode("MVDL"), "TA"},   {ValueOrderCode("MMPP"), "ITAGSX"}, {ValueOrderCode("MMdP"), "ITAGSX"},
    {ValueOrderCode("MNmS"), "ITAGSX"}, {ValueOrderCode("MYld"), "ITAGSX"},
};

// The default branch stands for kMTrm. A mode added to kModes without a case here would also count
// as 'X' and be judged by the wrong letter.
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

// The services take their pointers as integers. The cast also drops const, so the compiler cannot
// object when a literal is passed where a service writes; use a writable array for buffers and
// sizes.
uintptr_t P(const void* p) { return reinterpret_cast<uintptr_t>(p); }

class ModuleServiceTest : public ModuleServerTest {
 protected:
  void SetUp() override {
    // The base class makes server_, which Start and Add both dereference, so it has to run first.
    ModuleServerTest::SetUp();
    Start();
    module_ = Add("Probe");
  }
  // A frame as a tag or action call of the probe module builds it.
  std::unique_ptr<ModuleCallFrame> Frame(uint32_t mode) {
    auto frame = std::make_unique<ModuleCallFrame>(module_, mode);
    // Initialization and termination belong to no domain or region, so their frames go without.
    // The record gets plain pointers taken from temporary smart pointers and therefore does not
    // keep the domain or region alive.
    if (mode != kMIni && mode != kMTrm) {
      frame->record.domainPreferences = DefaultDomain().get();
      frame->record.regionPreferences = RootRegion().get();
    }
    // Only tag and action calls carry a request. A preferences test that needs form data must set
    // record.formData itself.
    if (mode == kMTag || mode == kMAct) frame->request = &request_;
    return frame;
  }
  // Arguments left out arrive as 0, which the service sees as null pointers. The mode and pointer
  // tests depend on that.
  ResultCode Call(ModuleCallFrame* frame, uint32_t selector, uintptr_t a3 = 0, uintptr_t a4 = 0,
                  uintptr_t a5 = 0, uintptr_t a6 = 0, uintptr_t a7 = 0) {
    return ModuleService(&frame->record, selector, a3, a4, a5, a6, a7);
  }
  // A text selector's answer with a roomy buffer.
  std::string TextOf(ModuleCallFrame* frame, uint32_t selector, const std::string& in = std::string()) {
    // One buffer serves both ways: it holds the input text on entry and the answer on return.
    // Selectors that take no input simply find an empty string in it.
    char buffer[4096];
    std::snprintf(buffer, sizeof buffer, "%s", in.c_str());
    uint32_t size = sizeof buffer;
    ResultCode result = Call(frame, selector, P(buffer), P(&size));
    // The code becomes part of the returned text, so a failed call shows up as a readable mismatch
    // in the caller's comparison instead of stale buffer contents.
    if (result != kSuccess) return "error " + std::to_string(result);
    // The string is cut by the size the service reported, not by the NUL, so a wrong size also
    // makes the comparison fail.
    return std::string(buffer, size);
  }

  ZUVModule* module_ = nullptr;
  // Frames store the address of this member, so a frame must not outlive the fixture.
  FakeRequest request_;
};

// All pointers are null on purpose: a forbidden mode must still be answered with the mode code,
// which shows that the mode is checked before the pointers. For example 'MGCk' allows only "T", so
// an action call gets kMAct back and a tag call gets kMIPt.
TEST_F(ModuleServiceTest, EverySelectorChecksTheModeFirst) {
  for (const SelectorModes& row : kSelectorModes) {
    for (uint32_t mode : kModes) {
      auto frame = Frame(mode);
      ResultCode result = Call(frame.get(), row.selector);  // every pointer null
      bool allowed = std::strchr(row.modes, ModeLetter(mode)) != nullptr;
      std::string where = std::string(GetResultCodeName(row.selector)) + " selector " +
                          std::to_string(row.selector) + " in " + ModeLetter(mode);
      if (!allowed) {
        // A refused call returns the code of the mode it was made in, not one common error code.
        EXPECT_EQ(result, mode) << where;
      } else if (row.selector == ValueOrderCode("MYld")) {
        // 'MYld' needs no pointer argument, so an allowed call with nothing but zeros succeeds.
        EXPECT_EQ(result, kSuccess) << where;
      } else {
        EXPECT_EQ(result, kMIPt) << where;  // the pointer check comes next
      }
    }
  }
}

TEST_F(ModuleServiceTest, NullCallRecordAndUnknownSelectors) {
  for (const SelectorModes& row : kSelectorModes) {
    // Without a record there is no mode to check, so the pointer error is the answer for the whole
    // table, even for 'MYld', which needs no other pointer.
    EXPECT_EQ(ModuleService(nullptr, row.selector, 0, 0, 0, 0, 0), kMIPt);
  }
  // An unknown selector is reported as such in all six modes; the mode code is not returned in its
  // place.
  for (uint32_t mode : kModes) {
    auto frame = Frame(mode);
    EXPECT_EQ(Call(frame.get(), ValueOrderCode("MXyz")), kMUnF);
    EXPECT_EQ(Call(frame.get(), 0), kMUnF);
  }
}

TEST_F(ModuleServiceTest, IdentityOnlyDuringInitialization) {
  auto tag = Frame(kMTag);
  EXPECT_EQ(Call(tag.get(), ZUV_SEL_SET_NAME, P("Other"), P("")), kMTag);
  // The refused call must leave the name alone, not just return an error. Only the initialization
  // frame further down may change it.
  EXPECT_EQ(module_->GetName(), "Probe");
  auto init = Frame(kMIni);
  EXPECT_EQ(Call(init.get(), ZUV_SEL_SET_NAME, P("Other"), P("")), kSuccess);
  EXPECT_EQ(module_->GetName(), "Other");
}

TEST_F(ModuleServiceTest, BufferProtocolAsksForTheSizeWithTheNul) {
  request_.variables[MemoryOrderCode("SNam")] = "example.com1";  // 12 characters
  auto frame = Frame(kMTag);
  char buffer[32] = "unchanged";
  // The text needs 12 + 1 = 13 bytes. With room for 5 the service must write 13 into size and
  // leave the buffer as it was.
  uint32_t size = 5;
  EXPECT_EQ(Call(frame.get(), ZUV_SEL_CGI_VARIABLE, P("server_name"), P(""), P(buffer), P(&size)), kMBtS);
  EXPECT_EQ(size, 13u);
  EXPECT_STREQ(buffer, "unchanged");
  // The size written by the failed call is passed straight back in: 13 bytes are exactly enough.
  // On success size becomes 12, the length without the NUL, so its meaning differs between the two
  // results.
  EXPECT_EQ(Call(frame.get(), ZUV_SEL_CGI_VARIABLE, P("SERVER_NAME"), P(""), P(buffer), P(&size)), kSuccess);
  EXPECT_EQ(size, 12u);
  EXPECT_STREQ(buffer, "example.com1");
}

TEST_F(ModuleServiceTest, CGINamesReadTheirServerVariables) {
  request_.variables[MemoryOrderCode("RmtU")] = "ada";
  request_.variables[MemoryOrderCode("Auth")] = "secret";
  request_.variables[MemoryOrderCode("ScrN")] = "/a/page.zuv";
  auto frame = Frame(kMAct);
  auto cgi = [&](const char* name) {
    char buffer[64];
    uint32_t size = sizeof buffer;
    EXPECT_EQ(Call(frame.get(), ZUV_SEL_CGI_VARIABLE, P(name), P(""), P(buffer), P(&size)), kSuccess);
    return std::string(buffer, size);
  };
  EXPECT_EQ(cgi("REMOTE_USER"), "ada");
  EXPECT_EQ(cgi("AUTH_TYPE"), "secret");
  EXPECT_EQ(cgi("Script_Name"), "/a/page.zuv");
  // An unknown name is not an error: the call succeeds, as the check inside the lambda demands,
  // and the text is empty.
  EXPECT_EQ(cgi("NOT_A_VARIABLE"), "");
}

TEST_F(ModuleServiceTest, PairWhoseValueDoesNotFitSetsBothSizes) {
  request_.form.emplace_back("nm", "a long value");
  auto frame = Frame(kMTag);
  char name[16], value[4];
  // The name "nm" would fit into 16 bytes but the value needs 12 + 1 = 13 and has room for 4. Both
  // sizes are then set to what is needed, 3 and 13, so the caller can enlarge both buffers at
  // once.
  uint32_t nameSize = sizeof name, valueSize = sizeof value, index = 0;
  EXPECT_EQ(Call(frame.get(), ZUV_SEL_FORM_AT_INDEX, P(name), P(&nameSize), P(value), P(&valueSize), P(&index)), kMBtS);
  EXPECT_EQ(nameSize, 3u);
  EXPECT_EQ(valueSize, 13u);
  // Indexes count from 0, so 1 is already past the only pair and must give kMNtF.
  index = 1;
  // Both sizes were overwritten by the failed call and have to be set to the real capacities
  // again.
  nameSize = valueSize = 16;
  char big[16];
  EXPECT_EQ(Call(frame.get(), ZUV_SEL_FORM_AT_INDEX, P(name), P(&nameSize), P(big), P(&valueSize), P(&index)), kMNtF);
}

TEST_F(ModuleServiceTest, NamedArgumentsByOccurrence) {
  // Names are matched without regard to letter case and occurrences count from 0. For "a" the
  // matches are "1" and then "2", so occurrence 1 answers "2" and occurrence 2 is not found; "b"
  // in between is not counted.
  request_.query = {{"a", "1"}, {"b", "x"}, {"A", "2"}};
  auto frame = Frame(kMTag);
  char value[16];
  uint32_t size = sizeof value, occurrence = 1, count = 0;
  EXPECT_EQ(Call(frame.get(), ZUV_SEL_QUERY_BY_NAME, P("a"), P(""), P(value), P(&size), P(&occurrence)), kSuccess);
  EXPECT_STREQ(value, "2");
  occurrence = 2;
  size = sizeof value;
  EXPECT_EQ(Call(frame.get(), ZUV_SEL_QUERY_BY_NAME, P("a"), P(""), P(value), P(&size), P(&occurrence)), kMNtF);
  EXPECT_EQ(Call(frame.get(), ZUV_SEL_QUERY_COUNT, 0, 0, 0, 0, P(&count)), kSuccess);
  // The count covers all pairs, repeated names included.
  EXPECT_EQ(count, 3u);
}

TEST_F(ModuleServiceTest, PreferenceFormIsSearchedInSetPreferencesMode) {
  FakeRequest form;
  form.form = {{"Color", "blue"}};
  auto frame = Frame(kMSPr);
  // A set-preferences frame has no request, so the submitted form reaches the service through
  // formData alone. The lookup has to go there and still ignore letter case.
  frame->record.formData = static_cast<ModuleFormData*>(&form);
  char value[16];
  uint32_t size = sizeof value;
  EXPECT_EQ(Call(frame.get(), ZUV_SEL_FORM_BY_NAME, P("color"), P(""), P(value), P(&size)), kSuccess);
  EXPECT_STREQ(value, "blue");
}

TEST_F(ModuleServiceTest, TagServicesReadTheTagCall) {
  // The numbers are offsets into this text. The tag name starts at 1 and is 8 long; the first x is
  // at 10 with its value at 13, y at 16 and 19, the second x at 22 and 25, and the body at 28 with
  // length 4. Changing the text means counting them again.
  ZUVTagCall call(TagCallContext(), "<zuvProbe x=\"1\" y=\"2\" x=\"3\">body</zuvProbe>", 1, 8);
  call.AddAttribute(ZUVTagAttribute{HashedName("x", true), 10, 1, 13, 1});
  call.AddAttribute(ZUVTagAttribute{HashedName("y", true), 16, 1, 19, 1});
  call.AddAttribute(ZUVTagAttribute{HashedName("x", true), 22, 1, 25, 1});
  call.SetBody(28, 4);
  auto frame = Frame(kMTag);
  frame->record.tagCall = &call;
  EXPECT_EQ(TextOf(frame.get(), ZUV_SEL_TAG_BODY), "body");
  EXPECT_EQ(TextOf(frame.get(), ZUV_SEL_TAG_TEXT), call.GetFullText().ToStdString());
  // Both count from 0: occurrence 1 of "X" is the second x attribute with value "3", and index 1
  // is the y attribute.
  uint32_t count = 0, occurrence = 1, index = 1;
  EXPECT_EQ(Call(frame.get(), ZUV_SEL_PARAMETER_COUNT, 0, 0, 0, 0, P(&count)), kSuccess);
  EXPECT_EQ(count, 3u);
  char name[8], value[8];
  uint32_t nameSize = 8, valueSize = 8;
  EXPECT_EQ(Call(frame.get(), ZUV_SEL_PARAMETER_BY_NAME, P("X"), P(""), P(value), P(&valueSize), P(&occurrence)), kSuccess);
  EXPECT_STREQ(value, "3");
  // The call before this one replaced the capacity with the length of its answer, 1, so it must be
  // restored.
  valueSize = 8;
  EXPECT_EQ(Call(frame.get(), ZUV_SEL_PARAMETER_AT_INDEX, P(name), P(&nameSize), P(value), P(&valueSize), P(&index)), kSuccess);
  EXPECT_STREQ(name, "y");
  EXPECT_STREQ(value, "2");
  // The explanation is stored in the tag call itself, which is why the test can read it back from
  // there.
  EXPECT_EQ(Call(frame.get(), ZUV_SEL_SET_ERROR_INFO, P("why"), P(""), P("fix"), P("")), kSuccess);
  EXPECT_EQ(call.GetExplanation(), "why");
}

// A parameter asked for by name is the occurrence-th attribute whose name
// has the same hash (letter case ignored), whichever way it is found.
// "plumless" and "buckeroo" have the same hash.
struct ParameterCase {
  const char* name;
  // Counts from 0 over the attributes with an equal hash, not over those with an equal spelling.
  uint32_t occurrence;
  const char* value;  // null: 'MNtF'
};

// Combines the ready server fixture with gtest's parameter interface. Keeping this in a class of
// its own leaves the tests of ModuleServiceTest free of parameters.
class ParameterByName : public ModuleServiceTest, public ::testing::WithParamInterface<ParameterCase> {};

TEST_P(ParameterByName, AnswersTheAttributeOfTheNamesHash) {
  // Guards the premise: if the hash function changed and the two names no longer collided, the
  // rows below would be wrong, so the test stops here.
  ASSERT_EQ(HashedName::Hash("plumless", true), HashedName::Hash("buckeroo", true));
  const ZUVString text("<zuvProbe Plumless=\"1\" x=\"2\" buckeroo=\"3\" X=\"\">");
  ZUVTagCall call(TagCallContext(), text, 1, 8);
  uint32_t position = 10;
  for (const char* name : {"Plumless", "x", "buckeroo", "X"}) {
    const uint32_t length = uint32_t(std::strlen(name));
    // The comparison minds letter case on purpose: only the last attribute, "X", has an empty
    // value, while "x" has one character.
    const uint32_t valueLength = std::strcmp(name, "X") == 0 ? 0 : 1;
    // The value starts after the name, the equals sign and the opening quote, hence + 2. For
    // Plumless at 10 that is 10 + 8 + 2 = 20.
    call.AddAttribute(HashedName::Hash(TextPiece(name), true), position, length, position + length + 2, valueLength);
    // Skips the name, the value and four more characters: equals sign, two quotes and a space.
    // From Plumless this gives 10 + 8 + 4 + 1 = 23, where x begins.
    position += length + 4 + valueLength;
  }
  auto frame = Frame(kMTag);
  frame->record.tagCall = &call;
  const ParameterCase& c = GetParam();
  char value[8] = "unset";
  uint32_t size = sizeof value, occurrence = c.occurrence;
  const ResultCode result =
      Call(frame.get(), ZUV_SEL_PARAMETER_BY_NAME, P(c.name), P(""), P(value), P(&size), P(&occurrence));
  if (c.value == nullptr) {
    EXPECT_EQ(result, kMNtF);
  } else {
    ASSERT_EQ(result, kSuccess);
    EXPECT_STREQ(value, c.value);
  }
}

// "buckeroo" at occurrence 0 answers "1", because Plumless comes first with the same hash, and its
// own value "3" is occurrence 1. "x" at occurrence 1 succeeds with an empty text, which must stay
// distinct from kMNtF. The shorter name "plum" and the empty name match nothing.
INSTANTIATE_TEST_SUITE_P(ModuleServiceTest, ParameterByName,
                         ::testing::Values(ParameterCase{"plumless", 0, "1"}, ParameterCase{"PLUMLESS", 0, "1"},
                                           ParameterCase{"buckeroo", 0, "1"}, ParameterCase{"buckeroo", 1, "3"},
                                           ParameterCase{"plumless", 1, "3"}, ParameterCase{"plumless", 2, nullptr},
                                           ParameterCase{"x", 0, "2"}, ParameterCase{"x", 1, ""},
                                           ParameterCase{"X", 2, nullptr}, ParameterCase{"plum", 0, nullptr},
                                           ParameterCase{"", 0, nullptr}));

TEST_F(ModuleServiceTest, PageVariablesAndResponse) {
  auto frame = Frame(kMTag);
  EXPECT_EQ(Call(frame.get(), ZUV_SEL_SET_PAGE_VARIABLE, P("Total"), P(""), P("12"), P("")), kSuccess);
  char value[8];
  uint32_t size = sizeof value, count = 0;
  // Stored as "Total" and read as "TOTAL": page variables ignore letter case, and the single entry
  // counted below shows that the lookup adds none.
  EXPECT_EQ(Call(frame.get(), ZUV_SEL_GET_PAGE_VARIABLE, P("TOTAL"), P(""), P(value), P(&size)), kSuccess);
  EXPECT_STREQ(value, "12");
  EXPECT_EQ(Call(frame.get(), ZUV_SEL_PAGE_VARIABLE_COUNT, 0, 0, 0, 0, P(&count)), kSuccess);
  EXPECT_EQ(count, 1u);
  size = sizeof value;
  EXPECT_EQ(Call(frame.get(), ZUV_SEL_GET_PAGE_VARIABLE, P("other"), P(""), P(value), P(&size)), kMNtF);

  EXPECT_EQ(Call(frame.get(), ZUV_SEL_ADD_RESPONSE_HEADER, P("X-Probe"), P(""), P("1"), P("")), kSuccess);
  // An empty header name is accepted but does nothing, so one header remains from the two calls.
  EXPECT_EQ(Call(frame.get(), ZUV_SEL_ADD_RESPONSE_HEADER, P(""), P(""), P("ignored"), P("")), kSuccess);
  EXPECT_EQ(request_.responseHeaders.size(), 1u);
  // A status the service does not support still returns success, so only the request can show that
  // it had no effect.
  EXPECT_EQ(Call(frame.get(), ZUV_SEL_SET_RESPONSE_STATUS, P("500"), P(""), P(""), P("")), kSuccess);
  EXPECT_EQ(request_.status, 0u);  // not one of the four: unchanged
  EXPECT_EQ(Call(frame.get(), ZUV_SEL_SET_RESPONSE_STATUS, P("404"), P(""), P("Gone"), P("")), kSuccess);
  EXPECT_EQ(request_.status, 404u);
  EXPECT_EQ(request_.reason, "Gone");
  EXPECT_EQ(Call(frame.get(), ZUV_SEL_SET_REDIRECT, P("/elsewhere"), P("")), kSuccess);
  EXPECT_EQ(request_.redirect, "/elsewhere");
}

// The headers that frame the response are the server's, in any spelling a
// header line could carry; names that only look alike pass.
TEST_F(ModuleServiceTest, FramingHeadersAreRefused) {
  auto frame = Frame(kMTag);
  // The spellings with a trailing colon or surrounding spaces must be caught like the plain names.
  // A line break inside a name or value is refused because it would begin another header line,
  // whereas line ends at the very end of a value are accepted.
  const struct {
    const char* name;
    const char* value;
    bool refused;
  } cases[] = {
      {"Content-Length", "0", true},      {"Transfer-Encoding", "chunked", true}, {"connection", "close", true},
      {"KEEP-ALIVE", "timeout=5", true},  {"Upgrade", "h2c", true},               {"TE", "trailers", true},
      {"Trailer", "X-Sum", true},         {"Transfer-Encoding:", "chunked", true}, {" TE ", "x", true},
      {"X-Note", "a\r\nSet-Cookie: b", true}, {"X-Bad\nName", "v", true},
      {"TE-Extra", "1", false},           {"X-Upgrade", "1", false},              {"Content-Type", "text/plain", false},
      {"X-Note", "ends with a line end\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case so that the size checked below counts only this call's header.
    request_.responseHeaders.clear();
    EXPECT_EQ(Call(frame.get(), ZUV_SEL_ADD_RESPONSE_HEADER, P(c.name), P(""), P(c.value), P("")),
              c.refused ? kMIPV : kSuccess);
    EXPECT_EQ(request_.responseHeaders.size(), c.refused ? 0u : 1u);
  }
  // The log has to name the header and say that it was refused, since the module's result code
  // alone tells the administrator nothing.
  EXPECT_NE(EventLogText().find("tried to set the response header \"Transfer-Encoding\", which only the server sets; "
                                "the header was refused."),
            std::string::npos)
      << EventLogText();
}

TEST_F(ModuleServiceTest, CookiesFromTheLastPieceBack) {
  // The repeated "a" shows the direction of the search: from the end, a=3 is met before a=1. The
  // last piece, ab=4, must not answer for "a", so whole names are compared.
  request_.headers[MemoryOrderCode("Cook")] = "a=1; b=2; a=3; ab=4";
  auto frame = Frame(kMTag);
  auto cookie = [&](const char* name) {
    char value[16];
    uint32_t size = sizeof value;
    EXPECT_EQ(Call(frame.get(), ZUV_SEL_COOKIE, P(name), P(""), P(value), P(&size)), kSuccess);
    return std::string(value, size);
  };
  EXPECT_EQ(cookie("a"), "3");
  EXPECT_EQ(cookie("b"), "2");
  EXPECT_EQ(cookie("ab"), "4");
  // A cookie that is not there gives success and an empty text, unlike query arguments, which give
  // kMNtF.
  EXPECT_EQ(cookie("c"), "");
}

TEST_F(ModuleServiceTest, WriteAppendsToTheResultOrGoesToTheClient) {
  auto tag = Frame(kMTag);
  // The length decides how much is taken, not the NUL: 3 bytes of "abcdef" are "abc".
  uint32_t length = 3;
  EXPECT_EQ(Call(tag.get(), ZUV_SEL_WRITE, P("abcdef"), P(&length)), kSuccess);
  EXPECT_EQ(tag->resultText, "abc");
  auto action = Frame(kMAct);
  EXPECT_EQ(Call(action.get(), ZUV_SEL_WRITE, P("xyz"), P(&length)), kSuccess);
  EXPECT_EQ(request_.written, "xyz");
  // Output of an action goes straight to the client and must not be collected in the frame as
  // well, or it could be sent twice.
  EXPECT_TRUE(action->resultText.IsEmpty());
  // A client that no longer accepts data is reported to the module as kMUnk.
  request_.writeFails = true;
  EXPECT_EQ(Call(action.get(), ZUV_SEL_WRITE, P("xyz"), P(&length)), kMUnk);
}

TEST_F(ModuleServiceTest, LogLinesOfATagNameThePage) {
  auto frame = Frame(kMTag);
  uint32_t level = ZUV_LOG_WARNING;
  EXPECT_EQ(Call(frame.get(), ZUV_SEL_LOG, P("probe says"), P(""), 0, 0, P(&level)), kSuccess);
  // Level 0 is logged as a note. In both lines the service adds the page path that the request
  // gives.
  level = 0;
  EXPECT_EQ(Call(frame.get(), ZUV_SEL_LOG, P("just a note"), P(""), 0, 0, P(&level)), kSuccess);
  std::string log = EventLogText();
  EXPECT_NE(log.find("WARNING:\tprobe says (/web/a/b/page.zuv)"), std::string::npos) << log;
  EXPECT_NE(log.find("NOTE:\tjust a note (/web/a/b/page.zuv)"), std::string::npos);
}

TEST_F(ModuleServiceTest, RegisterActionHandsBackTheKeyOrAsksForRoom) {
  auto frame = Frame(kMTag);
  // The key is "Orders" plus ".zuvmodule", 6 + 10 = 16 characters, and needs 17 bytes with the
  // NUL, so 8 are too few.
  char key[8] = "Orders";
  uint32_t size = sizeof key;
  EXPECT_EQ(Call(frame.get(), ZUV_SEL_REGISTER_ACTION, P(key), P(&size)), kMBtS);
  EXPECT_EQ(size, 17u);  // "Orders.zuvmodule" and the NUL
  // The room is checked before anything is registered; otherwise the action would exist under a
  // key the module never received.
  EXPECT_EQ(Manager().GetActionRegistry().FindActionOwner("Orders.zuvmodule"), nullptr);
  char room[32] = "Orders";
  size = sizeof room;
  EXPECT_EQ(Call(frame.get(), ZUV_SEL_REGISTER_ACTION, P(room), P(&size)), kSuccess);
  EXPECT_STREQ(room, "Orders.zuvmodule");
  EXPECT_EQ(size, 16u);
  // The owner is found in lower case too, so action keys ignore letter case.
  EXPECT_EQ(Manager().GetActionRegistry().FindActionOwner("orders.zuvmodule"), module_);
  // The empty name stands for the module's name and version word.
  char empty[32] = "";
  size = sizeof empty;
  EXPECT_EQ(Call(frame.get(), ZUV_SEL_REGISTER_ACTION, P(empty), P(&size)), kSuccess);
  EXPECT_STREQ(empty, "PROBE1_0.zuvmodule");
  // An empty name here means the same default key as when registering, so the entry made just
  // before disappears.
  EXPECT_EQ(Call(frame.get(), ZUV_SEL_UNREGISTER_ACTION, P(""), P("")), kSuccess);
  EXPECT_EQ(Manager().GetActionRegistry().FindActionOwner("PROBE1_0.zuvmodule"), nullptr);
}

TEST_F(ModuleServiceTest, SafeName) {
  auto frame = Frame(kMGPr);
  // Letters become upper case, the space is dropped, and the full stop and comma turn into
  // underscores. The ampersand below is percent-encoded instead, so a result can be longer than
  // its input.
  EXPECT_EQ(TextOf(frame.get(), ZUV_SEL_SAFE_NAME, "Save Order.v2,x"), "SAVEORDER_V2_X");
  EXPECT_EQ(SafeName("a&b"), "A%26B");
}

TEST_F(ModuleServiceTest, PrivatePreferencesLiveInTheRegion) {
  auto frame = Frame(kMGPr);
  char value[16];
  uint32_t size = sizeof value;
  EXPECT_EQ(Call(frame.get(), ZUV_SEL_GET_PREFERENCE, P("color"), P(""), P(value), P(&size)), kMNtF);
  EXPECT_EQ(Call(frame.get(), ZUV_SEL_SET_PREFERENCE, P("Color"), P(""), P("blue"), P("")), kSuccess);
  // Restores the capacity, as size is both input and output.
  size = sizeof value;
  EXPECT_EQ(Call(frame.get(), ZUV_SEL_GET_PREFERENCE, P("COLOR"), P(""), P(value), P(&size)), kSuccess);
  EXPECT_STREQ(value, "blue");
  // The value is kept in the region under the module's file name, "Probe.so", not under its name
  // "Probe". Renaming the library file would therefore look up a different set of preferences.
  EXPECT_EQ(RootRegion()->GetPrivatePreferences("Probe.so")->GetText("color"), "blue");
  EXPECT_EQ(Call(frame.get(), ZUV_SEL_REMOVE_PREFERENCE, P("color"), P("")), kSuccess);
  // Removing twice shows that the first call really deleted the entry and that a missing one is
  // reported, not ignored.
  EXPECT_EQ(Call(frame.get(), ZUV_SEL_REMOVE_PREFERENCE, P("color"), P("")), kMNtF);
}

TEST_F(ModuleServiceTest, PlaceOfTheCall) {
  auto frame = Frame(kMSPr);
  EXPECT_EQ(TextOf(frame.get(), ZUV_SEL_DOMAIN_NAME), "Default Domain");
  EXPECT_EQ(TextOf(frame.get(), ZUV_SEL_REGION_PATH), "/");
  uint32_t language = 0;
  EXPECT_EQ(Call(frame.get(), ZUV_SEL_DEFAULT_LANGUAGE, 0, 0, 0, 0, P(&language)), kSuccess);
  EXPECT_EQ(language, 0x01000000u);
  EXPECT_EQ(TextOf(frame.get(), ZUV_SEL_MODULE_PATH), ModulesPath() + "Probe.so");
  // The folder is answered with its closing slash, so a module can append a file name directly.
  EXPECT_EQ(TextOf(frame.get(), ZUV_SEL_MODULE_FOLDER), ModulesPath());
}

TEST_F(ModuleServiceTest, ServerLoginCheck) {
  auto frame = Frame(kMTag);
  auto check = [&](const char* user, const char* password) {
    return Call(frame.get(), ZUV_SEL_CHECK_SERVER_LOGIN, P(user), P(""), P(password), P(""));
  };
  Root().SetAdminUsername("root");
  Root().SetAdminPassword("");
  // An empty password counts as none: nobody logs in, as on the
  // administration pages.
  Root().SetValue("adminPassword", "");
  EXPECT_EQ(check("root", "anything"), kMNAu);
  // Even an empty password that equals the stored empty one is refused; a plain comparison would
  // let it in.
  EXPECT_EQ(check("root", ""), kMNAu);
  Root().SetAdminPassword("Secret");
  EXPECT_EQ(check("root", "Secret"), kSuccess);
  // Passwords are compared with letter case, unlike most names in this interface.
  EXPECT_EQ(check("root", "secret"), kMNAu);
  EXPECT_EQ(check("root", ""), kMNAu);
  EXPECT_EQ(check("other", "Secret"), kMNAu);
}

TEST_F(ModuleServiceTest, DomainLoginCheckFallsBackToTheServer) {
  auto frame = Frame(kMAct);
  Root().SetAdminUsername("root");
  Root().SetAdminPassword("Secret");
  // The domain has no login of its own yet, so the server's user name and password are accepted.
  EXPECT_EQ(Call(frame.get(), ZUV_SEL_CHECK_DOMAIN_LOGIN, P("root"), P(""), P("Secret"), P("")), kSuccess);
  DefaultDomain()->SetDomainUsername("owner");
  DefaultDomain()->SetDomainPassword("pw");
  // Once the domain has its own login the fallback ends: the server's login, accepted a moment
  // ago, is now refused.
  EXPECT_EQ(Call(frame.get(), ZUV_SEL_CHECK_DOMAIN_LOGIN, P("root"), P(""), P("Secret"), P("")), kMNAu);
  EXPECT_EQ(Call(frame.get(), ZUV_SEL_CHECK_DOMAIN_LOGIN, P("owner"), P(""), P("pw"), P("")), kSuccess);
}

TEST(ResolvePageRelativePathTest, Table) {
  // A relative path starts from the folder of the script, "/a/b/" for "/a/b/page.zuv"; one with a
  // leading slash starts from the root. Leading ".." parts stop at the root, so
  // "../../../../x.zuv" gives "/x.zuv". After a named part, climbing past the root fails:
  // "sub/../../../../x" goes /a/b/sub, /a/b, /a, / and then has nowhere to go. Double slashes are
  // kept.
  struct Row {
    const char* relative;
    const char* script;
    bool resolves;
    const char* url;
  } rows[] = {
      {"../x.zuv", "/a/b/page.zuv", true, "/a/x.zuv"},
      {"x.zuv", "/a/b/page.zuv", true, "/a/b/x.zuv"},
      {"sub/../../../c/x.zuv", "/a/b/page.zuv", true, "/c/x.zuv"},
      {"./c/./d.zuv", "/a/b/page.zuv", true, "/a/b/c/d.zuv"},
      {"../../../../x.zuv", "/a/b/page.zuv", true, "/x.zuv"},
      {"/a/../b/x.zuv", "/a/b/page.zuv", true, "/b/x.zuv"},
      {"/a/../../etc/passwd", "/a/b/page.zuv", false, ""},
      {"sub/../../../../x", "/a/b/page.zuv", false, ""},
      {"", "/a/b/page.zuv", true, "/a/b/"},
      {"a//b.zuv", "/a/b/page.zuv", true, "/a/b/a//b.zuv"},
      {"sub/", "/a/b/page.zuv", true, "/a/b/sub/"},
      {"..", "/a/b/page.zuv", true, "/a"},
      {"x.zuv", "/page.zuv", true, "/x.zuv"},
      {"../x.zuv", "/", true, "/x.zuv"},
      {"/", "/a/b/page.zuv", true, "/"},
      {"c/../..", "/a/b/page.zuv", true, "/a"},
      {"c/../../..", "/a/b/page.zuv", true, "/"},
      {"x.zuv", "/a//b/page.zuv", true, "/a//b/x.zuv"},
  };
  for (const Row& row : rows) {
    ZUVString url;
    EXPECT_EQ(ResolvePageRelativePath(row.relative, row.script, &url), row.resolves) << row.relative;
    // For a path that fails, only the result counts; the url column of such a row is not compared.
    if (row.resolves) {
      EXPECT_EQ(url, row.url) << row.relative;
    }
  }
}

class RelativePathTest : public ModuleServiceTest {
 protected:
  void SetUp() override {
    ModuleServiceTest::SetUp();
    web_ = folder_.Path() + "web";
    std::filesystem::create_directories(web_ + "/a/b");
    std::filesystem::create_directories(web_ + "/c");
    std::filesystem::create_directories(folder_.Path() + "outside");
    // Two links that look harmless as URLs: "out" leaves the web folder altogether, while "toc"
    // stays inside it but leads to /c, outside a region such as /a/.
    std::filesystem::create_directory_symlink(folder_.Path() + "outside", web_ + "/a/b/out");
    std::filesystem::create_directory_symlink(web_ + "/c", web_ + "/a/b/toc");
    // MapPath must give real folders here, because links can only be followed on disk.
    request_.webRoot = web_;
    request_.variables[MemoryOrderCode("ScrN")] = "/a/b/page.zuv";
  }
  ResultCode Resolve(const char* regionPath, const char* relative, std::string* physical) {
    // Kept in a member because the frame's record holds just a plain pointer. If AddRegion gives
    // null, the root region is used in its place.
    region_ = DefaultDomain()->GetRegionList()->AddRegion(regionPath);
    auto frame = Frame(kMTag);
    frame->record.regionPreferences = region_ ? region_.get() : RootRegion().get();
    // A refusal writes its explanation into the tag call, which the tests read afterwards; call_
    // is a member so that it outlives this frame.
    frame->record.tagCall = &call_;
    char buffer[1024];
    std::snprintf(buffer, sizeof buffer, "%s", relative);
    uint32_t size = sizeof buffer;
    ResultCode result = Call(frame.get(), ZUV_SEL_RESOLVE_RELATIVE, P(buffer), P(&size));
    // Set only on success, so after a refusal the caller's string still has its earlier value.
    if (result == kSuccess) *physical = std::string(buffer, size);
    return result;
  }
  std::string web_;
  RegionPtr region_;
  ZUVTagCall call_{TagCallContext(), "<zuvProbe>", 1, 8};
};

TEST_F(RelativePathTest, PathsInsideTheRegionAreMapped) {
  std::string physical;
  // From /a/b/ this resolves to /a/x.zuv, still within /a/. No such file is ever created, so
  // mapping a path does not require the file to exist.
  EXPECT_EQ(Resolve("/a/", "../x.zuv", &physical), kSuccess);
  EXPECT_EQ(physical, web_ + "/a/x.zuv");
  EXPECT_EQ(Resolve("/A/", "c/d.zuv", &physical), kSuccess);  // letter case ignored
  // The physical path takes its spelling from the URL, not from the region's "/A/".
  EXPECT_EQ(physical, web_ + "/a/b/c/d.zuv");
}

TEST_F(RelativePathTest, EscapesFromTheRegionAreRefused) {
  std::string physical;
  // /a/x.zuv is a valid URL, but it lies outside the region /b/, so it is not authorized.
  EXPECT_EQ(Resolve("/b/", "../x.zuv", &physical), kMNAu);
  EXPECT_EQ(Resolve("/a/", "sub/../../../c/x.zuv", &physical), kMNAu);
  // The message gives the resolved URL, not the relative text the module passed in.
  EXPECT_EQ(call_.GetExplanation(),
            "The file \"/c/x.zuv\" cannot be found or you are not authorized to access it.");
  EXPECT_EQ(call_.GetCorrectiveAction(), "Make sure the file exists and that you are authorized to access it.");
  EXPECT_EQ(Resolve("/a/", "/a/../../etc/passwd", &physical), kMNAu);
  // Symbolic links that lead out of the region's folder.
  EXPECT_EQ(Resolve("/a/", "out/secret.txt", &physical), kMNAu);
  // The URL /a/b/toc/x.zuv begins with /a/, so comparing URLs alone would accept it. Only
  // following the link shows that it ends in /c.
  EXPECT_EQ(Resolve("/a/", "toc/x.zuv", &physical), kMNAu);
  EXPECT_EQ(Resolve("/", "toc/x.zuv", &physical), kSuccess);  // the root region holds /c
}

TEST_F(RelativePathTest, SmallBufferAsksForRoom) {
  region_ = DefaultDomain()->GetRegionList()->AddRegion("/a/");
  auto frame = Frame(kMTag);
  frame->record.regionPreferences = region_.get();
  // The relative name fits into 8 bytes, but the same buffer must take the full physical path. The
  // size asked for is that path's length plus the NUL.
  char buffer[8] = "x.zuv";
  uint32_t size = sizeof buffer;
  EXPECT_EQ(Call(frame.get(), ZUV_SEL_RESOLVE_RELATIVE, P(buffer), P(&size)), kMBtS);
  EXPECT_EQ(size, (web_ + "/a/b/x.zuv").size() + 1);
}

TEST_F(ModuleServiceTest, DatabaseServiceChecksModeAndPointers) {
  auto preferences = Frame(kMGPr);
  // As in the general service, the mode comes before the pointers: all arguments are null, yet the
  // mode code is returned.
  EXPECT_EQ(ModuleDatabaseService(&preferences->record, ZUV_DB_ADD_RECORD, 0, 0, 0, 0, 0, 0), kMGPr);
  EXPECT_EQ(ModuleDatabaseService(&preferences->record, ZUV_DB_START, 0, 0, 0, 0, 0, 0), kMGPr);
  auto init = Frame(kMIni);
  EXPECT_EQ(ModuleDatabaseService(&init->record, ZUV_DB_ADD_RECORD, 0, 0, 0, 0, 0, 0), kMIni);
  // Stopping is allowed during initialization, although adding a record is not, and it succeeds
  // with no arguments.
  EXPECT_EQ(ModuleDatabaseService(&init->record, ZUV_DB_STOP, 0, 0, 0, 0, 0, 0), kSuccess);
  auto tag = Frame(kMTag);
  uint32_t id = 0;
  EXPECT_EQ(ModuleDatabaseService(&tag->record, ZUV_DB_ADD_RECORD, 0, 0, 0, 0, 0, 0), kMIPt);
  // Some pointers are given and others are null; a single missing one is enough for the pointer
  // error.
  EXPECT_EQ(ModuleDatabaseService(&tag->record, ZUV_DB_OPEN, P(&id), P("db"), 0, 0, 0, P(&id)), kMIPt);
  EXPECT_EQ(ModuleDatabaseService(&tag->record, ValueOrderCode("MXyz"), 0, 0, 0, 0, 0, 0), kMUnF);
  EXPECT_EQ(ModuleDatabaseService(nullptr, ZUV_DB_ADD_RECORD, 0, 0, 0, 0, 0, 0), kMIPt);
}

// Ties the constants of the header that modules compile against to those the server uses. A value
// changed on one side only would make the two misunderstand each other without any build error.
TEST(ModuleHeaderTest, CodesMatchTheirLetters) {
  EXPECT_EQ(ZUV_RESULT_BUFFER_TOO_SMALL, kMBtS);
  EXPECT_EQ(ZUV_RESULT_INVALID_POINTER, kMIPt);
  EXPECT_EQ(ZUV_RESULT_NOT_FOUND, kMNtF);
  EXPECT_EQ(ZUV_RESULT_NOT_AUTHORIZED, kMNAu);
  EXPECT_EQ(ZUV_RESULT_UNKNOWN_SELECTOR, kMUnF);
  EXPECT_EQ(ZUV_RESULT_INVALID_TYPE, kMITp);
  EXPECT_EQ(ZUV_RESULT_ODBC_TEXT, kMOIn);
  EXPECT_EQ(ZUV_MODE_TAG, kMTag);
  EXPECT_EQ(ZUV_SEL_CGI_VARIABLE, ValueOrderCode("MCGI"));
  EXPECT_EQ(ZUV_SEL_SET_VERSION_TRACKER, ValueOrderCode("MRVt"));
  EXPECT_EQ(ZUV_LOG_WARNING, ValueOrderCode("MLgW"));
  EXPECT_EQ(ZUV_DB_DELETE_RECORD, ValueOrderCode("MRDl"));
  EXPECT_EQ(ZUV_DB_ODBC_TYPE_BY_NAME, ValueOrderCode("MDFN"));
  // The first letter lands in the highest byte: 'M' is 0x4D, 'U' 0x55, 'n' 0x6E and 'k' 0x6B.
  EXPECT_EQ(ZUV_CODE('M', 'U', 'n', 'k'), 0x4D556E6Bu);
}

}  // namespace
}  // namespace zuv::testing
