#include "logging/log_file.h"

#include <memory>
#include <utility>

#include "support/date_time.h"
#include "support/zuv_file.h"
#include "support/zuv_file_spec.h"

namespace zuv {

namespace {

// Lines are written to the file in chunks of about this many bytes.
constexpr uint32_t kWriteChunkSize = 64 * 1024;

ZUVString MakeBasePath(TextPiece logName, TextPiece logsFolder) {
  ZUVString path(logsFolder);
  if (!path.IsEmpty() && !path.EndsWith("/")) path.Append('/');
  path.Append(logName);
  return path;
}

// Creates the file (and its folder) when missing and opens it for writing,
// exclusively, positioned at its end. Null when that fails.
std::unique_ptr<ZUVFile> OpenForAppending(const ZUVString& path) {
  try {
    ZUVFileSpecification spec(path);
    if (!spec.Exists()) ZUVFileSpecification::CreateFile(spec);
    if (!spec.IsFile()) return nullptr;
    std::unique_ptr<ZUVFile> file = ZUVFile::Open(spec, kFileModeWriteOnly);
    if (file) file->SetPosition(file->GetLength());
    return file;
  } catch (const ZUVFileSystemItem::IsNotAFile&) {
    return nullptr;  // a folder stands where the file should be
  }
}

// Writes text at the position. A write cut short is taken back, so that no
// part of a line stays in the file when its lines are queued again.
bool AppendText(ZUVFile* file, const ZUVString& text) {
  uint64_t start = file->GetPosition();
  if (file->Write(text.GetLength(), text.GetCString()) == text.GetLength()) return true;
  file->SetLength(start);
  file->SetPosition(start);
  return false;
}

}  // namespace

LogFile::LogFile(TextPiece logName, TextPiece logsFolder, uint32_t rotation, uint8_t levelMask)
    : basePath_(MakeBasePath(logName, logsFolder)),
      levelMask_(levelMask),
      rotation_(rotation),
      pendingCount_(0) {}

LogFile::~LogFile() {
  try {
    Flush();
  } catch (...) {
    // The log cannot report its own failure; the lines are lost.
  }
}

void LogFile::Write(uint32_t level, TextPiece message) {
  if ((level & GetLevelMask()) == 0 && (level & kLogAlways) == 0) return;
  ZUVString line = FormatLine(DateTime(), level, message);
  std::lock_guard<std::mutex> lock(queueMutex_);
  queue_.push_back(std::move(line));
  pendingCount_.store(uint32_t(queue_.size()), std::memory_order_release);
}

bool LogFile::Flush() {
  std::lock_guard<std::mutex> flushLock(flushMutex_);
  if (!HasPendingLines()) return true;

  std::unique_ptr<ZUVFile> file = OpenForAppending(GetFileName(DateTime()));
  if (!file) return false;  // the lines stay queued

  // The writers get an empty queue with room for about as many lines again,
  // so appending rarely allocates while they hold the lock.
  std::vector<ZUVString> lines;
  lines.reserve(GetPendingLineCount());
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    lines.swap(queue_);
    pendingCount_.store(0, std::memory_order_release);
  }

  size_t chunkStart = 0;  // index of the first line not yet written
  try {
    ZUVString chunk;
    chunk.Reserve(kWriteChunkSize + 256);
    for (size_t i = 0; i < lines.size(); ++i) {
      chunk.Append(lines[i]);
      chunk.Append("\r\n");
      bool last = i + 1 == lines.size();
      if (!last && chunk.GetLength() < kWriteChunkSize) continue;
      if (!AppendText(file.get(), chunk)) break;
      chunk.SetLength(0);
      chunkStart = i + 1;
    }
  } catch (...) {
    RequeueFrom(&lines, chunkStart);
    throw;
  }
  if (chunkStart == lines.size()) return true;
  RequeueFrom(&lines, chunkStart);
  return false;
}

void LogFile::RequeueFrom(std::vector<ZUVString>* lines, size_t first) {
  lines->erase(lines->begin(), lines->begin() + ptrdiff_t(first));
  std::lock_guard<std::mutex> lock(queueMutex_);
  lines->insert(lines->end(), std::make_move_iterator(queue_.begin()),
                std::make_move_iterator(queue_.end()));
  queue_.swap(*lines);
  pendingCount_.store(uint32_t(queue_.size()), std::memory_order_release);
}

ZUVString LogFile::GetFileName(const DateTime& date) const {
  return FileNameFor(basePath_, GetRotation(), date);
}

ZUVString LogFile::GetLevelName(uint32_t level) {
  level &= ~kLogAlways;
  switch (level) {
    case kLogNote: return "NOTE";
    case kLogWarning: return "WARNING";
    case kLogError: return "ERROR";
    case kLogFailure: return "FAILURE";
    case kLogAdmin: return "ADMIN";
    case kLogTagUse: return "ZUVTAG";
    default: return ZUVString("0x") + ZUVString::FromUnsigned(level, 16, 8);
  }
}

ZUVString LogFile::FormatLine(const DateTime& when, uint32_t level, TextPiece message) {
  ZUVString date = when.Format(LongDateFormat);
  ZUVString time = when.Format(TimeFormat);
  ZUVString name = GetLevelName(level);
  ZUVString line;
  line.Reserve(date.GetLength() + time.GetLength() + name.GetLength() + message.size() + 4);
  line.Append(date);
  line.Append('\t');
  line.Append(time);
  line.Append('\t');
  line.Append(name);
  line.Append(":\t");
  line.Append(message);
  line.TrimTrailing(kWhitespace);
  return line;
}

ZUVString LogFile::FileNameFor(const ZUVString& basePath, uint32_t rotation, const DateTime& date) {
  static constexpr const char* kDayFormat = ".\001YYYY\001.\0010M\001.\0010D\001";
  ZUVString name(basePath);
  switch (rotation) {
    case kRotationDaily:
      name.Append(date.Format(kDayFormat));
      name.Append(".D");
      break;
    case kRotationWeekly: {
      DateTime sunday(date);
      sunday.SubtractDays(uint32_t(DateTime::DayOfWeek(date.GetDayNumber()) - 1));
      name.Append(sunday.Format(kDayFormat));
      name.Append(".W");
      break;
    }
    case kRotationMonthly:
      name.Append(date.Format(".\001YYYY\001.\0010M\001"));
      name.Append(".M");
      break;
    default:
      break;
  }
  name.Append(".log");
  return name;
}

}  // namespace zuv
