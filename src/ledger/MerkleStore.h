// One log's tree as it grows (MerkleTree.h): the hashes of its complete
// subtrees of 2^KeptLevel leaves and more are kept in memory (about
// 64 / 2^KeptLevel bytes a leaf); a smaller subtree is computed from its
// leaves' hashes, read through TLeaves, except in the last, incomplete
// block, whose leaves are kept. A proof then costs O(log n) lookups and at
// most a few reads of 2^KeptLevel leaves, whatever the log's size.
//
// Not thread-safe: its owner guards it (TBallotLog).
#pragma once

#include <functional>
#include <vector>

#include "MerkleTree.h"

namespace quorin {

class TMerkleStore {
 public:
  // The leaves' hashes of [begin, end) (end - begin <= 2^KeptLevel, all
  // appended before); throws when they cannot be read.
  using TLeaves = std::function<std::vector<THash>(uint64_t begin, uint64_t end)>;

  TMerkleStore(unsigned keptLevel, TLeaves leaves);

  void Append(const THash& leaf);
  uint64_t Size() const { return size_; }
  // The root of the tree of its first `size` leaves (size <= Size()).
  THash Root(uint64_t size) const;
  THash Root() const { return Root(size_); }
  // The proofs of MerkleTree.h, for sizes up to Size(); empty when asked
  // outside it.
  std::vector<THash> Inclusion(uint64_t leaf, uint64_t size) const;
  std::vector<THash> Consistency(uint64_t first, uint64_t second) const;
  // The hash of a complete subtree (MerkleTree.h's TSubtree).
  THash Subtree(unsigned level, uint64_t index) const;

 private:
  unsigned kept_;
  TLeaves leaves_;
  uint64_t size_ = 0;
  std::vector<std::vector<THash>> levels_;  // [level - kept_]: complete subtrees
  std::vector<THash> tail_;                 // the leaves after the last complete block
};

}  // namespace quorin
