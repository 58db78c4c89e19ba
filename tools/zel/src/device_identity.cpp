/*
 * Resolves a character device node to the name its sysfs device link resolves to, and falls back
 * to the node's own path whenever stat, the character-device check or resolving that link fails.
 */
#include "device_identity.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>

#include <fmt/format.h>

namespace zel {

std::string device_identity(const std::string& node, const std::string& sys_root) {
  struct stat status;
  if (::stat(node.c_str(), &status) != 0 || !S_ISCHR(status.st_mode)) return node;
  const std::filesystem::path link =
      std::filesystem::path(sys_root) /
      fmt::format("dev/char/{}:{}/device", major(status.st_rdev), minor(status.st_rdev));
  std::error_code error;
  const std::filesystem::path device = std::filesystem::canonical(link, error);
  if (error || device.filename().empty()) return node;
  return device.filename().string();
}

}  // namespace zel
