// The growing tree keeps only its large subtrees and reads the leaves of
// the small ones back; its roots and proofs are those of the whole tree at
// every size, and it reads no more than a block of leaves at a time.
#include <gtest/gtest.h>

#include "ledger/MerkleStore.h"

namespace quorin {
namespace {

TEST(MerkleStoreTest, RootsAndProofsAtEverySizeAreTheWholeTrees) {
  std::vector<THash> leaves;
  size_t largestRead = 0;
  for (const unsigned kept : {0u, 1u, 3u}) {
    leaves.clear();
    TMerkleStore store(kept, [&](uint64_t begin, uint64_t end) {
      largestRead = std::max<size_t>(largestRead, end - begin);
      return std::vector<THash>(leaves.begin() + begin, leaves.begin() + end);
    });
    const TSubtree whole = [&](unsigned level, uint64_t index) {
      TMerkleStore all(0, {});
      for (uint64_t i = index << level; i < (index + 1) << level; ++i) all.Append(leaves[i]);
      return all.Root();
    };
    EXPECT_EQ(store.Root(), EmptyRoot());
    for (int i = 0; i < 37; ++i) {
      leaves.push_back(LeafHash(std::to_string(i)));
      store.Append(leaves.back());
      const uint64_t n = store.Size();
      ASSERT_EQ(store.Root(), RangeHash(whole, 0, n)) << kept << " " << n;
      for (uint64_t m = 0; m < n; ++m) {
        ASSERT_EQ(store.Inclusion(m, n), InclusionProof(whole, m, n));
        ASSERT_EQ(store.Consistency(m + 1, n), ConsistencyProof(whole, m + 1, n));
        ASSERT_EQ(store.Root(m + 1), RangeHash(whole, 0, m + 1));
      }
    }
    EXPECT_TRUE(store.Inclusion(0, store.Size() + 1).empty());
    EXPECT_LE(largestRead, size_t{1} << kept);
  }
}

}  // namespace
}  // namespace quorin
