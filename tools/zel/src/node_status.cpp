/*
 * Describes a device node's type, permission bits and owners in ls style, and turns a failed
 * open's errno into one line that suggests a likely cause. node_ownership builds the three parts
 * from a stat result. node_open_hint stats the path again itself to add that description to its
 * message.
 */
#include "node_status.hpp"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "zel_base/error.hpp"

namespace zel {
namespace {

char type_letter(mode_t mode) {
  if (S_ISCHR(mode)) return 'c';
  if (S_ISBLK(mode)) return 'b';
  if (S_ISDIR(mode)) return 'd';
  if (S_ISFIFO(mode)) return 'p';
  if (S_ISSOCK(mode)) return 's';
  // This case arises only from lstat data; node_description uses stat, which follows links.
  if (S_ISLNK(mode)) return 'l';
  return '-';
}

std::string mode_text(mode_t mode) {
  std::string text(1, type_letter(mode));
  constexpr const char* LETTERS = "rwxrwxrwx";
  // Bit 0 tests 0400 (owner read) and bit 8 tests 0001 (others execute); for example, mode 0660
  // gives "rw-rw----". Setuid, setgid and sticky bits are not shown.
  for (int bit = 0; bit < 9; ++bit) text += (mode & (0400 >> bit)) != 0 ? LETTERS[bit] : '-';
  return text;
}

std::string user_name(uid_t uid) {
  const passwd* entry = ::getpwuid(uid);
  // A uid with no passwd entry is shown as its number, such as "1001".
  return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

std::string group_name(gid_t gid) {
  const group* entry = ::getgrgid(gid);
  return entry != nullptr ? entry->gr_name : std::to_string(gid);
}

// "crw-rw---- root:zel", or nothing when the node cannot be looked at.
std::string node_description(const std::string& path) {
  struct stat status;
  // An empty description makes node_open_hint's default case leave out the parenthesis.
  if (::stat(path.c_str(), &status) != 0) return {};
  const NodeOwnership ownership = node_ownership(status);
  return fmt::format("{} {}:{}", ownership.mode, ownership.owner, ownership.group);
}

}  // namespace

NodeOwnership node_ownership(const struct stat& status) {
  return {mode_text(status.st_mode), user_name(status.st_uid), group_name(status.st_gid)};
}

std::string node_open_hint(const std::string& path, int error) {
  const std::string node = zel_base::debug_quote(path);
  // The stat runs after the open has failed, so for ENOENT the description is empty and goes
  // unused.
  const std::string what = node_description(path);
  switch (error) {
    case ENOENT:
      return fmt::format("{} does not exist: is the ZEL kernel driver loaded?", node);
    case EACCES:
    case EPERM:
      return fmt::format(
          "{} is {}: user {} may not open it read/write (permission; see \"Access to the "
          "device node\" in doc/lab-guide.md)",
          node, what, user_name(::geteuid()));
    case ENXIO:
    case ENODEV:
      return fmt::format("{} is {}: no driver is bound to it (is the ZEL kernel driver loaded?)",
                         node, what);
    // Any other errno, such as EBUSY, gets only the node and, when stat worked, its description.
    default:
      return what.empty() ? fmt::format("cannot open {}", node)
                          : fmt::format("cannot open {} ({})", node, what);
  }
}

}  // namespace zel
