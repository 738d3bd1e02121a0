// The host's connection settings as Config.ini gives them: the trusted
// proxies, the listen addresses, HTTPS (the certificate and key loaded) and
// keep-alive. One reading for the start-up and for --check, so both say
// the same of the same file.
//
// Any thread; reads the certificate and key files.
#pragma once

#include <filesystem>
#include <string>

#include "core/Config.h"
#include "http/HttpServer.h"

namespace quorin {

// The start-up error for an item of TrustedProxies that is no address or
// range (--check says the same).
std::string TrustedProxiesError(const std::string& item);
// The same for an item of ListenAddress that is no address.
std::string ListenAddressError(const std::string& item);
// A certificate and key that do not serve, with the reason.
std::string TlsError(const std::string& reason);

// A file Config.ini names: as it stands when absolute, else in the program
// folder.
std::filesystem::path ConfiguredFile(const std::filesystem::path& home, const std::string& text);

// Where the administration listens, from AdminListen ("192.0.2.1:8081",
// "[::1]:8081"); Port 0 when it is off (an empty value).
struct TAdminListen {
  std::string Address;  // as the host's binding takes it ("::1", no brackets)
  int Port = 0;
};
// False, with the administrator's message in `error`, when the text is not
// an IPv4 or bracketed IPv6 address with a port from 1 to 65535.
bool ParseAdminListen(const std::string& text, TAdminListen& listen, std::string& error);

// Where /metrics is served, from MetricsListen: on the administration's
// listener (empty), nowhere ("off"), or on a listener of its own
// ("127.0.0.1:9464"). False, with the message in `error`, for anything
// else, and for the site's own port (metrics are never public).
struct TMetricsListen {
  bool Off = false;
  TAdminListen Own;  // Port 0: on the administration's listener
};
bool ParseMetricsListen(const std::string& text, int sitePort, TMetricsListen& listen,
                        std::string& error);

// Why the administration must not listen there: "" when it may. An address
// off the loopback without TLS would send the password and the session
// cookie in the clear; Config.ini's AdminInsecure=1 allows it all the same.
std::string AdminExposure(const TAdminListen& listen, bool tls, const TConfig& config);

struct THostSettings {
  TTrustedProxies Proxies;
  THostOptions Options;  // Options.Tls set and loaded when a certificate is named
};

// Reads the settings. False, with the administrator's message in `error`,
// when a list does not read, only one of TlsCertificate and TlsKey is given,
// or the pair does not load.
bool ReadHostSettings(const TConfig& config, const std::filesystem::path& home,
                      THostSettings& settings, std::string& error);

}  // namespace quorin
