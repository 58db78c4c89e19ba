#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <ostream>
#include <string>

#include "zel_base/fd_output.hpp"
#include "zel_base/os_error.hpp"
#include "zel_base/unique_fd.hpp"

namespace zel_base {

// An output named on the command line: a file, or `standard_output` for "-".
//
// A file is written to a new temporary file in its folder and, once complete, synced and
// renamed into place within that folder, so a reader never sees half of it, two commands given
// one path leave one whole file, and a command that ends early leaves the path as it was. The
// final component is never followed: a symbolic link there is replaced by the file, so a link
// planted in a shared folder cannot redirect a write. A new file takes 0666 less the umask; a
// regular file replaced keeps its permissions.
//
// A character device or a FIFO named as such ("/dev/null", a named pipe), or a standard stream
// by its name ("/dev/stdout", "/dev/fd/N"), is written directly. Any other file that is not a
// regular one is refused, and so is a link to one: what a link leads to is not what was named.
// Opening never waits: a FIFO without a reader is refused (ENXIO). What could not be written
// (a full disk, a closed pipe) is kept with its reason and reported by commit().
class OutputFile {
 public:
  // The reason is a line to print after the path.
  [[nodiscard]] static std::expected<OutputFile, std::string> open(const std::string& path,
                                                                   std::ostream& standard_output,
                                                                   std::size_t buffer_bytes);
  OutputFile(OutputFile&&) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  ~OutputFile();  // a file not committed is removed, the path left as it was

  std::ostream& stream() { return *stream_; }
  const std::string& path() const { return path_; }
  // Flushes and puts the file in place; the error when any of it was lost.
  [[nodiscard]] std::expected<void, OsError> commit();

 private:
  OutputFile(std::string path, std::ostream* standard_output);

  std::string path_;
  UniqueFd fd_;                    // none for standard output
  UniqueFd folder_;                // the folder a replaced file is in; none when written directly
  std::string temporary_, final_;  // names in that folder: the file written and where it goes
  std::unique_ptr<FdOutput> file_stream_;
  std::ostream* stream_;
};

// `path` opened, filled by `write(stream)` and committed: whole, or the reason it is not.
template <class Write>
std::expected<void, std::string> write_output_file(const std::string& path,
                                                   std::ostream& standard_output, Write&& write) {
  auto file = OutputFile::open(path, standard_output, std::size_t{1} << 20);
  if (!file) return std::unexpected(std::move(file.error()));
  write(file->stream());
  if (auto committed = file->commit(); !committed) {
    return std::unexpected(committed.error().reason());
  }
  return {};
}

}  // namespace zel_base
