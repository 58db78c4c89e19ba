#pragma once

#include <string>

namespace zel {

// What names a device node's board on its host: the bus address of the device behind it
// (the name /sys/dev/char/MAJOR:MINOR/device links to, "0000:03:00.0"), which stays when udev
// gives the node another name; the node's path where there is none (not a character device,
// no sysfs device behind it). `sys_root` is /sys but for tests.
std::string device_identity(const std::string& node, const std::string& sys_root = "/sys");

}  // namespace zel
