// THttpServerAdmin, continued: sharing a poll: its public address and QR
// codes. The address is built from Config.ini's PublicUrl; without it, from
// the host name the administrator reached this administration by, with
// the site's port, and the reply says to set PublicUrl.
#include <ifaddrs.h>
#include <netinet/in.h>

#include "AdminCall.h"
#include "AdminSite.h"
#include "core/Text.h"
#include "data/DBQuorin.h"
#include "program/Program.h"
#include "program/editing/QrCode.h"

namespace quorin {

namespace {

// The first address of this machine's that is not a loopback one.
std::string MachineAddress() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return "";
  std::string found;
  for (const ifaddrs* a = list; a && found.empty(); a = a->ifa_next)
    if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
      const uint32_t ip = ntohl(in->sin_addr.s_addr);
      if ((ip >> 24) != 127)
        found = std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 255) + "." +
                std::to_string((ip >> 8) & 255) + "." + std::to_string(ip & 255);
    }
  ::freeifaddrs(list);
  return found;
}

// The host part of a Host header ("vote.example.cn", "[::1]"), without
// its port.
std::string HostName(std::string_view host) {
  if (host.starts_with('[')) return std::string(host.substr(0, host.find(']') + 1));
  return std::string(host.substr(0, host.find(':')));
}

bool HostCharacters(std::string_view host) {
  for (const char c : host)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != ':' &&
        c != '[' && c != ']')
      return false;
  return true;
}

struct TShare {
  std::string Url;
  bool Public = false;  // from PublicUrl
};

// The poll's address; nothing (400 answered) for a "host" parameter that
// is no host name. The parameter, the administrator's host, the site's
// listen address, this machine's address: the first there is.
std::optional<TShare> ShareOf(TAdminCall& call) {
  TProgram& program = call.Program;
  if (!program.Config().PublicUrl().empty())
    return TShare{PollAddressAt(program.Config().PublicUrl(), call.Id()), true};
  std::string host = Trim(call.Param("host"));
  if (!HostCharacters(host)) {
    call.Error(400, "主机名不合法。");
    return std::nullopt;
  }
  if (host.empty() && call.Request.Raw) host = HostName(call.Request.Raw->Host);
  if (!HostCharacters(host)) host.clear();
  if (host.empty()) host = program.SiteHost();
  if (host.empty()) host = MachineAddress();
  if (host.empty()) host = "127.0.0.1";
  const int tls = program.TlsPort();
  if (tls > 0)
    return TShare{PollAddressAt("https://" + host + (tls == 443 ? "" : ":" + std::to_string(tls)),
                                call.Id())};
  return TShare{PollAddress(host, program.ServicePort(), static_cast<int>(call.Id()))};
}

// The poll's title (404 answered when there is no such poll).
std::optional<std::string> PollTitle(TAdminCall& call) {
  const TPollState poll = call.Program.Votes()->ReadPollState(
      static_cast<int32_t>(std::min<int64_t>(call.Id(), INT32_MAX)));
  if (poll.Found) return poll.Title;
  call.Error(404, "没有这个投票。");
  return std::nullopt;
}

void Share(TAdminCall& call) {
  if (!PollTitle(call)) return;
  const auto share = ShareOf(call);
  if (!share) return;
  TJsonWriter json;
  json.BeginObject().Field("url", share->Url).Field("public", share->Public);
  if (!share->Public)
    json.Field("note",
               "这个网址由您打开管理页面所用的主机名得出。请在“参数”中设置公开网址（PublicUrl），"
               "使分享链接和二维码指向访问者能打开的地址。");
  call.Json(json.EndObject());
}

void QrCode(TAdminCall& call, bool png) {
  const auto title = PollTitle(call);
  if (!title) return;
  const auto share = ShareOf(call);
  if (!share) return;
  const auto code = EncodeQr(share->Url);
  if (!code) return call.Error(500, "无法生成二维码。");
  call.Reply.ContentType = png ? "image/png" : "image/svg+xml";
  call.Reply.TextAsIs = true;
  call.Reply.Text = png ? QrPng(*code) : QrSvg(*code);
  // Shown in the page, saved under the poll's name.
  call.Reply.Headers.emplace_back(
      "Content-Disposition",
      DownloadDisposition(*title, call.Id(), png ? ".png" : ".svg", "inline"));
}

void QrPngRoute(TAdminCall& call) {
  QrCode(call, true);
}

void QrSvgRoute(TAdminCall& call) {
  QrCode(call, false);
}

}  // namespace

const std::vector<THttpServerAdmin::TRoute>& THttpServerAdmin::ShareRoutes() {
  static const std::vector<TRoute> routes = {
      {"GET", "/api/polls/#/share", Share},
      {"GET", "/api/polls/#/qr.png", QrPngRoute},
      {"GET", "/api/polls/#/qr.svg", QrSvgRoute},
  };
  return routes;
}

}  // namespace quorin
