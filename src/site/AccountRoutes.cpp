// THttpServerVote, continued: the router's handlers for visitor accounts: the login, registration,
// profile and vote-history pages, the requests their scripts post, logging
// out, and the detail overlays for logged-in visitors.
//
// Reply codes of the login request: "201" unknown user, "202" wrong
// password, "204" a name or password that breaks its rule, "205" too many
// failed logins, or too many logins at once (try later), "206" the account
// is disabled, "207" the server runs without sessions, so nobody can log in.
// Registration adds "104": too many registrations from the address this
// hour; the profile change "303": the current password is wrong (a new
// password needs it); both may answer "205" when the password work is busy.
#include <chrono>

#include "AccountForms.h"
#include "HttpServerVote.h"
#include "core/PasswordHash.h"
#include "core/Text.h"

namespace quorin {

namespace {

constexpr int kVoteHistoryPageSize = 30;

// The login guard's key for a name tried from an address.
std::string NameKey(const std::string& name, const std::string& address) {
  return AsciiLower(name) + '\n' + address;
}

}  // namespace

void THttpServerVote::EndSessionsOf(int64_t userId) {
  sessions_.DiscardUser(std::to_string(userId));
  logins_.EndedUser(userId);
}

int64_t THttpServerVote::SessionUserID(const TRequest& request) const {
  return request.Session ? request.Session->UserID() : 0;
}

std::string THttpServerVote::LogIn(TRequest& request, TReply& reply, int64_t userId,
                                   const std::string& userName) {
  std::string url;
  if (request.Session) {
    url = request.Session->ReturnUrl();
    sessions_.Discard(request.Session->Id());
    logins_.Ended(request.Session->Id());
  }
  request.Session = sessions_.Create(request.ClientAddress);
  if (!request.Session) return "207";
  request.Session->LogIn(userId, userName);
  logins_.LoggedIn(*request.Session);
  SendSessionCookie(reply, *request.Session);
  return url.empty() ? "Default.htm" : url;
}

// ---- pages ----

THttpServerVote::TPage THttpServerVote::LoginPage(TRequest& request, TReply&) {
  // Sent here from a login-only poll: said so.
  const bool forPoll = request.Session && IsOffline(request) &&
                       AsciiLower(request.Session->ReturnUrl()).starts_with("poll.htm");
  return service_.LoginPageFor(Variant(request), forPoll);
}

THttpServerVote::TPage THttpServerVote::RegisterPage(TRequest& request, TReply& reply) {
  if (service_.AllowRegister()) return service_.RegisterPage(Variant(request));
  reply.Redirect("Login.htm");
  return std::nullopt;
}

THttpServerVote::TPage THttpServerVote::UserInfoPage(TRequest& request, TReply& reply) {
  const int64_t uid = SessionUserID(request);
  const auto profile = uid > 0 ? ReadProfile(votes_, uid) : std::nullopt;
  if (!profile) {
    // A guest, or an account gone meanwhile: log in first.
    if (request.Session) {
      request.Session->LogOut();
      logins_.Ended(request.Session->Id());
    }
    RequireLogin(request, reply, "UserInfo.htm");
    return std::nullopt;
  }
  return service_.BuildUserInfoPage(*profile, Variant(request));
}

THttpServerVote::TPage THttpServerVote::VoteHistoryPage(TRequest& request, TReply& reply) {
  if (RequireLogin(request, reply, "UserVoteInfo.htm")) return std::nullopt;
  return service_.VoteHistoryPage(Variant(request));
}

THttpServerVote::TPage THttpServerVote::Logout(TRequest& request, TReply& reply) {
  // The frame's link, never a link or picture on another site's page.
  if (request.Session && !request.CrossSite) {
    sessions_.Discard(request.Session->Id());
    logins_.Ended(request.Session->Id());
  }
  reply.Redirect("Default.htm");
  return std::nullopt;
}

// ---- the scripts' requests ----

THttpServerVote::TPage THttpServerVote::AuthorizeUser(TRequest& request, TReply& reply) {
  if (request.Method != "POST") return std::string();
  const std::string name = Trim(request.Params.Value("Username").value_or(""));
  const std::string password = Trim(request.Params.Value("Password").value_or(""));
  if (!IsLegalUserName(name) || !IsLegalPassword(password)) return std::string("204");
  if (!sessions_.Enabled()) return std::string("207");
  // The attempt counts as failed from here until the password proves right.
  const std::string address = CountedAddress(request.ClientAddress);
  const std::string nameKey = NameKey(name, address);
  const auto now = TAttemptGuard::TClock::now();
  // Each limit in turn (this server's, then those of every server of the
  // database); one that refuses gives back what the others took.
  const std::string sharedName = "n:" + nameKey, sharedAddress = "a:" + address;
  int taken = 0;
  const auto giveBack = [&] {
    if (taken > 0) nameGuard_.Refund(nameKey);
    if (taken > 1) addressGuard_.Refund(address);
    if (taken > 2) logins_.RefundAttempt(sharedName);
    if (taken > 3) logins_.RefundAttempt(sharedAddress);
    loginMetrics_.Throttled.Add();
    return std::string("205");
  };
  if (!nameGuard_.Take(nameKey, now)) return giveBack();
  ++taken;
  if (!addressGuard_.Take(address, now)) return giveBack();
  ++taken;
  if (!logins_.TakeAttempt(sharedName, FreeLoginFailuresPerName)) return giveBack();
  ++taken;
  if (!logins_.TakeAttempt(sharedAddress, FreeLoginFailuresPerAddress)) return giveBack();
  ++taken;
  const TPasswordSlots::TSlot slot = passwordSlots_.Take(address);
  if (!slot.Held()) return giveBack();
  const auto account = FindAccount(votes_, name);
  const bool known = account.has_value();
  if (!known) TPasswordHash::VerifyNothing(password);  // as slow as a wrong password
  if (!known || !TPasswordHash::Verify(account->PasswordHash, password)) {
    loginMetrics_.Failed.Add();
    return std::string(known ? "202" : "201");
  }
  nameGuard_.Succeeded(nameKey);
  addressGuard_.Refund(address);
  logins_.AttemptSucceeded(sharedName);
  logins_.RefundAttempt(sharedAddress);
  // Told only to whoever knows the password.
  if (account->Disabled) return std::string("206");
  return LogIn(request, reply, account->UserID, account->UserName);
}

std::string THttpServerVote::ProfileFromForm(const TRequest& request, bool registration,
                                             TUserProfile& profile, std::string& password) {
  switch (ReadProfileForm(request.Params, registration, profile, password)) {
    case TFormCheck::Illegal:
      return registration ? "103" : "302";
    case TFormCheck::Invalid:
      return registration ? "102" : "301";
    case TFormCheck::Ok:
      break;
  }
  profile.IP = request.ClientAddress;
  return {};
}

THttpServerVote::TPage THttpServerVote::UserRegister(TRequest& request, TReply& reply) {
  if (request.Method != "POST") return std::string();
  if (!service_.AllowRegister()) return std::string("102");
  if (!sessions_.Enabled()) return std::string("207");
  TUserProfile profile;
  std::string password;
  if (std::string refused = ProfileFromForm(request, true, profile, password); !refused.empty())
    return refused;
  TWorkChallenge paid;
  TWorkGate& work = service_.Work();
  if (!work.Paid(0, request.ClientAddress, request.Params, paid) || !work.Spend(paid))
    return std::string(WorkReply);
  const std::string address = CountedAddress(request.ClientAddress);
  if (!registrations_.Take(address, TAddressQuota::TClock::now())) return std::string("104");
  std::string hash;
  {
    const TPasswordSlots::TSlot slot = passwordSlots_.Take(address);
    if (!slot.Held()) return std::string("205");
    hash = TPasswordHash::Hash(password);
  }
  if (hash.empty()) return std::string("102");
  int64_t userId = 0;
  switch (RegisterUser(votes_, profile, hash, userId)) {
    case TRegisterResult::NameTaken:
      return std::string("101");
    case TRegisterResult::Failed:
      return std::string("102");
    case TRegisterResult::Created:
      break;
  }
  work.Accepted(0, request.ClientAddress);
  return LogIn(request, reply, userId, profile.UserName);
}

THttpServerVote::TPage THttpServerVote::UpdateUserInfo(TRequest& request, TReply& reply) {
  if (request.Method != "POST") return std::string();
  const int64_t uid = SessionUserID(request);
  auto stored = uid > 0 ? ReadProfile(votes_, uid) : std::nullopt;
  if (!stored) return std::string("203");
  TUserProfile profile = *stored;
  std::string password;
  if (std::string refused = ProfileFromForm(request, false, profile, password); !refused.empty())
    return refused;
  if (password.empty())  // the password stays
    return std::string(UpdateProfile(votes_, uid, profile, "") ? "0" : "301");

  // A new password needs the current one: a session alone (a borrowed
  // computer, a stolen cookie) must not take the account over.
  const std::string current = Trim(request.Params.Value("OldPassword").value_or(""));
  const std::string address = CountedAddress(request.ClientAddress);
  const std::string nameKey = NameKey(profile.UserName, address);
  if (!IsLegalPassword(current)) return std::string("303");
  if (!nameGuard_.Take(nameKey, TAttemptGuard::TClock::now())) return std::string("205");
  std::string hash;
  {
    const TPasswordSlots::TSlot slot = passwordSlots_.Take(address);
    if (!slot.Held()) {
      nameGuard_.Refund(nameKey);
      return std::string("205");
    }
    const auto account = ReadAccount(votes_, uid);
    if (!account || !TPasswordHash::Verify(account->PasswordHash, current))
      return std::string("303");
    nameGuard_.Succeeded(nameKey);
    hash = TPasswordHash::Hash(password);
  }
  if (hash.empty() || !UpdateProfile(votes_, uid, profile, hash)) return std::string("301");
  // Whoever else is logged in as this user is logged out; this visitor
  // goes on in a new session.
  EndSessionsOf(uid);
  LogIn(request, reply, uid, profile.UserName);
  return std::string("0");
}

THttpServerVote::TPage THttpServerVote::UserVoteList(TRequest& request, TReply&) {
  const int64_t uid = SessionUserID(request);
  if (uid <= 0) return std::string("203");
  const int32_t page = request.Params.Integer("PageIndex");
  return service_.BuildUserVoteList(uid, page < 1 ? 1 : page, kVoteHistoryPageSize,
                                    Variant(request));
}

THttpServerVote::TPage THttpServerVote::TargetDetail(TRequest& request, TReply&) {
  // A guest may vote in an anonymous poll, so may see what it votes for.
  if (IsOffline(request) && service_.PollState(request.Params.Integer("PollID")).PollTypeID != 0)
    return std::string("203");
  return service_.BuildTargetDetail(request.Params.Integer("PollID"),
                                    request.Params.Integer("TargetID"), Variant(request));
}

THttpServerVote::TPage THttpServerVote::UserDetail(TRequest& request, TReply&) {
  if (IsOffline(request)) return std::string("203");
  return service_.BuildUserDetail(request.Params.Integer("UserID"), Variant(request));
}

}  // namespace quorin
