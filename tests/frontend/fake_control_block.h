// A web server stand-in for front-end tests: a control block whose
// callbacks serve server variables from a table and the request body in
// chunks of chosen sizes, and count what they were asked.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/zuv_string.h"
#include "sdk/include/zuv_extension.h"

namespace zuv::testing {

class FakeControlBlock {
 public:
  FakeControlBlock() {
    block_.size = sizeof(block_);
    block_.version = ZUV_EXTENSION_INTERFACE_VERSION;
    block_.connection = this;
    block_.method = "GET";
    block_.query_string = "";
    block_.path_info = "";
    block_.path_translated = "";
    block_.content_type = "";
    block_.get_server_variable = &GetVariable;
    block_.read_client = &ReadClient;
  }
  FakeControlBlock(const FakeControlBlock&) = delete;
  FakeControlBlock& operator=(const FakeControlBlock&) = delete;

  zuv_extension_control_block* Get() { return &block_; }

  // Names are kept upper case; the callback ignores letter case.
  void SetVariable(const std::string& name, const std::string& value) { variables_[Upper(name)] = value; }

  // The body the read callback delivers, and the sizes of its successive
  // reads (the last size repeats; each read is also bounded by the room
  // offered). failAfter: reads that succeed before every later one fails.
  void SetBody(const std::string& body, std::vector<uint32_t> chunks = {8192}) {
    body_ = body;
    chunks_ = std::move(chunks);
  }
  void FailReadsAfter(int reads) { failAfter_ = reads; }

  int variableCalls = 0;
  int readCalls = 0;
  uint32_t largestReadRequest = 0;

 private:
  static std::string Upper(std::string text) {
    for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
  }

  static uint32_t GetVariable(zuv_connection connection, const char* name, void* buffer, uint32_t* size) {
    auto* self = static_cast<FakeControlBlock*>(connection);
    ++self->variableCalls;
    auto found = self->variables_.find(Upper(name));
    if (found == self->variables_.end()) return ZUV_ERROR_INVALID_INDEX;
    const uint32_t needed = uint32_t(found->second.size() + 1);
    if (*size < needed) {
      *size = needed;
      return ZUV_ERROR_INSUFFICIENT_BUFFER;
    }
    std::memcpy(buffer, found->second.c_str(), needed);
    *size = needed;
    return ZUV_OK;
  }

  static uint32_t ReadClient(zuv_connection connection, void* buffer, uint32_t* size) {
    auto* self = static_cast<FakeControlBlock*>(connection);
    const int call = self->readCalls++;
    self->largestReadRequest = std::max(self->largestReadRequest, *size);
    if (self->failAfter_ >= 0 && call >= self->failAfter_) return ZUV_ERROR_CONNECTION_FAILED;
    const size_t chunkIndex = std::min(size_t(call), self->chunks_.size() - 1);
    const size_t left = self->body_.size() - self->position_;
    const uint32_t count = uint32_t(std::min({size_t(*size), size_t(self->chunks_[chunkIndex]), left}));
    std::memcpy(buffer, self->body_.data() + self->position_, count);
    self->position_ += count;
    *size = count;
    return ZUV_OK;
  }

  zuv_extension_control_block block_{};
  std::map<std::string, std::string> variables_;
  std::string body_;
  std::vector<uint32_t> chunks_{8192};
  size_t position_ = 0;
  int failAfter_ = -1;
};

}  // namespace zuv::testing
