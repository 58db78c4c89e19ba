// What only the system calls show of an output file: created in its folder, exclusively and
// never through a link, under the umask, flushed to disk before it is renamed into place.
#include <cstdlib>
#include <regex>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "command_run.hpp"

namespace zel {
namespace {

using testing::lines_of;
using testing::TempDirectory;

TEST(OutputFileSystemCalls, CreatedExclusivelyThenSyncedThenRenamedInItsFolder) {
  const TempDirectory dir;
  const std::string log = dir.path("strace.log");
  const std::string command = fmt::format(
      // The leak checker of a sanitized build cannot run under ptrace.
      "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -e trace=openat,fdatasync,renameat,renameat2 "
      "-o {} {} fixtures {} >/dev/null",
      log, ZEL_EXECUTABLE, dir.directory());
  ASSERT_EQ(std::system(command.c_str()), 0);

  // The configuration image: its temporary's descriptor, synced, then renamed by its folder's.
  const std::regex created(
      R"re(openat\((\d+), "\.configuration\.zelcfg\.zel-[0-9a-f]{16}", )re"
      R"re(O_WRONLY\|O_CREAT\|O_EXCL\|O_NOFOLLOW\|O_CLOEXEC, 0666\) = (\d+))re");
  std::string folder, file;
  std::vector<std::string> steps;
  for (const std::string& line : lines_of(log)) {
    if (!steps.empty() && steps.back() == "renamed") break;
    std::smatch match;
    if (folder.empty() && std::regex_search(line, match, created)) {
      folder = match[1];
      file = match[2];
      steps.push_back("created");
    } else if (!file.empty() &&
               line.find(fmt::format("fdatasync({})", file)) != std::string::npos) {
      steps.push_back("synced");
    } else if (
        !folder.empty() &&
        std::regex_search(
            line,
            std::regex(fmt::format(
                R"re(renameat2?\({0}, "\.configuration\.zelcfg\.zel-[0-9a-f]{{16}}", {0}, "configuration\.zelcfg")re",
                folder)))) {
      steps.push_back("renamed");
    }
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"created", "synced", "renamed"})) << log;
}

}  // namespace
}  // namespace zel
