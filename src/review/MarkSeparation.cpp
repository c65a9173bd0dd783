/*
 * Turns the not-a-duplicate marks into the set of pairs that keeps a graph's pictures apart. The
 * constructor takes each mark's state from TNotDuplicateMarks::States, indexed in the order of
 * Marks(). Marks of an earlier version are judged by comparing their stored signature texts with
 * the graph's current signatures. UpgradeEarlierMarks uses the same test to replace such texts
 * with content stamps.
 */
#include "review/MarkSeparation.h"

#include <optional>

#include "util/Exception.h"

namespace corvane {

namespace {

// An earlier mark's signature text against the picture's signature now;
// none when the picture is not in the graph or has no signature.
std::optional<bool> SameSignature(const TMatchGraph& graph, const std::string& file,
                                  const std::string& markedText) {
    const std::optional<TPictureId> id = graph.Names().Find(file);
    if (!id) return std::nullopt;
    const std::optional<TSignature> current = graph.SignatureOf(*id);
    if (!current) return std::nullopt;
    try {
        return StringToSignature(markedText) == *current;
    } catch (const Exception&) {
        return false;
    }
}

std::optional<bool> EarlierHolds(const TNotDuplicateMark& mark, const TMatchGraph& graph) {
    const std::optional<bool> first = SameSignature(graph, mark.File1, mark.Stamp1);
    const std::optional<bool> second = SameSignature(graph, mark.File2, mark.Stamp2);
    // A known mismatch on either side gives false even when the other side is unknown, and only
    // two known matches give true: first true with second none gives none, first false with second
    // none gives false.
    if ((first && !*first) || (second && !*second)) return false;
    if (!first || !second) return std::nullopt;
    return true;
}

}  // namespace

uint64_t TSeparation::Key(TPictureId a, TPictureId b) {
    if (b < a) std::swap(a, b);
    // Ordering the pair first makes Key(5, 3) equal Key(3, 5); both are (3 << 32) | 5.
    return (uint64_t{a} << 32) | b;
}

TSeparation::TSeparation(const TMatchGraph& graph, const TNotDuplicateMarks& marks)
    : flags_(graph.Names().Size(), false) {
    const std::vector<TMarkState> states = marks.States();
    for (size_t i = 0; i < states.size(); ++i) {
        const TNotDuplicateMark& mark = marks.Marks()[i];
        bool holds = states[i] == TMarkState::Holds;
        if (states[i] == TMarkState::Earlier) {
            const std::optional<bool> earlier = EarlierHolds(mark, graph);
            if (!earlier) continue;  // neither holds nor lapsed: not in the graph
            holds = *earlier;
        }
        // Changed, Gone and a mismatching earlier mark count as lapsed, while a mark whose file is
        // not among the graph's names is skipped below without being counted.
        if (!holds) {
            ++lapsed_;
            continue;
        }
        const std::optional<TPictureId> a = graph.Names().Find(mark.File1);
        const std::optional<TPictureId> b = graph.Names().Find(mark.File2);
        if (!a || !b) continue;
        pairs_.insert(Key(*a, *b));
        flags_[*a] = true;
        flags_[*b] = true;
    }
}

bool TSeparation::operator()(TPictureId a, TPictureId b) const {
    return pairs_.count(Key(a, b)) != 0;
}

size_t UpgradeEarlierMarks(TNotDuplicateMarks& marks, const TMatchGraph& graph) {
    size_t upgraded = 0;
    for (TNotDuplicateMark& mark : marks.Marks()) {
        // Only a definite true upgrades a mark; one with an unknown side keeps its signature
        // texts.
        if (!mark.Earlier() || EarlierHolds(mark, graph) != true) continue;
        const std::string stamp1 = ContentStamp(mark.File1);
        const std::string stamp2 = ContentStamp(mark.File2);
        // An empty stamp means the file could not be stat'ed, so the mark is left as it is and not
        // counted.
        if (stamp1.empty() || stamp2.empty()) continue;
        mark.Stamp1 = stamp1;
        mark.Stamp2 = stamp2;
        ++upgraded;
    }
    return upgraded;
}

}  // namespace corvane
