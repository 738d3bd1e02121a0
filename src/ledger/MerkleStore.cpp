/*
 * Grows like a binary counter: Append collects leaves in tail_, folds a full block into one hash
 * and carries it up levels_ as pairs complete. Root and the proofs draw their hashes through
 * Subtree, from levels_, tail_ or the leaves_ callback.
 */
#include "MerkleStore.h"

#include <stdexcept>

namespace quorin {

namespace {

// The root of 2^k leaves, pairwise.
THash Fold(std::vector<THash> hashes) {
  // Needs a power of two of hashes, as an odd one left over would be dropped. Folding in place
  // works because the pairs still to be read lie beyond i.
  while (hashes.size() > 1) {
    for (size_t i = 0; i < hashes.size() / 2; ++i)
      hashes[i] = NodeHash(hashes[2 * i], hashes[2 * i + 1]);
    hashes.resize(hashes.size() / 2);
  }
  return hashes.at(0);
}

}  // namespace

TMerkleStore::TMerkleStore(unsigned keptLevel, TLeaves leaves)
    : kept_(keptLevel), leaves_(std::move(leaves)) {}

void TMerkleStore::Append(const THash& leaf) {
  tail_.push_back(leaf);
  ++size_;
  if (tail_.size() < (uint64_t{1} << kept_)) return;
  THash carry = Fold(std::move(tail_));
  tail_.clear();
  for (size_t level = 0;; ++level) {
    if (levels_.size() == level) levels_.emplace_back();
    std::vector<THash>& hashes = levels_[level];
    hashes.push_back(carry);
    // An even count completes a pair for the next level: the fourth block brings level 0 to 4
    // hashes and level 1 to 2, and its carry stops as the first of level 2.
    if (hashes.size() % 2 != 0) break;
    carry = NodeHash(hashes[hashes.size() - 2], hashes.back());
  }
}

THash TMerkleStore::Subtree(unsigned level, uint64_t index) const {
  if (level >= kept_) return levels_.at(level - kept_).at(index);
  const uint64_t begin = index << level, end = (index + 1) << level;
  if (end > size_) throw std::out_of_range("no such subtree");
  const uint64_t tailBegin = size_ - tail_.size();
  // Below kept_ an aligned subtree never crosses a block, so it lies wholly in tail_ or before it.
  // With blocks of 32 and 70 leaves, tail_ starts at 64, and leaves 66 and 67 are its items 2 and
  // 3.
  if (begin >= tailBegin)
    return Fold({tail_.begin() + static_cast<ptrdiff_t>(begin - tailBegin),
                 tail_.begin() + static_cast<ptrdiff_t>(end - tailBegin)});
  std::vector<THash> hashes = leaves_(begin, end);
  if (hashes.size() != end - begin) throw std::runtime_error("the log's leaves cannot be read");
  return Fold(std::move(hashes));
}

THash TMerkleStore::Root(uint64_t size) const {
  return RangeHash([this](unsigned l, uint64_t i) { return Subtree(l, i); }, 0,
                   std::min(size, size_));
}

std::vector<THash> TMerkleStore::Inclusion(uint64_t leaf, uint64_t size) const {
  if (size > size_) return {};
  return InclusionProof([this](unsigned l, uint64_t i) { return Subtree(l, i); }, leaf, size);
}

std::vector<THash> TMerkleStore::Consistency(uint64_t first, uint64_t second) const {
  if (second > size_) return {};
  return ConsistencyProof([this](unsigned l, uint64_t i) { return Subtree(l, i); }, first, second);
}

}  // namespace quorin
