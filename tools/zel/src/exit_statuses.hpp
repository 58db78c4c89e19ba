#pragma once

#include <span>
#include <string>
#include <string_view>

namespace zel {

// What one status, or a set of statuses alike, means for one command.
struct ExitStatus {
  std::string_view statuses;  // "0", or "0, 3 and 101"
  std::string_view meaning;
};

// The exit statuses of one command ("run", "trace diff"; "zel" for those every command shares).
struct CommandStatuses {
  std::string_view command;
  std::span<const ExitStatus> statuses;
};

// Every command's exit statuses: the one source of the help footers, the manual page's EXIT
// STATUS section and the documentation's table, which a test holds to it.
std::span<const CommandStatuses> exit_statuses();

// "Exit status: 0 written; 1 a file could not be written; 2 usage error.": the help footer of
// `command`, one of the table's.
std::string exit_status_footer(std::string_view command);

}  // namespace zel
