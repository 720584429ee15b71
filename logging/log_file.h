// LogFile: a log that queues formatted lines in memory and appends them to a
// text file, named for a daily, weekly or monthly rotation, when flushed.
// Write may be called from any thread; it only formats and queues, under the
// queue lock. Flush may run on any thread at the same time as Write (the
// server's flusher thread, FlushLogs, destruction); flushes are serialised.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/text_piece.h"
#include "core/zuv_string.h"

namespace zuv {

class DateTime;

// Level bits. kLogAlways is not a level: it lets a line past the mask.
constexpr uint32_t kLogNote = 1;
constexpr uint32_t kLogWarning = 2;
constexpr uint32_t kLogError = 4;
constexpr uint32_t kLogFailure = 8;
constexpr uint32_t kLogAdmin = 16;
constexpr uint32_t kLogTagUse = 32;
constexpr uint32_t kLogAlways = 128;

// Error, Failure and Admin.
constexpr uint8_t kDefaultLogLevelMask = 28;

// Rotations; any value above kRotationMonthly behaves like kRotationNone.
constexpr uint32_t kRotationNone = 0;
constexpr uint32_t kRotationDaily = 1;
constexpr uint32_t kRotationWeekly = 2;
constexpr uint32_t kRotationMonthly = 3;

// The names of the server's two logs.
inline constexpr const char* kEventLogName = "ZUV";
inline constexpr const char* kTagUseLogName = "ZUV Tag Use";

class LogFile {
 public:
  // logsFolder is the path of the folder the files go into, with or without
  // the trailing "/". Nothing touches the disk until the first Flush.
  LogFile(TextPiece logName, TextPiece logsFolder, uint32_t rotation = kRotationMonthly,
          uint8_t levelMask = kDefaultLogLevelMask);
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  // Flushes, then releases the queue.
  // REQUIRES: no other thread still writes to or flushes this log.
  virtual ~LogFile();

  // Queues the line for message when level shares a bit with the mask or
  // carries kLogAlways. Never touches the disk.
  void Write(uint32_t level, TextPiece message);
  void LogNote(TextPiece message) { Write(kLogNote, message); }
  void LogWarning(TextPiece message) { Write(kLogWarning, message); }
  void LogError(TextPiece message) { Write(kLogError, message); }
  void LogFailure(TextPiece message) { Write(kLogFailure, message); }
  void LogAdmin(TextPiece message) { Write(kLogAdmin, message); }

  // Set during start-up; safe to call while other threads write.
  void SetLevelMask(uint8_t mask) { levelMask_.store(mask, std::memory_order_relaxed); }
  void SetRotation(uint32_t rotation) { rotation_.store(rotation, std::memory_order_relaxed); }
  uint8_t GetLevelMask() const { return levelMask_.load(std::memory_order_relaxed); }
  uint32_t GetRotation() const { return rotation_.load(std::memory_order_relaxed); }

  // Appends every queued line to the file named for today's date, oldest
  // first, each ending in CR LF. When the file cannot be created, opened or
  // written, the lines stay queued for the next flush. Answers true when
  // every line taken was written (also when nothing was queued). Throws only
  // for exhausted memory, with the unwritten lines queued again.
  bool Flush();
  // Cheap, lock-free: whether lines are waiting for a Flush.
  bool HasPendingLines() const { return pendingCount_.load(std::memory_order_acquire) != 0; }
  // The number of lines waiting for a Flush.
  uint32_t GetPendingLineCount() const { return pendingCount_.load(std::memory_order_acquire); }

  // The folder path followed by the log's name, e.g. "/x/Logs/ZUV".
  const ZUVString& GetBasePath() const { return basePath_; }
  // The file a flush on date would write to, e.g. "/x/Logs/ZUV.2026.12.M.log".
  ZUVString GetFileName(const DateTime& date) const;

  // "NOTE", "WARNING", ..., "ZUVTAG", or "0x" and 8 hexadecimal digits;
  // kLogAlways is ignored.
  static ZUVString GetLevelName(uint32_t level);
  // The line as queued: long date, tab, time, tab, level name, ":", tab,
  // message, with trailing spaces, tabs, CRs and LFs removed.
  static ZUVString FormatLine(const DateTime& when, uint32_t level, TextPiece message);
  // basePath + the rotation suffix for date + ".log".
  static ZUVString FileNameFor(const ZUVString& basePath, uint32_t rotation, const DateTime& date);

 private:
  // Puts (*lines)[first...] back in front of the queue after a failed flush.
  void RequeueFrom(std::vector<ZUVString>* lines, size_t first);

  const ZUVString basePath_;
  std::atomic<uint8_t> levelMask_;
  std::atomic<uint32_t> rotation_;

  std::mutex queueMutex_;               // held briefly: append, swap out
  std::vector<ZUVString> queue_;        // guarded by queueMutex_
  std::atomic<uint32_t> pendingCount_;  // changed under queueMutex_

  std::mutex flushMutex_;  // one flush at a time; never held by writers
};

}  // namespace zuv
