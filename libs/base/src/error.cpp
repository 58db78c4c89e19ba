#include "zel_base/error.hpp"

#include <optional>
#include <string_view>

#include "zel_base/utf8.hpp"

namespace zel_base {
namespace {

// The short escape of a character that has one.
std::optional<std::string_view> named_escape(char32_t c) {
  switch (c) {
    case '\\':
      return "\\\\";
    case '"':
      return "\\\"";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\0':
      return "\\0";
    default:
      return std::nullopt;
  }
}

}  // namespace

std::string debug_quote(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted.push_back('"');
  for_each_utf8(
      text,
      [&](char32_t c, std::string_view bytes) {
        if (const auto escape = named_escape(c)) {
          quoted.append(*escape);
        } else if (is_control(c)) {
          quoted.append(fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c)));
        } else {
          quoted.append(bytes);
        }
      },
      // The bytes that are no UTF-8, each as \x and two hexadecimal digits.
      [&](unsigned char byte) { quoted.append(fmt::format("\\x{:02x}", byte)); });
  quoted.push_back('"');
  return quoted;
}

}  // namespace zel_base

namespace zel_base {

std::string shown_text(std::string_view text) {
  for (std::size_t index = 0; index < text.size();) {
    const auto decoded = decode_utf8_at(text, index);
    if (!decoded || is_control(decoded->code_point)) return debug_quote(text);
    index += decoded->length;
  }
  return std::string(text);
}

}  // namespace zel_base
