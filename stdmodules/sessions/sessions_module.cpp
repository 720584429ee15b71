// The sessions module (TagSessions.so): a visitor's values kept on the
// server between requests.
//   <zuvSession action="start">                 makes sure a session exists
//   <zuvSession name="n" value="...">           sets a value (starts one)
//   <zuvSession name="n" form="field">          sets it from a form value
//   <zuvSession name="n" default="..." encode="html">   writes a value
//   <zuvSession name="n" remove="yes">          removes a value
//   <zuvSession action="renew">                 a new ID for the same values
//   <zuvSession action="end">                   ends the session
// with idle="seconds" (default 1800) after which an unused session expires,
// cookie="name" (default ZUVSESSION) and secure="yes" for the cookie.
//
// The session ID is 128 bits from the system's random source, written as 32
// hex digits in an HttpOnly, SameSite=Lax cookie without Max-Age. An ID the
// server does not hold (forged, expired) is never taken over: a new one is
// made. The values live in the region's internal database ZUVSessions, one
// record per value and a head record (empty name) with the time of the last
// use; expired sessions are removed when new ones start. Values are client
// values: they are always written encoded. The store holds at most
// maxSessionRecords records (a region preference, 1,000,000 by default).
#include <sys/random.h>

#include <ctime>
#include <string>
#include <vector>

#include "../common/body_splitter.h"
#include "../common/database_call.h"
#include "../common/encoding.h"
#include "../common/module_entry.h"
#include "../common/tag_call.h"

namespace zuvstd {
namespace {

const char kDatabase[] = "ZUVSessions";
const char kIDVariable[] = "zuv:session.id";
const char kTouchedVariable[] = "zuv:session.touched";
constexpr long long kDefaultIdle = 1800;
constexpr long long kMaxIdle = 30LL * 24 * 3600;
constexpr size_t kMaxValueSize = 64 * 1024;
constexpr uint32_t kMaxValues = 100;
constexpr int kMaxSweep = 100;
constexpr long long kDefaultRecordLimit = 1000000;

std::string Now() { return std::to_string((unsigned long long)std::time(nullptr)); }

bool IsSessionID(const std::string& text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool NewSessionID(std::string* id) {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) return false;
    got += size_t(n);
  }
  static const char kHex[] = "0123456789abcdef";
  id->clear();
  for (unsigned char b : bytes) {
    *id += kHex[b >> 4];
    *id += kHex[b & 15];
  }
  return true;
}

// One stored value: its record's unique ID, name and value.
struct Stored {
  std::string recordID, name, value;
};

class Sessions {
 public:
  Sessions(const TagCall& call, std::string tag) : call_(call), tag_(std::move(tag)), db_(call, kDatabase) {}

  ZUVResultCode Open() {
    ZUVResultCode result = db_.Open();
    if (result != ZUV_OK) return Failed("open the sessions database", result);
    if (db_.OnODBC()) {
      return call_.Fail(ZUV_RESULT_INVALID,
                        "The " + tag_ + " tag keeps sessions in the internal database, but this request's databases "
                                        "are on ODBC.",
                        "Use sessions on pages of a region without an ODBC data source.");
    }
    if (db_.HasField("Session")) return ZUV_OK;
    const uint32_t fields[][1] = {{0x02060020u}, {0x00060040u}, {kLongTextField}, {0x02030000u}};
    const char* names[] = {"Session", "Name", "Value", "Touched"};
    for (int i = 0; i < 4; ++i) {
      if (db_.HasField(names[i])) continue;
      result = db_.AddField(names[i], fields[i][0]);
      if (result != ZUV_OK) return Failed("make the sessions database", result);
    }
    return ZUV_OK;
  }

