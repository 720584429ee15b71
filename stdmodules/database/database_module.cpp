// The database module (TagDatabase.so): pages that list and change the
// records of a database of the region, through the module database service
// (internal back end and ODBC alike).
//   <zuvDBQuery database="guests" search="..." max="10" start="0" name="query">
//       body once per record <zuvDBNoRecords> text when there are none
//   </zuvDBQuery>
//   <zuvDBField name="message" query="query" encode="html" default="...">
//   <zuvDBAdd database="guests" fields="name,message" value-posted="...">
//   <zuvDBUpdate database="guests" id="7" fields="message">
//   <zuvDBDelete database="guests" id="7">
//   <zuvDBCount database="guests" search="...">
// zuvDBQuery sets the page variables <name>.total (records found),
// <name>.count (records shown), <name>.next and <name>.previous (the start of
// the next and previous page, empty when there is none); <name>.row is the
// number of the current record. Each round of its body begins with the
// internal tag zuvDBRecord, which holds the record's fields url-encoded and
// puts them into page variables of the reserved form zuv:db:<query>:<field>
// for zuvDBField. Field values are client values: zuvDBField always encodes.
// Database names beginning with "zuv" belong to the standard modules (the
// sessions) and are refused.
//
// The back end: the internal one, unless the region's private preferences of
// this module name an ODBC data source (odbcDataSource, and odbcUser). The
// password is never kept in the preferences: the data source's own
// definition (odbc.ini) supplies it. A request works on one back end: the
// first tag that starts the request's databases chooses it.
#include <algorithm>
#include <string>
#include <vector>

#include "../common/body_splitter.h"
#include "../common/database_call.h"
#include "../common/encoding.h"
#include "../common/module_entry.h"
#include "../common/tag_call.h"

namespace zuvstd {
namespace {

// Highest max attribute that zuvDBQuery accepts, and so the most records one tag can show.
constexpr long long kMaxRecords = 10000;
// Limit in bytes on the text of one zuvDBQuery, tested after each record is added.
constexpr size_t kMaxOutput = 16 * 1024 * 1024;

std::string Trim(const std::string& text) {
  size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return std::string();
  size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(start, end - start + 1);
}

// Splits at commas, trims the items and drops empty ones: "name, ,message" gives name and message.
std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  size_t start = 0;
  // start may equal the size, as after a trailing comma; that round finds an empty item, drops it
  // and moves start past the end, which stops the loop.
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    std::string item = Trim(text.substr(start, end - start));
    if (!item.empty()) items.push_back(item);
    start = end + 1;
  }
  return items;
}

// Builds the page variable name that Record writes and Field reads; both must go through here.
// Query and field are lowered, so a zuvDBField finds its value however the page spells the case.
std::string FieldVariable(const std::string& query, const std::string& field) {
  return "zuv:db:" + Lower(query) + ":" + Lower(field);
}

// This module's private preference of the request's region.
std::optional<std::string> Preference(const TagCall& call, const char* key) {
  std::string value;
  // Any failure to read the preference comes back as no value, so callers cannot tell an unset
  // preference from one that could not be read.
  if (TagCall::ReadText(
          [&](char* b, uint32_t* s) { return call.Service(ZUV_SEL_GET_PREFERENCE, key, "", b, s); }, &value) !=
      ZUV_OK) {
    return std::nullopt;
  }
  return value;
}

