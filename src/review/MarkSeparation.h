// The "not a duplicate" marks as the groups see them: which pairs of a
// graph's pictures are kept apart, and which marks no longer hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "review/MatchGraph.h"
#include "review/NotDuplicateMarks.h"

namespace corvane {

// The marks that hold for a graph's pictures, for FormGroups. A mark of an
// earlier version holds while both pictures have the marked signatures.
class TSeparation {
  public:
    TSeparation(const TMatchGraph& graph, const TNotDuplicateMarks& marks);
    bool operator()(TPictureId a, TPictureId b) const;
    // True for every picture that has a mark holding.
    const std::vector<bool>& Flags() const { return flags_; }
    bool Empty() const { return pairs_.empty(); }
    // Marks that no longer hold: a file changed or is gone.
    size_t Lapsed() const { return lapsed_; }

  private:
    static uint64_t Key(TPictureId a, TPictureId b);
    std::unordered_set<uint64_t> pairs_;
    std::vector<bool> flags_;
    size_t lapsed_ = 0;
};

// Marks of an earlier version whose pictures still have the marked
// signatures take the files' stamps now; how many did.
size_t UpgradeEarlierMarks(TNotDuplicateMarks& marks, const TMatchGraph& graph);

}  // namespace corvane
