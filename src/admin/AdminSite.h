// THttpServerAdmin: the administration in the browser. Its own listener
// (Config.ini's AdminListen, HTTPS when the site has a certificate), never
// the public site's port; it serves the administration's pages (built into
// the program) and the JSON API of docs/api.md, through the same program
// and data operations as the console.
//
// Who gets in: administrators of the QuorinAdmin table (AdminAccounts.h),
// by POST /api/login. Failed logins are throttled per account (whatever
// the address), per address (an IPv6 client by its /64) and in all; a
// browser that logged in before carries a device cookie (AdminDevice.h)
// and is held only to a limit of its own, so others' guesses cannot lock
// the administrator out. A session lives in the cookie "QuorinAdmin"
// (HttpOnly, SameSite=Strict, Secure over HTTPS), bound to the client's
// address, ended after AdminIdleMinutes unused and AdminSessionHours after
// its login, and on the first request after its administrator was removed
// or given a new password (by any process: each request compares the
// stored password hash with the one the session was opened with).
// Every request but a GET or HEAD must carry the session's CSRF token in
// "X-CSRF-Token" (403 without it), and a JSON body must say "Content-Type:
// application/json" (415 otherwise). Requests naming another host than
// the administration's own (AdminHosts, its listen address, localhost,
// 127.0.0.1, [::1]) are refused (DNS rebinding). Bodies are judged on the
// request's head: only an upload route of a valid session with its token
// may send a large one (the upload limit, two minutes), written to a file
// in the scratch folder's "Incoming" as it arrives; a logged-in JSON request gets
// MaxJsonBodyBytes, anything else MaxAnonymousBodyBytes.
// Every change is written to the audit log.
//
// Threads: requests arrive on the host's handler threads; the handlers of
// the API run one at a time (the program layer's editors are not meant to
// run side by side), while the site keeps serving meanwhile. Start and stop
// from the program's thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "AdminDevice.h"
#include "http/AttemptGuard.h"
#include "http/HttpMetrics.h"
#include "http/HttpServer.h"
#include "http/Session.h"

namespace quorin {

class TProgram;
class TProgramUi;
struct TAdminCall;

class THttpServerAdmin : public THttpServerBase {
 public:
  static constexpr const char* CookieName = "QuorinAdmin";
  static constexpr int FreeLoginFailuresPerName = 5;
  static constexpr int FreeLoginFailuresPerAddress = 20;
  static constexpr int FreeLoginFailuresInAll = 100;
  static constexpr int FreeLoginFailuresPerDevice = 5;
  static constexpr size_t MaxAnonymousBodyBytes = 4 * 1024;
  static constexpr size_t MaxJsonBodyBytes = 1024 * 1024;
  // The program must outlive the host.
  explicit THttpServerAdmin(TProgram& program);
  ~THttpServerAdmin() override;

  TSessionStore& Sessions() { return sessions_; }
  // Its address ("http://127.0.0.1:8081/").
  std::string Address() const;
  // How long a session lasts after its login, used or not (from
  // AdminSessionHours; tests set less).
  void SetSessionLifetime(std::chrono::milliseconds lifetime) { lifetime_ = lifetime; }
  // The largest body taken for a request with this head from this address,
  // and for an upload the folder its body is written to as it arrives
  // (THostOptions::BodyLimit); on a network thread: memory only.
  TRequestReader::TBodyPlan BodyLimit(const TRawRequest& head, const std::string& address);
  // The router: public so tests can drive it without a socket.
  void CommandGet(TRequest& request, TReply& reply) override;

  // One API route: the method, the path with "#" for a number, the handler.
  struct TRoute {
    const char* Method;
    const char* Pattern;
    void (*Handler)(TAdminCall& call);
    bool Upload = false;  // takes a file as its body
  };
  // The routes of the polls and targets (AdminPolls.cpp), of visitor
  // accounts (AdminUsers.cpp) and of the site's upkeep (AdminUpkeep.cpp).
  static const std::vector<TRoute>& PollRoutes();
  static const std::vector<TRoute>& UserRoutes();
  static const std::vector<TRoute>& UpkeepRoutes();
  // Sharing a poll (AdminShare.cpp) and building its list of candidates
  // (AdminCandidates.cpp).
  static const std::vector<TRoute>& ShareRoutes();
  static const std::vector<TRoute>& CandidateRoutes();
  static const std::vector<TRoute>& VoidRoutes();
  // All of them, in that order.
  static const std::vector<const std::vector<TRoute>*>& AllRoutes();

  // The clock the login guards read: steady_clock's, unless a test set one
  // (before the first request) so that a wait does not end while a slow
  // machine is still checking the previous password.
  using TAttemptClock = std::function<TAttemptGuard::TClock::time_point()>;
  void SetAttemptClock(TAttemptClock clock) { attemptClock_ = std::move(clock); }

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
  // Whether the session's administrator still exists with the password it
  // logged in with, within the session's lifetime.
  bool StillValid(const TSession& session);
  // Whether a Host header names the administration (or is absent).
  bool HostAllowed(std::string_view hostHeader) const;
  // Takes one attempt from each guard that applies (per device for a
  // browser with the account's device cookie, else per account, address
  // and in all); false (nothing taken) when one of them says wait.
  bool TakeAttempt(const std::string& account, const std::string& device,
                   const std::string& address);
  void AttemptSucceeded(const std::string& account, const std::string& device,
                        const std::string& address);

  TProgram& program_;
  TSessionStore sessions_;
  std::chrono::milliseconds lifetime_;
  std::vector<std::string> hosts_;        // lower case, no port
  const std::filesystem::path incoming_;  // where uploads' bodies arrive
  const size_t uploadBytes_;              // the largest upload body
  TAdminDevice devices_;
  TAttemptGuard accountGuard_{FreeLoginFailuresPerName};
  TAttemptGuard addressGuard_{FreeLoginFailuresPerAddress};
  TAttemptGuard allGuard_{FreeLoginFailuresInAll};
  TAttemptGuard deviceGuard_{FreeLoginFailuresPerDevice};
  TLoginMetrics loginMetrics_{"admin"};
  TAttemptClock attemptClock_;
  std::mutex work_;  // one API handler at a time
};

// Starts the administration on Config.ini's AdminListen beside the
// program's running site, sharing its certificate (renewed with the
// site's). Null when the site does not run or AdminListen is off (port 0),
// and null, the reason logged and shown as a warning through `ui`, when
// AdminListen does not read, would expose the administration (AdminExposure),
// or cannot be listened on. Stop it (destroy it) before the program shuts
// down: its handlers use the program.
std::unique_ptr<THttpServerAdmin> StartAdministration(TProgram& program, TProgramUi& ui);

}  // namespace quorin