// Reads the database attribute and opens the database.
ZUVResultCode OpenNamed(const TagCall& call, const std::string& tag, std::optional<DatabaseCall>* db) {
  std::optional<std::string> name = call.Attribute("database");
  if (!name || Trim(*name).empty()) {
    return call.Fail(ZUV_RESULT_INVALID_FORMAT, "The " + tag + " tag has no database attribute.",
                     "Add database=\"...\" with the name of the database.");
  }
  // The name is trimmed before the zuv test, and the trimmed form is also what is opened, so both
  // see the same text. The test ignores case.
  std::string trimmed = Trim(*name);
  if (trimmed.size() >= 3 && EqualsNoCase(std::string_view(trimmed).substr(0, 3), "zuv")) {
    return call.Fail(ZUV_RESULT_NOT_AUTHORIZED,
                     "The " + tag + " tag names the database \"" + HtmlEscape(trimmed) +
                         "\"; names beginning with zuv belong to the server's own modules.",
                     "Choose a database name that does not begin with zuv.");
  }
  // The DatabaseCall is made inside the caller's optional, so it outlives this function. It exists
  // even when Open fails, which is why ErrorText can be used below.
  db->emplace(call, trimmed);
  std::string connection;
  // connection stays empty without a data source, which selects the internal back end. Otherwise
  // it has three parts, for example "guestdata,web," for the source guestdata and the user web,
  // with the last part left empty.
  if (std::optional<std::string> source = Preference(call, "odbcDataSource"); source && !Trim(*source).empty()) {
    connection = Trim(*source) + "," + Trim(Preference(call, "odbcUser").value_or("")) + ",";
    // Exactly the two commas added above may be present. One more inside the source or the user
    // would shift the parts, so that a piece of one was read as another.
    if (connection.find_first_of("\r\n") != std::string::npos ||
        std::count(connection.begin(), connection.end(), ',') != 2) {
      return call.Fail(ZUV_RESULT_INVALID, "The region's odbcDataSource or odbcUser holds a comma or a line break.",
                       "Give the data source's name and the user name only.");
    }
  }
  ZUVResultCode result = (*db)->Open(connection);
  if (result != ZUV_OK) {
    std::string explanation =
        "The " + tag + " tag could not open the database \"" + HtmlEscape(trimmed) + "\". " + (*db)->ErrorText();
    call.Log(explanation, ZUV_LOG_WARNING);
    return call.Fail(result, explanation, "Check the database name and the region's database folder.");
  }
  return ZUV_OK;
}

// A failure of the database itself: the error page and the event log say
// what failed.
ZUVResultCode Failed(const TagCall& call, const std::string& tag, const DatabaseCall& db, const char* what,
                     ZUVResultCode result) {
  std::string explanation =
      "The " + tag + " tag could not " + what + " in the database \"" + HtmlEscape(db.name()) + "\". " + db.ErrorText();
  call.Log(explanation, ZUV_LOG_WARNING);
  return call.Fail(result, explanation, "Check the tag's attributes and the database's fields.");
}

// Reads a number from 0 to max, both included. A missing or blank attribute gives the fallback;
// after an error *value must not be used.
ZUVResultCode NumberAttribute(const TagCall& call, const std::string& tag, const char* name, long long fallback,
                              long long max, long long* value) {
  std::optional<std::string> text = call.Attribute(name);
  *value = fallback;
  if (!text || Trim(*text).empty()) return ZUV_OK;
  if (!ParseInteger(*text, value) || *value < 0 || *value > max) {
    return call.Fail(ZUV_RESULT_INVALID,
                     "The " + tag + " tag has " + name + "=\"" + HtmlEscape(*text) + "\", which is not a number from 0 to " +
                         std::to_string(max) + ".",
                     std::string("Give ") + name + " a whole number from 0 to " + std::to_string(max) + ".");
  }
  return ZUV_OK;
}

// The name becomes part of page variable names, in which dots and colons separate the parts.
// Limiting it to name characters keeps those parts apart.
ZUVResultCode QueryName(const TagCall& call, const std::string& tag, std::string* name) {
  *name = call.Attribute("name").value_or("query");
  // The loop below does not run for an empty name, so that case has to be refused here.
  bool ok = !name->empty();
  for (char c : *name) ok = ok && IsNameChar(c);
  if (!ok) {
    return call.Fail(ZUV_RESULT_INVALID,
                     "The " + tag + " tag has name=\"" + HtmlEscape(*name) + "\"; a query name holds letters, digits and - only.",
                     "Choose a name such as guests.");
  }
  return ZUV_OK;
}

