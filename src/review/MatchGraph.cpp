/*
 * Holds the match table as a compact graph. TPictureNames interns each file name to a dense id,
 * storing the characters in fixed-size blocks and finding them through an open-addressed table.
 * TMatchGraph keeps one edge per match row, plus one byte per signature value for pictures that
 * have a signature. Load fills the rows first and then attaches signatures only to names those
 * rows introduced. Edges then filters the rows against a margin, recomputing the difference where
 * both signatures are known.
 */
#include "review/MatchGraph.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>

#include "matching/SignatureCompare.h"
#include "tablestore/SignatureTables.h"
#include "util/Exception.h"

namespace corvane {

// ---- TPictureNames

size_t TPictureNames::Slot(std::string_view name) const {
    // The mask works only while the slot count is a power of two, which doubling keeps. A slot
    // holds id + 1, so 0 means empty. The probe stops at the name's slot or at the first empty
    // one, and the half-full limit in Intern makes sure an empty one exists.
    const size_t mask = slots_.size() - 1;
    size_t slot = std::hash<std::string_view>()(name) & mask;
    while (slots_[slot] != 0 && Name(slots_[slot] - 1) != name) slot = (slot + 1) & mask;
    return slot;
}

void TPictureNames::Rehash(size_t slotCount) {
    // Old entries are reinserted by their name's hash without any name comparison, since every
    // interned name is already distinct.
    std::vector<uint32_t> old(slotCount, 0);
    old.swap(slots_);
    const size_t mask = slots_.size() - 1;
    for (uint32_t entry : old) {
        if (entry == 0) continue;
        size_t slot = std::hash<std::string_view>()(Name(entry - 1)) & mask;
        while (slots_[slot] != 0) slot = (slot + 1) & mask;
        slots_[slot] = entry;
    }
}

void TPictureNames::Reserve(size_t count) {
    starts_.reserve(count);
    lengths_.reserve(count);
    size_t slotCount = slots_.size();
    while (count * 2 > slotCount) slotCount *= 2;
    if (slotCount != slots_.size()) Rehash(slotCount);
}

uint32_t TPictureNames::Store(std::string_view name) {
    if (name.size() > kBlockMask || name.size() > UINT16_MAX)
        throw Exception("A file name too long to group");
    // A name never straddles two blocks; when it does not fit in the rest of the current block, a
    // fresh block starts at offset 0. The cap on blocks keeps block << kBlockBits within 32 bits.
    if (used_ + name.size() > kBlockMask + 1) {
        if (blocks_.size() >= (size_t{1} << (32 - kBlockBits)))
            throw Exception("Too many file names to group");
        blocks_.push_back(std::make_unique<char[]>(kBlockMask + 1));
        used_ = 0;
    }
    const auto block = static_cast<uint32_t>(blocks_.size() - 1);
    std::copy(name.begin(), name.end(), blocks_.back().get() + used_);
    const uint32_t at = (block << kBlockBits) | used_;
    used_ += static_cast<uint32_t>(name.size());
    return at;
}

TPictureId TPictureNames::Intern(std::string_view name) {
    const size_t slot = Slot(name);
    if (slots_[slot] != 0) return slots_[slot] - 1;
    const auto id = static_cast<TPictureId>(Size());
    starts_.push_back(Store(name));
    lengths_.push_back(static_cast<uint16_t>(name.size()));
    slots_[slot] = id + 1;
    // At most half the slots taken keeps the probes short.
    if (Size() * 2 > slots_.size()) Rehash(slots_.size() * 2);
    return id;
}

std::optional<TPictureId> TPictureNames::Find(std::string_view name) const {
    const size_t slot = Slot(name);
    if (slots_[slot] == 0) return std::nullopt;
    return slots_[slot] - 1;
}

size_t TPictureNames::MemoryUsed() const {
    return blocks_.size() * (kBlockMask + 1) + starts_.capacity() * sizeof(uint32_t) +
           lengths_.capacity() * sizeof(uint16_t) + slots_.capacity() * sizeof(uint32_t);
}

// ---- TMatchGraph

void TMatchGraph::Load(TMatchTableObjects& matches, TSignaturesTableObjects& signatures) {
    *this = TMatchGraph();
    TStoreTable& rows = matches.MatchTable;
    // Sized once: a vector that doubles holds twice its rows for a moment.
    Reserve(static_cast<size_t>(rows.RecordCount()));
    for (rows.First(); !rows.AtEnd(); rows.Next())
        AddRow(matches.MatchTableFile1.Value(), matches.MatchTableFile2.Value(),
               matches.MatchTableMaxDiff.Value());
    TStoreTable& records = signatures.SignaturesTable;
    std::string fullName;
    for (records.First(); !records.AtEnd(); records.Next()) {
        fullName = signatures.SignaturesTableFilePath.Value();
        fullName += signatures.SignaturesTableFileName.Value();
        // Signatures of files that no match row names are skipped, so no id is interned for them.
        if (names_.Find(fullName))
            SetSignature(fullName, signatures.SignaturesTableSignature.Value());
    }
}

void TMatchGraph::Reserve(size_t rows) {
    rows_.reserve(rows);
    names_.Reserve(rows);
}

void TMatchGraph::AddRow(std::string_view file1, std::string_view file2, int32_t maxDiff) {
    const TPictureId a = names_.Intern(file1);
    const TPictureId b = names_.Intern(file2);
    rows_.push_back({a, b, maxDiff});
}

void TMatchGraph::SetSignature(std::string_view fullName, std::string_view signatureText) {
    const std::optional<TPictureId> id = names_.Find(fullName);
    if (!id) return;
    // The signature arrays grow lazily to the name count, so ids interned after the last
    // SetSignature read as having no signature.
    if (values_.size() < names_.Size()) {
        values_.resize(names_.Size());
        hasValues_.resize(names_.Size(), false);
    }
    TSignature signature;
    // A text that does not parse leaves the picture flagged as having no signature, so Edges falls
    // back to the stored difference for its rows.
    hasValues_[*id] = TryStringToPictureSignature(signatureText, signature);
    for (int i = 0; i < TSignature::kValues; ++i)
        values_[*id][i] = static_cast<uint8_t>(signature.Values[i]);
}

std::optional<TSignature> TMatchGraph::SignatureOf(TPictureId id) const {
    if (id >= hasValues_.size() || !hasValues_[id]) return std::nullopt;
    TSignature signature;
    for (int i = 0; i < TSignature::kValues; ++i) signature.Values[i] = values_[id][i];
    return signature;
}

std::vector<TMatchEdge> TMatchGraph::Edges(int32_t margin, bool perChannel) const {
    std::vector<TMatchEdge> edges;
    edges.reserve(rows_.size());
    for (const TMatchEdge& row : rows_) {
        const std::optional<TSignature> a = SignatureOf(row.A);
        const std::optional<TSignature> b = a ? SignatureOf(row.B) : std::nullopt;
        // Without both signatures the table's stored difference decides: a row with MaxDiff 12 is
        // dropped for margin 10. With both signatures, SignaturesMatch recomputes the difference
        // and the edge carries the new value.
        if (!b) {
            if (row.MaxDiff <= margin) edges.push_back(row);
            continue;
        }
        int32_t maxDiff = 0;
        if (SignaturesMatch(*a, *b, margin, perChannel, maxDiff))
            edges.push_back({row.A, row.B, maxDiff});
    }
    return edges;
}

size_t TMatchGraph::MemoryUsed() const {
    return names_.MemoryUsed() + rows_.capacity() * sizeof(TMatchEdge) +
           values_.capacity() * sizeof(TValues) + hasValues_.capacity() / 8;
}

}  // namespace corvane
