// Reads the input as a run report, and aggregates it into every format zel report writes: the
// reader never crashes or takes memory beyond its bounds, a refusal is one line, a run it reads
// has one of the four results, and no text of it reaches a terminal or an XML file raw.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "fuzz_check.hpp"
#include "markup.hpp"
#include "report_formats.hpp"
#include "report_reading.hpp"
#include "report_summary.hpp"
#include "zel_base/utf8.hpp"

namespace {

using zel_fuzz::check;

// Well-formed UTF-8 holding no control but those `allowed` lets through.
bool inert(std::string_view text, bool (*allowed)(char32_t)) {
  bool holds = true;
  zel_base::for_each_utf8(
      text, [&](char32_t c, std::string_view) { holds &= !zel_base::is_control(c) || allowed(c); },
      [&](unsigned char) { holds = false; });
  return holds;
}

bool line_feed(char32_t c) { return c == '\n'; }
bool markup_whitespace(char32_t c) { return c == '\n' || c == '\t'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string reason;
  auto run = zel::parse_report(text, "r.json", reason);
  if (!run) {
    check(!reason.empty() && reason.find('\n') == std::string::npos, "a refusal is one line");
    return 0;
  }
  check(std::ranges::find(zel::RUN_RESULTS, run->result) != zel::RUN_RESULTS.end(),
        "a run read has one of the four results");
  const zel::RunRecord runs[] = {std::move(*run)};
  const zel::Summary summary = zel::summarize(runs);
  const zel::ReadReports read{.unreadable = {{"r\xff.json", "not JSON"}}};

  std::ostringstream table, junit, html;
  zel::print_summary(summary, table);
  check(inert(table.str(), line_feed), "the table carries no text raw");
  zel::write_junit(summary, read.unreadable, junit);
  check(inert(junit.str(), markup_whitespace) &&
            junit.str().find("\xef\xbf\xbe") == std::string::npos,
        "the JUnit file holds only what XML allows");
  zel::write_html(summary, read, html);
  check(inert(html.str(), markup_whitespace), "the page holds only what markup allows");
  return 0;
}