// Lists records in this order: check the attributes, open the database, set or clear the search,
// then walk the records. For each record shown it writes a zuvDBRecord tag with the field values
// and a raw copy of the body, which the engine processes afterwards.
ZUVResultCode Query(const TagCall& call, const std::string& tag) {
  std::string name;
  long long max, start;
  ZUVResultCode result = QueryName(call, tag, &name);
  if (result != ZUV_OK) return result;
  if ((result = NumberAttribute(call, tag, "max", 100, kMaxRecords, &max)) != ZUV_OK) return result;
  // start counts the records to pass over, so 0 begins with the first one; the upper bound is
  // 2147483648.
  if ((result = NumberAttribute(call, tag, "start", 0, 1LL << 31, &start)) != ZUV_OK) return result;
  std::optional<DatabaseCall> db;
  if ((result = OpenNamed(call, tag, &db)) != ZUV_OK) return result;
  uint32_t total = 0;
  std::optional<std::string> search = call.Attribute("search");
  // A search of blanks is treated like none and lists all records.
  if (search && !Trim(*search).empty()) {
    if ((result = db->Search(*search)) != ZUV_OK) return Failed(call, tag, *db, "run the search", result);
    // total is the number of hits here and the number of records in the other branch; the page
    // links below are computed from it.
    if ((result = db->Count(ZUV_DB_RESULT_COUNT, &total)) != ZUV_OK) return Failed(call, tag, *db, "count", result);
  } else {
    // Any search still set is dropped, so that the moves below go through the whole database and
    // agree with the record count.
    db->Simple(ZUV_DB_CLEAR_SEARCH);
    if ((result = db->Count(ZUV_DB_RECORD_COUNT, &total)) != ZUV_OK) return Failed(call, tag, *db, "count", result);
  }
  std::string body = call.Body();
  std::vector<BodyPiece> pieces = SplitBody(body, "zuvDBQuery", {"zuvDBNoRecords"});
  // The text up to zuvDBNoRecords is repeated for each record; the text behind it is used once,
  // and only when nothing is shown.
  std::string_view records = std::string_view(body).substr(0, pieces[0].textEnd);
  std::string_view none;
  if (pieces.size() > 1) none = std::string_view(body).substr(pieces[1].separatorEnd, pieces[1].textEnd - pieces[1].separatorEnd);

  std::vector<std::string> fields = db->FieldNames();
  bool hasID = false;
  // Looks for the ID field without regard to case, so that it is not added a second time.
  for (const std::string& field : fields) hasID = hasID || EqualsNoCase(field, "ZUVIDFIELD");
  if (!hasID) fields.push_back("ZUVIDFIELD");  // the unique ID, also when the field list leaves it out
  std::string output;
  long long shown = 0, position = 0;
  // position counts all records walked and shown those written. start 10 with max 5 passes over
  // positions 0 to 9 and shows 10 to 14, whose row numbers are 11 to 15. A move that does not
  // answer ZUV_OK ends the walk.
  for (ZUVResultCode move = db->Simple(ZUV_DB_MOVE_FIRST); move == ZUV_OK && shown < max;
       move = db->Simple(ZUV_DB_MOVE_NEXT), ++position) {
    // There is no jump to a position, so earlier records are stepped over one by one; continue
    // still runs the move and the count.
    if (position < start) continue;
    ++shown;
    // The query name must be the first pair: Record goes through the pairs in order and needs it
    // to name the variables of all the others. %3A is the encoded colon.
    output += "<zuvDBRecord data=\"zuv%3Aq=" + Encode(Encoding::kUrl, name) + "&zuv%3Arow=" + std::to_string(position + 1);
    for (const std::string& field : fields) {
      // A field without a value is sent as an empty text and not left out; otherwise the variable
      // set for the previous record would show through.
      output += "&" + Encode(Encoding::kUrl, field) + "=" + Encode(Encoding::kUrl, db->Get(field).value_or(""));
    }
    output += "\">";
    output += records;
    if (output.size() > kMaxOutput) {
      return call.Fail(ZUV_RESULT_INVALID,
                       "The " + tag + " tag would write more than " + std::to_string(kMaxOutput / (1024 * 1024)) + " MiB.",
                       "Show fewer records at a time with max=\"...\".");
    }
  }
  // This text also appears when start lies beyond the last record or max is 0, although total may
  // then be above 0.
  if (shown == 0) output.assign(none);
  call.SetPageVariable(name + ".total", std::to_string(total));
  call.SetPageVariable(name + ".count", std::to_string(shown));
  // With a total of 25, start 10 and 10 records shown, next is 20; from start 20 five are shown,
  // 25 is not below 25, and next is empty.
  call.SetPageVariable(name + ".next", start + shown < (long long)total ? std::to_string(start + shown) : "");
  // The previous start is never negative: with max 10, start 30 gives 20 and start 5 gives 0. On
  // the first page it is empty.
  call.SetPageVariable(name + ".previous", start > 0 ? std::to_string(start > max ? start - max : 0) : "");
  call.Write(output);
  return ZUV_OK;
}

