#pragma once

#include <cstddef>
#include <string_view>

namespace zel_base {

// How deep arrays and objects may nest in any JSON the tools read. What the tools write nests a
// few levels; a parser or a printer that recurses per level would end on a stack overflow long
// before a line of a megabyte ran out of brackets.
inline constexpr std::size_t JSON_DEPTH_LIMIT = 64;

// Whether the arrays and objects of the JSON text `text` nest at most `limit` deep. Brackets
// inside strings do not count. Looked at before a parse, so that a hostile text is refused
// before anything recurses over it.
[[nodiscard]] bool json_depth_within(std::string_view text, std::size_t limit = JSON_DEPTH_LIMIT);

}  // namespace zel_base
