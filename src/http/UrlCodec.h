// Decoding of request paths and form-encoded parameters.
//
// The site's script encodes values with the browser's escape(): %XX for
// characters up to U+00FF and %uXXXX above. Browsers encode paths and plain
// forms as UTF-8 bytes in %XX. Both arrive here and come out as UTF-8.
#pragma once

#include <string>
#include <string_view>

#include "RequestParams.h"

namespace quorin {

// Decodes %XX, %uXXXX and, when plusIsSpace, "+" as a blank. %XX runs that
// form valid UTF-8 are taken as UTF-8, otherwise each byte as U+00XX.
// Malformed escapes are kept as they stand.
std::string UrlDecode(std::string_view text, bool plusIsSpace);

// Appends the parameters of "a=1&b=2" to `params`, in order.
void ParseFormParams(std::string_view text, TRequestParams& params);

// Fills the request's path (decoded) and parameters from the request target
// ("/path?query") and a form-encoded body (empty when there is none): the
// body's parameters first, then the query's.
void ParseRequestTarget(std::string_view target, std::string_view formBody, struct TRequest& r);

// A path for an address: every byte but ASCII letters, digits and
// "-._~/" as %XX (UTF-8 names stay readable to browsers).
std::string UrlPathEscape(std::string_view path);

// Replaces &, <, > and " by HTML character references.
std::string HtmlEscape(std::string_view text);

}  // namespace quorin
