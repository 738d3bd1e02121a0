// The ballot log's tree: an append-only Merkle tree hashed as Certificate
// Transparency's (RFC 9162, 2.1): a leaf is SHA-256(0x00 ‖ entry), a node
// SHA-256(0x01 ‖ left ‖ right), and a tree of n > 1 leaves splits at the
// largest power of two below n. Its inclusion and consistency proofs, and
// their checks, as the RFC writes them.
//
// The proofs read a tree through TSubtree: the hash of a complete subtree,
// 2^level leaves from leaf index << level, so a store (TMerkleStore) may
// keep what it likes and compute the rest. Every function is pure; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorin {

using THash = std::array<unsigned char, 32>;

THash LeafHash(std::string_view entry);
THash NodeHash(const THash& left, const THash& right);
// The root of an empty tree: SHA-256 of nothing.
THash EmptyRoot();
std::string HashHex(const THash& hash);
std::optional<THash> HashFromHex(std::string_view hex);

// The hash of the complete subtree of 2^level leaves that starts at leaf
// index << level; asked only for subtrees inside the tree at hand.
using TSubtree = std::function<THash(unsigned level, uint64_t index)>;

// The largest power of two below n (n > 1).
uint64_t SplitPoint(uint64_t n);
// The root of leaves [begin, end) (RFC 9162's MTH(D[begin:end])), for
// ranges the proofs ask: end - begin a power of two aligned on it, or the
// right part of a split. O(log n) calls of `subtree`.
THash RangeHash(const TSubtree& subtree, uint64_t begin, uint64_t end);
// The inclusion proof of leaf `leaf` in the tree of its first `size` leaves
// (leaf < size), leaf side first.
std::vector<THash> InclusionProof(const TSubtree& subtree, uint64_t leaf, uint64_t size);
// The consistency proof from the tree of `first` leaves to the tree of
// `second` (0 < first <= second).
std::vector<THash> ConsistencyProof(const TSubtree& subtree, uint64_t first, uint64_t second);

// Whether `proof` shows `leafHash` at `leaf` in the tree of `size` leaves
// whose root is `root`.
bool VerifyInclusion(const THash& leafHash, uint64_t leaf, uint64_t size,
                     const std::vector<THash>& proof, const THash& root);
// Whether `proof` shows the tree of `first` leaves (root `firstRoot`) to be
// the start of the tree of `second` leaves (root `secondRoot`).
bool VerifyConsistency(uint64_t first, uint64_t second, const THash& firstRoot,
                       const THash& secondRoot, const std::vector<THash>& proof);

}  // namespace quorin
