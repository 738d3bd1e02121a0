// The ballot log's public pages over a real log: what each page answers,
// that its proofs check against the heads, that pages are bounded, and which
// answers may be cached for good.
#include <gtest/gtest.h>

#include "VoteFixture.h"
#include "core/Json.h"
#include "ledger/BallotLedger.h"
#include "ledger/LogJson.h"
#include "site/LogPages.h"

namespace quorin {
namespace {

// Holds one poll whose log has 40 entries and a ledger already built over them, so a tree of size
// 40 is what the tests' numbers count on. Pages are asked for by calling LogAnswer directly; no
// server or socket takes part.
class LogPagesTest : public test::VoteFixture {
 protected:
  void SetUp() override {
    votes->EnsureIndexes();
    AddPoll({.id = 7, .title = "七"});
    AddTarget(5, "甲");
    Link(7, 5);
    for (int n = 0; n < 40; ++n)
      ASSERT_TRUE(votes->RunTransaction([&] {
        // The entry and the vote go into one transaction, so neither is stored without the other.
        // The running number makes each entry's text differ, and with it the leaf hash.
        AppendLogEntry(*votes, 7, BallotLogEntry(7, LogTime(), {5}, "v", {}, std::to_string(n)));
        Vote(7, 5);
      }));
    // Without this build there is no head of size 40 to ask about; the entries alone are only
    // rows.
    ASSERT_TRUE(ledger.Build());
  }
  TLogAnswer Ask(std::string_view path, TRequestParams params = {}) {
    return LogAnswer(&ledger, *votes, path, params);
  }
  static std::vector<THash> Proof(const TLogAnswer& a) {
    // {"poll":…,"proof":["hex",…]}: the hashes between the brackets.
    std::vector<THash> proof;
    const size_t open = a.Json.find("\"proof\":[");
    // Steps from one opening quote to the next. A hash is 64 hex digits, so its closing quote is
    // at + 65 and the search goes on from at + 66. The last ']' bounds the walk, which leaves an
    // empty array with no hashes. The answer must hold a proof array.
    for (size_t at = a.Json.find('"', open + 9); at != std::string::npos && at < a.Json.rfind(']');
         at = a.Json.find('"', at + 66))
      proof.push_back(*HashFromHex(std::string_view(a.Json).substr(at + 1, 64)));
    return proof;
  }

