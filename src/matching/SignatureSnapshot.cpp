/*
 * Holds an in-memory copy of the signatures table in BySignature order, with lookups by file key
 * and by text bound. Add stores, for each position, a packed 4-character prefix, flags, byte
 * values and name. Texts not in the canonical 4-characters-per-value form keep their text and
 * parse error in odd_. Load then builds an open-addressed key table. Only when every text is
 * canonical does it also build a TMatchFinder that takes over the values, plus a table of first
 * positions by first value. Range searches go through an optional TRangeMatchPrefetch bound to one
 * margin and colour setting.
 */
#include "matching/SignatureSnapshot.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <thread>

#include "matching/MatchSearch.h"
#include "tablestore/SignatureTables.h"

namespace corvane {

namespace {

// Four characters per value.
constexpr size_t kTextLength = TSignature::kValues * 4;

// One value within 0..255 as SignatureToString writes it: right-aligned in 4
// characters.
void WriteCanonicalField(unsigned v, char* text) {
    // The first character is always a space, so 255 becomes " 255", 42 "  42" and 7 "   7".
    text[0] = ' ';
    text[1] = v >= 100 ? static_cast<char>('0' + v / 100) : ' ';
    text[2] = v >= 10 ? static_cast<char>('0' + v / 10 % 10) : ' ';
    text[3] = static_cast<char>('0' + v % 10);
}

void WriteCanonicalText(const uint8_t* values, char* text) {
    for (int i = 0; i < TSignature::kValues; ++i) WriteCanonicalField(values[i], text + 4 * i);
}

// The first 4 characters of the canonical text of a signature whose first
// value is V, big-endian.
uint32_t CanonicalPrefix(unsigned v) {
    // Packing big-endian makes integer order follow the order of the 4 characters. E.g.
    // CanonicalPrefix(7) < CanonicalPrefix(42), since a space sorts before a digit in the third
    // place.
    char field[4];
    WriteCanonicalField(v, field);
    uint32_t prefix = 0;
    for (const char c : field) prefix = prefix << 8 | static_cast<uint8_t>(c);
    return prefix;
}

size_t KeyHash(std::string_view fileName, std::string_view filePath) {
    // Combines the hashes of file name and path into one hash, of which KeySlot keeps the low
    // bits.
    const size_t h = std::hash<std::string_view>()(fileName);
    return (h ^ (std::hash<std::string_view>()(filePath) + 0x9E3779B97F4A7C15ull + (h << 6) +
                 (h >> 2))) *
           0x9E3779B97F4A7C15ull;
}

}  // namespace

bool IsCanonicalText(const uint8_t* values, std::string_view text) {
    // True only when the text is exactly what WriteCanonicalText writes for the values, length
    // included.
    if (text.size() != kTextLength) return false;
    char canonical[kTextLength];
    WriteCanonicalText(values, canonical);
    return std::memcmp(canonical, text.data(), kTextLength) == 0;
}

void TSignatureSnapshot::Clear() {
    // Resetting prefetch_ first stops its worker, which reads the finder, before the finder is
    // freed.
    prefetch_.reset();
    finder_.reset();
    hot_.clear();
    compact_.clear();
    names_.clear();
    // nameStart_ holds one more entry than there are positions, so position i's name spans
    // nameStart_[i] to nameStart_[i+1].
    nameStart_.assign(1, 0);
    pathLength_.clear();
    odd_.clear();
    keySlots_.clear();
    nextWithStatus_[0].clear();
    nextWithStatus_[1].clear();
    firstWithValue_.clear();
}

void TSignatureSnapshot::Add(const std::string& fileName, const std::string& filePath,
                             const std::string& text, const TIgnoreList& ignore) {
    // Positions are assigned in call order, so Load's walk in BySignature order gives them that
    // order.
    const uint32_t position = static_cast<uint32_t>(hot_.size());
    THot hot;
    // Prefix packs the first 4 characters big-endian, with zeros for a shorter text, for use by
    // TextAbove.
    for (size_t i = 0; i < 4; ++i) {
        const uint8_t c = i < text.size() ? static_cast<uint8_t>(text[i]) : 0;
        hot.Prefix = hot.Prefix << 8 | c;
    }
    hot.LongText = text.size() > 4;
    hot.Ignored = ignore.Contains(filePath);
    // A values entry is appended even for a text that fails to parse, keeping compact_ aligned
    // with hot_.
    TValues& bytes = compact_.emplace_back();
    std::string parseError;
    try {
        hot.Compact = ToByteValues(StringToSignature(text), bytes);
    } catch (const Exception& error) {
        parseError = error.Message();
    }
    // Canonical needs all values in byte range and the text in canonical form. Anything else is
    // kept verbatim in odd_, so Text and ParseError can return it.
    hot.Canonical = hot.Compact && IsCanonicalText(bytes.data(), text);
    if (!hot.Canonical) odd_.emplace(position, TOddEntry{text, std::move(parseError)});
    hot_.push_back(hot);
    // Path and name are stored back to back, and pathLength_ marks the split.
    names_ += filePath;
    names_ += fileName;
    nameStart_.push_back(names_.size());
    pathLength_.push_back(static_cast<uint32_t>(filePath.size()));
}

void TSignatureSnapshot::Load(TSignaturesTableObjects& objects, const TIgnoreList& ignore) {
    Clear();
    TStoreTable& table = objects.SignaturesTable;
    TCursorRestorer restorer(table);
    table.SetIndexName("BySignature");
    // Reserving from RecordCount avoids regrowth during the walk.
    const size_t count = static_cast<size_t>(table.RecordCount());
    hot_.reserve(count);
    compact_.reserve(count);
    nameStart_.reserve(count + 1);
    pathLength_.reserve(count);
    for (table.First(); !table.AtEnd(); table.Next()) {
        Add(objects.SignaturesTableFileName.Value(), objects.SignaturesTableFilePath.Value(),
            objects.SignaturesTableSignature.Value(), ignore);
    }
    // BuildKeys and BuildFinder run only after every record is added; BuildFinder moves the values
    // away.
    restorer.Restore();
    BuildKeys();
    BuildFinder();
}

size_t TSignatureSnapshot::KeySlot(std::string_view fileName, std::string_view filePath) const {
    // keySlots_ has a power-of-two size, so masking gives the slot. It must not be empty, as Find
    // checks first.
    return KeyHash(fileName, filePath) & (keySlots_.size() - 1);
}

bool TSignatureSnapshot::HasKey(size_t position, std::string_view fileName,
                                std::string_view filePath) const {
    const std::string_view name = FullName(position);
    // The path length must match too, so path "a/" with name "bc" differs from path "a/b" with
    // name "c".
    return pathLength_[position] == filePath.size() &&
           name.size() == filePath.size() + fileName.size() &&
           name.substr(0, filePath.size()) == filePath && name.substr(filePath.size()) == fileName;
}

// Open addressing with linear probing. Slots hold position plus one, with 0 marking an empty slot.
void TSignatureSnapshot::BuildKeys() {
    size_t capacity = 16;
    while (capacity < 2 * Size()) capacity *= 2;
    keySlots_.assign(capacity, 0);
    for (size_t position = 0; position < Size(); ++position) {
        const std::string_view name = FullName(position);
        const std::string_view filePath = name.substr(0, pathLength_[position]);
        const std::string_view fileName = name.substr(pathLength_[position]);
        size_t slot = KeySlot(fileName, filePath);
        bool repeated = false;
        while (keySlots_[slot] != 0 && !repeated) {
            repeated = HasKey(keySlots_[slot] - 1, fileName, filePath);
            slot = (slot + 1) & (capacity - 1);
        }
        // A repeated key keeps its first position; later records with that key are not indexed.
        if (!repeated) keySlots_[slot] = static_cast<uint32_t>(position + 1);
    }
}

// nextWithStatus_[s][i] is the first position at or after i whose ignored flag equals s == 1, or
// count if none. E.g. flags false, true, false give [0,2,2] for status 0 and [1,1,3] for status 1.
void TSignatureSnapshot::BuildFinder() {
    const size_t count = Size();
    for (int status = 0; status < 2; ++status) {
        nextWithStatus_[status].assign(count, static_cast<uint32_t>(count));
        uint32_t next = static_cast<uint32_t>(count);
        for (size_t i = count; i-- > 0;) {
            if (hot_[i].Ignored == (status == 1)) next = static_cast<uint32_t>(i);
            nextWithStatus_[status][i] = next;
        }
    }
    // The finder takes the order of the texts for the order of the values,
    // true of the program's own form only (a zero-padded field sorts apart
    // from its value); the plain scan also reports bad texts in order.
    for (size_t i = 0; i < count; ++i)
        if (!hot_[i].Canonical) return;
    // firstWithValue_[v] becomes the first position whose first value is at least v; entry 256
    // stays count and marks the end.
    firstWithValue_.assign(257, static_cast<uint32_t>(count));
    // Walking backwards leaves each value's smallest position.
    for (size_t i = count; i-- > 0;) firstWithValue_[compact_[i][0]] = static_cast<uint32_t>(i);
    // Carrying the minimum down fills in values no record has. E.g. with first values 3 and 5,
    // entry 4 gets the position of the first 5.
    for (size_t v = 256; v-- > 0;)
        firstWithValue_[v] = std::min(firstWithValue_[v], firstWithValue_[v + 1]);
    std::vector<bool> ignored(count);
    for (size_t i = 0; i < count; ++i) ignored[i] = hot_[i].Ignored;
    // The finder keeps the values; the snapshot reads them from it.
    finder_ = std::make_unique<TMatchFinder>(std::move(compact_), std::move(ignored));
    // A moved-from vector is only valid but unspecified, so compact_ is emptied explicitly.
    compact_ = {};
}

void TSignatureSnapshot::Prefetch(int32_t margin, bool perChannel) {
    // Without a finder nothing is prefetched.
    if (!finder_) return;
    // A worker already running for these settings is kept.
    if (prefetch_ && prefetch_->Margin() == margin && prefetch_->PerChannel() == perChannel) return;
    // Asked once per record: the processor count costs a file read.
    static const unsigned processors = std::thread::hardware_concurrency();
    // hardware_concurrency returns 0 when unknown, which also counts as too few.
    if (processors < 2) return;
    // Destroying the old prefetch stops and joins its worker first.
    prefetch_.reset();
    // Room for a few rows per record; a search that finds far more computes
    // the rest as it goes instead of holding them all.
    const size_t rowsMemory = Size() * 6 * sizeof(TFoundMatch) + (64u << 10);
    try {
        prefetch_ = std::make_unique<TRangeMatchPrefetch>(*finder_, margin, perChannel, rowsMemory);
    } catch (const std::exception&) {
        // No thread or no memory for it: the searches run on this thread.
    }
}

void TSignatureSnapshot::RangeMatches(size_t position, int32_t margin, bool perChannel,
                                      std::vector<TFoundMatch>& out) const {
    // Uses the prefetch only when its margin and colour setting match. The direct path needs a
    // finder from BuildFinder.
    if (prefetch_ && prefetch_->Margin() == margin && prefetch_->PerChannel() == perChannel)
        prefetch_->Take(static_cast<uint32_t>(position), out);
    else
        finder_->RangeMatches(static_cast<uint32_t>(position), margin, perChannel, out);
}

TSignature TSignatureSnapshot::Values(size_t position) const {
    TSignature values;
    std::copy_n(CompactValues(position), TSignature::kValues, values.Values.begin());
    return values;
}

std::string TSignatureSnapshot::Text(size_t position) const {
    // Canonical texts are rebuilt from the values; others come back verbatim.
    if (!hot_[position].Canonical) return odd_.at(static_cast<uint32_t>(position)).Text;
    std::string text(kTextLength, ' ');
    WriteCanonicalText(CompactValues(position), text.data());
    return text;
}

const std::string& TSignatureSnapshot::ParseError(size_t position) const {
    // Throws for a position with canonical text, which has no odd_ entry.
    return odd_.at(static_cast<uint32_t>(position)).ParseError;
}

// Returns the first position at or after from whose text is above boundText, or Size() if none.
// Texts ascend with position, which both searches rely on.
size_t TSignatureSnapshot::FirstAbove(size_t from, const std::string& boundText) const {
    uint32_t bound = 0;
    if (!firstWithValue_.empty() && snapshot_detail::BoundPrefix(boundText, bound)) {
        // Canonical texts are longer than the bound and ordered by their
        // first value: the first one above is that of the smallest first
        // value whose 4 characters are not below the bound.
        size_t low = 0, high = 256;
        while (low < high) {
            const size_t middle = (low + high) / 2;
            if (CanonicalPrefix(static_cast<unsigned>(middle)) >= bound)
                high = middle;
            else
                low = middle + 1;
        }
        // low ends at 256 when no prefix reaches the bound, and firstWithValue_ holds count there.
        // E.g. bound " 111" gives low 111, the first position with first value 111 or more.
        return std::max<size_t>(from, firstWithValue_[low]);
    }
    // Binary search on TextAbove, which turns from false to true along the ascending texts.
    size_t low = from, high = Size();
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        if (TextAbove(middle, boundText))
            high = middle;
        else
            low = middle + 1;
    }
    return low;
}

