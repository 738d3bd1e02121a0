/*
 * Hashes leaf ranges and makes and checks proofs over them. RangeHash, Path and SubProof split a
 * range at the same point, and the proof makers add a sibling's hash after the deeper call
 * returns, so proofs run from the leaf side up. The Verify functions rebuild the roots in that
 * order from index bits alone, so split and order must stay the same on both sides.
 */
#include "MerkleTree.h"

#include <sodium.h>

#include <bit>

namespace quorin {

namespace {

THash Digest(unsigned char prefix, const void* a, size_t aSize, const void* b, size_t bSize) {
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  // The prefix keeps leaves and nodes apart: without it, an entry made of two joined hashes would
  // hash like their node.
  crypto_hash_sha256_update(&state, &prefix, 1);
  crypto_hash_sha256_update(&state, static_cast<const unsigned char*>(a), aSize);
  crypto_hash_sha256_update(&state, static_cast<const unsigned char*>(b), bSize);
  THash hash;
  crypto_hash_sha256_final(&state, hash.data());
  return hash;
}

void Path(const TSubtree& subtree, uint64_t leaf, uint64_t begin, uint64_t end,
          std::vector<THash>& proof) {
  if (end - begin <= 1) return;
  const uint64_t k = SplitPoint(end - begin);
  if (leaf < begin + k) {
    // For leaf 2 of 5 the proof becomes the hashes of [3, 4), [0, 2) and [4, 5), in that order.
    Path(subtree, leaf, begin, begin + k, proof);
    proof.push_back(RangeHash(subtree, begin + k, end));
  } else {
    Path(subtree, leaf, begin + k, end, proof);
    proof.push_back(RangeHash(subtree, begin, begin + k));
  }
}

// RFC 9162's SUBPROOF(m, D[begin:end], whole).
void SubProof(const TSubtree& subtree, uint64_t m, uint64_t begin, uint64_t end, bool whole,
              std::vector<THash>& proof) {
  const uint64_t n = end - begin;
  if (m == n) {
    // While `whole` holds, the range is the entire first tree, whose root the verifier already
    // has; otherwise the hash must be supplied.
    if (!whole) proof.push_back(RangeHash(subtree, begin, end));
    return;
  }
  const uint64_t k = SplitPoint(n);
  if (m <= k) {
    SubProof(subtree, m, begin, begin + k, whole, proof);
    proof.push_back(RangeHash(subtree, begin + k, end));
  } else {
    SubProof(subtree, m - k, begin + k, end, false, proof);
    proof.push_back(RangeHash(subtree, begin, begin + k));
  }
}

}  // namespace

THash LeafHash(std::string_view entry) {
  return Digest(0x00, entry.data(), entry.size(), "", 0);
}

THash NodeHash(const THash& left, const THash& right) {
  return Digest(0x01, left.data(), left.size(), right.data(), right.size());
}

THash EmptyRoot() {
  THash hash;
  crypto_hash_sha256(hash.data(), nullptr, 0);
  return hash;
}

std::string HashHex(const THash& hash) {
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (const unsigned char b : hash) {
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return hex;
}

std::optional<THash> HashFromHex(std::string_view hex) {
  if (hex.size() != 64) return std::nullopt;
  THash hash;
  for (size_t i = 0; i < 32; ++i) {
    int byte = 0;
    for (const char c : hex.substr(2 * i, 2)) {
      // Only lower case is taken, as HashHex writes it, so a hash has one accepted spelling.
      const int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (v < 0) return std::nullopt;
      byte = byte * 16 + v;
    }
    hash[i] = static_cast<unsigned char>(byte);
  }
  return hash;
}

uint64_t SplitPoint(uint64_t n) {
  // Subtracting 1 keeps a power of two from being its own split: 8 gives 4, and so does 5.
  return std::bit_floor(n - 1);
}

THash RangeHash(const TSubtree& subtree, uint64_t begin, uint64_t end) {
  const uint64_t n = end - begin;
  if (n == 0) return EmptyRoot();
  // The range [0, 7) thus asks for level 2 index 0, level 1 index 2 and level 0 index 6.
  if (std::has_single_bit(n) && begin % n == 0)
    return subtree(static_cast<unsigned>(std::countr_zero(n)), begin / n);
  const uint64_t k = SplitPoint(n);
  return NodeHash(RangeHash(subtree, begin, begin + k), RangeHash(subtree, begin + k, end));
}

std::vector<THash> InclusionProof(const TSubtree& subtree, uint64_t leaf, uint64_t size) {
  std::vector<THash> proof;
  if (leaf < size) Path(subtree, leaf, 0, size, proof);
  return proof;
}

std::vector<THash> ConsistencyProof(const TSubtree& subtree, uint64_t first, uint64_t second) {
  std::vector<THash> proof;
  if (first > 0 && first <= second) SubProof(subtree, first, 0, second, true, proof);
  return proof;
}

bool VerifyInclusion(const THash& leafHash, uint64_t leaf, uint64_t size,
                     const std::vector<THash>& proof, const THash& root) {
  if (leaf >= size) return false;
  // fn is the node's index on the current level and sn the last index there; both halve on each
  // step up.
  uint64_t fn = leaf, sn = size - 1;
  THash r = leafHash;
  for (const THash& p : proof) {
    if (sn == 0) return false;
    // An odd node, or the last one of its level, takes its sibling from the left. If it is even,
    // the inner loop then passes the levels where it had no sibling: leaf 4 of 5 uses the hash of
    // [0, 4) and goes from index 4 to 1.
    if ((fn & 1) || fn == sn) {
      r = NodeHash(p, r);
      while (!(fn & 1) && fn != 0) fn >>= 1, sn >>= 1;
    } else {
      r = NodeHash(r, p);
    }
    fn >>= 1, sn >>= 1;
  }
  return sn == 0 && r == root;
}

bool VerifyConsistency(uint64_t first, uint64_t second, const THash& firstRoot,
                       const THash& secondRoot, const std::vector<THash>& proof) {
  if (first == 0 || first > second) return false;
  if (first == second) return proof.empty() && firstRoot == secondRoot;
  if (proof.empty()) return false;
  std::vector<THash> path = proof;
  // A first tree of 2^k leaves is one subtree of the second and is left out of the proof, so its
  // root starts the path. From 4 to 5 leaves the proof is just the hash of [4, 5).
  if (std::has_single_bit(first)) path.insert(path.begin(), firstRoot);
  uint64_t fn = first - 1, sn = second - 1;
  while (fn & 1) fn >>= 1, sn >>= 1;
  THash fr = path[0], sr = path[0];
  for (size_t i = 1; i < path.size(); ++i) {
    const THash& c = path[i];
    if (sn == 0) return false;
    if ((fn & 1) || fn == sn) {
      // A left sibling belongs to both trees and a right one only to the second, so fr changes in
      // this branch alone.
      fr = NodeHash(c, fr);
      sr = NodeHash(c, sr);
      while (!(fn & 1) && fn != 0) fn >>= 1, sn >>= 1;
    } else {
      sr = NodeHash(sr, c);
    }
    fn >>= 1, sn >>= 1;
  }
  return fr == firstRoot && sr == secondRoot && sn == 0;
}

}  // namespace quorin
