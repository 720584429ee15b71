/*
 * Drives ClientWriter over a local socket pair with small buffers, so that a large write soon
 * outruns what the socket takes. The tests differ in what the far end does: it reads late, not at
 * all, or from a second thread. Bytes not yet sent sit in a string that the test owns and can
 * inspect.
 */
#include "host/client_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace zuv {
namespace {

// A connected pair of non-blocking stream sockets with small buffers.
struct SocketPair {
  int ours = -1;
  int theirs = -1;
  SocketPair() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
    ours = fds[0];
    theirs = fds[1];
    int small = 4096;
    setsockopt(ours, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(theirs, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  }
  ~SocketPair() {
    close(ours);
    close(theirs);
  }
  // Both ends are non-blocking, so read returns -1 once the buffer is empty and the loop ends; one
  // call yields just what has arrived so far.
  std::string Drain() {
    std::string got;
    char buffer[65536];
    ssize_t n;
    while ((n = read(theirs, buffer, sizeof buffer)) > 0) got.append(buffer, n);
    return got;
  }
};

TEST(ClientWriterTest, KeepsWhatTheSocketDoesNotTakeUpToTheBound) {
  SocketPair pair;
  std::string pending;
  ClientWriter writer(pair.ours, 200, 1 << 20, &pending);
  std::string data(300000, 'x');
  for (size_t i = 0; i < data.size(); ++i) data[i] = char('a' + i % 26);
  ASSERT_TRUE(writer.Write(data.data(), data.size()));
  EXPECT_TRUE(writer.has_pending());  // the socket took only part of it
  // The sum below works only if pending holds nothing but the unsent rest.
  writer.Compact();
  std::string sent = pair.Drain();
  EXPECT_EQ(sent + pending, data);
}

TEST(ClientWriterTest, PastTheBoundWaitsAndFailsWhenTheReaderStalls) {
  SocketPair pair;
  std::string pending;
  ClientWriter writer(pair.ours, 200, 64 * 1024, &pending);
  std::string data(1 << 20, 'y');
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(writer.Write(data.data(), data.size()));
  auto waited = std::chrono::steady_clock::now() - start;
  // Nobody reads, and 1 MiB exceeds the 64 KiB bound, so Write has to sit out its 200 ms.
  EXPECT_GE(waited, std::chrono::milliseconds(180));
  EXPECT_LT(waited, std::chrono::seconds(3));
  EXPECT_TRUE(writer.failed());
  EXPECT_FALSE(writer.Write("z", 1));
}

TEST(ClientWriterTest, FlushWritesEverythingForAReader) {
  SocketPair pair;
  std::string pending;
  ClientWriter writer(pair.ours, 2000, 1 << 20, &pending);
  std::string data(200000, 'q');
  ASSERT_TRUE(writer.Write(data.data(), data.size()));
  std::string got;
  std::thread reader([&] {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (got.size() < data.size() && std::chrono::steady_clock::now() < end) {
      got += pair.Drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  EXPECT_TRUE(writer.Flush());
  // got has no lock, so it is compared after the join; the reader's 3 s limit keeps the join from
  // hanging.
  reader.join();
  EXPECT_FALSE(writer.has_pending());
  EXPECT_EQ(got, data);
}

}  // namespace
}  // namespace zuv
