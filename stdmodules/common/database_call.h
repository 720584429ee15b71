// database_call.h: one open database of the request, through the module
// database service. The same calls serve the internal back end and ODBC.
// Values travel as texts (the service converts them to and from the field
// types). Databases stay open in the request until it ends, so every tag of
// a page that names one database works on the same open database.
#ifndef ZUV_STDMODULES_DATABASE_CALL_H
#define ZUV_STDMODULES_DATABASE_CALL_H

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "encoding.h"
#include "tag_call.h"

namespace zuvstd {

constexpr ZUVResultCode kDatabaseOpenAlready = 0x4D44624Fu;  // 'MDbO'
constexpr uint32_t kLongTextField = 0x00070000u;

class DatabaseCall {
 public:
  DatabaseCall(const TagCall& call, std::string name) : call_(call), name_(std::move(name)) {}

  // Starts the request's database system (on ODBC when a connection text
  // "data source,user,password" is given, else the internal back end) and
  // opens (creating it when missing) the database.
  ZUVResultCode Open(const std::string& odbcConnection = std::string()) {
    ZUVResultCode result =
        odbcConnection.empty()
            ? call_.Database(ZUV_DB_START, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)
            : call_.Database(ZUV_DB_START, nullptr, odbcConnection.c_str(), "", nullptr, nullptr, nullptr);
    if (result != ZUV_OK) return result;
    uint32_t mode = 2;  // shared
    result = call_.Database(ZUV_DB_OPEN, &id_, name_.c_str(), "", nullptr, nullptr, &mode);
    return result == kDatabaseOpenAlready ? ZUV_OK : result;
  }

  // The database's last error text, HTML-escaped, for an explanation.
  std::string ErrorText() const {
    std::string text;
    TagCall::ReadText(
        [&](char* b, uint32_t* s) { return call_.Database(ZUV_DB_ERROR_TEXT, &id_, b, s, nullptr, nullptr, nullptr); },
        &text);
    return HtmlEscape(text);
  }

  std::vector<std::string> FieldNames() const {
    std::vector<std::string> names;
    uint32_t count = 0;
    if (call_.Database(ZUV_DB_FIELD_COUNT, &id_, nullptr, nullptr, nullptr, nullptr, &count) != ZUV_OK) return names;
    for (uint32_t i = 0; i < count; ++i) {
      std::string name;
      uint32_t index = i;
      if (TagCall::ReadText(
              [&](char* b, uint32_t* s) {
                index = i;
                return call_.Database(ZUV_DB_FIELD_INFO, &id_, b, s, nullptr, nullptr, &index);
              },
              &name) == ZUV_OK) {
        names.push_back(name);
      }
    }
    return names;
  }
  bool HasField(const std::string& field) const {
    uint32_t descriptor = 0;
    return call_.Database(ZUV_DB_FIELD_TYPE, &id_, field.c_str(), "", nullptr, nullptr, &descriptor) == ZUV_OK;
  }
  ZUVResultCode AddField(const std::string& field, uint32_t descriptor) const {
    return call_.Database(ZUV_DB_ADD_FIELD, &id_, field.c_str(), "", nullptr, nullptr, &descriptor);
  }

  ZUVResultCode Set(const std::string& field, const std::string& value) const {
    uint32_t length = uint32_t(value.size()), type = ZUV_BUFFER_COUNTED_TEXT;
    return call_.Database(ZUV_DB_SET_FIELD_VALUE, &id_, field.c_str(), "", value.data(), &length, &type);
  }
  std::optional<std::string> Get(const std::string& field) const {
    std::string value;
    uint32_t type = ZUV_BUFFER_TEXT;
    ZUVResultCode result = TagCall::ReadText(
        [&](char* b, uint32_t* s) {
          type = ZUV_BUFFER_TEXT;
          return call_.Database(ZUV_DB_GET_FIELD_VALUE, &id_, field.c_str(), "", b, s, &type);
        },
        &value);
    if (result != ZUV_OK) return std::nullopt;
    return value;
  }

  ZUVResultCode Simple(uint32_t selector) const {
    return call_.Database(selector, &id_, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  ZUVResultCode Count(uint32_t selector, uint32_t* count) const {
    return call_.Database(selector, &id_, nullptr, nullptr, nullptr, nullptr, count);
  }
  ZUVResultCode Search(const std::string& text) const {
    return call_.Database(ZUV_DB_SEARCH, &id_, text.c_str(), "", nullptr, nullptr, nullptr);
  }
  // 'MMTR' and 'MRDl' with the unique ID as decimal text.
  ZUVResultCode WithID(uint32_t selector, const std::string& id) const {
    uint32_t length = uint32_t(id.size()), type = ZUV_BUFFER_TEXT;
    return call_.Database(selector, &id_, id.c_str(), &length, nullptr, nullptr, &type);
  }

  // Whether the request's database system works on ODBC.
  bool OnODBC() const {
    uint32_t flags = 0, cursorFlags = 0;
    call_.Database(ZUV_DB_ODBC_FLAGS, &id_, nullptr, nullptr, nullptr, nullptr, &flags);
    call_.Database(ZUV_DB_ODBC_CURSOR_FLAGS, &id_, nullptr, nullptr, nullptr, nullptr, &cursorFlags);
    return flags != 0 || cursorFlags != 0;
  }

  const std::string& name() const { return name_; }

 private:
  const TagCall& call_;
  std::string name_;
  mutable uint32_t id_ = 0;
};

}  // namespace zuvstd

#endif  // ZUV_STDMODULES_DATABASE_CALL_H
