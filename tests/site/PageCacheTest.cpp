// The page cache's rules of keeping, with a stamp and a clock the test moves.
#include <gtest/gtest.h>

#include <stdexcept>

#include "site/PageCache.h"

namespace quorin {
namespace {

class PageCacheTest : public ::testing::Test {
 protected:
  using TKey = TPageCache::TKey;
  static TKey Key(int32_t id) { return {id, TFragment::Ballot, 0, 0}; }
  // Gets `key`, building `html` when it is not kept; counts the builds.
  std::string Get(const std::optional<TKey>& key, const std::string& html,
                  double validUntil = std::numeric_limits<double>::infinity()) {
    return cache
        .Get(key,
             [&] {
               ++builds;
               return TPageCache::TBuilt{html, validUntil};
             })
        ->Html;
  }

  uint64_t stamp = 5;
  double now = 100;
  int builds = 0;
  // ASCII text: its encoded bytes are as many again.
  TPageCache cache{200, [this] { return stamp; }, [this] { return now; }};
};

TEST_F(PageCacheTest, KeptWhileTheStampHoldsAndOnlyTheOldestGoWhenFull) {
  EXPECT_EQ(Get(Key(1), std::string(40, 'a')), std::string(40, 'a'));
  EXPECT_EQ(Get(Key(1), "other"), std::string(40, 'a'));  // kept: not built again
  EXPECT_EQ(builds, 1);
  Get(Key(2), std::string(40, 'b'));
  Get(Key(3), std::string(40, 'c'));  // over 200: the oldest goes
  EXPECT_EQ(cache.Kept(Key(1)), nullptr);
  EXPECT_EQ(cache.Count(), 2u);
  EXPECT_EQ(cache.Bytes(), 160u);
  stamp = 6;  // a write: everything is stale
  EXPECT_EQ(cache.Kept(Key(2)), nullptr);
  EXPECT_EQ(Get(Key(2), "new"), "new");  // replaces the stale entry
  EXPECT_EQ(cache.Bytes(), 86u);
  Get(Key(4), std::string(101, 'd'));  // larger than the bound: never kept
  EXPECT_EQ(cache.Kept(Key(4)), nullptr);
  EXPECT_EQ(cache.Count(), 2u);
}

TEST_F(PageCacheTest, WhatMayNotBeKeptIsBuiltEachTime) {
  const struct {
    const char* what;
    std::function<void()> during;  // while the fragment is built
    std::optional<TKey> key;
    bool keep;
  } cases[] = {
      {"no key", [] {}, std::nullopt, true},
      {"the builder says no", [] {}, Key(1), false},
      {"a write while building", [this] { ++stamp; }, Key(1), true},
  };
  for (const auto& c : cases) {
    builds = 0;
    for (int i = 0; i < 2; ++i)
      cache.Get(c.key, [&] {
        ++builds;
        c.during();
        return TPageCache::TBuilt{"x", std::numeric_limits<double>::infinity(), c.keep};
      });
    EXPECT_EQ(builds, 2) << c.what;
    EXPECT_EQ(cache.Count(), 0u) << c.what;
  }
}

TEST_F(PageCacheTest, AFragmentTurnsAtItsValidUntil) {
  Get(Key(1), "before", 150);
  EXPECT_NE(cache.Kept(Key(1)), nullptr);
  now = 150;
  EXPECT_EQ(cache.Kept(Key(1)), nullptr);
  EXPECT_EQ(Get(Key(1), "after"), "after");
  EXPECT_EQ(builds, 2);
}

TEST_F(PageCacheTest, TheStampReadBeforeTheKeyIsTheOneThatCounts) {
  // A caller read the stamp, then what the key depends on; a write came
  // between: what it builds is not kept under the newer stamp.
  const uint64_t before = cache.Stamp();
  stamp = 6;
  cache.Get(Key(1), before, [] { return TPageCache::TBuilt{"x"}; });
  EXPECT_EQ(cache.Count(), 0u);
}

TEST_F(PageCacheTest, AFailingBuildKeepsNothing) {
  EXPECT_THROW(cache.Get(Key(1), []() -> TPageCache::TBuilt { throw std::runtime_error("x"); }),
               std::runtime_error);
  EXPECT_EQ(cache.Count(), 0u);
}

TEST(CachedPageTest, APageKeepsItsBytesAsSent) {
  const TCachedPagePtr page = TCachedPage::Make("投票 <b>3</b>");
  EXPECT_EQ(page->Html, "投票 <b>3</b>");
  EXPECT_EQ(page->Encoded, "\xCD\xB6\xC6\xB1 <b>3</b>");
}

}  // namespace
}  // namespace quorin
