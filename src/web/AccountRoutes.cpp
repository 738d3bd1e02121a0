// The router's handlers for visitor accounts: the login, registration,
// profile and vote-history pages, the requests their scripts post, logging
// out, and the detail overlays for logged-in visitors.
//
// Reply codes of the login request: "201" unknown user, "202" wrong
// password, "204" a name or password that breaks its rule, "205" too many
// failed logins, or too many logins at once (try later), "206" the account
// is disabled, "207" the server runs without sessions, so nobody can log in.
#include <chrono>

#include "AccountForms.h"
#include "HttpServerVote.h"
#include "core/PasswordHash.h"
#include "core/Text.h"

namespace quorin {

namespace {

constexpr int kVoteHistoryPageSize = 30;

// Counts one piece of password work for its lifetime; Admitted() is false
// when too many are under way already.
class TPasswordWork {
 public:
  // Counting comes before the check, so two arrivals at the same moment cannot both take the last
  // place. A refused one is counted too, until it is destroyed.
  explicit TPasswordWork(std::atomic<int>& count) : count_(count) { ++count_; }
  ~TPasswordWork() { --count_; }
  // A copy would lower the count twice for one raise.
  TPasswordWork(const TPasswordWork&) = delete;
  TPasswordWork& operator=(const TPasswordWork&) = delete;
  bool Admitted() const { return count_.load() <= THttpServerVote::MaxPasswordWork; }

