/*
 * Finds, for one signature position, the other positions whose byte values lie within a margin,
 * and can run those searches ahead on a background thread. TMatchFinder holds the values in a
 * TSignatureIndex and keeps an ignored flag for each position. Every search keeps only candidates
 * with the same flag and confirms each one with CompactSignaturesMatch, which also yields the
 * largest difference. TRangeMatchPrefetch's worker walks positions in ascending order and stores
 * each forward search in one preallocated row buffer. Take lets the caller claim a position first,
 * wait for one in progress, or copy stored rows.
 */
#include "matching/MatchFinder.h"

#include <algorithm>

#include "matching/SignatureCompare.h"
#include "matching/SignatureSnapshot.h"

namespace corvane {

// Narrows each value to a byte and reports whether all were within 0..255. An out-of-range value
// is still written, truncated, so the caller must check the result; e.g. 300 is stored as 44 and
// the call returns false.
bool ToByteValues(const TSignature& signature, TSignatureIndex::TValues& values) {
    bool inRange = true;
    for (int k = 0; k < TSignature::kValues; ++k) {
        const int32_t v = signature.Values[k];
        inRange &= v >= 0 && v <= 255;
        values[k] = static_cast<uint8_t>(v);
    }
    return inRange;
}

TMatchFinder::TMatchFinder(std::vector<TValues> values, std::vector<bool> ignored)
    : ignored_(std::move(ignored)), index_(std::move(values)) {}

// Forward search: only positions after this one, so each pair is reported once, from its earlier
// member.
void TMatchFinder::RangeMatches(uint32_t position, int32_t margin, bool perChannel,
                                std::vector<TFoundMatch>& out) const {
    Collect(position, position + 1, margin, perChannel, out);
}

// Searches every position except the picture itself.
void TMatchFinder::AllMatches(uint32_t position, int32_t margin, bool perChannel,
                              std::vector<TFoundMatch>& out) const {
    Collect(position, 0, margin, perChannel, out);
}

// Candidates below firstCandidate are dropped. The flag passed to FindNear is true only for the
// forward search. Sorting the near list leaves out in ascending position order.
void TMatchFinder::Collect(uint32_t position, uint32_t firstCandidate, int32_t margin,
                           bool perChannel, std::vector<TFoundMatch>& out) const {
    out.clear();
    // Later positions in BySignature order never have a smaller first value.
    const TValues& picture = index_.ValuesOf(position);
    // One scratch list per thread: a prefetch worker searches alongside.
    thread_local std::vector<uint32_t> near;
    index_.FindNear(picture, margin, firstCandidate > position, near);
    std::sort(near.begin(), near.end());
    for (uint32_t candidate : near) {
        if (candidate < firstCandidate || candidate == position) continue;
        // Candidates are compared only within one group: both ignored or both not.
        if (ignored_[candidate] != ignored_[position]) continue;
        int32_t maxDiff = 0;
        if (snapshot_detail::CompactSignaturesMatch(
                picture.data(), index_.ValuesOf(candidate).data(), margin, perChannel, maxDiff))
            out.push_back({candidate, maxDiff});
    }
}

// Finds later positions that match one of the picture's rearranged value orders, arrangements 2
// through kArrangementCount. For each such position it keeps only the smallest difference.
void TMatchFinder::ArrangedMatches(uint32_t position, int32_t margin, bool perChannel,
                                   std::vector<TFoundMatch>& out) const {
    out.clear();
    const TValues& picture = index_.ValuesOf(position);
    thread_local std::vector<uint32_t> near;
    for (int arrangement = 2; arrangement <= kArrangementCount; ++arrangement) {
        TValues arranged;
        ArrangeValues(picture.data(), arrangement, arranged.data());
        // Later positions never have a smaller first value than the picture.
        index_.FindNearFrom(arranged, margin, picture[0], near);
        for (uint32_t candidate : near) {
            // Only later positions are taken, as in the forward search, so a pair is reported
            // once.
            if (candidate <= position || ignored_[candidate] != ignored_[position]) continue;
            int32_t maxDiff = 0;
            if (snapshot_detail::CompactSignaturesMatch(arranged.data(),
                                                        index_.ValuesOf(candidate).data(), margin,
                                                        perChannel, maxDiff))
                out.push_back({candidate, maxDiff});
        }
    }
    // One row per candidate, with its smallest difference; none for those
    // the picture as it is already matches.
    std::sort(out.begin(), out.end(), [](const TFoundMatch& a, const TFoundMatch& b) {
        return a.Position != b.Position ? a.Position < b.Position : a.MaxDiff < b.MaxDiff;
    });
    // After the sort, the first row of each position holds its smallest difference, and unique
    // keeps that first row.
    out.erase(std::unique(out.begin(), out.end(),
                          [](const TFoundMatch& a, const TFoundMatch& b) {
                              return a.Position == b.Position;
                          }),
              out.end());
    // Drops positions that already match the unarranged picture, since the plain search reports
    // those.
    std::erase_if(out, [&](const TFoundMatch& found) {
        int32_t maxDiff = 0;
        return snapshot_detail::CompactSignaturesMatch(
            picture.data(), index_.ValuesOf(found.Position).data(), margin, perChannel, maxDiff);
    });
}

size_t TMatchFinder::MemoryUsed() const {
    // vector<bool> capacity counts bits, so dividing by 8 gives bytes.
    return ignored_.capacity() / 8 + index_.MemoryUsed();
}

TRangeMatchPrefetch::TRangeMatchPrefetch(const TMatchFinder& finder, int32_t margin,
                                         bool perChannel, size_t memoryLimit)
    : finder_(finder),
      margin_(margin),
      perChannel_(perChannel),
      capacity_(memoryLimit / sizeof(TFoundMatch)),
      // Left uninitialised: only the pages the worker fills become resident.
      rows_(new TFoundMatch[capacity_]),
      first_(new uint64_t[finder.Size()]),
      count_(new uint32_t[finder.Size()]),
      state_(new std::atomic<uint8_t>[finder.Size()]) {
    // Every state must be kFree before the worker starts, since it reads them at once.
    for (size_t i = 0; i < finder.Size(); ++i) state_[i].store(kFree, std::memory_order_relaxed);
    worker_ = std::thread([this] { Run(); });
}

// Setting stop_ makes the worker return at its next position check. join waits for it, so the
// buffers outlive it.
TRangeMatchPrefetch::~TRangeMatchPrefetch() {
    stop_.store(true);
    worker_.join();
}

// Positions move from kFree to kWorking while the worker searches, then to kStored; the caller may
// instead move kFree to kTaken. used counts the rows filled so far and stays at most capacity_.
void TRangeMatchPrefetch::Run() {
    std::vector<TFoundMatch> found;
    size_t used = 0;
    for (uint32_t position = 0; position < finder_.Size(); ++position) {
        if (stop_.load(std::memory_order_relaxed)) return;
        uint8_t expected = kFree;
        // A position the caller already took is skipped.
        if (!state_[position].compare_exchange_strong(expected, kWorking)) continue;
        bool searched = false;
        try {
            finder_.RangeMatches(position, margin_, perChannel_, found);
            // capacity_ - used cannot underflow, since used never passes capacity_. Rows that do
            // not fit end the whole prefetch, not just this position.
            searched = found.size() <= capacity_ - used;
        } catch (...) {
            // Out of memory: the caller's own search reports it, if it fails too.
        }
        // Returning the position to kFree lets Take search it itself instead of waiting. Later
        // positions stay kFree once the worker stops.
        if (!searched) {
            state_[position].store(kFree);  // the caller searches from here on
            return;
        }
        std::copy(found.begin(), found.end(), rows_.get() + used);
        first_[position] = used;
        count_[position] = static_cast<uint32_t>(found.size());
        used += found.size();
        // The release store publishes first_, count_ and the copied rows to a Take that sees
        // kStored.
        state_[position].store(kStored, std::memory_order_release);
    }
}

// Returns the forward matches of a position, either its stored rows or a search run on this
// thread.
void TRangeMatchPrefetch::Take(uint32_t position, std::vector<TFoundMatch>& out) {
    uint8_t state = kFree;
    // Claiming a kFree position keeps the worker from searching it.
    if (state_[position].compare_exchange_strong(state, kTaken)) {
        finder_.RangeMatches(position, margin_, perChannel_, out);
        return;
    }
    // Taken twice (the same record searched again): search again.
    if (state == kTaken) {
        finder_.RangeMatches(position, margin_, perChannel_, out);
        return;
    }
    // Waits out a search in progress, which ends in kStored or, if the rows did not fit, in kFree.
    while (state == kWorking) {
        std::this_thread::yield();
        state = state_[position].load(std::memory_order_acquire);
    }
    if (state == kFree) {  // the worker gave it back
        finder_.RangeMatches(position, margin_, perChannel_, out);
        return;
    }
    // Pairs with the worker's release store, so the rows read below are complete.
    std::atomic_thread_fence(std::memory_order_acquire);
    // A stored position stays kStored, so taking it again copies the same rows.
    out.assign(rows_.get() + first_[position], rows_.get() + first_[position] + count_[position]);
}

}  // namespace corvane
