#include "zel_base/output_file.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace zel_base {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
  std::ifstream file(path);
  return {std::istreambuf_iterator<char>(file), {}};
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::ranges::sort(names);
  return names;
}

mode_t mode_of(const fs::path& path) {
  struct stat status;
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode;
}

// `text` written to `path` whole: the reason when it was not.
std::string write(const std::string& path, const std::string& text) {
  std::ostringstream out;
  const auto written = write_output_file(path, out, [&](std::ostream& file) { file << text; });
  return written ? "" : written.error();
}

class OutputFileTest : public ::testing::Test {
 protected:
  OutputFileTest() {
    std::string pattern = (fs::temp_directory_path() / "zel-output-XXXXXX").string();
    folder_ = ::mkdtemp(pattern.data());
  }
  ~OutputFileTest() override { fs::remove_all(folder_); }

  fs::path folder_;
};

// Another user's link in a shared sticky folder, to a file or to nowhere: the write replaces
// the link and leaves what it pointed at as it was.
TEST_F(OutputFileTest, ALinkAtThePathIsReplacedNeverWrittenThrough) {
  const fs::path shared = folder_ / "shared";
  fs::create_directory(shared);
  fs::permissions(shared, static_cast<fs::perms>(01777));
  const fs::path victim = folder_ / "victim";
  for (const bool target_exists : {true, false}) {
    SCOPED_TRACE(target_exists ? "link to a file" : "dangling link");
    fs::remove(victim);
    if (target_exists) std::ofstream(victim) << "victim's own";
    const fs::path planted = shared / "r.json";
    fs::remove(planted);
    fs::create_symlink(victim, planted);

    EXPECT_EQ(write(planted, "the report"), "");
    EXPECT_TRUE(S_ISREG(mode_of(planted)));
    EXPECT_EQ(contents(planted), "the report");
    EXPECT_EQ(fs::exists(victim), target_exists);
    if (target_exists) {
      EXPECT_EQ(contents(victim), "victim's own");
    }
    EXPECT_EQ(names_in(shared), std::vector<std::string>{"r.json"});
  }
}

// Only a character device or FIFO named as such is written in place; anything else that is
// not a regular file, and any link to one, is refused and left as it was.
TEST_F(OutputFileTest, NonRegularTargetsAreWrittenOnlyWhenNamedAsSuch) {
  const fs::path fifo = folder_ / "fifo", block = folder_ / "block", socket = folder_ / "socket";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const bool have_block = ::mknod(block.c_str(), S_IFBLK | 0600, ::makedev(7, 200)) == 0;
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{.sun_family = AF_UNIX};
  socket.string().copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

  const std::string not_written = "not a regular file, a character device or a FIFO: not written";
  const std::string not_followed = "a link to a file that is not a regular one: not followed";
  struct Case {
    fs::path target;
    bool linked;
    std::string reason;
  };
  std::vector<Case> cases = {
      {"/dev/null", true, not_followed},
      {fifo, true, not_followed},
      {socket, false, not_written},
      {socket, true, not_followed},
      {folder_, false, "Is a directory (EISDIR)"},
  };
  if (have_block) {
    cases.push_back({block, false, not_written});
    cases.push_back({block, true, not_followed});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}{}", c.linked ? "link to " : "", c.target.string()));
    fs::path named = c.target;
    if (c.linked) {
      named = folder_ / "link.json";
      fs::remove(named);
      fs::create_symlink(c.target, named);
    }
    EXPECT_EQ(write(named, "x"), c.reason);
    if (c.linked) {
      EXPECT_TRUE(S_ISLNK(mode_of(named)));
    }
  }
  ::close(listener);
  EXPECT_EQ(write("/dev/null", "discarded"), "");
}

// A FIFO, or a standard stream by its name, carries the output to whoever reads it.
TEST_F(OutputFileTest, FifosAndStreamsNamedOnPurposeAreWritten) {
  const fs::path fifo = folder_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int fifo_reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  int pipe_ends[2];
  ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
  for (const auto& [named, reader] :
       {std::pair{fifo.string(), fifo_reader},
        std::pair{fmt::format("/dev/fd/{}", pipe_ends[1]), pipe_ends[0]}}) {
    SCOPED_TRACE(named);
    EXPECT_EQ(write(named, "through the pipe"), "");
    char got[64] = {};
    EXPECT_EQ(::read(reader, got, sizeof got), 16);
    EXPECT_EQ(std::string(got), "through the pipe");
  }
  for (const int fd : {fifo_reader, pipe_ends[0], pipe_ends[1]}) ::close(fd);

  std::ostringstream standard_output;
  auto file = OutputFile::open("-", standard_output, 16);
  ASSERT_TRUE(file);
  file->stream() << "to standard output";
  EXPECT_TRUE(file->commit());
  EXPECT_EQ(standard_output.str(), "to standard output");
}

// A new file takes 0666 less the umask; a file replaced keeps its own mode.
TEST_F(OutputFileTest, NewFilesFollowTheUmaskReplacedFilesKeepTheirMode) {
  const mode_t saved = ::umask(0);
  const struct {
    mode_t umask, existing, expected;
  } cases[] = {
      {022, 0, 0644}, {077, 0, 0600}, {0, 0, 0666}, {0, 0640, 0640}, {077, 0664, 0664},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("umask {:o}, existing {:o}", c.umask, c.existing));
    const fs::path path = folder_ / "out";
    fs::remove(path);
    if (c.existing != 0) {
      std::ofstream(path) << "before";
      fs::permissions(path, static_cast<fs::perms>(c.existing));
    }
    ::umask(c.umask);
    EXPECT_EQ(write(path, "after"), "");
    ::umask(0);
    EXPECT_EQ(mode_of(path) & 07777, c.expected);
    EXPECT_EQ(contents(path), "after");
  }
  ::umask(saved);
}

// Until committed the path is as it was, and a file let go uncommitted leaves nothing behind.
TEST_F(OutputFileTest, AFileNotCommittedLeavesThePathAsItWas) {
  const fs::path path = folder_ / "r.json";
  std::ofstream(path) << "previous";
  {
    std::ostringstream out;
    auto file = OutputFile::open(path, out, 16);
    ASSERT_TRUE(file);
    file->stream() << "half of it";
    EXPECT_EQ(names_in(folder_).size(), 2u);
  }
  EXPECT_EQ(contents(path), "previous");
  EXPECT_EQ(names_in(folder_), std::vector<std::string>{"r.json"});
}

// Temporary names are not guessed in turn: more writers of one path at once than the names
// one writer tries each get a temporary of their own.
TEST_F(OutputFileTest, ManyWritersOfOnePathEachGetATemporary) {
  const fs::path path = folder_ / "r.json";
  std::ostringstream out;
  std::vector<OutputFile> files;
  for (int writer = 0; writer < 40; ++writer) {
    auto file = OutputFile::open(path, out, 16);
    ASSERT_TRUE(file) << "writer " << writer << ": " << file.error();
    files.push_back(std::move(*file));
  }
  EXPECT_EQ(names_in(folder_).size(), 40u);
}

}  // namespace
}  // namespace zel_base