  // The records of the session.
  ZUVResultCode Records(const std::string& id, std::vector<Stored>* records) {
    records->clear();
    ZUVResultCode result = db_.Search("Session = '" + id + "'");
    if (result != ZUV_OK) return Failed("search the sessions", result);
    for (ZUVResultCode move = db_.Simple(ZUV_DB_MOVE_FIRST); move == ZUV_OK; move = db_.Simple(ZUV_DB_MOVE_NEXT)) {
      records->push_back(
          {db_.Get("ZUVIDFIELD").value_or(""), db_.Get("Name").value_or(""), db_.Get("Value").value_or("")});
      if (records->size() > kMaxValues + 1) break;
    }
    return ZUV_OK;
  }

  // The current session's ID, or empty when the visitor has none that is
  // alive; *records gets its records.
  ZUVResultCode Current(long long idle, std::string* id, std::vector<Stored>* records) {
    id->clear();
    if (std::optional<std::string> known = call_.PageVariable(kIDVariable)) {
      if (known->empty()) return ZUV_OK;  // ended in this request
      *id = *known;
      return Records(*id, records);
    }
    std::optional<std::string> cookie = call_.Cookie(CookieName().c_str());
    if (!cookie || !IsSessionID(*cookie)) return ZUV_OK;
    ZUVResultCode result = Records(*cookie, records);
    if (result != ZUV_OK) return result;
    const Stored* head = nullptr;
    for (const Stored& record : *records) {
      if (record.name.empty()) head = &record;
    }
    if (head == nullptr) return ZUV_OK;  // not one of ours
    if ((result = db_.WithID(ZUV_DB_MOVE_TO_RECORD, head->recordID)) != ZUV_OK) return Failed("read the session", result);
    long long touched = 0;
    ParseInteger(db_.Get("Touched").value_or("0"), &touched);
    if ((long long)std::time(nullptr) - touched > idle) {
      Remove(*records);
      records->clear();
      return ZUV_OK;
    }
    *id = *cookie;
    call_.SetPageVariable(kIDVariable, *id);
    if (!call_.PageVariable(kTouchedVariable)) {
      db_.Set("Touched", Now());
      if ((result = db_.Simple(ZUV_DB_UPDATE_RECORD)) != ZUV_OK) return Failed("keep the session", result);
      call_.SetPageVariable(kTouchedVariable, "1");
    }
    return ZUV_OK;
  }

  ZUVResultCode Start(long long idle, std::string* id) {
    Sweep(idle);
    // Every visitor without a cookie can start a session, so the store is
    // bounded: past the limit no new session starts until old ones expire.
    long long limit = RecordLimit();
    uint32_t records = 0;
    db_.Simple(ZUV_DB_CLEAR_SEARCH);
    if (db_.Count(ZUV_DB_RECORD_COUNT, &records) == ZUV_OK && (long long)records >= limit) {
      call_.Log("The sessions database holds " + std::to_string(records) + " records, its limit (" +
                    std::to_string(limit) + "); no new session was started.",
                ZUV_LOG_WARNING);
      return call_.Fail(ZUV_RESULT_OPERATION_FAILED,
                        "The " + tag_ + " tag could not start a session: the sessions database holds " +
                            std::to_string(records) + " records, as many as it may.",
                        "Try again later, when unused sessions have expired; an administrator can raise the "
                        "region's maxSessionRecords preference of TagSessions.so.");
    }
    if (!NewSessionID(id)) {
      call_.Log("The sessions module could not read the system's random source.", ZUV_LOG_ERROR);
      return call_.Fail(ZUV_RESULT_OPERATION_FAILED, "The " + tag_ + " tag could not read the system's random source.",
                        "Check that the system can supply random numbers (getrandom).");
    }
    ZUVResultCode result = AddRecord(*id, "", "");
    if (result != ZUV_OK) return result;
    call_.SetPageVariable(kIDVariable, *id);
    call_.SetPageVariable(kTouchedVariable, "1");
    SendCookie(*id);
    return ZUV_OK;
  }

