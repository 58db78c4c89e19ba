// `zel report` on folders as a shared lab host has them: links, loops, FIFOs, sockets and
// folders it may not open. It never aborts, and what it could not read is listed and fails it.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "report_fixture.hpp"
#include "report_walk.hpp"

namespace zel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::CommandRun;
using testing::report;
using testing::TempDirectory;
using testing::zel;

const json CHECK_FAILED = {{"result", "check-failed"},
                           {"exit_status", 101},
                           {"check_failure", {{"report", "readback check failed"}}}};

void write(const fs::path& path, const json& object) { std::ofstream(path) << object.dump(); }

// The error lines of `zel report` for `reasons` by path, in path order.
std::string listed(const std::map<std::string, std::string>& reasons) {
  std::string lines;
  for (const auto& [path, reason] : reasons) {
    lines += fmt::format("zel report: cannot read \"{}\": {}\n", path, reason);
  }
  return lines;
}

TEST(ReportWalk, EveryEntryItCannotReadIsListedAndFailsTheGate) {
  const TempDirectory dir;
  const fs::path top = dir.path("reports"), outside = dir.path("outside");
  fs::create_directories(top / "locked");
  fs::create_directory(outside);
  write(top / "pass.json", report());
  write(outside / "failing.json", report(CHECK_FAILED));
  write(top / "locked" / "pass.json", report());
  fs::permissions(top / "locked", fs::perms::none);
  fs::create_directory_symlink(outside, top / "linked");
  fs::create_directory_symlink(outside, top / "linked-again");
  fs::create_directory_symlink(".", top / "self");
  fs::create_directory_symlink(outside, outside / "back");
  fs::create_symlink("loop-b", top / "loop-a");
  fs::create_symlink("loop-a", top / "loop-b");
  fs::create_symlink("nowhere", top / "dangling.json");
  ASSERT_EQ(::mkfifo((top / "fifo.json").c_str(), 0600), 0);
  const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{.sun_family = AF_UNIX};
  (top / "socket.json").string().copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

  const CommandRun aggregated = zel({"report", "--json", top});
  ::close(socket);
  fs::permissions(top / "locked", fs::perms::owner_all);

  const std::string loop = "a link that leads nowhere: Too many levels of symbolic links (ELOOP)";
  std::map<std::string, std::string> reasons = {
      {top / "dangling.json", "a link that leads nowhere: No such file or directory (ENOENT)"},
      {top / "fifo.json", "not a regular file"},
      {top / "linked" / "back", "a link to a folder that holds it: not followed"},
      {top / "loop-a", loop},
      {top / "loop-b", loop},
      {top / "self", "a link to a folder that holds it: not followed"},
      {top / "socket.json", "not a regular file"},
  };
  // Root opens any folder: that case is for the others.
  const bool root = ::geteuid() == 0;
  if (!root) reasons[top / "locked"] = "Permission denied (EACCES)";
  EXPECT_EQ(aggregated.err, listed(reasons));
  EXPECT_EQ(aggregated.status, 1);
  const json summary = json::parse(aggregated.out);
  // The linked folder's failing run is counted, once for its two links.
  EXPECT_EQ(summary["runs"], root ? 3 : 2);
  EXPECT_EQ(summary["passes"], root ? 2 : 1);
  EXPECT_EQ(summary["unreadable"].size(), reasons.size());
}

// Folders are walked to a depth, and the one past it is listed: deep nesting costs no more
// descriptors or stack than that.
TEST(ReportWalk, FoldersPastTheDepthLimitAreListed) {
  const TempDirectory dir;
  fs::path deepest = dir.directory();
  for (int depth = 1; depth <= 65; ++depth) {
    deepest /= "d";
    fs::create_directory(deepest);
    if (depth == 64) write(deepest / "last.json", report());
  }
  const CommandRun aggregated = zel({"report", dir.directory()});
  EXPECT_EQ(aggregated.err, listed({{deepest, "more than 64 folders deep: not walked"}}));
  EXPECT_NE(aggregated.out.find("1 runs on 1 devices"), std::string::npos) << aggregated.out;
}

// A walk ends at its entry limit and says so once, at the folder where it stopped; folders
// met after it are not read.
TEST(ReportWalk, TheEntryLimitEndsTheWalkOnce) {
  const TempDirectory dir;
  // Six entries: two folders, three reports in the first, one in the second.
  for (const char* name : {"sub1/a.json", "sub1/b.json", "sub1/c.json", "sub2/d.json"}) {
    fs::create_directories((fs::path(dir.directory()) / name).parent_path());
    write(fs::path(dir.directory()) / name, report());
  }
  const struct {
    std::size_t limit, files;
    std::map<std::string, std::string> listed;
  } cases[] = {
      {6, 4, {}},
      {5, 3, {{dir.path("sub2"), "more than 5 entries: the walk stopped here"}}},
      {3, 1, {{dir.path("sub1"), "more than 3 entries: the walk stopped here"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    std::vector<std::string> files;
    std::vector<UnreadableReport> unreadable;
    ReportWalk(files, unreadable, c.limit).walk(dir.directory());
    EXPECT_EQ(files.size(), c.files);
    std::map<std::string, std::string> listed;
    for (const UnreadableReport& entry : unreadable) listed[entry.path] = entry.reason;
    EXPECT_EQ(listed, c.listed);
  }
}

// The system's own folders end, with what could not be read listed; nothing aborts.
TEST(ReportWalk, SystemFoldersEnd) {
  for (const char* folder : {"/dev", "/proc/self", "/sys/kernel"}) {
    SCOPED_TRACE(folder);
    const CommandRun aggregated = zel({"report", folder});
    EXPECT_EQ(aggregated.status, 1);
    EXPECT_NE(aggregated.out.find("0 runs on 0 devices"), std::string::npos) << aggregated.out;
  }
}

}  // namespace
}  // namespace zel
