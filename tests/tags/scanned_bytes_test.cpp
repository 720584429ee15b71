// ScannedBytes' output runs: one slice however many pieces, kept alive with
// the copies, also when a run outgrows its chunk; a dropped run leaves
// nothing behind that a later run would show.
#include "tags/scanned_bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zuv {
namespace {

std::string Str(TextPiece piece) { return std::string(piece.data(), piece.size()); }

// The chunks of a cleared keeper serve the next ones on the thread: their
// old bytes never show, and what the next keeper holds stays its own.
TEST(ScannedBytesTest, ChunksOfAClearedKeeperServeTheNextOnes) {
  std::vector<std::pair<TextPiece, std::string>> kept;
  ScannedBytes later;
  for (int round = 0; round < 4; ++round) {
    ScannedBytes bytes;
    bytes.BeginRun();
    const std::string run(3000 + 1000 * size_t(round), char('a' + round));
    bytes.AppendToRun(run.data(), uint32_t(run.size()));
    EXPECT_EQ(Str(bytes.TakeRun()), run);
    const char* copy = bytes.Copy("xyz", 3);
    EXPECT_EQ(std::string(copy, 3), "xyz");
    bytes.Clear();  // the chunks go to the thread's spares
    later.BeginRun();
    const std::string next(2500, char('A' + round));
    later.AppendToRun(next.data(), uint32_t(next.size()));
    kept.emplace_back(later.TakeRun(), next);
  }
  for (const auto& [piece, expected] : kept) EXPECT_EQ(Str(piece), expected);
}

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
