/*
 * Walks the given paths, adding readable *.json files to the caller's file list and every entry it
 * cannot take to the caller's unreadable list with a reason. walk stats a path: anything that is
 * not a folder goes straight to the files, while a folder is opened and handed to folder. folder
 * reads and sorts the folder's names, then passes each one to entry, which recurses through folder
 * for subfolders. Across the whole walk, walked_ marks every folder seen so another link to it is
 * skipped, and above_ is the stack of folders now open, used to refuse a link back up.
 */
#include "report_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "zel_base/os_error.hpp"
#include "zel_base/unique_fd.hpp"

namespace zel {
namespace {

std::string last_reason() { return zel_base::OsError::last().reason(); }

// Process and system file systems link to every process's root and back again.
bool follows_links(int fd) {
  struct statfs system;
  // A failed fstatfs counts as following links, so links are refused only where the file system is
  // known to be /proc or /sys.
  return ::fstatfs(fd, &system) != 0 ||
         (system.f_type != PROC_SUPER_MAGIC && system.f_type != SYSFS_MAGIC);
}

std::string joined(const std::string& folder, const char* name) {
  // Avoids a doubled slash: both "reports/" and "reports" with "a.json" give "reports/a.json".
  return folder.ends_with('/') ? folder + name : fmt::format("{}/{}", folder, name);
}

}  // namespace

void ReportWalk::list(const std::string& path, std::string reason) {
  unreadable_.push_back({path, std::move(reason)});
}

void ReportWalk::walk(const std::string& path) {
  struct stat status;
  if (::stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    files_.push_back(path);  // read, or listed with the reason it cannot be
    return;
  }
  // Only the files this path adds are sorted, so earlier paths keep their place and each path's
  // files come in path order.
  const std::size_t first = files_.size();
  zel_base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) {
    list(path, last_reason());
    return;
  }
  folder(std::move(fd), path, 0);
  std::sort(files_.begin() + static_cast<std::ptrdiff_t>(first), files_.end());
}

void ReportWalk::folder(zel_base::UniqueFd opened, const std::string& path, std::size_t depth) {
  struct stat status;
  if (::fstat(opened.get(), &status) != 0) {
    list(path, last_reason());
    return;
  }
  // Device and inode name the folder whatever link led to it, so two links to one folder give one
  // id.
  const FolderId id{status.st_dev, status.st_ino};
  walked_.insert(id);
  above_.push_back(id);
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(opened.get()), ::closedir);
  if (!listing) {
    list(path, last_reason());
  } else {
    // From here closedir on the listing closes the descriptor, not the UniqueFd.
    const int fd = opened.release();  // the listing's now
    // In the order of their names, so which of two links to one folder is walked, and so
    // where its reports are found, is the same at every reading.
    std::vector<std::string> names;
    while (true) {
      // readdir returns null both at the end and on an error; clearing errno first tells the two
      // apart.
      errno = 0;
      const dirent* found = ::readdir(listing.get());
      if (found == nullptr) {
        if (errno != 0) list(path, fmt::format("read part-way: {}", last_reason()));
        break;
      }
      const std::string_view name = found->d_name;
      if (name == "." || name == "..") continue;
      // entries_ counts entries over the whole walk, not just this folder.
      if (++entries_ > entry_limit_) {
        // Said once; every folder still open stops at its next entry.
        if (entries_ == entry_limit_ + 1) {
          list(path, fmt::format("more than {} entries: the walk stopped here", entry_limit_));
        }
        break;
      }
      names.emplace_back(name);
    }
    std::ranges::sort(names);
    const bool links_followed = follows_links(fd);
    for (const std::string& name : names) {
      entry(fd, links_followed, joined(path, name.c_str()), name.c_str(), depth);
    }
  }
  above_.pop_back();
}

void ReportWalk::entry(int folder_fd, bool links_followed, const std::string& path,
                       const char* name, std::size_t depth) {
  struct stat link, status;
  if (::fstatat(folder_fd, name, &link, AT_SYMLINK_NOFOLLOW) != 0) {
    list(path, last_reason());
    return;
  }
  const bool linked = S_ISLNK(link.st_mode);
  // Following the link, status describes its target; a dangling link fails here.
  if (linked && ::fstatat(folder_fd, name, &status, 0) != 0) {
    list(path, fmt::format("a link that leads nowhere: {}", last_reason()));
    return;
  }
  if (!linked) status = link;
  if (S_ISDIR(status.st_mode)) {
    const FolderId id{status.st_dev, status.st_ino};
    if (linked && !links_followed) {
      list(path, "a link to a folder in /proc or /sys: not followed");
    } else if (std::ranges::find(above_, id) != above_.end()) {
      list(path, "a link to a folder that holds it: not followed");
    } else if (walked_.contains(id)) {
      // Walked already, through another link: its reports are counted once.
    } else if (depth + 1 > FOLDER_DEPTH_LIMIT) {
      list(path, fmt::format("more than {} folders deep: not walked", FOLDER_DEPTH_LIMIT));
    } else if (zel_base::UniqueFd sub(
                   ::openat(folder_fd, name,
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC | (linked ? 0 : O_NOFOLLOW)));
               !sub) {
      // For an entry that was no link, O_NOFOLLOW makes this open fail, and be listed, if the name
      // has since become one.
      list(path, last_reason());
    } else {
      folder(std::move(sub), path, depth + 1);
    }
    return;
  }
  // Other entries are passed over without a word; a link to a regular *.json file is taken as a
  // file, since status is its target's.
  if (!std::string_view(name).ends_with(".json")) return;
  if (S_ISREG(status.st_mode)) {
    files_.push_back(path);
  } else {
    list(path, "not a regular file");
  }
}

}  // namespace zel
