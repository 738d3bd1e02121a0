/*
 * Sorts vote-order entries in place, highest score first, moving only index-and-score pairs.
 */
#include "QuorinClass.h"

#include <utility>

namespace quorin {

void SortByVotes(std::vector<TVoteOrder>& a) {
  for (size_t i = 0; i + 1 < a.size(); ++i)
    for (size_t j = i + 1; j < a.size(); ++j)
      if (a[j].Score > a[i].Score) std::swap(a[i], a[j]);
}

}  // namespace quorin
