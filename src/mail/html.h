#pragma once
// HTML to text over libxml2's lenient parser: any input is accepted,
// malformed markup and plain text alike. Input and output are UTF-8. Only markup
// goes: white space and blank lines before the first tag, a byte-order mark, a "<"
// that starts no tag and a body of white space alone all stay. Where the parser
// gives up part way (nesting beyond its depth limit), the whole input is read by
// one plain pass instead, so no text is lost.
#include <string>
#include <string_view>

namespace mail {

// The document's text pieces (text nodes, character references decoded; not
// comments nor the contents of script and style), each trimmed, empty ones
// dropped, joined by "\n".
std::string html_text_pieces_joined(std::string_view html);

// The document's text nodes concatenated as they stand, with a "\n" after each
// br element; script and style contents, comments and tags give nothing, and
// block elements add no line break.
std::string html_text_with_breaks(std::string_view html);

}  // namespace mail
