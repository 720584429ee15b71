// LoginLimit: the brake on guessing administrator passwords. It counts the
// refused administration logins of each client address; an address with
// kMaxFailures refusals within kWindow is refused without any password check
// for the next kBlock. The table holds at most a fixed number of addresses.
// Thread-safe: request threads call it concurrently.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/zuv_string.h"

namespace zuv {

class LoginLimit {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr uint32_t kMaxFailures = 5;
  static constexpr Clock::duration kWindow = std::chrono::minutes(1);
  static constexpr Clock::duration kBlock = std::chrono::minutes(1);
  static constexpr size_t kCapacity = 4096;

  LoginLimit() = default;
  LoginLimit(const LoginLimit&) = delete;
  LoginLimit& operator=(const LoginLimit&) = delete;

  // True while address is refused without a check.
  bool IsBlocked(const ZUVString& address, Clock::time_point now);
  // Counts one refused login of address. Answers true when this refusal
  // starts a block (the caller logs that once).
  bool RecordFailure(const ZUVString& address, Clock::time_point now);
  // An accepted login forgets the address's earlier refusals.
  void RecordSuccess(const ZUVString& address);

  // The limit of the administration pages, shared by the whole process.
  static LoginLimit& ForAdministration();

 private:
  struct Entry {
    Clock::time_point firstFailure;  // start of the counting window
    uint32_t failures = 0;
    Clock::time_point blockedUntil;  // a time in the past: not blocked
  };
  // Makes room for one more address: drops entries that count for nothing
  // any more, then, if still full, the one whose window began first.
  void MakeRoom(Clock::time_point now);  // REQUIRES: lock_ held

  std::mutex lock_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace zuv
