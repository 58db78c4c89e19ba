// `zel report` on reports whose texts try to act on a terminal or break a format: every output
// carries them escaped, and the XML ones stay well-formed.
#include <cstdlib>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "markup.hpp"
#include "report_fixture.hpp"
#include "zel_base/utf8.hpp"

namespace zel {
namespace {

using nlohmann::json;
using testing::CommandRun;
using testing::report;
using testing::zel;
using testing::ZelReport;

// Escape, a window title, a bell, carriage return, line feed, NUL, U+FFFE and a C1 CSI.
const std::string HOSTILE = std::string("a\x1b]0;owned\x07\r\n\0b\xef\xbf\xbe\xc2\x9b", 20) + "2J";
// As a file name holds it: no NUL, and a byte that is no UTF-8.
const std::string HOSTILE_NAME = "a\x1b]0;owned\x07\r\nb\xef\xbf\xbe\xc2\x9b\xff";

// What a terminal would act on: a control other than line feed, or bytes that are no UTF-8.
std::string raw_controls(const std::string& text) {
  std::string found;
  zel_base::for_each_utf8(
      text,
      [&](char32_t c, std::string_view) {
        if (zel_base::is_control(c) && c != '\n') found += fmt::format("U+{:04X} ", +c);
      },
      [&](unsigned char byte) { found += fmt::format("0x{:02x} ", byte); });
  return found;
}

// Every text field of a report, and a report's file name, hold the hostile text.
class HostileReports : public ZelReport {
 protected:
  void write_reports(const std::string& text, const std::string& name) {
    write(fmt::format("{}check.json", name),
          report({{"host", text},
                  {"started_at", text},
                  {"device", {{"identity", text}}},
                  {"result", "check-failed"},
                  {"exit_status", 101},
                  {"check_failure",
                   {{"report", "readback: " + text},
                    {"words", {{{"tile", 7}, {"address", text}, {"value", text}}}}}}}));
    write("error.json", report({{"host", text},
                                {"result", "error"},
                                {"exit_status", 1},
                                {"error", {{"debug", "error: " + text}, {"display", text}}}}));
    write("refused.json",
          report({{"result", "refused"}, {"exit_status", 3}, {"refusals", {text}}}));
    write("schema.json", report({{"schema", text}}));
    write("result.json", report({{"result", text}}));
    write(fmt::format("{}unreadable.json", name), std::string("not json"));
  }
};

TEST_F(HostileReports, NoTextReachesTheTerminalRaw) {
  write_reports(HOSTILE, HOSTILE_NAME);
  // A C1 control sequence alone, with no C0 control beside it to give it away.
  write("c1.json", report({{"result", "error"},
                           {"exit_status", 1},
                           {"error",
                            {{"debug",
                              "csi \xc2\x9b"
                              "2J"}}}}));
  for (const std::vector<std::string>& options : {std::vector<std::string>{},
                                                  {"--json"},
                                                  {"--junit", "-"},
                                                  {"--prometheus", "-"},
                                                  {"--html", "-"}}) {
    std::vector<std::string> arguments = {"report", dir_.directory()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    SCOPED_TRACE(fmt::format("{}", fmt::join(options, " ")));
    const CommandRun aggregated = zel(arguments);
    EXPECT_EQ(aggregated.status, 1);
    EXPECT_EQ(raw_controls(aggregated.out), "") << aggregated.out;
    EXPECT_EQ(raw_controls(aggregated.err), "") << aggregated.err;
  }
}

// Line feeds, carriage returns and NULs cannot forge lines of the table: it has as many lines
// as for the same reports with plain texts.
TEST_F(HostileReports, TheTableKeepsItsLines) {
  write_reports("plain", "plain");
  const CommandRun plain = zel({"report", dir_.directory()});
  std::filesystem::remove_all(dir_.directory());
  std::filesystem::create_directory(dir_.directory());
  write_reports(HOSTILE, HOSTILE_NAME);
  const CommandRun hostile = zel({"report", dir_.directory()});
  EXPECT_EQ(std::ranges::count(hostile.out, '\n'), std::ranges::count(plain.out, '\n'))
      << hostile.out;
  EXPECT_EQ(std::ranges::count(hostile.err, '\n'), std::ranges::count(plain.err, '\n'))
      << hostile.err;
}

// The JUnit file CI imports is valid against its schema whatever the reports hold: characters
// XML forbids, file names that are no UTF-8, starts whose year has no four digits, reports that
// could not be read (each an error case).
TEST_F(HostileReports, JUnitIsValidForAnyReport) {
  write_reports(HOSTILE, HOSTILE_NAME);
  write("\xff\xfe.json", report({{"host", "lab2"}, {"started_at", "0000-01-01T00:00:00.000Z"}}));
  write("late.json", report({{"host", "lab3"}, {"started_at", "-999-01-01T00:00:00.000Z"}}));
  const std::string junit = dir_.path("junit.xml");
  const CommandRun aggregated = zel({"report", dir_.directory(), "--junit", junit});
  EXPECT_EQ(aggregated.status, 1);
  const std::string check =
      fmt::format("xmllint --noout --schema {} {} 2>&1", ZEL_JUNIT_SCHEMA, junit);
  EXPECT_EQ(std::system(check.c_str()), 0) << std::ifstream(junit).rdbuf();

  const std::string xml = testing::read_text(junit);
  EXPECT_NE(xml.find("<property name=\"started_at\" value=\"0000-01-01T00:00:00.000Z\"/>"),
            std::string::npos);
  EXPECT_NE(xml.find("<property name=\"started_at\" value=\"-999-01-01T00:00:00.000Z\"/>"),
            std::string::npos);
  EXPECT_NE(xml.find(fmt::format("<testcase name=\"{}\" classname=\"zel.unreadable\"",
                                 markup_text(dir_.path(HOSTILE_NAME + "unreadable.json")))),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("tests=\"8\" failures=\"1\" errors=\"5\""), std::string::npos) << xml;
}

// A label value as the format reads it: its three escapes, and what would act on a terminal as
// text.
TEST_F(ZelReport, PrometheusLabelsAreEscapedByTheFormatsRules) {
  write("a.json", report({{"host", "a\\b\"c\nd\x1b\xc2\x9b"}}));
  const CommandRun aggregated = zel({"report", dir_.directory(), "--prometheus", "-"});
  EXPECT_EQ(aggregated.status, 0);
  EXPECT_NE(aggregated.out.find(R"(host="a\\b\"c\nd\\u{1b}\\u{9b}",device=)"), std::string::npos)
      << aggregated.out;
}

// Each character as markup carries it: entities for markup, escapes for what XML forbids or a
// terminal acts on, and bytes that are no UTF-8 by their value.
TEST(Markup, EscapesEveryCharacterXmlCannotCarry) {
  const struct {
    std::string text, expected;
  } cases[] = {
      {"<a href='x'>&\"</a>", "&lt;a href=&#39;x&#39;&gt;&amp;&quot;&lt;/a&gt;"},
      {"tab\tLF\nCR\r", "tab\tLF\nCR\\u{d}"},
      {std::string("\0\x1b\x7f", 3), "\\u{0}\\u{1b}\\u{7f}"},
      {"\xc2\x80\xc2\x9f\xc2\xa0", "\\u{80}\\u{9f}\xc2\xa0"},
      {"\xef\xbf\xbd\xef\xbf\xbe\xef\xbf\xbf", "\xef\xbf\xbd\\u{fffe}\\u{ffff}"},
      {"\xf0\x9f\x98\x80 \xff\xc3", "\xf0\x9f\x98\x80 \\xff\\xc3"},
  };
  for (const auto& c : cases) EXPECT_EQ(markup_text(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace zel