  void SendCookie(const std::string& id) {
    std::string cookie = CookieName() + "=" + id + "; Path=/";
    if (secure_) cookie += "; Secure";
    cookie += "; HttpOnly; SameSite=Lax";
    call_.Service(ZUV_SEL_ADD_RESPONSE_HEADER, "Set-Cookie", "", cookie.c_str(), "");
  }

  // Gives the session a new ID and keeps its values: a page calls it when
  // the visitor's rights change (a login), so that an ID someone else knew
  // before (one planted in the visitor's browser) is worth nothing after.
  ZUVResultCode Renew(const std::vector<Stored>& records, std::string* id) {
    std::string fresh;
    if (!NewSessionID(&fresh)) {
      call_.Log("The sessions module could not read the system's random source.", ZUV_LOG_ERROR);
      return call_.Fail(ZUV_RESULT_OPERATION_FAILED, "The " + tag_ + " tag could not read the system's random source.",
                        "Check that the system can supply random numbers (getrandom).");
    }
    for (const Stored& record : records) {
      ZUVResultCode result;
      if ((result = db_.WithID(ZUV_DB_MOVE_TO_RECORD, record.recordID)) != ZUV_OK ||
          (result = db_.Set("Session", fresh)) != ZUV_OK || (result = db_.Set("Touched", Now())) != ZUV_OK ||
          (result = db_.Simple(ZUV_DB_UPDATE_RECORD)) != ZUV_OK) {
        return Failed("renew the session", result);
      }
    }
    *id = fresh;
    call_.SetPageVariable(kIDVariable, *id);
    call_.SetPageVariable(kTouchedVariable, "1");
    SendCookie(*id);
    return ZUV_OK;
  }

  ZUVResultCode End(const std::vector<Stored>& records) {
    Remove(records);
    call_.SetPageVariable(kIDVariable, "");
    std::string cookie = CookieName() + "=; Path=/; Max-Age=0";
    if (secure_) cookie += "; Secure";
    cookie += "; HttpOnly; SameSite=Lax";
    call_.Service(ZUV_SEL_ADD_RESPONSE_HEADER, "Set-Cookie", "", cookie.c_str(), "");
    return ZUV_OK;
  }

  ZUVResultCode AddRecord(const std::string& id, const std::string& name, const std::string& value) {
    db_.Simple(ZUV_DB_CLEAR_RECORD);
    ZUVResultCode result;
    if ((result = db_.Set("Session", id)) != ZUV_OK || (result = db_.Set("Name", name)) != ZUV_OK ||
        (result = db_.Set("Value", value)) != ZUV_OK || (result = db_.Set("Touched", Now())) != ZUV_OK ||
        (result = db_.Simple(ZUV_DB_ADD_RECORD)) != ZUV_OK) {
      return Failed("store the session value", result);
    }
    return ZUV_OK;
  }

  ZUVResultCode Update(const Stored& record, const std::string& value) {
    ZUVResultCode result;
    if ((result = db_.WithID(ZUV_DB_MOVE_TO_RECORD, record.recordID)) != ZUV_OK ||
        (result = db_.Set("Value", value)) != ZUV_OK || (result = db_.Simple(ZUV_DB_UPDATE_RECORD)) != ZUV_OK) {
      return Failed("store the session value", result);
    }
    return ZUV_OK;
  }

  void Remove(const std::vector<Stored>& records) {
    for (const Stored& record : records) db_.WithID(ZUV_DB_DELETE_RECORD, record.recordID);
  }

  // The most records (a session's head record and its values) the region's
  // store may hold: the region's private preference maxSessionRecords of
  // this module, else kDefaultRecordLimit.
  long long RecordLimit() const {
    std::string text;
    long long limit = 0;
    if (TagCall::ReadText(
            [&](char* b, uint32_t* s) { return call_.Service(ZUV_SEL_GET_PREFERENCE, "maxSessionRecords", "", b, s); },
            &text) == ZUV_OK &&
        ParseInteger(text, &limit) && limit > 0) {
      return limit;
    }
    return kDefaultRecordLimit;
  }

