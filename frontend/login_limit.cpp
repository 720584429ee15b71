/*
 * Tracks refused logins in one table keyed by the address text, guarded by one mutex. Refusals
 * move an entry from counting to blocked; the block ends once the caller's time reaches its end,
 * with no timer, and an accepted login erases the entry.
 */
#include "frontend/login_limit.h"

namespace zuv {

bool LoginLimit::IsBlocked(const ZUVString& address, Clock::time_point now) {
  std::lock_guard<std::mutex> hold(lock_);
  auto found = entries_.find(address.ToStdString());
  return found != entries_.end() && now < found->second.blockedUntil;
}

bool LoginLimit::RecordFailure(const ZUVString& address, Clock::time_point now) {
  std::lock_guard<std::mutex> hold(lock_);
  std::string key = address.ToStdString();
  auto found = entries_.find(key);
  if (found == entries_.end()) {
    // Runs before the insert: a new entry has no failures and no block, so the sweep would drop
    // it.
    if (entries_.size() >= kCapacity) MakeRoom(now);
    found = entries_.emplace(std::move(key), Entry{}).first;
  }
  Entry& entry = found->second;
  // A refusal during a block is not counted, so it does not prolong the block.
  if (now < entry.blockedUntil) return false;
  if (entry.failures == 0 || now - entry.firstFailure >= kWindow) {
    entry.firstFailure = now;
    entry.failures = 0;
  }
  // With refusals at 0, 10, 20, 30 and 40 s, the fifth starts a block until 100 s.
  if (++entry.failures < kMaxFailures) return false;
  entry.failures = 0;
  entry.blockedUntil = now + kBlock;
  return true;
}

void LoginLimit::RecordSuccess(const ZUVString& address) {
  std::lock_guard<std::mutex> hold(lock_);
  entries_.erase(address.ToStdString());
}

void LoginLimit::MakeRoom(Clock::time_point now) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    const Entry& entry = it->second;
    const bool blocked = now < entry.blockedUntil;
    const bool counting = entry.failures > 0 && now - entry.firstFailure < kWindow;
    it = blocked || counting ? std::next(it) : entries_.erase(it);
  }
  if (entries_.size() < kCapacity) return;
  auto oldest = entries_.begin();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->second.firstFailure < oldest->second.firstFailure) oldest = it;
  }
  entries_.erase(oldest);
}

LoginLimit& LoginLimit::ForAdministration() {
  static LoginLimit limit;
  return limit;
}

}  // namespace zuv
