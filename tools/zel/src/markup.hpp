#pragma once

#include <string>
#include <string_view>

namespace zel {

// `text` as the content or an attribute value of an XML or HTML element, well-formed whatever
// it holds: the five markup characters as entities; each character XML 1.0 does not allow (C0
// controls but tab, line feed and carriage return, U+FFFE, U+FFFF) and each C0/C1 control but
// tab and line feed written as "\u{hex}", since no entity can carry them; each byte that is no
// UTF-8 as "\xHH".
std::string markup_text(std::string_view text);

}  // namespace zel