  std::string CookieName() const { return cookieName_; }
  void SetCookie(std::string name, bool secure) {
    cookieName_ = std::move(name);
    secure_ = secure;
  }

  // A failure of the sessions database: the error page and the event log
  // say what failed.
  ZUVResultCode Failed(const char* what, ZUVResultCode result) {
    std::string explanation = "The " + tag_ + " tag could not " + what + ". " + db_.ErrorText();
    call_.Log(explanation, ZUV_LOG_WARNING);
    return call_.Fail(result, explanation, "Check the region's database folder.");
  }

 private:
  // Removes the records of sessions unused for longer than idle, a bounded
  // number per call.
  void Sweep(long long idle) {
    long long limit = (long long)std::time(nullptr) - idle;
    if (limit <= 0) return;
    if (db_.Search("Touched < '" + std::to_string(limit) + "'") != ZUV_OK) return;
    std::vector<std::string> stale;
    for (ZUVResultCode move = db_.Simple(ZUV_DB_MOVE_FIRST); move == ZUV_OK && int(stale.size()) < kMaxSweep;
         move = db_.Simple(ZUV_DB_MOVE_NEXT)) {
      if (!db_.Get("Name").value_or("x").empty()) continue;  // only head records say when a session was used
      if (std::optional<std::string> session = db_.Get("Session")) stale.push_back(*session);
    }
    for (const std::string& session : stale) {
      std::vector<Stored> records;
      if (Records(session, &records) == ZUV_OK) Remove(records);
    }
  }

