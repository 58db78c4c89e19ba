#include "report_parse.hpp"

#include <fmt/format.h>

namespace zel {
namespace {

using nlohmann::json;
using Event = json::parse_event_t;

// A bound passed: the parse stops at once, having built no more.
struct Refused {
  std::string reason;
};

// Sees every value as it is parsed. Depths are those of the parser's callback: the report is
// at 0, its members at 1, the check failure's at 2, a word at 3.
class Bounds {
 public:
  explicit Bounds(std::vector<FailedWord>& words) : words_(words) {}

  bool operator()(int depth, Event event, json& parsed) {
    switch (event) {
      case Event::key:
        if (depth == 1) keys_[1].clear();  // a key of another member's object is no longer
        if (depth == 1 || depth == 2) keys_[depth - 1] = parsed.get<std::string>();
        return true;
      case Event::object_start:
      case Event::array_start:
        if (depth >= REPORT_DEPTH_LIMIT) {
          throw Refused{
              fmt::format("nested deeper than {} levels: not a run report", REPORT_DEPTH_LIMIT)};
        }
        if (event == Event::array_start && depth == 2 && keys_[0] == "check_failure" &&
            keys_[1] == "words") {
          in_words_ = true;
        }
        if (in_words_ && depth == 3) word_start_ = held_;
        hold();
        return true;
      case Event::value:
        hold();
        return true;
      case Event::array_end:
        if (depth == 2) in_words_ = false;
        return true;
      case Event::object_end:
        if (!in_words_ || depth != 3) return true;
        take_word(parsed);
        held_ = word_start_;
        return false;  // not kept: taken
    }
    return true;
  }

 private:
  void hold() {
    if (++held_ > REPORT_VALUE_LIMIT) {
      throw Refused{fmt::format("more than {} values: not a run report", REPORT_VALUE_LIMIT)};
    }
  }

  void take_word(const json& word) {
    const auto tile = word.find("tile");
    // A word without its tile names no place on the board.
    if (tile == word.end() || !tile->is_number_unsigned()) return;
    const auto address = word.find("address");
    words_.push_back({tile->get<std::uint64_t>(), address != word.end() && address->is_string()
                                                      ? address->get<std::string>()
                                                      : std::string()});
  }

  std::vector<FailedWord>& words_;
  std::string keys_[2];
  bool in_words_ = false;
  std::size_t held_ = 0, word_start_ = 0;
};

}  // namespace

ParsedReport parse_report_text(std::string_view text, std::string& refused) {
  ParsedReport parsed;
  try {
    parsed.json = json::parse(text, Bounds(parsed.words), false);
  } catch (const Refused& bound) {
    refused = bound.reason;
    parsed.json = json(json::value_t::discarded);
    parsed.words.clear();
  }
  return parsed;
}

}  // namespace zel
