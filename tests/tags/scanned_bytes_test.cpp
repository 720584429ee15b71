// ScannedBytes' output runs: one slice however many pieces, kept alive with
// the copies, also when a run outgrows its chunk; a dropped run leaves
// nothing behind that a later run would show.
#include "tags/scanned_bytes.h"

#include <gtest/gtest.h>

#include <string>

namespace zuv {
namespace {

std::string Str(TextPiece piece) { return std::string(piece.data(), piece.size()); }

TEST(ScannedBytesTest, RunsStayOneSliceAndStayAlive) {
  ScannedBytes bytes;
  const char* copied = bytes.Copy("page text ", 10);
  struct Row {
    int pieces;
    int pieceSize;
  } rows[] = {{0, 0}, {1, 5}, {3, 7}, {100, 100}, {4, 300000}};  // the last ones outgrow their chunks
  std::vector<std::pair<TextPiece, std::string>> runs;
  for (const Row& row : rows) {
    bytes.BeginRun();
    std::string expected;
    for (int i = 0; i < row.pieces; ++i) {
      std::string piece(size_t(row.pieceSize), char('a' + (i % 26)));
      bytes.AppendToRun(piece.data(), uint32_t(piece.size()));
      expected += piece;
    }
    TextPiece run = bytes.TakeRun();
    EXPECT_EQ(Str(run), expected);
    runs.emplace_back(run, expected);
  }
  bytes.BeginRun();
  bytes.AppendToRun("dropped", 7);
  bytes.DropRun();
  bytes.BeginRun();
  bytes.AppendToRun("next", 4);
  EXPECT_EQ(Str(bytes.TakeRun()), "next");
  // Everything taken earlier is still there.
  EXPECT_EQ(std::string(copied, 10), "page text ");
  for (const auto& [run, expected] : runs) EXPECT_EQ(Str(run), expected);
}

}  // namespace
}  // namespace zuv