  const TagCall& call_;
  std::string tag_;
  DatabaseCall db_;
  std::string cookieName_ = "ZUVSESSION";
  bool secure_ = false;
};

bool ValidName(const std::string& name) {
  if (name.empty() || name.size() > 63) return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

ZUVResultCode Session(const TagCall& call, const std::string& tag) {
  long long idle = kDefaultIdle;
  if (std::optional<std::string> text = call.Attribute("idle")) {
    if (!ParseInteger(*text, &idle) || idle < 1 || idle > kMaxIdle) {
      return call.Fail(ZUV_RESULT_INVALID,
                       "The " + tag + " tag has idle=\"" + HtmlEscape(*text) + "\", which is not a number of seconds from 1 to " +
                           std::to_string(kMaxIdle) + ".",
                       "Give the seconds after which an unused session expires, such as 1800.");
    }
  }
  std::string cookieName = call.Attribute("cookie").value_or("ZUVSESSION");
  bool cookieOk = !cookieName.empty();
  for (char c : cookieName) cookieOk = cookieOk && (IsNameChar(c) || c == '_');
  if (!cookieOk) {
    return call.Fail(ZUV_RESULT_INVALID, "The " + tag + " tag has the cookie name \"" + HtmlEscape(cookieName) + "\".",
                     "Use letters, digits, - and _ only.");
  }
  std::optional<std::string> action = call.Attribute("action");
  std::optional<std::string> name = call.Attribute("name");
  std::optional<std::string> value = call.Attribute("value");
  std::optional<std::string> form = call.Attribute("form");
  bool remove = call.Attribute("remove").has_value() && EqualsNoCase(*call.Attribute("remove"), "yes");
  if (action && !EqualsNoCase(*action, "start") && !EqualsNoCase(*action, "end") && !EqualsNoCase(*action, "renew")) {
    return call.Fail(ZUV_RESULT_INVALID, "The " + tag + " tag has action=\"" + HtmlEscape(*action) + "\".",
                     "Use action=\"start\", \"renew\" or \"end\", or name=\"...\" for a value.");
  }
  if (!action && (!name || !ValidName(*name))) {
    return call.Fail(ZUV_RESULT_INVALID_FORMAT,
                     "The " + tag + " tag needs action=\"start\", \"renew\" or \"end\", or name=\"...\" (1 to 63 characters).",
                     "Add the attribute.");
  }
  if (value && form) {
    return call.Fail(ZUV_RESULT_INVALID_FORMAT, "The " + tag + " tag has both value and form.", "Keep one of them.");
  }
  Encoding encoding = Encoding::kHtml;
  ZUVResultCode result = ReadEncoding(call, tag, &encoding);
  if (result != ZUV_OK) return result;
  if (encoding == Encoding::kNone) {
    return call.Fail(ZUV_RESULT_NOT_AUTHORIZED,
                     "The " + tag + " tag has the attribute encode=\"none\"; session values may come from clients and "
                                    "are always encoded.",
                     "Remove the encode attribute (html is the default) or use encode=\"attr\", \"url\" or \"js\".");
  }

  Sessions sessions(call, tag);
  bool secure = false;
  if (std::optional<std::string> text = call.Attribute("secure")) secure = EqualsNoCase(*text, "yes");
  sessions.SetCookie(cookieName, secure);
  if ((result = sessions.Open()) != ZUV_OK) return result;
  std::string id;
  std::vector<Stored> records;
  if ((result = sessions.Current(idle, &id, &records)) != ZUV_OK) return result;

  if (action) {
    if (EqualsNoCase(*action, "end")) return id.empty() ? ZUV_OK : sessions.End(records);
    if (EqualsNoCase(*action, "renew")) return id.empty() ? sessions.Start(idle, &id) : sessions.Renew(records, &id);
    return id.empty() ? sessions.Start(idle, &id) : ZUV_OK;
  }
  const Stored* stored = nullptr;
  for (const Stored& record : records) {
    if (!record.name.empty() && record.name == *name) stored = &record;
  }
  if (value || form) {
    std::string text = value ? *value : call.Form(form->c_str()).value_or("");
    if (text.size() > kMaxValueSize) {
      return call.Fail(ZUV_RESULT_INVALID,
                       "The value for the session's \"" + HtmlEscape(*name) + "\" is longer than " +
                           std::to_string(kMaxValueSize / 1024) + " KiB.",
                       "Keep session values short.");
    }
    if (id.empty()) {
      if ((result = sessions.Start(idle, &id)) != ZUV_OK) return result;
      stored = nullptr;
    }
    if (stored != nullptr) return sessions.Update(*stored, text);
    if (records.size() > kMaxValues) {
      return call.Fail(ZUV_RESULT_INVALID,
                       "The session holds " + std::to_string(kMaxValues) + " values already.",
                       "Keep fewer values in a session, or remove some with remove=\"yes\".");
    }
    return sessions.AddRecord(id, *name, text);
  }
  if (remove) {
    if (stored != nullptr) sessions.Remove({*stored});
    return ZUV_OK;
  }
  std::optional<std::string> shown;
  if (stored != nullptr && !stored->value.empty()) shown = stored->value;
  if (!shown) shown = call.Attribute("default");
  if (shown) call.Write(Encode(encoding, *shown));
  return ZUV_OK;
}

ZUVResultCode Tag(const TagCall& call) {
  std::string tag = CallTagName(call);
  if (EqualsNoCase(tag, "zuvSession")) return Session(call, tag);
  return UnknownTag(call, "sessions", tag);
}

ZUVResultCode Initialize(const TagCall& call) {
  call.Identify("TagSessions", "Visitor sessions kept on the server.");
  call.RegisterTag("zuvSession", ZUV_TAG_PROHIBITS_CLOSING);
  return ZUV_OK;
}

}  // namespace
}  // namespace zuvstd

ZUV_EXPORT ZUVResultCode ProcessZUVRequest(ZUVParameterBlock* block) {
  return zuvstd::RunTagModule(block, "sessions", zuvstd::Initialize, zuvstd::Tag);
}
