// Text out of the administrator's HTML (poll descriptions, target names),
// for the places that take text only: a picture's alternative text, a link
// preview's description. Pure functions; any thread. UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace quorin {

// The text of an HTML fragment: tags (and comments) dropped, the common
// character references (&amp; &lt; &gt; &quot; &#39; &nbsp;) read, every run
// of white space (line breaks and tags included) one blank, trimmed. Not
// escaped: escape it for where it goes.
std::string PlainText(std::string_view html);

// At most `maxChars` characters of the text (never a character cut in
// two), with "…" at the end when it was shortened.
std::string ShortText(std::string_view text, size_t maxChars);

}  // namespace quorin
