// The site over HTTPS as the program starts it from Config.ini: kept
// connections, a certificate renewed while a connection is open, a pair
// that does not load leaving the old one in place, a handshake that never
// comes closed at the receive time-out, and what keeps the site from
// starting.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

// clang-format off
#include <utility>  // before Boost.Asio 1.74, which uses std::exchange without it
// clang-format on
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <string>

#include "QuietUi.h"
#include "TestSupport.h"
#include "TlsFiles.h"
#include "program/HostSettings.h"
#include "program/Program.h"
#include "site/HttpServerVote.h"

namespace quorin {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// Free on both families: the site listens on every address of both.
int FreePort() {
  asio::io_context io;
  tcp::acceptor a(io, tcp::v6());
  a.set_option(asio::ip::v6_only(false));
  a.bind(tcp::endpoint(tcp::v6(), 0));
  return a.local_endpoint().port();
}

tcp::socket Connected(asio::io_context& io, int port) {
  tcp::socket s(io);
  s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
  timeval wait{30, 0};  // far beyond any deadline of the site
  ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  return s;
}

// A browser's connection: TLS, not verifying the test's own certificate.
class TTlsClient {
 public:
  explicit TTlsClient(int port) : socket_(Connected(io_, port)), stream_(socket_, context_) {
    stream_.handshake(ssl::stream_base::client);
  }
  // The common name of the certificate the site showed.
  std::string PeerName() {
    X509* cert = SSL_get1_peer_certificate(stream_.native_handle());
    char name[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, name, sizeof name);
    X509_free(cert);
    return name;
  }
  // One GET on this connection: the whole reply, or "" when it ended.
  std::string Get(const std::string& target) {
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
    boost::system::error_code ec;
    asio::write(stream_, asio::buffer(request), ec);
    if (ec) return "";
    const size_t head = asio::read_until(stream_, asio::dynamic_buffer(buffered_), "\r\n\r\n", ec);
    if (ec) return "";
    const size_t at = buffered_.find("Content-Length: ");
    const size_t length = at < head ? std::stoul(buffered_.substr(at + 16)) : 0;
    if (buffered_.size() < head + length)
      asio::read(stream_, asio::dynamic_buffer(buffered_),
                 asio::transfer_exactly(head + length - buffered_.size()), ec);
    std::string reply = buffered_.substr(0, head + length);
    buffered_.erase(0, reply.size());
    return ec ? "" : reply;
  }

 private:
  asio::io_context io_;
  ssl::context context_{ssl::context::tls_client};
  tcp::socket socket_;
  ssl::stream<tcp::socket&> stream_;
  std::string buffered_;
};

class HttpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    options.Home = home.Path();
    options.Port = FreePort();
    options.StartService = true;
    fs::create_directories(home.Path() / "tls");
    test::WriteTlsPair(home.File("tls/first.pem"), home.File("tls/first.key"), "first");
    test::WriteTlsPair(home.File("tls/second.pem"), home.File("tls/second.key"), "second");
    Install("first");
  }
  // Makes `name`'s pair the one Config.ini names.
  void Install(const std::string& name) {
    test::WriteFile(home.File("tls/cert.pem"), test::ReadFile(home.File("tls/" + name + ".pem")));
    test::WriteFile(home.File("tls/key.pem"), test::ReadFile(home.File("tls/" + name + ".key")));
    fs::permissions(home.File("tls/key.pem"), fs::perms::owner_read | fs::perms::owner_write);
  }
  void WriteConfig(const std::string& lines, const std::string& certificate = "tls/cert.pem",
                   const std::string& key = "tls/key.pem") {
    test::WriteFile(home.File("Config.ini"),
                    "[Global]\r\nTlsCertificate=" + certificate + "\r\nTlsKey=" + key +
                        "\r\nTlsPort=" + std::to_string(tlsPort) + "\r\n" + lines);
  }
  test::TTempDir home;
  TStartUpOptions options;
  test::TQuietUi ui;
  int tlsPort = FreePort();
};

TEST_F(HttpsTest, ARenewedCertificateServesNewConnectionsWhileOpenOnesGoOn) {
  WriteConfig("HstsSeconds=600\r\n");
  TProgram program;
  ASSERT_TRUE(program.StartUp(options, ui)) << (ui.errors.empty() ? "" : ui.errors.back());
  EXPECT_EQ(program.TlsPort(), tlsPort);
  TTlsClient open(tlsPort);
  EXPECT_EQ(open.PeerName(), "first");
  for (int i = 0; i < 2; ++i) {  // two requests, one connection
    const std::string reply = open.Get("/About.htm");
    EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0U) << reply.substr(0, 200);
    EXPECT_NE(reply.find("\r\nConnection: keep-alive\r\n"), std::string::npos);
    EXPECT_NE(reply.find("\r\nStrict-Transport-Security: max-age=600\r\n"), std::string::npos);
  }

  Install("second");
  std::string message;
  EXPECT_TRUE(program.ReloadTls(message)) << message;
  EXPECT_EQ(TTlsClient(tlsPort).PeerName(), "second");
  EXPECT_EQ(open.Get("/About.htm").rfind("HTTP/1.1 200 OK\r\n", 0), 0U);  // not dropped

  // A key that is not the certificate's: the last good pair stays.
  test::WriteFile(home.File("tls/key.pem"), test::ReadFile(home.File("tls/first.key")));
  EXPECT_FALSE(program.ReloadTls(message));
  EXPECT_NE(message.find("does not belong to the certificate"), std::string::npos) << message;
  EXPECT_EQ(TTlsClient(tlsPort).PeerName(), "second");

  // A client that never shakes hands is let go at the receive time-out,
  // while others are served.
  asio::io_context io;
  tcp::socket silent = Connected(io, tlsPort);
  EXPECT_EQ(TTlsClient(tlsPort).Get("/About.htm").rfind("HTTP/1.1 200 OK\r\n", 0), 0U);
  char byte;
  boost::system::error_code ec;
  silent.read_some(asio::buffer(&byte, 1), ec);
  EXPECT_EQ(ec, asio::error::eof);  // closed by the site, not by the client's 30 s
  program.ShutDown(false);
}

TEST_F(HttpsTest, WhatKeepsTheSiteFromStarting) {
  const struct {
    const char* what;
    std::string config, certificate, key;
    std::string error;
  } cases[] = {
      {"the key of another certificate", "", "tls/first.pem", "tls/second.key",
       "does not belong to the certificate"},
      {"a certificate file that is none", "", "tls/first.key", "tls/first.key",
       TlsError("Cannot load the TLS certificate")},
      {"a listen address that is none", "ListenAddress=::1, vote.example.org\r\n", "tls/cert.pem",
       "tls/key.pem", ListenAddressError("vote.example.org")},
  };
  for (const auto& c : cases) {
    WriteConfig(c.config, c.certificate, c.key);
    TProgram program;
    EXPECT_FALSE(program.StartUp(options, ui)) << c.what;
    ASSERT_FALSE(ui.errors.empty()) << c.what;
    EXPECT_NE(ui.errors.back().find(c.error), std::string::npos)
        << c.what << ": " << ui.errors.back();
  }
}

}  // namespace
}  // namespace quorin