  // Declared before the ledger, which is constructed from it: members are initialised in this
  // order and destroyed in reverse.
  TLogSigner signer{dir.Path() / "Quorin.log.key"};
  TBallotLedger ledger{*votes, signer};
};

TEST_F(LogPagesTest, EachPageAnswersAsItSays) {
  // The refusals follow the tree's 40 leaves, numbered 0 to 39. Leaf 40 of size 40 can't exist and
  // is a 400, while size 41 is well formed but not reached yet, so a 404. Promises count entries
  // from 1: entry 0 is a 400 and entry 41 a 404. An entries page asked for as 38 to 45 is cut to
  // end at 40, but a span of 1001 is refused.
  const struct {
    std::string path;
    TRequestParams params;
    int status;
    std::string json;  // how the answer begins
  } cases[] = {
      {"7/head", {}, 200, "{\"poll\":7,\"size\":40,\"root\":\""},
      {"8/head", {}, 200, "{\"poll\":8,\"size\":0}"},
      {"7/entries",
       {{"start", "38"}, {"end", "45"}},
       200,
       "{\"poll\":7,\"start\":38,\"end\":40,\"entries\":[\"{\\\"kind\\\":\\\"ballot\\\""},
      {"7/entries", {{"start", "0"}, {"end", "1001"}}, 400, "{\"error\":"},
      {"7/entries", {{"start", "5"}}, 400, "{\"error\":"},
      {"7/proof", {{"leaf", "3"}, {"size", "40"}}, 200, "{\"poll\":7,\"leaf\":3,\"size\":40,"},
      {"7/proof", {{"leaf", "3"}, {"size", "41"}}, 404, "{\"error\":"},
      {"7/proof", {{"leaf", "40"}, {"size", "40"}}, 400, "{\"error\":"},
      {"7/proof", {{"leaf", "-1"}, {"size", "40"}}, 400, "{\"error\":"},
      {"7/consistency", {{"first", "9"}, {"second", "40"}}, 200, "{\"poll\":7,\"first\":9,"},
      {"7/consistency", {{"first", "0"}, {"second", "40"}}, 400, "{\"error\":"},
      {"7/heads",
       {{"start", "0"}, {"end", "10"}},
       200,
       "{\"poll\":7,\"start\":0,\"end\":1,\"total\":1,\"heads\":[{\"poll\":7,\"size\":40,"},
      {"key", {}, 200, "{\"publicKey\":\"" + signer.PublicKey() + "\"}"},
      {"7/promise", {{"entry", "3"}}, 200, "{\"poll\":7,\"entry\":3,\"leaf\":\""},
      {"7/promise", {{"entry", "41"}}, 404, "{\"error\":"},
      {"7/promise", {{"entry", "0"}}, 400, "{\"error\":"},
      {"7/other", {}, 404, "{\"error\":"},
      {"x/head", {}, 404, "{\"error\":"},
      {"7", {}, 404, "{\"error\":"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const TLogAnswer a = Ask(c.path, c.params);
    EXPECT_EQ(a.Status, c.status) << a.Json;
    EXPECT_EQ(a.Json.rfind(c.json, 0), 0u) << a.Json;
    TJsonObject parsed;
    std::string error;
    // Answers that carry arrays are left out of this parse; heads, the key, promises and most
    // errors go through it.
    if (c.path != "7/entries" && c.path != "7/heads" &&
        a.Json.find("\"proof\"") == std::string::npos)
      EXPECT_TRUE(ParseJsonObject(a.Json, parsed, error)) << a.Json << error;
  }
  EXPECT_EQ(LogAnswer(nullptr, *votes, "7/head", {}).Status, 503);
}

TEST_F(LogPagesTest, ProofsCheckAgainstTheHeadAndOnlyWhatCannotChangeIsCachedForGood) {
  TLogHeadRow head;
  ASSERT_TRUE(ParseHeadJson(Ask("7/head").Json, head));
  EXPECT_TRUE(
      TLogSigner::Verify(TBallotLedger::SignedText(head), head.Signature, signer.PublicKey()));
  std::vector<std::string> entries;
  // Entries are read from number 1 while leaves count from 0, so entries[17] is entry 18 and leaf
  // 17.
  ASSERT_TRUE(ReadLogEntries(*votes, 7, 1, 41, entries));
  const THash root = *HashFromHex(head.Root);
  const TLogAnswer inclusion = Ask("7/proof", {{"leaf", "17"}, {"size", "40"}});
  EXPECT_TRUE(VerifyInclusion(LeafHash(entries[17]), 17, 40, Proof(inclusion), root));
  EXPECT_EQ(inclusion.CacheControl, "public, max-age=31536000, immutable");
  // The root of the first nine entries is computed here, apart from the ledger, so the consistency
  // proof has to tie an independent old root to the head's.
  TMerkleStore nine(0, {});
  for (int i = 0; i < 9; ++i) nine.Append(LeafHash(entries[i]));
  const TLogAnswer consistency = Ask("7/consistency", {{"first", "9"}, {"second", "40"}});
  EXPECT_TRUE(VerifyConsistency(9, 40, nine.Root(), root, Proof(consistency)));
  EXPECT_EQ(Ask("7/head").CacheControl, "public, max-age=1");
  // A page that reaches past the tree may still grow.
  EXPECT_EQ(Ask("7/entries", {{"start", "30"}, {"end", "50"}}).CacheControl, "public, max-age=1");
  // The page ends exactly at the tree's size, so all of its entries are there and later ballots
  // can't alter it.
  EXPECT_EQ(Ask("7/entries", {{"start", "30"}, {"end", "40"}}).CacheControl,
            "public, max-age=31536000, immutable");
  // Size 99 is refused now but may exist once the log has grown, so the refusal must not be
  // stored.
  EXPECT_EQ(Ask("7/proof", {{"leaf", "1"}, {"size", "99"}}).CacheControl, "no-store");
  // A promise names the entry's leaf and a time, under the log's key.
  TJsonObject promise;
  std::string error;
  ASSERT_TRUE(ParseJsonObject(Ask("7/promise", {{"entry", "18"}}).Json, promise, error)) << error;
  EXPECT_EQ(promise["leaf"].Text, HashHex(LeafHash(entries[17])));
  // Both times are compared as text. The promised time must still lie ahead when LogTime is called
  // here, after the answer was made.
  EXPECT_GT(promise["by"].Text, LogTime());
  EXPECT_TRUE(TLogSigner::Verify(
      TBallotLedger::PromiseText(7, 18, promise["leaf"].Text, promise["by"].Text),
      promise["signature"].Text, signer.PublicKey()));
  // While the trees are built again (a restart, a restored file) no head
  // is due soon: nothing is promised.
  ledger.Forget();
  EXPECT_EQ(Ask("7/promise", {{"entry", "18"}}).Status, 503);
  // Only the trees were forgotten, not the rows, so building again is enough for the same entry to
  // get its promise.
  ASSERT_TRUE(ledger.Build());
  EXPECT_EQ(Ask("7/promise", {{"entry", "18"}}).Status, 200);
}

}  // namespace
}  // namespace quorin