// The internal tag of each record: data="zuv:q=<query>&zuv:row=<row>&<field>=<value>...",
// url-encoded (field names cannot hold ":").
ZUVResultCode Record(const TagCall& call) {
  std::string data = call.Attribute("data").value_or("");
  std::string query;
  size_t start = 0;
  // Splitting comes before decoding, so & and = inside a field value remain part of it.
  while (start < data.size()) {
    size_t end = data.find('&', start);
    if (end == std::string::npos) end = data.size();
    std::string pair = data.substr(start, end - start);
    size_t equals = pair.find('=');
    std::string name = UrlDecode(pair.substr(0, equals));
    std::string value = equals == std::string::npos ? std::string() : UrlDecode(pair.substr(equals + 1));
    // Sets no variable of its own; it fixes the query that the following pairs belong to.
    if (name == "zuv:q") {
      query = value;
    } else if (name == "zuv:row") {
      call.SetPageVariable(query + ".row", value);
    } else {
      // The variables keep their values until a later zuvDBRecord of the same query overwrites
      // them, which is how zuvDBField sees the current record.
      call.SetPageVariable(FieldVariable(query, name), value);
    }
    start = end + 1;
  }
  return ZUV_OK;
}

// Writes a field of the current record from the page variables that Record has set, without
// opening the database. Outside the rounds it shows the last record processed, or the default when
// there is none.
ZUVResultCode Field(const TagCall& call, const std::string& tag) {
  std::optional<std::string> name = call.Attribute("name");
  if (!name || name->empty()) {
    return call.Fail(ZUV_RESULT_INVALID_FORMAT, "The " + tag + " tag has no name attribute.",
                     "Add name=\"...\" with the name of the field.");
  }
  Encoding encoding;
  ZUVResultCode result = ReadEncoding(call, tag, &encoding);
  if (result != ZUV_OK) return result;
  // Refused before the value is looked up, so a page cannot switch the encoding off.
  if (encoding == Encoding::kNone) {
    return call.Fail(ZUV_RESULT_NOT_AUTHORIZED,
                     "The " + tag + " tag has the attribute encode=\"none\"; field values may come from clients and are "
                                    "always encoded.",
                     "Remove the encode attribute (html is the default) or use encode=\"attr\", \"url\" or \"js\".");
  }
  // The same default name as in QueryName, so a page with one unnamed query needs no query
  // attribute.
  std::string query = call.Attribute("query").value_or("query");
  std::optional<std::string> value = call.PageVariable(FieldVariable(query, *name));
  // An empty field is treated like a missing one. The default goes through the same encoding as a
  // field value, and without a default nothing is written.
  if (!value || value->empty()) value = call.Attribute("default");
  if (value) call.Write(Encode(encoding, *value));
  return ZUV_OK;
}

// The values a change writes: the form values named by fields="a,b" and the
// attributes value-<field>="...".
ZUVResultCode ChangedValues(const TagCall& call, const std::string& tag,
                            std::vector<std::pair<std::string, std::string>>* values) {
  for (const std::string& field : SplitList(call.Attribute("fields").value_or(""))) {
    // A listed field that the form did not send is written as an empty text, so an update clears
    // it.
    values->emplace_back(field, call.Form(field.c_str()).value_or(""));
  }
  uint32_t count = call.Number(ZUV_SEL_PARAMETER_COUNT);
  // The tag's own attributes are read by position because the part after value- is not known in
  // advance.
  for (uint32_t i = 0; i < count; ++i) {
    std::string name, value;
    // The service takes the index by address, so it gets a copy and the loop counter stays out of
    // its reach.
    uint32_t index = i;
    char nameBuffer[128];
    uint32_t nameSize = sizeof nameBuffer;
    // The value may be long: ask for its size first.
    char probe[1];
    uint32_t valueSize = sizeof probe;
    ZUVResultCode result =
        call.Service(ZUV_SEL_PARAMETER_AT_INDEX, nameBuffer, &nameSize, probe, &valueSize, &index);
    // An attribute that cannot be read is passed over; too small a buffer is the expected answer
    // for longer values and leads to the second call.
    if (result != ZUV_OK && result != ZUV_RESULT_BUFFER_TOO_SMALL) continue;
    if (result == ZUV_RESULT_BUFFER_TOO_SMALL) {
      if (nameSize > sizeof nameBuffer) continue;  // no field name is that long
      // The first call has overwritten nameSize, so it is set back to the full buffer. valueSize,
      // in contrast, keeps the size reported, for which the buffer is made.
      nameSize = sizeof nameBuffer;
      std::string buffer(valueSize, '\0');
      if (call.Service(ZUV_SEL_PARAMETER_AT_INDEX, nameBuffer, &nameSize, buffer.data(), &valueSize, &index) != ZUV_OK) {
        continue;
      }
      // Cut to the size that the second call reports, so no filler zeros end up in the value.
      buffer.resize(valueSize);
      value = buffer;
    }
    name.assign(nameBuffer, nameSize);
    // Longer than 6 means that a field name follows the prefix: value-name gives name, and a bare
    // value- is ignored. The prefix is matched without regard to case.
    if (name.size() > 6 && EqualsNoCase(std::string_view(name).substr(0, 6), "value-")) {
      values->emplace_back(name.substr(6), value);
    }
  }
  // Checked before any database is opened, since Add and Update call this function first.
  if (values->empty()) {
    return call.Fail(ZUV_RESULT_INVALID_FORMAT, "The " + tag + " tag names no fields to write.",
                     "Add fields=\"name,message\" (form values) or value-field=\"...\" attributes.");
  }
  return ZUV_OK;
}

