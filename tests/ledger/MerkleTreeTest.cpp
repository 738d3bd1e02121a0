// The log's tree against Certificate Transparency's published test data
// (RFC 6962's reference leaves, roots and proofs), and every proof of every
// small tree against a plain recursive reference, accepted as it is and
// refused when any part of it changes.
#include <gtest/gtest.h>

#include "ledger/MerkleTree.h"

namespace quorin {
namespace {

// Two hex digits make one byte, so "2021" gives two bytes and "" an empty entry. The digits must
// come in pairs.
std::string Bytes(std::string_view hex) {
  std::string bytes;
  for (size_t i = 0; i < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return bytes;
}

std::vector<std::string> ReferenceEntries() {
  std::vector<std::string> entries;
  for (const char* hex : {"", "00", "10", "2021", "3031", "40414243", "5051525354555657",
                          "606162636465666768696a6b6c6d6e6f"})
    entries.push_back(Bytes(hex));
  return entries;
}

// The plain recursive tree: MTH over a list of leaf hashes.
THash Mth(const std::vector<THash>& leaves, size_t begin, size_t end) {
  // The recursion ends only here, so a range must hold at least one leaf.
  if (end - begin == 1) return leaves[begin];
  // The left part gets the largest power of two below the count: 5 leaves split into 4 and 1, and
  // 8 into 4 and 4.
  const size_t k = SplitPoint(end - begin);
  return NodeHash(Mth(leaves, begin, begin + k), Mth(leaves, begin + k, end));
}

// Serves complete subtrees: level 2, index 1 covers leaves 4 to 7. The list is held by reference
// and must outlive the result, and nothing checks that the subtree lies within it.
TSubtree Over(const std::vector<THash>& leaves) {
  return [&leaves](unsigned level, uint64_t index) {
    const size_t size = size_t{1} << level;
    return Mth(leaves, index * size, (index + 1) * size);
  };
}

std::vector<THash> Hex(std::initializer_list<const char*> hashes) {
  std::vector<THash> out;
  // Each text must be a valid hash, as the result is dereferenced unchecked.
  for (const char* h : hashes) out.push_back(*HashFromHex(h));
  return out;
}

TEST(MerkleTreeTest, RootsAndProofsAreCertificateTransparencysReferenceData) {
  std::vector<THash> leaves;
  for (const std::string& e : ReferenceEntries()) leaves.push_back(LeafHash(e));
  const char* roots[] = {"6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d",
                         "fac54203e7cc696cf0dfcb42c92a1d9dbaf70ad9e621f4bd8d98662f00e3c125",
                         "aeb6bcfe274b70a14fb067a5e5578264db0fa9b51af5e0ba159158f329e06e77",
                         "d37ee418976dd95753c1c73862b9398fa2a2cf9b4ff0fdfe8b30cd95209614b7",
                         "4e3bbb1f7b478dcfe71fb631631519a3bca12c9aefca1612bfce4c13a86264d4",
                         "76e67dadbcdf1e10e1b74ddc608abd2f98dfb16fbce75277b5232a127f2087ef",
                         "ddb89be403809e325750d3d263cd78929c2942b7942a34b77e122c9594a74c8c",
                         "5dc9da79a70659a9ad559cb701ded9a2ab9d823aad2f4960cfe370eff4604328"};
  // Entry n - 1 is the root over the first n leaves, so uneven trees are covered as well as full
  // ones.
  for (uint64_t n = 1; n <= 8; ++n)
    EXPECT_EQ(HashHex(RangeHash(Over(leaves), 0, n)), roots[n - 1]) << n;
  // No leaves at all differs from one empty entry, whose root is the first in the table above.
  EXPECT_EQ(HashHex(EmptyRoot()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // From the leaf upwards: leaf 1, the node over leaves 2 and 3, the node over 4 to 7.
  EXPECT_EQ(InclusionProof(Over(leaves), 0, 8),
            Hex({"96a296d224f285c67bee93c30f8a309157f0daa35dc5b87e410b78630a09cfc7",
                 "5f083f0a1a33ca076a95279832580db3e0ef4584bdff1f54c8a360f50de3031e",
                 "6b47aaf29ee3c2af9af889bc1fb9254dabd31177f16232dd6aab035ca39bf6e4"}));
  // Leaf 4, the node over 6 and 7, then the node over 0 to 3, which is the root of the four-leaf
  // tree above.
  EXPECT_EQ(InclusionProof(Over(leaves), 5, 8),
            Hex({"bc1a0643b12e4d2d7c77918f44e0f4f79a838b6cf9ec5b5c283e1f4d88599e6b",
                 "ca854ea128ed050b41b35ffc1b87b8eb2bde461e9e3b5596ece6b9d5975a0ae0",
                 "d37ee418976dd95753c1c73862b9398fa2a2cf9b4ff0fdfe8b30cd95209614b7"}));
}

// RFC 9162's PATH and PROOF written as plainly as it states them.
std::vector<THash> RefPath(const std::vector<THash>& l, size_t m, size_t begin, size_t end) {
  if (end - begin <= 1) return {};
  const size_t k = SplitPoint(end - begin);
  std::vector<THash> p =
      m < begin + k ? RefPath(l, m, begin, begin + k) : RefPath(l, m, begin + k, end);
  // The sibling is added after the recursion returns, which puts the hash nearest the leaf first
  // and the one below the root last.
  p.push_back(m < begin + k ? Mth(l, begin + k, end) : Mth(l, begin, begin + k));
  return p;
}
// `b` stays true while the range still starts at the old tree's first leaf. If the old tree is
// then exactly this range, its hash is left out, since the verifier already holds it as the first
// root. From 3 to 7 leaves the proof is leaf 2, leaf 3, the node over 0 and 1, and the node over 4
// to 6; from 4 to 8 it is just the node over 4 to 7.
std::vector<THash> RefSub(const std::vector<THash>& l, size_t m, size_t begin, size_t end, bool b) {
  const size_t n = end - begin;
  if (m == n) return b ? std::vector<THash>{} : std::vector<THash>{Mth(l, begin, end)};
  const size_t k = SplitPoint(n);
  // `m` counts from `begin`, so going right takes off the k leaves of the left part.
  std::vector<THash> p =
      m <= k ? RefSub(l, m, begin, begin + k, b) : RefSub(l, m - k, begin + k, end, false);
  p.push_back(m <= k ? Mth(l, begin + k, end) : Mth(l, begin, begin + k));
  return p;
}

TEST(MerkleTreeTest, EveryProofOfEverySmallTreeChecksAndNoAlteredOneDoes) {
  std::vector<THash> leaves;
  for (int i = 0; i < 40; ++i) leaves.push_back(LeafHash("entry " + std::to_string(i)));
  const TSubtree tree = Over(leaves);
  THash other = LeafHash("another");
  for (uint64_t n = 1; n <= leaves.size(); ++n) {
    const THash root = Mth(leaves, 0, n);
    ASSERT_EQ(RangeHash(tree, 0, n), root);
    for (uint64_t m = 0; m < n; ++m) {
      const std::vector<THash> proof = InclusionProof(tree, m, n);
      ASSERT_EQ(proof, RefPath(leaves, m, 0, n)) << m << " in " << n;
      ASSERT_TRUE(VerifyInclusion(leaves[m], m, n, proof, root)) << m << " in " << n;
      EXPECT_FALSE(VerifyInclusion(other, m, n, proof, root));
      // With a single leaf, (m + 1) % n is m again, and the index would not change.
      if (n > 1) {
        EXPECT_FALSE(VerifyInclusion(leaves[m], (m + 1) % n, n, proof, root));
      }
      for (size_t i = 0; i < proof.size(); ++i) {
        std::vector<THash> bad = proof;
        // One flipped bit in one hash at a time shows that each hash of the proof counts.
        bad[i][0] ^= 1;
        EXPECT_FALSE(VerifyInclusion(leaves[m], m, n, bad, root));
      }
    }
    for (uint64_t first = 1; first <= n; ++first) {
      const THash firstRoot = Mth(leaves, 0, first);
      const std::vector<THash> proof = ConsistencyProof(tree, first, n);
      ASSERT_EQ(proof, RefSub(leaves, first, 0, n, true)) << first << " to " << n;
      ASSERT_TRUE(VerifyConsistency(first, n, firstRoot, root, proof)) << first << " to " << n;
      EXPECT_FALSE(VerifyConsistency(first, n, other, root, proof));
      // Equal sizes have an empty proof: there is no hash to alter, and `proof.end() - 1` would be
      // out of range.
      if (first < n) {
        EXPECT_FALSE(VerifyConsistency(first, n, firstRoot, other, proof));
        for (size_t i = 0; i < proof.size(); ++i) {
          std::vector<THash> bad = proof;
          bad[i][31] ^= 0x80;
          EXPECT_FALSE(VerifyConsistency(first, n, firstRoot, root, bad));
        }
        std::vector<THash> shorter(proof.begin(), proof.end() - 1);
        EXPECT_FALSE(VerifyConsistency(first, n, firstRoot, root, shorter));
      }
    }
  }
}

TEST(MerkleTreeTest, HashesReadBackFromHexAndNothingElseDoes) {
  const THash h = LeafHash("x");
  EXPECT_EQ(HashFromHex(HashHex(h)), h);
  // One digit short, a digit that is not hex, upper case, one digit too many, and nothing: only 64
  // lower-case hex digits are read.
  for (const std::string& bad : {std::string(63, 'a'), std::string(64, 'g'), std::string(64, 'A'),
                                 std::string(65, '0'), std::string()})
    EXPECT_FALSE(HashFromHex(bad)) << bad;
}

}  // namespace
}  // namespace quorin