bool TSignatureSnapshot::TextAbove(size_t position, const std::string& boundText) const {
    const THot& hot = hot_[position];
    uint32_t bound = 0;
    // A longer text is above a 4-character bound exactly when its first 4
    // characters are not below it.
    if (hot.LongText && snapshot_detail::BoundPrefix(boundText, bound)) return hot.Prefix >= bound;
    // Shorter texts, and bounds BoundPrefix cannot pack, compare as whole strings.
    return Text(position) > boundText;
}

std::optional<size_t> TSignatureSnapshot::Find(const std::string& fileName,
                                               const std::string& filePath,
                                               const std::string& signatureText) const {
    // An empty key table, as before Load, finds nothing.
    if (keySlots_.empty()) return std::nullopt;
    // Probes from the key's slot up to the first empty slot. Only the first record of a repeated
    // key is in the table.
    for (size_t slot = KeySlot(fileName, filePath); keySlots_[slot] != 0;
         slot = (slot + 1) & (keySlots_.size() - 1)) {
        const size_t position = keySlots_[slot] - 1;
        if (!HasKey(position, fileName, filePath)) continue;
        const bool sameText = hot_[position].Canonical
                                  ? IsCanonicalText(CompactValues(position), signatureText)
                                  : odd_.at(static_cast<uint32_t>(position)).Text == signatureText;
        // A record with this key but another text gives nullopt, the same as no record.
        if (!sameText) return std::nullopt;
        return position;
    }
    return std::nullopt;
}

size_t TSignatureSnapshot::MemoryUsed() const {
    size_t odd = 0;
    for (const auto& [position, entry] : odd_)
        odd += sizeof(entry) + 32 + entry.Text.capacity() + entry.ParseError.capacity();
    // The nextWithStatus_ term counts 8 bytes per entry of one array, covering both uint32_t
    // arrays. compact_ is empty once the finder holds the values, and the finder counts them
    // itself.
    return hot_.capacity() * sizeof(THot) + compact_.capacity() * sizeof(TValues) +
           names_.capacity() + nameStart_.capacity() * sizeof(size_t) +
           pathLength_.capacity() * sizeof(uint32_t) + keySlots_.capacity() * sizeof(uint32_t) +
           nextWithStatus_[0].capacity() * 8 + odd + (finder_ ? finder_->MemoryUsed() : 0);
}

}  // namespace corvane