// Writes the values into the record buffer; missing fields are made (as long
// texts) while the database holds no records.
ZUVResultCode WriteValues(const TagCall& call, const std::string& tag, const DatabaseCall& db,
                          const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [field, value] : values) {
    if (!db.HasField(field)) {
      uint32_t records = 0;
      db.Count(ZUV_DB_RECORD_COUNT, &records);
      // With records present an unknown field is an error, so a mistyped name does not add a field
      // to a database in use.
      if (records != 0) {
        return call.Fail(ZUV_RESULT_NOT_FOUND,
                         "The database \"" + HtmlEscape(db.name()) + "\" has no field \"" + HtmlEscape(field) + "\".",
                         "Fields are made by the first record's zuvDBAdd; check the field names.");
      }
      ZUVResultCode result = db.AddField(field, kLongTextField);
      if (result != ZUV_OK) return Failed(call, tag, db, "add the field", result);
    }
    // This changes the record buffer only. If a later value fails, the caller returns before its
    // add or update call and the record is not stored.
    ZUVResultCode result = db.Set(field, value);
    if (result != ZUV_OK) return Failed(call, tag, db, "set a field", result);
  }
  return ZUV_OK;
}

// Accepts 1 to 4294967295, the positive range of 32 bits. The text handed on is made anew from the
// parsed number, so the database receives plain digits.
ZUVResultCode ReadID(const TagCall& call, const std::string& tag, std::string* id) {
  std::optional<std::string> text = call.Attribute("id");
  long long number = 0;
  if (!text || !ParseInteger(*text, &number) || number <= 0 || number > 0xFFFFFFFFLL) {
    return call.Fail(ZUV_RESULT_INVALID,
                     "The " + tag + " tag needs id=\"...\" with the record's number" +
                         (text ? ", not \"" + HtmlEscape(*text) + "\"." : "."),
                     "Give the ZUVIDFIELD value of the record, for example with zuvDBField name=\"ZUVIDFIELD\".");
  }
  *id = std::to_string(number);
  return ZUV_OK;
}

// Collects the values, opens the database, fills the record buffer and adds it as a new record. A
// tag without values fails before the database is touched.
ZUVResultCode Add(const TagCall& call, const std::string& tag) {
  std::vector<std::pair<std::string, std::string>> values;
  ZUVResultCode result = ChangedValues(call, tag, &values);
  if (result != ZUV_OK) return result;
  std::optional<DatabaseCall> db;
  if ((result = OpenNamed(call, tag, &db)) != ZUV_OK) return result;
  // Empties the record buffer, so that fields the tag does not name do not take over values from a
  // record handled earlier.
  db->Simple(ZUV_DB_CLEAR_RECORD);
  if ((result = WriteValues(call, tag, *db, values)) != ZUV_OK) return result;
  if ((result = db->Simple(ZUV_DB_ADD_RECORD)) != ZUV_OK) return Failed(call, tag, *db, "add the record", result);
  return ZUV_OK;
}

