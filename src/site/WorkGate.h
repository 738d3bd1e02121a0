// The site's work gate: the price an anonymous ballot or a registration
// pays now (WorkPrice.h), the challenges it hands out and the solutions it
// checks (BallotWork.h), under the key all servers of the vote database
// share (QuorinKey "BallotWork", made at its first use).
//
// A request that must pay and does not carry a solved challenge of its
// poll, of its address range and of at least today's level is refused with
// WorkReply, and nothing is recorded; the client script then asks for a
// challenge (the route "BallotWork"), solves it and sends the request again.
// A challenge pays once. Where servers share the vote database, the vote
// writer marks its salt spent with the ballot, in the ballot's transaction
// (registrations through SpendWork); on a database of one server, the gate
// marks it in memory (SpentWork.h) as it accepts the payment, and unmarks
// it when the ballot is not recorded after all.
//
// Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "BallotRules.h"
#include "BallotWork.h"
#include "SpentWork.h"
#include "WorkPrice.h"
#include "data/DBQuorin.h"
#include "http/RequestParams.h"

namespace quorin {

class TWorkGate {
 public:
  using TClock = std::function<int64_t()>;  // Unix seconds
  // The vote database must outlive the gate. clock: the system's by default.
  explicit TWorkGate(TDBQuorin& votes, TClock clock = {});

  TWorkPrice& Price() { return price_; }
  // Loads the key (made, and written, at its first use), so that no request
  // waits for it; the service does this as it starts.
  void LoadKey() { Work(); }
  // Whether the key is loaded, so that Challenge and Paid need no database
  // (else the first of them loads it).
  bool Ready() const { return ready_; }

  // A challenge for a client at `address` on `pollId` (0: a registration),
  // or "" while it need not pay.
  std::string Challenge(int32_t pollId, const std::string& address);
  // Whether the request's fields "WorkChallenge" and "WorkNonces" pay for
  // it now; the challenge it paid with in `paid` (its Salt "" when nothing
  // was owed). On a database of one server, a challenge it accepts is
  // spent from then on.
  bool Paid(int32_t pollId, const std::string& address, const TRequestParams& params,
            TWorkChallenge& paid);
  // The salt the ballot's transaction must mark spent (TBallotQuestion::
  // WorkSalt): paid's where servers share the database, else "".
  std::string DatabaseSalt(const TWorkChallenge& paid) const;
  // A ballot (or registration) that was recorded: it counts for the price.
  void Accepted(int32_t pollId, const std::string& address);
  // A ballot that paid with `paid` and was not recorded: its challenge may
  // pay again.
  void NotRecorded(const TWorkChallenge& paid);
  // Marks a registration's challenge spent where servers share the
  // database (Paid did where they do not); false when it was already (or
  // the database failed).
  bool Spend(const TWorkChallenge& paid);

  // When the ballot of a poll was shown, for the signals of a bought ballot
  // (BallotSignals.h): the ballot's reply sets the cookie ShownCookie,
  // signed. Its value now for `pollId`:
  static constexpr const char* ShownCookie = "QuorinShown";
  // The header of the ballot's reply that carries its challenge.
  static constexpr const char* ChallengeHeader = "Ballot-Work";
  std::string ShownStamp(int32_t pollId);
  // The seconds from the stamp `value` (the cookie's) for `pollId` to now;
  // -1 when there is none, or it is not this site's, or of another poll.
  int32_t ShownSeconds(int32_t pollId, std::string_view value);

 private:
  // Forgets expired spent challenges, at most once a minute.
  void ForgetSpent();
  const TBallotWork& Work();

  TDBQuorin& votes_;
  TClock clock_;
  TWorkPrice price_;
  TSpentWork spent_;  // used where the database has one server
  std::once_flag keyLoaded_;
  std::unique_ptr<TBallotWork> work_;
  std::atomic<bool> ready_{false};
  std::mutex forgetMutex_;
  int64_t forgotten_ = 0;
};

}  // namespace quorin
