#include "zel_base/output_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace zel_base {
namespace {

// Names that cannot collide by chance; whoever made one first, the open finds it taken.
constexpr int TEMPORARY_ATTEMPTS = 16;
// A temporary name keeps this much of the final one, so it stays within NAME_MAX.
constexpr std::size_t TEMPORARY_STEM = 200;

std::unexpected<std::string> os_failure() { return std::unexpected(OsError::last().reason()); }

// A standard stream named as a file: a link by nature, named on purpose.
bool names_standard_stream(std::string_view path) {
  if (path == "/dev/stdout" || path == "/dev/stderr") return true;
  for (const std::string_view folder : {"/dev/fd/", "/proc/self/fd/"}) {
    if (path.starts_with(folder) && path.size() > folder.size() &&
        std::ranges::all_of(path.substr(folder.size()),
                            [](char c) { return c >= '0' && c <= '9'; })) {
      return true;
    }
  }
  return false;
}

bool written_directly(mode_t mode) { return S_ISCHR(mode) || S_ISFIFO(mode); }

// A standard stream the shell sent to a file is appended to, as the redirection left it.
bool stream_written_directly(mode_t mode) { return written_directly(mode) || S_ISREG(mode); }

constexpr const char* NOT_WRITTEN = "not a regular file, a character device or a FIFO: not written";

// `name` in `folder` opened as it is, never waiting for a reader; `accepted` checks what was
// opened, since the name may have changed since it was looked at.
std::expected<UniqueFd, std::string> open_directly(int folder, const char* name, int follow,
                                                   bool (*accepted)(mode_t)) {
  UniqueFd fd(::openat(folder, name, O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC | follow));
  struct stat status;
  if (!fd || ::fstat(fd.get(), &status) != 0) return os_failure();
  if (!accepted(status.st_mode)) return std::unexpected(NOT_WRITTEN);
  // Writes wait as usual once the open could not.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return os_failure();
  return fd;
}

std::uint64_t random_part() {
  std::uint64_t value = 0;
  if (::getrandom(&value, sizeof value, GRND_NONBLOCK) != sizeof value) value = 0;
  return value;
}

// A new file in `folder` next to `name`, created there and nowhere else: never through a link,
// never one that exists. Its mode is 0666 less the umask.
std::expected<std::pair<UniqueFd, std::string>, std::string> create_temporary(
    int folder, std::string_view name) {
  for (int attempt = 0; attempt < TEMPORARY_ATTEMPTS; ++attempt) {
    std::string temporary = fmt::format(".{}.zel-{:016x}", name.substr(0, TEMPORARY_STEM),
                                        random_part() + static_cast<std::uint64_t>(attempt));
    UniqueFd fd(::openat(folder, temporary.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd) return std::pair{std::move(fd), std::move(temporary)};
    if (errno != EEXIST) return os_failure();
  }
  return std::unexpected(OsError(EEXIST).reason());
}

}  // namespace

OutputFile::OutputFile(std::string path, std::ostream* standard_output)
    : path_(std::move(path)), stream_(standard_output) {}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::move(other.fd_)),
      folder_(std::move(other.folder_)),
      temporary_(std::exchange(other.temporary_, {})),
      final_(std::move(other.final_)),
      file_stream_(std::move(other.file_stream_)),
      stream_(other.stream_) {}

OutputFile::~OutputFile() {
  if (!temporary_.empty()) ::unlinkat(folder_.get(), temporary_.c_str(), 0);
}

std::expected<OutputFile, std::string> OutputFile::open(const std::string& path,
                                                        std::ostream& standard_output,
                                                        std::size_t buffer_bytes) {
  if (path == "-") return OutputFile(path, &standard_output);
  OutputFile file(path, nullptr);
  const auto direct = [&](int folder, const char* name, int follow,
                          bool (*accepted)(mode_t)) -> std::expected<OutputFile, std::string> {
    auto fd = open_directly(folder, name, follow, accepted);
    if (!fd) return std::unexpected(std::move(fd.error()));
    file.fd_ = std::move(*fd);
    file.file_stream_ = std::make_unique<FdOutput>(file.fd_.get(), buffer_bytes);
    file.stream_ = file.file_stream_.get();
    return std::move(file);
  };
  if (names_standard_stream(path))
    return direct(AT_FDCWD, path.c_str(), 0, stream_written_directly);

  const std::filesystem::path whole(path);
  file.final_ = whole.filename().string();
  if (file.final_.empty() || file.final_ == "." || file.final_ == "..") {
    // "" names nothing; "dir/", "." and ".." name folders.
    return std::unexpected(OsError(path.empty() ? ENOENT : EISDIR).reason());
  }
  const std::string folder = whole.has_parent_path() ? whole.parent_path().string() : ".";
  file.folder_ = UniqueFd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!file.folder_) return os_failure();
  const int at = file.folder_.get();
  const char* name = file.final_.c_str();

  struct stat status;
  const bool exists = ::fstatat(at, name, &status, AT_SYMLINK_NOFOLLOW) == 0;
  if (!exists && errno != ENOENT) return os_failure();
  if (exists && S_ISLNK(status.st_mode)) {
    // What the link leads to decides only whether it is replaced; it is never written.
    struct stat target;
    if (::fstatat(at, name, &target, 0) == 0 && !S_ISREG(target.st_mode)) {
      return std::unexpected("a link to a file that is not a regular one: not followed");
    }
  } else if (exists && S_ISDIR(status.st_mode)) {
    return std::unexpected(OsError(EISDIR).reason());
  } else if (exists && !S_ISREG(status.st_mode)) {
    if (!written_directly(status.st_mode)) return std::unexpected(NOT_WRITTEN);
    auto opened = direct(at, name, O_NOFOLLOW, written_directly);
    if (opened) opened->folder_.reset();
    return opened;
  }

  auto created = create_temporary(at, file.final_);
  if (!created) return std::unexpected(std::move(created.error()));
  file.fd_ = std::move(created->first);
  file.temporary_ = std::move(created->second);
  // A file replaced keeps who may read it.
  if (exists && S_ISREG(status.st_mode) && ::fchmod(file.fd_.get(), status.st_mode & 0777) != 0) {
    return os_failure();
  }
  file.file_stream_ = std::make_unique<FdOutput>(file.fd_.get(), buffer_bytes);
  file.stream_ = file.file_stream_.get();
  return file;
}

std::expected<void, OsError> OutputFile::commit() {
  if (const int lost = lost_output(*stream_); lost != 0) return std::unexpected(OsError(lost));
  if (!fd_) return {};
  // Synced before it is renamed, so a crash of the host cannot leave an empty file in place.
  if (!temporary_.empty() && ::fdatasync(fd_.get()) != 0) {
    return std::unexpected(OsError::last());
  }
  file_stream_.reset();
  if (::close(fd_.release()) != 0) return std::unexpected(OsError::last());
  if (temporary_.empty()) return {};
  if (::renameat(folder_.get(), temporary_.c_str(), folder_.get(), final_.c_str()) != 0) {
    return std::unexpected(OsError::last());
  }
  temporary_.clear();
  return {};
}

}  // namespace zel_base
