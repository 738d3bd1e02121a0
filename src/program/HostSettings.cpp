/*
 * Turns text values of Config.ini into checked connection settings, or into a message the
 * administrator can act on. The two listen parsers share one "address:port" reader and clear their
 * result on failure, so a refused place never looks usable. ReadHostSettings goes through proxies,
 * listen addresses and TLS in that order and stops at the first fault, so its output may be half
 * filled when it returns false.
 */
#include "HostSettings.h"

#include <vector>

#include "core/Text.h"
#include "http/ListenAddress.h"

namespace quorin {

std::string TrustedProxiesError(const std::string& item) {
  return "Config.ini 的 TrustedProxies 中 \"" + item +
         "\" 不是地址或地址段（如 10.0.0.1、192.168.0.0/16、::1）";
}

std::string ListenAddressError(const std::string& item) {
  return "Config.ini 的 ListenAddress 中 \"" + item +
         "\" 不是 IPv4 或 IPv6 地址（如 0.0.0.0、192.168.1.10、::）";
}

std::string TlsError(const std::string& reason) {
  return "HTTPS 证书无法使用（Config.ini 的 TlsCertificate 与 TlsKey）：" + reason;
}

namespace {

// "address:port" ("[v6]:port"), one address, a port from 1 to 65535.
bool ParseListenPlace(const std::string& text, TAdminListen& listen) {
  // The last colon splits off the port, so an IPv6 address keeps its own: "[::1]:8081" gives host
  // "::1" and port 8081. Without brackets "::1:8081" would split into "::1" and 8081 too, which is
  // why the check below wants brackets exactly when the address is IPv6.
  const size_t colon = text.rfind(':');
  const auto port =
      colon == std::string::npos ? std::nullopt : ParseInteger(text.substr(colon + 1));
  std::string host = colon == std::string::npos ? "" : text.substr(0, colon);
  const bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) host = host.substr(1, host.size() - 2);
  std::vector<boost::asio::ip::address> given;
  std::string bad;
  const bool one = !host.empty() && ParseListenAddresses(host, given, bad) && given.size() == 1 &&
                   given[0].is_v6() == bracketed;
  // The range is checked before the cast to int, and `listen` is written only once everything
  // holds.
  if (!port || *port < 1 || *port > 65535 || !one) return false;
  listen.Address = host;
  listen.Port = static_cast<int>(*port);
  return true;
}

}  // namespace

bool ParseAdminListen(const std::string& text, TAdminListen& listen, std::string& error) {
  listen = {};
  if (text.empty() || ParseListenPlace(text, listen)) return true;
  listen = {};
  error = "Config.ini 的 AdminListen \"" + text +
          "\" 不是“地址:端口”（如 127.0.0.1:8081、[::1]:8081；留空则关闭管理界面）";
  return false;
}

bool ParseMetricsListen(const std::string& text, int sitePort, TMetricsListen& listen,
                        std::string& error) {
  listen = {};
  if (text.empty()) return true;
  if (AsciiLower(text) == "off") {
    listen.Off = true;
    return true;
  }
  if (ParseListenPlace(text, listen.Own) && listen.Own.Port != sitePort) return true;
  // Own is already filled when only the site's port was the objection; clearing it keeps Port at
  // 0.
  listen = {};
  error = "Config.ini 的 MetricsListen \"" + text +
          "\" 不是“地址:端口”（如 127.0.0.1:9464；不可为网站的端口；留空则在管理界面的端口上，off "
          "则关闭）";
  return false;
}

std::filesystem::path ConfiguredFile(const std::filesystem::path& home, const std::string& text) {
  const std::filesystem::path file(text);
  return file.is_absolute() ? file : home / file;
}

bool ReadHostSettings(const TConfig& config, const std::filesystem::path& home,
                      THostSettings& settings, std::string& error) {
  if (std::string bad; !settings.Proxies.Parse(config.TrustedProxies(), bad)) {
    error = TrustedProxiesError(bad);
    return false;
  }
  // Parsed only to check the text; the list is dropped, and the server's binding is given the
  // configured string itself.
  std::vector<boost::asio::ip::address> addresses;
  if (std::string bad; !ParseListenAddresses(config.ListenAddress(), addresses, bad)) {
    error = ListenAddressError(bad);
    return false;
  }
  THostOptions& options = settings.Options;
  options.KeepAlive = config.KeepAlive();
  options.ProxyProtocol = config.ProxyProtocol();
  // With neither file named the site stays on plain HTTP, and TlsPort, HttpsRedirect and
  // HstsSeconds keep their defaults even if configured.
  if (config.TlsCertificate().empty() && config.TlsKey().empty()) return true;
  if (config.TlsCertificate().empty() || config.TlsKey().empty()) {
    error = TlsError("both files must be named");
    return false;
  }
  auto tls = std::make_shared<TTlsContext>();
  if (std::string reason; !tls->Load(ConfiguredFile(home, config.TlsCertificate()),
                                     ConfiguredFile(home, config.TlsKey()), reason)) {
    error = TlsError(reason);
    return false;
  }
  // Handed over only after a successful load, so a context set here holds a usable pair.
  options.Tls = std::move(tls);
  options.TlsPort = config.TlsPort();
  options.HttpsRedirect = config.HttpsRedirect();
  options.HstsSeconds = config.HstsSeconds();
  return true;
}

// An address that does not parse counts as off the loopback. That includes the empty one of a
// switched-off administration, so test Port for 0 before asking.
std::string AdminExposure(const TAdminListen& listen, bool tls, const TConfig& config) {
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(listen.Address, ec);
  if (tls || config.AdminInsecure() || (!ec && address.is_loopback())) return "";
  return "管理界面未启动：AdminListen（" + config.AdminListen() +
         "）不是本机回环地址，而没有 TLS，密码和会话会明文经过网络。请配置 TlsCertificate，"
         "或经 SSH 隧道访问；确需如此请在 Config.ini 中设 AdminInsecure=1";
}

}  // namespace quorin
