#pragma once

#include <set>
#include <string>
#include <vector>

#include "report_reading.hpp"
#include "zel_base/unique_fd.hpp"

namespace zel {

// The files the paths given to `zel report` name, in one walk that never throws and drops
// nothing in silence. A path that is no folder is taken as it is; a folder is walked at any
// depth for its *.json files, each path's files in order. Links to folders are followed, each
// folder walked once however many links lead to it. Listed with its reason, never skipped:
// an entry that cannot be looked at, a folder that cannot be opened or read, a link that
// leads nowhere or back to a folder above it, a *.json entry that is no regular file, a link
// to a folder inside /proc or /sys (whose links lead to every process's root), a folder more
// than FOLDER_DEPTH_LIMIT deep, and the rest of a walk past its entry limit (WALK_ENTRY_LIMIT
// unless given).
class ReportWalk {
 public:
  static constexpr std::size_t FOLDER_DEPTH_LIMIT = 64;
  static constexpr std::size_t WALK_ENTRY_LIMIT = std::size_t{1} << 22;

  ReportWalk(std::vector<std::string>& files, std::vector<UnreadableReport>& unreadable,
             std::size_t entry_limit = WALK_ENTRY_LIMIT)
      : files_(files), unreadable_(unreadable), entry_limit_(entry_limit) {}

  void walk(const std::string& path);

 private:
  struct FolderId {
    unsigned long device, inode;
    auto operator<=>(const FolderId&) const = default;
  };

  void folder(zel_base::UniqueFd fd, const std::string& path, std::size_t depth);
  void entry(int folder_fd, bool links_followed, const std::string& path, const char* name,
             std::size_t depth);
  void list(const std::string& path, std::string reason);

  std::vector<std::string>& files_;
  std::vector<UnreadableReport>& unreadable_;
  std::set<FolderId> walked_;
  std::vector<FolderId> above_;  // the folders the walk is in, outermost first
  const std::size_t entry_limit_;
  std::size_t entries_ = 0;
};

}  // namespace zel