 private:
  std::atomic<int>& count_;
};

}  // namespace

void THttpServerVote::EndSessionsOf(int64_t userId) {
  sessions_.DiscardUser(std::to_string(userId));
}

// 0 without a session. Callers take anything not above 0 as not logged in.
int64_t THttpServerVote::SessionUserID(const TRequest& request) const {
  return request.Session ? request.Session->UserID() : 0;
}

// Returns what the script gets: the address to go to next, or "207" when no session could be made.
// The login goes into a new session, so an id handed out before it does not become a logged-in
// one.
std::string THttpServerVote::LogIn(TRequest& request, TReply& reply, int64_t userId,
                                   const std::string& userName) {
  std::string url;
  if (request.Session) {
    // Taken out before the old session is discarded, as the new one knows nothing of the page the
    // visitor wanted.
    url = request.Session->ReturnUrl();
    sessions_.Discard(request.Session->Id());
  }
  request.Session = sessions_.Create(request.ClientAddress);
  if (!request.Session) return "207";
  request.Session->LogIn(userId, userName);
  reply.SetCookie = request.Session->Id();
  return url.empty() ? "Default.htm" : url;
}

// ---- pages ----

THttpServerVote::TPage THttpServerVote::LoginPage(TRequest&, TReply&) {
  return service_.LoginPage();
}

THttpServerVote::TPage THttpServerVote::RegisterPage(TRequest&, TReply& reply) {
  if (service_.AllowRegister()) return service_.RegisterPage();
  reply.Redirect("Login.htm");
  // No page to send: the reply already holds the redirect.
  return std::nullopt;
}

THttpServerVote::TPage THttpServerVote::UserInfoPage(TRequest& request, TReply& reply) {
  const int64_t uid = SessionUserID(request);
  // The profile is read afresh for each view, so a session that outlives its account is noticed
  // here.
  const auto profile = uid > 0 ? ReadProfile(votes_, uid) : std::nullopt;
  if (!profile) {
    // A guest, or an account gone meanwhile: log in first.
    if (request.Session) request.Session->LogOut();
    // Must follow LogOut: the session of a vanished account still names a user, and would
    // otherwise pass for a logged-in one.
    RequireLogin(request, reply, "UserInfo.htm");
    return std::nullopt;
  }
  return service_.BuildUserInfoPage(*profile);
}

THttpServerVote::TPage THttpServerVote::VoteHistoryPage(TRequest& request, TReply& reply) {
  // True means that the reply already sends the visitor to the login.
  if (RequireLogin(request, reply, "UserVoteInfo.htm")) return std::nullopt;
  return service_.VoteHistoryPage();
}

THttpServerVote::TPage THttpServerVote::Logout(TRequest& request, TReply& reply) {
  if (request.Session) sessions_.Discard(request.Session->Id());
  reply.Redirect("Default.htm");
  return std::nullopt;
}

// ---- the scripts' requests ----

THttpServerVote::TPage THttpServerVote::AuthorizeUser(TRequest& request, TReply& reply) {
  // Any other method gets an empty body and counts as no attempt.
  if (request.Method != "POST") return std::string();
  const std::string name = Trim(request.Params.Value("Username").value_or(""));
  const std::string password = Trim(request.Params.Value("Password").value_or(""));
  if (!IsLegalUserName(name) || !IsLegalPassword(password)) return std::string("204");
  if (!sessions_.Enabled()) return std::string("207");
  const auto now = TAttemptGuard::TClock::now();
  // One key for all spellings, so "Bob" and "BOB" share one count of failures.
  const std::string nameKey = AsciiLower(name);
  // Asked before the hashing, so a blocked name or address costs no password work.
  if (!nameGuard_.Allowed(nameKey, now) || !addressGuard_.Allowed(request.ClientAddress, now))
    return std::string("205");
  // Lives until the handler returns, so its place covers whichever of the two verifications below
  // runs.
  const TPasswordWork work(passwordWork_);
  if (!work.Admitted()) return std::string("205");
  const auto account = FindAccount(votes_, name);
  const bool known = account.has_value();
  if (!known) TPasswordHash::VerifyNothing(password);  // as slow as a wrong password
  // The order matters: account may be read only when known is true.
  if (!known || !TPasswordHash::Verify(account->PasswordHash, password)) {
    // Unknown names count as failures too, so trying out names uses up the address's allowance
    // just as trying out passwords does.
    nameGuard_.Failed(nameKey, now);
    addressGuard_.Failed(request.ClientAddress, now);
    return std::string(known ? "202" : "201");
  }
  // Clears the name only. The address keeps its failures, so logging in to one account does not
  // wipe out failed tries on others.
  nameGuard_.Succeeded(nameKey);
  // Told only to whoever knows the password.
  if (account->Disabled) return std::string("206");
  // The session gets the name as the account holds it, not as it was typed.
  return LogIn(request, reply, account->UserID, account->UserName);
}

// Returns "" when profile and hash are ready to store, otherwise the reply code, which differs
// between registration and update. The plain password stays in this function; callers get only its
// hash.
std::string THttpServerVote::ProfileFromForm(const TRequest& request, bool registration,
                                             TUserProfile& profile, std::string& hash) {
  const std::string illegal = registration ? "103" : "302";
  const std::string failed = registration ? "102" : "301";
  std::string password;
  switch (ReadProfileForm(request.Params, registration, profile, password)) {
    case TFormCheck::Illegal:
      return illegal;
    case TFormCheck::Invalid:
      return failed;
    case TFormCheck::Ok:
      break;
  }
  profile.IP = request.ClientAddress;
  // Shares its counter with the logins. The place is given back on return, so the caller's
  // database write is not counted as password work.
  const TPasswordWork work(passwordWork_);
  if (!work.Admitted()) return failed;
  hash = TPasswordHash::Hash(password);
  // An empty hash means that hashing failed. It must not reach the database as if it were a
  // password.
  return hash.empty() ? failed : std::string();
}

THttpServerVote::TPage THttpServerVote::UserRegister(TRequest& request, TReply& reply) {
  if (request.Method != "POST") return std::string();
  if (!service_.AllowRegister()) return std::string("102");
  // Asked before anything is stored: otherwise an account would be created and its owner then told
  // "207".
  if (!sessions_.Enabled()) return std::string("207");
  TUserProfile profile;
  std::string hash;
  if (std::string refused = ProfileFromForm(request, true, profile, hash); !refused.empty())
    return refused;
  int64_t userId = 0;
  // Whether the name is free is learned only here, after the hashing, so a taken name costs the
  // same password work as a new one.
  switch (RegisterUser(votes_, profile, hash, userId)) {
    case TRegisterResult::NameTaken:
      return std::string("101");
    case TRegisterResult::Failed:
      return std::string("102");
    case TRegisterResult::Created:
      break;
  }
  // A new user is logged in at once. Should that fail, the account stays and the visitor can log
  // in later.
  return LogIn(request, reply, userId, profile.UserName);
}

THttpServerVote::TPage THttpServerVote::UpdateUserInfo(TRequest& request, TReply&) {
  if (request.Method != "POST") return std::string();
  const int64_t uid = SessionUserID(request);
  // The account to change comes from the session and not from the form, so visitors can only
  // change their own.
  if (uid <= 0) return std::string("203");
  TUserProfile profile;
  std::string hash;
  // The form is read without a user name, so profile.UserName stays empty here. The password is
  // required, and its new hash goes along with every update.
  if (std::string refused = ProfileFromForm(request, false, profile, hash); !refused.empty())
    return refused;
  return std::string(UpdateProfile(votes_, uid, profile, hash) ? "0" : "301");
}

THttpServerVote::TPage THttpServerVote::UserVoteList(TRequest& request, TReply&) {
  const int64_t uid = SessionUserID(request);
  if (uid <= 0) return std::string("203");
  // Zero and negative page numbers show the first page: -3 becomes 1. There is no upper check
  // here.
  const int32_t page = request.Params.Integer("PageIndex");
  return service_.BuildUserVoteList(uid, page < 1 ? 1 : page, kVoteHistoryPageSize);
}

THttpServerVote::TPage THttpServerVote::TargetDetail(TRequest& request, TReply&) {
  // The same code as the vote list gives a visitor who is not logged in.
  if (IsOffline(request)) return std::string("203");
  return service_.BuildTargetDetail(request.Params.Integer("PollID"),
                                    request.Params.Integer("TargetID"));
}

THttpServerVote::TPage THttpServerVote::UserDetail(TRequest& request, TReply&) {
  if (IsOffline(request)) return std::string("203");
  return service_.BuildUserDetail(request.Params.Integer("UserID"));
}

}  // namespace quorin
