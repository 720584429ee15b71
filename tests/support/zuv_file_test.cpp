/*
 * Checks file access by mode, position, line and character source on real files in a scratch
 * folder. The fixture creates each file first, because opening does not create one, and hands out
 * its specification. Reads, writes and line calls share one position per open file, so many checks
 * depend on the order of the calls before them. Opens for writing exclude other opens, so tests
 * close a file, by scope or reset, before opening it again in a conflicting mode. Drain and
 * DrainRuns read a character source by single bytes and by runs.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/file_character_source.h"
#include "support/zuv_file.h"
#include "support/zuv_file_spec.h"
#include "tests/support/scratch_folder.h"

namespace zuv {
namespace {

// The framework builds a new fixture for each test, so each has its own folder and file names can
// repeat between tests. The folder is a member and therefore outlives the files opened in the test
// body.
class ZUVFileTest : public ::testing::Test {
 protected:
  ZUVFileSpecification Spec(const std::string& name) const {
    return ZUVFileSpecification(ZUVString(scratch_.Path(name).c_str()));
  }
  ZUVFileSpecification WriteSpec(const std::string& name, const std::string& bytes) const {
    scratch_.Write(name, bytes);
    return Spec(name);
  }
  ScratchFolder scratch_;
};

// The codes are compared as numbers, which fixes their byte order. On a little-endian machine
// 0x6E4F6452 lies in memory as 52 64 4F 6E, the letters "RdOn".
TEST(FileModeTest, ModesSpellTheirLettersInMemory) {
  EXPECT_EQ(kFileModeMaximum, 0x2D2D2D2Du);
  EXPECT_EQ(kFileModeReadWrite, 0x572F5258u);
  EXPECT_EQ(kFileModeReadOnly, 0x6E4F6452u);
  EXPECT_EQ(kFileModeWriteOnly, 0x6E4F7257u);
}

TEST_F(ZUVFileTest, OpenNeverCreates) {
  EXPECT_EQ(ZUVFile::Open(Spec("missing"), kFileModeReadWrite), nullptr);
  EXPECT_EQ(ZUVFile::Open(Spec("missing"), kFileModeWriteOnly, true), nullptr);
  // The refused opens must not leave an empty file behind either.
  EXPECT_FALSE(Spec("missing").Exists());
  EXPECT_EQ(ZUVFile::Open(ZUVFileSpecification(), kFileModeReadOnly), nullptr);
}

TEST_F(ZUVFileTest, PositionedReadsAndWrites) {
  auto file = ZUVFile::Open(WriteSpec("data", "0123456789"), kFileModeReadWrite);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->GetLength(), 10u);
  char buffer[16] = {};
  EXPECT_EQ(file->ReadAt(3, 4, buffer), 4u);
  EXPECT_EQ(std::string(buffer, 4), "3456");
  EXPECT_EQ(file->GetPosition(), 7u);
  EXPECT_EQ(file->Read(16, buffer), 3u);  // only three are left
  EXPECT_EQ(std::string(buffer, 3), "789");
  EXPECT_EQ(file->Read(16, buffer), 0u);
  EXPECT_EQ(file->GetPosition(), 10u);
  // The bytes are now "01ab456789" with the position at 4, so the next write puts 'c' over the
  // '4'.
  EXPECT_EQ(file->WriteAt(2, 2, "ab"), 2u);
  EXPECT_EQ(file->GetPosition(), 4u);
  EXPECT_EQ(file->Write(1, "c"), 1u);
  EXPECT_EQ(file->WriteAt(12, 1, "z"), 1u);  // past the end extends the file
  EXPECT_EQ(file->GetLength(), 13u);
  // Cuts the 13 bytes down to "01abc5" and leaves the position at 13, beyond the new end.
  // Truncate, by contrast, cuts at the current position, so moving to 5 first drops the '5'.
  ASSERT_TRUE(file->SetLength(6));
  EXPECT_EQ(file->GetPosition(), 13u);  // unchanged
  file->SetPosition(5);
  ASSERT_TRUE(file->Truncate());
  file.reset();
  EXPECT_EQ(ScratchFolder::Read(scratch_.Path("data")), "01abc");
}

// An access the mode does not grant answers 0 bytes or false and does not throw. Each open has its
// own scope, since a writer still open would make the next open fail. The last block finds "xbc",
// which shows that the writer's 'x' arrived and the refused 'y' did not.
TEST_F(ZUVFileTest, ModesGrantTheirAccessOnly) {
  ZUVFileSpecification spec = WriteSpec("data", "abc");
  char buffer[4];
  {
    auto reader = ZUVFile::Open(spec, kFileModeReadOnly);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->Read(3, buffer), 3u);
    EXPECT_EQ(reader->WriteAt(0, 1, "x"), 0u);
    EXPECT_FALSE(reader->SetLength(0));
  }
  {
    auto writer = ZUVFile::Open(spec, kFileModeWriteOnly);
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(writer->Read(3, buffer), 0u);
    EXPECT_EQ(writer->WriteAt(0, 1, "x"), 1u);
  }
  {
    auto attributes = ZUVFile::Open(spec, MemoryOrderCode("Attr"));
    ASSERT_NE(attributes, nullptr);
    EXPECT_EQ(attributes->GetLength(), 3u);
    EXPECT_EQ(attributes->Read(3, buffer), 0u);
    EXPECT_EQ(attributes->WriteAt(0, 1, "y"), 0u);
  }
  {
    auto maximum = ZUVFile::Open(spec, kFileModeMaximum);
    ASSERT_NE(maximum, nullptr);
    EXPECT_EQ(maximum->Read(3, buffer), 3u);
    EXPECT_EQ(std::string(buffer, 3), "xbc");
  }
}

TEST_F(ZUVFileTest, ExclusiveOpensShutOutOthers) {
  ZUVFileSpecification spec = WriteSpec("locked", "abc");
  struct Case { FourCharCode held; FourCharCode second; bool secondOpens; };
  // Two readers are the one pair here that may share the file. A writer is refused while a reader
  // holds it, and a reader while a writer does; the maximum mode shuts out readers as well.
  const Case cases[] = {
      {kFileModeWriteOnly, kFileModeWriteOnly, false},
      {kFileModeWriteOnly, kFileModeReadOnly, false},
      {kFileModeReadWrite, kFileModeReadWrite, false},
      {kFileModeMaximum, kFileModeReadOnly, false},
      {kFileModeReadOnly, kFileModeReadOnly, true},
      {kFileModeReadOnly, kFileModeWriteOnly, false},
      {kFileModeReadOnly, kFileModeReadWrite, false},
  };
  for (const Case& c : cases) {
    auto first = ZUVFile::Open(spec, c.held);
    ASSERT_NE(first, nullptr);
    // Both opens happen in one process, so a lock owned by the process, such as a POSIX record
    // lock, would not make them conflict. The exclusion has to hold between two separate opens.
    // Both files close at the end of the round, which frees the file for the next case.
    auto second = ZUVFile::Open(spec, c.second);
    EXPECT_EQ(second != nullptr, c.secondOpens) << std::hex << c.held << " then " << c.second;
  }
  // Closing releases the file.
  auto writer = ZUVFile::Open(spec, kFileModeWriteOnly);
  ASSERT_NE(writer, nullptr);
  writer.reset();
  EXPECT_NE(ZUVFile::Open(spec, kFileModeWriteOnly), nullptr);
}

// Answers the exit status of a child process that tries to open spec.
int OpenInChild(const ZUVFileSpecification& spec, FourCharCode mode) {
  pid_t child = fork();
  if (child == 0) {
    auto file = ZUVFile::Open(spec, mode);
    // _exit ends the child without running the test program's exit handlers or flushing output
    // buffers copied from the parent. The system closes the file as the process ends, so a
    // successful open leaves no lock behind.
    _exit(file != nullptr ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // A child killed by a signal gives -1, which matches neither expected answer, so a crash is not
  // taken for a refusal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(ZUVFileTest, ExclusiveOpenHoldsOffOtherProcesses) {
  ZUVFileSpecification spec = WriteSpec("shared", "abc");
  EXPECT_EQ(OpenInChild(spec, kFileModeWriteOnly), 0);
  {
    auto writer = ZUVFile::Open(spec, kFileModeWriteOnly);
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(OpenInChild(spec, kFileModeWriteOnly), 1);
    EXPECT_EQ(OpenInChild(spec, kFileModeReadOnly), 1);
  }
  {
    auto reader = ZUVFile::Open(spec, kFileModeReadOnly);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(OpenInChild(spec, kFileModeReadOnly), 0);
    EXPECT_EQ(OpenInChild(spec, kFileModeReadWrite), 1);
  }
  EXPECT_EQ(OpenInChild(spec, kFileModeReadWrite), 0);
}

// The end is found by position, because ReadLine answers an empty string both for an empty line
// and at the end of the file. The limit stops the loop if ReadLine should ever fail to advance.
std::vector<std::string> ReadAllLines(ZUVFile* file, int limit = 100) {
  std::vector<std::string> lines;
  while (file->GetPosition() < file->GetLength() && limit-- > 0) {
    lines.push_back(file->ReadLine().ToStdString());
  }
  return lines;
}

TEST_F(ZUVFileTest, ReadLineTakesEachLineEnd) {
  // The file holds one CRLF, one lone CR and one lone LF. The lines start at offsets 0, 4 and 7,
  // and the file ends at 10.
  auto file = ZUVFile::Open(WriteSpec("lines", "ab\r\ncd\ref\n"), kFileModeReadOnly);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->ReadLine(), "ab");
  EXPECT_EQ(file->GetPosition(), 4u);
  EXPECT_EQ(file->ReadLine(), "cd");
  EXPECT_EQ(file->ReadLine(), "ef");
  EXPECT_EQ(file->GetPosition(), 10u);
  EXPECT_EQ(file->ReadLine(), "");
  EXPECT_EQ(file->GetPosition(), 10u);
}

TEST_F(ZUVFileTest, ReadLineTable) {
  struct Case { std::string bytes; std::vector<std::string> lines; };
  // A CR takes a directly following LF with it, so "\r\r\n" is two line ends and not three. A line
  // end that closes the file adds no empty line after it: "tail\r" is one line.
  const Case cases[] = {
      {"one", {"one"}},
      {"\n\n", {"", ""}},
      {"\r\r\n", {"", ""}},
      {"\n\r", {"", ""}},  // LF then CR: two line ends
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"tail\r", {"tail"}},
  };
  int index = 0;
  for (const Case& c : cases) {
    auto file = ZUVFile::Open(WriteSpec("t" + std::to_string(index++), c.bytes), kFileModeReadOnly);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(ReadAllLines(file.get()), c.lines) << testing::PrintToString(c.bytes);
  }
}

TEST_F(ZUVFileTest, ReadLineKeepsCRLFTogetherAcrossTheChunkBoundary) {
  // The CR at each offset around the 1024-byte chunk edge, LF right after.
  for (size_t crAt : {1022u, 1023u, 1024u, 1025u}) {
    // With the CR at 1023 it is the last byte of the first chunk and its LF the first byte of the
    // next. If the LF were not taken along, the position would be one short and the next line
    // would read as empty.
    std::string first(crAt, 'x');
    std::string bytes = first + "\r\nnext\r\n";
    auto file = ZUVFile::Open(WriteSpec("edge", bytes), kFileModeReadOnly);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->ReadLine().ToStdString(), first) << crAt;
    EXPECT_EQ(file->GetPosition(), crAt + 2) << crAt;
    EXPECT_EQ(file->ReadLine(), "next") << crAt;
    EXPECT_EQ(file->ReadLine(), "") << crAt;
  }
  // A line read that starts mid-file meets the edge at its own offset.
  std::string bytes = "abc\n" + std::string(1020, 'y') + "\r\nz";
  // The first line takes 4 bytes, so the CR sits at file offset 1024 but only 1020 bytes into its
  // own line. Chunks counted from the file start and from the line start therefore meet it at
  // different places.
  auto file = ZUVFile::Open(WriteSpec("edge2", bytes), kFileModeReadOnly);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(ReadAllLines(file.get()), (std::vector<std::string>{"abc", std::string(1020, 'y'), "z"}));
  // A long line spans several chunks.
  std::string longLine(5000, 'L');
  file = ZUVFile::Open(WriteSpec("long", longLine + "\r\n"), kFileModeReadOnly);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->ReadLine().ToStdString(), longLine);
  EXPECT_EQ(file->GetPosition(), 5002u);
}

TEST_F(ZUVFileTest, WriteLineEndsWithExactlyOneCRLF) {
  struct Case { const char* text; bool stripAlways; const char* written; };
  // Text that already ends in CRLF is written untouched, including a leading line feed and
  // repeated breaks, unless the flag is set. Other text loses the CR and LF characters at both
  // ends and gets one CRLF. Breaks inside the text stay in either case.
  const Case cases[] = {
      {"plain", false, "plain\r\n"},
      {"ends in LF\n", false, "ends in LF\r\n"},
      {"\r\n\nboth ends\n\r", false, "both ends\r\n"},
      {"kept\r\n", false, "kept\r\n"},
      {"\nkept as is\r\n\r\n", false, "\nkept as is\r\n\r\n"},
      {"\nstripped\r\n\r\n", true, "stripped\r\n"},
      {"inner\r\nbreak", false, "inner\r\nbreak\r\n"},
      {"", false, "\r\n"},
  };
  int index = 0;
  for (const Case& c : cases) {
    std::string name = "w" + std::to_string(index++);
    auto file = ZUVFile::Open(WriteSpec(name, ""), kFileModeWriteOnly);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->WriteLine(ZUVString(c.text), c.stripAlways));
    EXPECT_EQ(file->GetPosition(), strlen(c.written));
    file.reset();
    EXPECT_EQ(ScratchFolder::Read(scratch_.Path(name)), c.written) << testing::PrintToString(std::string(c.text));
  }
}

TEST_F(ZUVFileTest, WrittenLinesReadBack) {
  auto file = ZUVFile::Open(WriteSpec("log", ""), kFileModeReadWrite);
  ASSERT_NE(file, nullptr);
  for (const char* line : {"first", "second\n", "third\r\n"}) file->WriteLine(ZUVString(line));
  // Writing left the position at the end of the file, and reading uses the same position, so
  // without this step no line would be read.
  file->SetPosition(0);
  EXPECT_EQ(ReadAllLines(file.get()), (std::vector<std::string>{"first", "second", "third"}));
}

std::string Drain(CharacterSource* source) {
  std::string out;
  char c;
  while (source->GetChar(&c)) out.push_back(c);
  return out;
}

// Counts the runs while copying them. PeekRun does not advance, so taking half a run checks that
// the next peek starts with the rest. A run of one byte is taken whole, since half of it would be
// 0 and the loop would never end.
std::string DrainRuns(CharacterSource* source, uint32_t* runs) {
  std::string out;
  *runs = 0;
  for (;;) {
    uint32_t length = 0;
    const char* run = source->PeekRun(&length);
    if (length == 0) break;
    ++*runs;
    uint32_t take = length > 1 ? length / 2 : 1;  // consume in two steps
    out.append(run, take);
    source->Consume(take);
  }
  return out;
}

TEST_F(ZUVFileTest, FileCharacterSourceYieldsEveryByte) {
  std::string bytes;
  // 7 is odd, so the values pass through all 256 bytes, including 0 and 0xFF, which must not be
  // taken for the end of the data.
  for (int i = 0; i < 10000; ++i) bytes.push_back(char(i * 7));
  ZUVFileSpecification spec = WriteSpec("page", bytes);
  // Size 1 refills for every byte, 7 leaves a last fill of 4 bytes (10000 = 7 * 1428 + 4), and
  // 32768 holds the whole file at once.
  for (uint32_t size : {1u, 7u, 4096u, 32768u}) {
    FileCharacterSource source(spec, size);
    EXPECT_TRUE(source.IsOpen());
    EXPECT_EQ(Drain(&source), bytes) << size;
    char c;
    EXPECT_FALSE(source.GetChar(&c));
  }
}

TEST_F(ZUVFileTest, FileCharacterSourceRunsRefillTheBuffer) {
  std::string bytes(10000, 'r');
  // The marks sit on both sides of the first 4096-byte edge, so a byte lost, repeated or swapped
  // at the refill changes the result.
  bytes[4095] = 'A';
  bytes[4096] = 'B';
  ZUVFileSpecification spec = WriteSpec("page", bytes);
  FileCharacterSource source(spec, 4096);
  uint32_t runs = 0;
  EXPECT_EQ(DrainRuns(&source, &runs), bytes);
  // 10000 bytes need at least three fills of 4096. Halving the runs makes the real count higher,
  // so only the lower bound is checked.
  EXPECT_GE(runs, 3u);
  // Runs and single bytes mix.
  FileCharacterSource mixed(spec, 4096);
  std::string out;
  char c;
  ASSERT_TRUE(mixed.GetChar(&c));
  out.push_back(c);
  uint32_t length = 0;
  const char* run = mixed.PeekRun(&length);
  // The first GetChar filled the buffer with 4096 bytes and took one, which leaves 4095 to peek
  // at.
  EXPECT_EQ(length, 4095u);
  out.append(run, length);
  mixed.Consume(length);
  out += Drain(&mixed);
  EXPECT_EQ(out, bytes);
  // Starts at a value other than 0, so the check passes only if PeekRun itself writes the 0.
  uint32_t endLength = 99;
  mixed.PeekRun(&endLength);
  EXPECT_EQ(endLength, 0u);
}

TEST_F(ZUVFileTest, FileCharacterSourceOverAnUnopenableFileIsEmpty) {
  FileCharacterSource missing(Spec("missing"), 4096);
  EXPECT_FALSE(missing.IsOpen());
  char c;
  EXPECT_FALSE(missing.GetChar(&c));
  uint32_t length = 9;
  missing.PeekRun(&length);
  EXPECT_EQ(length, 0u);
  // A file held exclusively cannot be read meanwhile.
  ZUVFileSpecification spec = WriteSpec("held", "abc");
  auto writer = ZUVFile::Open(spec, kFileModeWriteOnly);
  ASSERT_NE(writer, nullptr);
  FileCharacterSource blocked(spec, 4096);
  EXPECT_FALSE(blocked.GetChar(&c));
  writer.reset();
  // Two readers share the file.
  FileCharacterSource one(spec, 4096);
  FileCharacterSource two(spec, 4096);
  EXPECT_EQ(Drain(&one), "abc");
  EXPECT_EQ(Drain(&two), "abc");
  FileCharacterSource empty(WriteSpec("empty", ""), 4096);
  EXPECT_FALSE(empty.GetChar(&c));
}

}  // namespace
}  // namespace zuv

namespace zuv {
namespace {

TEST_F(ZUVFileTest, PositionsAndLengthsBeyondFourGiB) {
  // A sparse file: nothing but the few written bytes takes disk space.
  const uint64_t far = (5ull << 30) + 7;
  auto file = ZUVFile::Open(WriteSpec("huge", "head"), kFileModeReadWrite);
  ASSERT_NE(file, nullptr);
  // Reduced to 32 bits, this offset would be 1073741831, that is 1 GiB + 7, and the position and
  // length checks below would fail.
  ASSERT_EQ(file->WriteAt(far, 4, "tail"), 4u);
  EXPECT_EQ(file->GetPosition(), far + 4);
  EXPECT_EQ(file->GetLength(), far + 4);
  char buffer[4] = {};
  ASSERT_EQ(file->ReadAt(0, 4, buffer), 4u);  // the start was not overwritten
  EXPECT_EQ(std::string(buffer, 4), "head");
  ASSERT_EQ(file->ReadAt(far, 4, buffer), 4u);
  EXPECT_EQ(std::string(buffer, 4), "tail");
  // Keeps just the first byte of "tail", so a read of four bytes from there finds one, the 't'.
  ASSERT_TRUE(file->SetLength(far + 1));
  EXPECT_EQ(file->GetLength(), far + 1);
  file->SetPosition(far);
  EXPECT_EQ(file->Read(4, buffer), 1u);
  EXPECT_EQ(buffer[0], 't');
}

}  // namespace
}  // namespace zuv
