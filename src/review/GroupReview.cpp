/*
 * Keeps the review state built from the match and signature tables. Load reads the match graph and
 * the "not a duplicate" marks. Regroup forms groups from the graph's edges at a margin and mode,
 * keeping marked pairs apart, and resets the selection each time. ReloadMarks reuses the margin
 * and mode stored by the last Regroup (0 and per channel before any). A selection survives a
 * regroup only by file name, through SelectedFiles and then Reselect.
 */
#include "review/GroupReview.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "review/MarkSeparation.h"
#include "util/Exception.h"

namespace corvane {

void TGroupReview::Load(TMatchTableObjects& matches, TSignaturesTableObjects& signatures,
                        const std::string& programFolder) {
    TMatchGraph graph;
    graph.Load(matches, signatures);
    Load(std::move(graph), programFolder);
}

void TGroupReview::Load(TMatchGraph graph, const std::string& programFolder) {
    programFolder_ = programFolder;
    graph_ = std::move(graph);
    marks_.Load(programFolder);
    // Marks of an earlier version that hold take the files' stamps; where
    // they cannot be saved they are taken again at the next load.
    if (UpgradeEarlierMarks(marks_, graph_) > 0) try {
            marks_.Save(programFolder);
        } catch (const Exception&) {
        }
    // Groups of the previous graph are dropped; there are none until Regroup runs.
    groups_ = TGroups();
    selection_.Reset(groups_);
}

void TGroupReview::Regroup(int32_t margin, bool perChannel) {
    margin_ = margin;
    perChannel_ = perChannel;
    std::vector<TMatchEdge> edges = graph_.Edges(margin, perChannel);
    const TSeparation separation(graph_, marks_);
    // The lapsed count is taken on every regroup, whether or not any mark still holds.
    lapsedMarks_ = separation.Lapsed();
    // With no separation the edges are moved into FormGroups unconstrained; otherwise they are
    // copied and the separation is passed by reference, so marked pairs do not end up joined.
    if (separation.Empty()) {
        groups_ = FormGroups(graph_.Names().Size(), std::move(edges));
    } else {
        groups_ =
            FormGroups(graph_.Names().Size(), edges, std::cref(separation), separation.Flags());
    }
    selection_.Reset(groups_);
}

std::vector<size_t> TGroupReview::ListedGroups(TOrder order, std::string_view folder) const {
    std::vector<size_t> listed;
    for (size_t g = 0; g < groups_.Count(); ++g) {
        const std::span<const TGroupMember> members = groups_.Group(g);
        // A plain prefix test on the names: a folder without a trailing slash, such as /a/b, also
        // matches /a/bc/x.jpg.
        if (folder.empty() || std::any_of(members.begin(), members.end(), [&](const auto& m) {
                return Name(m.Picture).substr(0, folder.size()) == folder;
            }))
            listed.push_back(g);
    }
    auto farthest = [&](size_t g) {
        int32_t diff = 0;
        for (const TGroupMember& member : groups_.Group(g)) diff = std::max(diff, member.MaxDiff);
        return diff;
    };
    // Size is negated so that the ascending sort puts larger groups first: sizes 5 and 3 become -5
    // and -3.
    auto size = [&](size_t g) { return -static_cast<int64_t>(groups_.Group(g).size()); };
    // The stable sort leaves tied groups in group-number order.
    std::stable_sort(listed.begin(), listed.end(), [&](size_t x, size_t y) {
        if (order == TOrder::Largest)
            return std::pair(size(x), farthest(x)) < std::pair(size(y), farthest(y));
        return std::pair(farthest(x), size(x)) < std::pair(farthest(y), size(y));
    });
    return listed;
}

void TGroupReview::SelectByRules(const TKeepChooser& chooser) {
    // Pixels are read for each member only when the chooser needs them.
    const bool withPixels = chooser.NeedsPixels();
    corvane::SelectByRules(
        groups_, chooser,
        [&](TPictureId picture) {
            return ReadMemberFacts(std::string(graph_.Names().Name(picture)), withPixels);
        },
        selection_);
}

void TGroupReview::ReloadMarks() {
    marks_.Load(programFolder_);
    // The names are taken before Regroup, because Regroup resets the selection.
    const std::vector<std::string> selected = SelectedFiles();
    Regroup(margin_, perChannel_);
    Reselect(selected);
}

std::vector<std::pair<std::string, std::string>> TGroupReview::PairsOf(size_t group) const {
    const std::span<const TGroupMember> members = groups_.Group(group);
    std::vector<std::pair<std::string, std::string>> pairs;
    // Every unordered pair once: 4 members give 6 pairs.
    for (size_t i = 0; i < members.size(); ++i)
        for (size_t j = i + 1; j < members.size(); ++j)
            pairs.emplace_back(Name(members[i].Picture), Name(members[j].Picture));
    return pairs;
}

std::vector<std::string> TGroupReview::SelectedFiles() const {
    std::vector<std::string> files;
    for (size_t g = 0; g < groups_.Count(); ++g) {
        const std::span<const TGroupMember> members = groups_.Group(g);
        for (size_t m = 0; m < members.size(); ++m)
            if (selection_.Selected(g, m)) files.emplace_back(Name(members[m].Picture));
    }
    return files;
}

void TGroupReview::Reselect(const std::vector<std::string>& files) {
    // Group and member of every picture, found once.
    std::vector<std::pair<uint32_t, uint32_t>> place(graph_.Names().Size(), {UINT32_MAX, 0});
    for (size_t g = 0; g < groups_.Count(); ++g) {
        const std::span<const TGroupMember> members = groups_.Group(g);
        for (size_t m = 0; m < members.size(); ++m)
            place[members[m].Picture] = {static_cast<uint32_t>(g), static_cast<uint32_t>(m)};
    }
    for (const std::string& file : files) {
        const std::optional<TPictureId> picture = graph_.Names().Find(file);
        // Names that are unknown or belong to no group are skipped.
        if (!picture || place[*picture].first == UINT32_MAX) continue;
        selection_.SetSelected(place[*picture].first, place[*picture].second, true);
    }
}

}  // namespace corvane
