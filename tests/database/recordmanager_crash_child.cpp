// The crash test's child: opens the table in the folder given as its first
// argument and adds, rewrites and deletes records with their keys and their
// separate index keys until it is killed. After each committed change it
// writes "A <position>", "U <position>" or "D <position>" to its output.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/database/recordmanager_test_support.h"

using namespace zuv::rm;
using namespace zuv::rm::testing;

namespace {

// Writes straight to descriptor 1 without stdio buffering, so a line already handed over is not
// lost when the process is killed. A short or failed write ends the child with code 3.
void Acknowledge(char kind, uint32_t position) {
  char line[32];
  int n = std::snprintf(line, sizeof line, "%c %u\n", kind, position);
  if (::write(1, line, size_t(n)) != n) _exit(3);
}

// The position goes first, high byte first, so byte-wise order is position order and one record's
// keys lie together; 258 gives 00 00 01 02. Text is cut or zero-padded to kTextLength.
std::string NoteKey(uint32_t position, const std::string& text) {
  std::string key(4 + kTextLength, '\0');
  key[0] = char(position >> 24);
  key[1] = char(position >> 16);
  key[2] = char(position >> 8);
  key[3] = char(position);
  std::memcpy(key.data() + 4, text.data(), std::min<size_t>(text.size(), kTextLength));
  return key;
}

// Needs no knowledge of the old text: the search starts at the lowest key the position can have,
// with all-zero text, and starts there again after each deletion until it lands on another
// position or finds nothing. Having no key to delete counts as success.
bool DeleteNotes(int16_t notes, uint32_t position) {
  std::string target = NoteKey(position, ""), key(target.size(), '\0');
  uint32_t at = 0;
  while (GreaterOrEqualKey(notes, target.data(), key.data(), &at) == kOk && at == position) {
    if (DeleteKey(notes, key.data()) != kOk) return false;
  }
  return true;
}

// Returns only for kOk; otherwise _exit leaves at once with code 2, without running destructors.
bool Check(Status s) {
  if (s != kOk) {
    std::fprintf(stderr, "crash child: status %d\n", s);
    _exit(2);
  }
  return true;
}

}  // namespace

// The second argument seeds the generator, so the same seed repeats the same sequence of draws.
int main(int argc, char** argv) {
  if (argc < 3) return 1;
  std::string folder = argv[1];
  std::mt19937 random(unsigned(std::stoul(argv[2])));
  StartThreadManager(0, 0, 0);
  AttachThread();
  Initialise(3, 25, 32);
  int16_t file = OpenFile(folder + "/data.zuvdb", kOpenShared | kOpenPermanent);
  if (file < 0) return 4;
  // Skips the numbers following the data file's own, as many as a file can have indexes.
  int16_t notes = int16_t(file + 1 + kMaxIndexesPerFile);
  Check(OpenIndexFile(notes, folder + "/notes.zuvdx", kOpenShared));
  // Positions added by this run and not yet deleted; records already in the table are never
  // picked.
  std::vector<uint32_t> mine;
  for (uint64_t i = 0;; ++i) {
    int choice = int(random() % 10);
    std::string text = "t" + std::to_string(random()) + "-" + std::to_string(i);
    Row row{int32_t(random()), double(int32_t(random())) / 7.0, text,
            std::string(random() % 3000, char('a' + i % 26))};
    std::vector<uint8_t> record = MakeRecord(row);
    // Out of ten, 0 to 5 add, 6 to 8 rewrite and 9 deletes. With nothing to pick from, any draw
    // adds.
    if (choice < 6 || mine.empty()) {
      // One write lock spans the record and its separate key. The position is read after AddRecord
      // because the key contains it.
      Check(Lock(file, kLockWrite));
      Check(AddRecord(file, record.data(), uint32_t(record.size())));
      uint32_t position = CurrentPosition(file);
      std::string key = NoteKey(position, text);
      Check(AddKey(notes, key.data(), position));
      Check(Lock(file, kLockFree));
      mine.push_back(position);
      Acknowledge('A', position);
    } else {
      size_t pick = random() % mine.size();
      uint32_t position = mine[pick];
      Check(Lock(file, kLockWrite));
      Check(SetCurrentRecord(file, position));
      Check(DeleteNotes(notes, position) ? kOk : kInternalError);
      if (choice < 9) {
        Check(RewriteRecord(file, record.data(), uint32_t(record.size())));
        std::string key = NoteKey(position, text);
        Check(AddKey(notes, key.data(), position));
      } else {
        Check(DeleteRecord(file));
        mine.erase(mine.begin() + long(pick));
      }
      Check(Lock(file, kLockFree));
      // Comes after the unlock, so a kill in between leaves at most one finished change
      // unreported.
      Acknowledge(choice < 9 ? 'U' : 'D', position);
    }
  }
}
