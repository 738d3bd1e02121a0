// One request and its reply as the router sees them, independent of the HTTP
// library. Texts are UTF-8; the host encodes the reply text as GB18030.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "HttpReply.h"
#include "PhoneBrowser.h"
#include "RequestParams.h"
#include "RequestReader.h"
#include "Session.h"

namespace quorin {

struct TRequest {
  std::string Method;     // "GET", "POST" or "HEAD"
  std::string Path;       // the document path, URL-decoded, with its leading "/"
  TRequestParams Params;  // form body first, then the query string
  size_t BodyParams = 0;  // how many of Params came from the form body
  // A browser says the request comes from a page of another site (Origin,
  // else Referer, names another host than Host).
  bool CrossSite = false;
  bool Secure = false;  // HTTPS from the client (said by a trusted proxy)
  std::string ClientAddress;
  std::shared_ptr<TSession> Session;  // found for this request, or null
  std::string Cookies;                // the Cookie header, as sent
  // The request as read (its body, type and headers); set by the host for
  // the handlers' calls (CommandGet, CommandGetAtOnce), null otherwise.
  const TRawRequest* Raw = nullptr;
  // The version of the site the visitor gets (set by the site's router).
  TSiteVariant Variant = TSiteVariant::Desktop;
};

struct TReply {
  int Status = 200;
  std::string ContentType = "text/html";
  std::string Text;  // the content; empty: the empty reply (length 0)
  // Content already encoded as sent (GB18030), shared with a page cache;
  // when set it is the content, and Text is not used.
  std::shared_ptr<const std::string> Encoded;
  std::filesystem::path File;  // when set, the file is served instead
  std::string Location;        // when set, a 302 redirect
  std::string ContentDisposition;
  std::string SetCookie;       // a new session's id, sent as the session cookie
  std::string SetClaimCookie;  // "name=value; Max-Age=N": a guest ballot's claim (VoteClaim.h)
  // Text sent as it is (UTF-8), ContentType naming the whole type; a 500
  // then keeps its type too.
  bool TextAsIs = false;
  THeaders Headers;  // more headers, after the common ones and cookies

  void Redirect(std::string to) {
    Status = 302;
    Location = std::move(to);
  }
};

}  // namespace quorin
