#include "markup.hpp"

#include <fmt/format.h>

#include "zel_base/utf8.hpp"

namespace zel {
namespace {

std::string_view entity(char32_t c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    case '\'':
      return "&#39;";
    default:
      return {};
  }
}

// What no XML document may hold, and the controls that would act on a terminal showing it
// (a carriage return among them: a parser reads it as a line feed or a space anyway).
bool written_escaped(char32_t c) {
  const bool kept = c == '\t' || c == '\n';
  return (zel_base::is_control(c) && !kept) || c == 0xfffe || c == 0xffff;
}

}  // namespace

std::string markup_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  zel_base::for_each_utf8(
      text,
      [&](char32_t c, std::string_view bytes) {
        if (const std::string_view named = entity(c); !named.empty()) {
          out += named;
        } else if (written_escaped(c)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else {
          out += bytes;
        }
      },
      [&](unsigned char byte) { out += fmt::format("\\x{:02x}", byte); });
  return out;
}

}  // namespace zel
