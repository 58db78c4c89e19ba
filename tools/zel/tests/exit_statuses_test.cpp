// Every exit status a user reads, in the help, the manual page or the documentation, comes
// from the one table the commands use: the three are held to it word for word.
#include "exit_statuses.hpp"

#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "command_run.hpp"

namespace zel {
namespace {

using testing::zel;

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string heading(std::string_view command) {
  return command == "zel" ? std::string("every command") : fmt::format("zel {}", command);
}

// The EXIT STATUS section of the manual page's source as the table gives it (the page itself is
// held to its source by Docs.ManPagesCurrent).
std::string manual_section() {
  std::string section = "# EXIT STATUS\n\nEach command's statuses, as its **--help** lists them.\n";
  for (const CommandStatuses& command : exit_statuses()) {
    section += fmt::format("\n### {}\n", heading(command.command));
    for (const ExitStatus& status : command.statuses) {
      section += fmt::format("\n**{}**\n:  {}\n", status.statuses, status.meaning);
    }
  }
  return section;
}

// The documentation's table as the table gives it.
std::string markdown_table() {
  std::string table = "| Command | Status | Meaning |\n|---|---|---|\n";
  for (const CommandStatuses& command : exit_statuses()) {
    for (const ExitStatus& status : command.statuses) {
      table += fmt::format("| {} | {} | {} |\n",
                           command.command == "zel" ? heading(command.command)
                                                    : fmt::format("`{}`", heading(command.command)),
                           status.statuses, status.meaning);
    }
  }
  return table;
}

TEST(ExitStatuses, HelpManualAndDocumentationSayWhatTheTableSays) {
  for (const CommandStatuses& command : exit_statuses()) {
    std::vector<std::string> arguments;
    if (command.command == "trace diff") {
      arguments = {"trace", "diff", "--help"};
    } else if (command.command != "zel") {
      arguments = {std::string(command.command), "--help"};
    } else {
      arguments = {"--help"};
    }
    const testing::CommandRun help = zel(arguments);
    EXPECT_EQ(help.status, 0) << command.command;
    EXPECT_NE(help.out.find(exit_status_footer(command.command)), std::string::npos) << help.out;
  }

  const std::string manual = read_file(ZEL_SOURCE_DIR "/doc/man/zel.1.md");
  const auto start = manual.find("# EXIT STATUS\n");
  ASSERT_NE(start, std::string::npos);
  const auto end = manual.find("\n# ", start);
  EXPECT_EQ(manual.substr(start, end - start), manual_section());

  const std::string documented = read_file(ZEL_SOURCE_DIR "/doc/exit-statuses.md");
  EXPECT_NE(documented.find(markdown_table()), std::string::npos) << markdown_table();
}

TEST(ExitStatuses, AFooterListsACommandsStatusesInOrder) {
  EXPECT_EQ(exit_status_footer("fixtures"),
            "Exit status: 0 written; 1 a file could not be written; 2 usage error.");
  EXPECT_THROW(exit_status_footer("no such command"), std::logic_error);
}

}  // namespace
}  // namespace zel
