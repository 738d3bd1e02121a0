// THttpServerAdmin: the administration in the browser. Its own listener
// (Config.ini's AdminListen, HTTPS when the site has a certificate), never
// the public site's port; it serves the administration's pages (built into
// the program) and the JSON API of docs/api.md, through the same program
// and data operations as the console.
//
// Who gets in: administrators of the QuorinAdmin table (AdminAccounts.h),
// by POST /api/login. Logins are throttled per name and address and per
// address; a session lives in the cookie "QuorinAdmin" (HttpOnly,
// SameSite=Strict, Secure over HTTPS), bound to the client's address and
// ended after AdminIdleMinutes unused. Every request but a GET or HEAD must
// carry the session's CSRF token in "X-CSRF-Token" (403 without it), and a
// JSON body must say "Content-Type: application/json" (415 otherwise).
// Every change is written to the audit log.
//
// Threads: requests arrive on the host's handler threads; the handlers of
// the API run one at a time (the program layer's editors are not meant to
// run side by side), while the site keeps serving meanwhile. Start and stop
// from the program's thread.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "web/AttemptGuard.h"
#include "web/HttpServer.h"
#include "web/Session.h"

namespace quorin {

class TProgram;
struct TAdminCall;

class THttpServerAdmin : public THttpServerBase {
 public:
  static constexpr const char* CookieName = "QuorinAdmin";
  static constexpr int FreeLoginFailuresPerName = 5;
  static constexpr int FreeLoginFailuresPerAddress = 20;
  // The program must outlive the host.
  explicit THttpServerAdmin(TProgram& program);
  ~THttpServerAdmin() override;

  TSessionStore& Sessions() { return sessions_; }
  // The router: public so tests can drive it without a socket.
  void CommandGet(TRequest& request, TReply& reply) override;

  // One API route: the method, the path with "#" for a number, the handler.
  struct TRoute {
    const char* Method;
    const char* Pattern;
    void (*Handler)(TAdminCall& call);
  };
  // The routes of the polls and targets (AdminPolls.cpp) and of the rest
  // (AdminOthers.cpp).
  static const std::vector<TRoute>& PollRoutes();
  static const std::vector<TRoute>& OtherRoutes();

 protected:
  void ServerException(const std::string& message) override;

 private:
  void Api(TRequest& request, TReply& reply);
  void Login(TRequest& request, TReply& reply);
  void Logout(TRequest& request, TReply& reply);
  void SessionInfo(TRequest& request, TReply& reply);
  void Page(TRequest& request, TReply& reply);
  void SiteFile(TRequest& request, TReply& reply);
  std::shared_ptr<TSession> AdminSession(const TRequest& request);

  TProgram& program_;
  TSessionStore sessions_;
  TAttemptGuard nameGuard_{FreeLoginFailuresPerName};
  TAttemptGuard addressGuard_{FreeLoginFailuresPerAddress};
  std::mutex work_;  // one API handler at a time
};

}  // namespace quorin
