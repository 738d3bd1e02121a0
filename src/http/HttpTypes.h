// One request and its reply as the router sees them, independent of the HTTP
// library. Texts are UTF-8; the host encodes the reply text as the site
// built on it asks (HttpCodec.h's TTextEncoding).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "HttpReply.h"
#include "HttpStream.h"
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
  // Which view of its pages the site chose for this request: the site's own
  // note, set and read by its router alone (the host never reads it).
  int View = 0;
};

struct TReply {
  int Status = 200;
  std::string ContentType = "text/html";
  std::string Text;  // the content; empty: the empty reply (length 0)
  // Content already encoded as sent (in the site's text encoding), shared
  // with a page cache; when set it is the content, and Text is not used.
  std::shared_ptr<const std::string> Encoded;
  std::filesystem::path File;  // when set, the file is served instead
  std::string Location;        // when set, a 302 redirect
  std::string ContentDisposition;
  // Cookies to set, each "name=value" (and "; Max-Age=N" when it has one),
  // sent with the host's attributes: "path=/; HttpOnly; SameSite=Lax", and
  // "Secure" over HTTPS.
  std::vector<std::string> Cookies;
  // Text sent as it is (UTF-8), ContentType naming the whole type; a 500
  // then keeps its type too.
  bool TextAsIs = false;
  THeaders Headers;  // more headers, after the common ones and cookies
  // When set, the reply is an event stream (text/event-stream) that stays
  // open: Text (as is) goes first, then what the site sends into it.
  std::shared_ptr<THttpStream> Stream;
  // The route class the host's metrics count it under (a string that
  // lives as long as the program); null: "other".
  const char* Route = nullptr;

  void Redirect(std::string to) {
    Status = 302;
    Location = std::move(to);
  }
};

}  // namespace quorin
