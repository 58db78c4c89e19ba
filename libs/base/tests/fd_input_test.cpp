/*
 * Tests FdInput on a regular file, on FIFOs and on what fails to open or read, each in a new
 * folder under /tmp that is removed after the test.
 */
#include "zel_base/fd_input.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace zel_base {
namespace {

using namespace std::chrono_literals;

class FdInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/fd_input_XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    folder_ = folder;
  }
  void TearDown() override { std::system(("rm -rf " + folder_).c_str()); }

  std::string folder_;
};

TEST_F(FdInputTest, AFileReadsWholeAndSeeksPastWhatIsBuffered) {
  const std::string path = folder_ + "/file";
  std::string text;
  // About 109 000 bytes, more than one 64 KiB read, so the seek below lands past what is buffered.
  for (int i = 0; i < 20000; ++i) text += std::to_string(i) + "\n";
  std::ofstream(path) << text;
  auto input = FdInput::open(path);
  ASSERT_TRUE(input);
  std::string line;
  std::getline(**input, line);
  EXPECT_EQ(line, "0");
  // Only two bytes have been taken, though a whole first read is buffered.
  EXPECT_EQ((*input)->tellg(), 2);
  (*input)->seekg(static_cast<std::streamoff>(text.size() - 6));
  // The seek leaves the last six bytes, "19999\n", to read.
  std::getline(**input, line);
  EXPECT_EQ(line, "19999");
  (*input)->clear();
  (*input)->seekg(0);
  const std::string whole{std::istreambuf_iterator<char>(**input), {}};
  EXPECT_EQ(whole, text);
  EXPECT_EQ((*input)->error_text(), "");
}

// A FIFO is not waited for at its open; one without a writer, or whose writer stays silent,
// ends at the stall limit, said as such.
TEST_F(FdInputTest, AFifoNeverHoldsTheReader) {
  const std::string path = folder_ + "/fifo";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // The open returns at once with no writer; the peek then waits 50 ms for data and ends with the
  // timeout.
  auto alone = FdInput::open(path, 50ms);
  ASSERT_TRUE(alone);
  EXPECT_EQ((*alone)->peek(), std::char_traits<char>::eof());
  EXPECT_EQ((*alone)->error_text(), "the stream gave no data for 50ms");

  auto silent = FdInput::open(path, 50ms);
  ASSERT_TRUE(silent);
  // A writer that writes nothing: the reads find no data yet rather than an end, so the peek again
  // ends at the stall limit.
  const int writer = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  EXPECT_EQ((*silent)->peek(), std::char_traits<char>::eof());
  EXPECT_EQ((*silent)->error_text(), "the stream gave no data for 50ms");
  // lseek fails on a FIFO, so the seek fails the stream.
  EXPECT_FALSE((*silent)->seekg(0));
  ::close(writer);
}

TEST_F(FdInputTest, WhatCannotBeOpenedOrReadIsSaid) {
  EXPECT_EQ(FdInput::open(folder_ + "/absent").error().code(), ENOENT);
  // A folder opens for reading, but the read fails with EISDIR, which error_text gives as its
  // reason.
  auto folder = FdInput::open(folder_);
  ASSERT_TRUE(folder);
  EXPECT_EQ((*folder)->peek(), std::char_traits<char>::eof());
  EXPECT_EQ((*folder)->error_text(), "Is a directory (EISDIR)");
}

}  // namespace
}  // namespace zel_base