// Checks the ID and the values first, then opens the database and changes the one record with that
// ID.
ZUVResultCode Update(const TagCall& call, const std::string& tag) {
  std::string id;
  std::vector<std::pair<std::string, std::string>> values;
  ZUVResultCode result = ReadID(call, tag, &id);
  if (result != ZUV_OK) return result;
  if ((result = ChangedValues(call, tag, &values)) != ZUV_OK) return result;
  std::optional<DatabaseCall> db;
  if ((result = OpenNamed(call, tag, &db)) != ZUV_OK) return result;
  // The move must come before the values: it makes the record the current one, on which the fields
  // are then set and which the update stores. An unknown ID ends the tag here.
  if ((result = db->WithID(ZUV_DB_MOVE_TO_RECORD, id)) != ZUV_OK) return Failed(call, tag, *db, "find the record", result);
  if ((result = WriteValues(call, tag, *db, values)) != ZUV_OK) return result;
  if ((result = db->Simple(ZUV_DB_UPDATE_RECORD)) != ZUV_OK) return Failed(call, tag, *db, "update the record", result);
  return ZUV_OK;
}

ZUVResultCode Delete(const TagCall& call, const std::string& tag) {
  std::string id;
  ZUVResultCode result = ReadID(call, tag, &id);
  if (result != ZUV_OK) return result;
  std::optional<DatabaseCall> db;
  if ((result = OpenNamed(call, tag, &db)) != ZUV_OK) return result;
  // The ID goes straight to the delete call, so no move to the record is needed first.
  if ((result = db->WithID(ZUV_DB_DELETE_RECORD, id)) != ZUV_OK) return Failed(call, tag, *db, "delete the record", result);
  return ZUV_OK;
}

// Writes the number that zuvDBQuery gives as total for the same search, without walking any
// records.
ZUVResultCode CountTag(const TagCall& call, const std::string& tag) {
  std::optional<DatabaseCall> db;
  ZUVResultCode result = OpenNamed(call, tag, &db);
  if (result != ZUV_OK) return result;
  uint32_t count = 0;
  std::optional<std::string> search = call.Attribute("search");
  if (search && !Trim(*search).empty()) {
    if ((result = db->Search(*search)) != ZUV_OK) return Failed(call, tag, *db, "run the search", result);
    result = db->Count(ZUV_DB_RESULT_COUNT, &count);
  } else {
    result = db->Count(ZUV_DB_RECORD_COUNT, &count);
  }
  // Covers the count of either branch; a failed search has already returned above.
  if (result != ZUV_OK) return Failed(call, tag, *db, "count the records", result);
  call.Write(std::to_string(count));
  return ZUV_OK;
}

// Chooses the handler by tag name, ignoring case. zuvDBRecord normally arrives from the text that
// Query wrote, and zuvDBNoRecords only when it stands outside a zuvDBQuery, which otherwise
// consumes it.
ZUVResultCode Tag(const TagCall& call) {
  std::string tag = CallTagName(call);
  if (EqualsNoCase(tag, "zuvDBQuery")) return Query(call, tag);
  if (EqualsNoCase(tag, "zuvDBRecord")) return Record(call);
  if (EqualsNoCase(tag, "zuvDBField")) return Field(call, tag);
  if (EqualsNoCase(tag, "zuvDBAdd")) return Add(call, tag);
  if (EqualsNoCase(tag, "zuvDBUpdate")) return Update(call, tag);
  if (EqualsNoCase(tag, "zuvDBDelete")) return Delete(call, tag);
  if (EqualsNoCase(tag, "zuvDBCount")) return CountTag(call, tag);
  if (EqualsNoCase(tag, "zuvDBNoRecords")) return OutsideTag(call, tag, "zuvDBQuery");
  return UnknownTag(call, "database", tag);
}

ZUVResultCode Initialize(const TagCall& call) {
  call.Identify("TagDatabase", "Lists and changes of the region's databases.");
  // The body must arrive unprocessed: its zuvDBField tags have no values until Query has put a
  // zuvDBRecord before each copy.
  call.RegisterTag("zuvDBQuery", ZUV_TAG_RAW_BODY | ZUV_TAG_REQUIRES_CLOSING);
  for (const char* tag : {"zuvDBRecord", "zuvDBField", "zuvDBAdd", "zuvDBUpdate", "zuvDBDelete", "zuvDBCount",
                          "zuvDBNoRecords"}) {
    call.RegisterTag(tag, ZUV_TAG_PROHIBITS_CLOSING);
  }
  return ZUV_OK;
}

}  // namespace
}  // namespace zuvstd

// Exported entry point of this module; RunTagModule is given Initialize for registration and Tag
// for the tags.
ZUV_EXPORT ZUVResultCode ProcessZUVRequest(ZUVParameterBlock* block) {
  return zuvstd::RunTagModule(block, "database", zuvstd::Initialize, zuvstd::Tag);
}
