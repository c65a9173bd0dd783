/*
 * Keeps a table in two files: a data file holding a header, field descriptions and fixed-length
 * records, and an index file whose first page is a header and whose later pages hold trees. Create
 * writes both headers. Open checks the headers against each other and against the file sizes.
 * Insert, Update and Remove change records and trees between a BeginChange and a Checkpoint. The
 * data header's change counter is raised and synced before the first change and raised again at
 * Checkpoint, when the index header copies it as its sync counter, so an Open after a crash
 * mid-change sees the two differ and fails. With a vouching field, new record bytes are held back
 * and written in FlushVouched's ordered, synced steps, so a record counts only once its flag byte
 * lands.
 */
#include "tablestore/TableFiles.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace corvane::store {

namespace {

// Current wall-clock time as fractional days, plus a fixed 25569; e.g. 43200 seconds after the
// Unix epoch gives 25569.5.
double NowAsDateTime() {
    using namespace std::chrono;
    const double seconds = duration<double>(system_clock::now().time_since_epoch()).count();
    return 25569.0 + seconds / 86400.0;
}

// Strips only space characters from both ends; tabs and other whitespace stay, so "  a b " gives
// "a b".
std::string Trim(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && text[begin] == ' ') ++begin;
    while (end > begin && text[end - 1] == ' ') --end;
    return text.substr(begin, end - begin);
}

// Splits on ';', trims each piece and drops empty pieces, so " a ; ;b;" gives {"a","b"} and an
// empty list gives no names. The loop runs while start <= size so that the piece after the last
// ';' is still examined.
std::vector<std::string> SplitFieldList(const std::string& list) {
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        std::string name = Trim(list.substr(start, end - start));
        if (!name.empty()) names.push_back(name);
        start = end + 1;
    }
    return names;
}

// Case-insensitive linear search; gives the position in fields, or -1 when no field has the name.
int FindStoredField(const std::vector<TStoredField>& fields, const std::string& name) {
    for (size_t i = 0; i < fields.size(); ++i)
        if (SameTextIgnoringCase(fields[i].name, name)) return static_cast<int>(i);
    return -1;
}

// Builds one index description from its definition. A primary index gets an empty name and is
// always unique. Field names beyond kMaxIndexFields are ignored rather than failing, an unknown
// field name fails 10023, and no fields at all fails 10026.
TIndexDesc DescOf(const std::vector<TStoredField>& fields, const TIndexDef& def, bool primary) {
    TIndexDesc index;
    index.name = primary ? std::string() : def.Name;
    index.unique = primary || (def.Options & ixUnique) != 0;
    index.caseInsensitive = (def.Options & ixCaseInsensitive) != 0;
    for (const auto& name : SplitFieldList(def.Fields)) {
        if (index.fields.size() == static_cast<size_t>(kMaxIndexFields)) break;
        const int number = FindStoredField(fields, name);
        if (number < 0) Fail(10023, {name, index.name});
        index.fields.push_back(number);
    }
    if (index.fields.empty()) Fail(10026, {index.name});
    index.keyLength = KeyLengthOf(fields, index);
    // A non-unique index may exceed kMaxKeyLength by 4 bytes; with keyLength kMaxKeyLength + 4 a
    // non-unique index passes and a unique one fails 10026.
    if (index.keyLength - (index.unique ? 0 : 4) > kMaxKeyLength) Fail(10026, {index.name});
    return index;
}

// Records held back for their vouching field share the syncs of one flush:
// at most this many, held at most this long (a compute run stores a few
// pictures a second, a bulk load thousands).
constexpr size_t kVouchGroup = 4096;
constexpr std::chrono::milliseconds kVouchDelay{1000};

// Keeps the trailing '/', so "db/t.dat" gives "db/"; a path without '/' gives an empty string.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The field descriptions at the start of `descs` that pass their checks,
// offsets running from the record prefix and names unique, up to the first
// that does not.
std::vector<TStoredField> ReadFieldDescsUntilBad(const std::vector<uint8_t>& descs) {
    std::vector<TStoredField> fields;
    // Each field takes its width plus one byte, starting at its flag byte; the first field starts
    // right after the record prefix.
    int offset = kRecordPrefix;
    for (size_t i = 0; i < descs.size() / kFieldDescSize; ++i) {
        try {
            fields.push_back(
                ReadFieldDesc(descs.data() + i * kFieldDescSize, static_cast<int>(i + 1), offset));
        } catch (const TStoreFault&) {
            break;
        }
        // The newest name is compared with every earlier field but not with itself (end() - 1). A
        // repeated name, or a field that would push the record past kMaxRecordLength, is dropped
        // and ends the list.
        const bool repeated = std::any_of(fields.begin(), fields.end() - 1, [&](const auto& f) {
            return SameTextIgnoringCase(f.name, fields.back().name);
        });
        if (repeated || offset + fields.back().width + 1 > kMaxRecordLength) {
            fields.pop_back();
            break;
        }
        offset += fields.back().width + 1;
    }
    return fields;
}

// The record length of the first `count` fields (one at least).
int RecordLengthOf(const std::vector<TStoredField>& fields, size_t count) {
    // Last field's offset + width + its flag byte; e.g. offset 30 and width 8 give 39.
    const TStoredField& last = fields[count - 1];
    return last.offset + last.width + 1;
}

// `count` descriptions after the header, fewer when the file ends first.
std::vector<uint8_t> ReadFieldDescBytes(TStoreFile& data, size_t count) {
    // Reads up to count descriptions; when the file ends mid-description, that partial one is cut
    // off by the resize below.
    std::vector<uint8_t> descs(count * kFieldDescSize);
    size_t done = 0;
    if (data.ReadAt(kDataHeaderSize, descs.data(), descs.size(), done) != 0) Fail(9217);
    descs.resize(done - done % kFieldDescSize);
    return descs;
}

}  // namespace

// Fills header from the first bytes, then reads exactly fieldCount descriptions. Fails 8961 unless
// all of them pass their checks and their record length equals the header's; read errors fail
// 9217.
std::vector<TStoredField> ReadStoredFields(TStoreFile& data, TDataHeader& header) {
    uint8_t head[kDataHeaderSize];
    size_t done = 0;
    if (data.ReadAt(0, head, sizeof head, done) != 0) Fail(9217);
    header = ReadDataHeader(head, done);
    std::vector<TStoredField> fields =
        ReadFieldDescsUntilBad(ReadFieldDescBytes(data, header.fieldCount));
    if (fields.size() != header.fieldCount ||
        RecordLengthOf(fields, fields.size()) != header.recordLength)
        Fail(8961);
    return fields;
}

// Works out the fields and header to rewrite a damaged data file; a header of another version
// fails 12035. The fields come from the definitions when the file is too short for them, from the
// stored header when its first fieldCount good descriptions match its record length, and otherwise
// from the descriptions that read well, under a rebuilt header.
TRepairDescription ReadRepairDescription(TStoreFile& data, const TFieldDefs& fieldDefs) {
    using TSource = TRepairDescription::TSource;
    uint64_t size = 0;
    uint8_t head[kDataHeaderSize];
    size_t done = 0;
    if (data.Size(size) != 0 || data.ReadAt(0, head, sizeof head, done) != 0) Fail(9217);
    const THeaderKind kind = KindOfDataHeader(head, done);
    if (kind == THeaderKind::OtherVersion) Fail(12035);
    TRepairDescription description;
    // E.g. with three definitions, any file shorter than the header plus three descriptions.
    if (size < kDataHeaderSize + uint64_t{fieldDefs.size()} * kFieldDescSize) {
        description.source = TSource::Definitions;
        description.fields = StoredFieldsOf(fieldDefs);
    } else {
        // Reads as many descriptions as fit, up to kMaxFields, without trusting the header's
        // count.
        const size_t room = static_cast<size_t>((size - kDataHeaderSize) / kFieldDescSize);
        description.fields =
            ReadFieldDescsUntilBad(ReadFieldDescBytes(data, std::min<size_t>(kMaxFields, room)));
        if (kind == THeaderKind::Ours) {
            description.header = ReadDataHeader(head, done);
            const size_t stored = description.header.fieldCount;
            // Fewer descriptions read well than the header counts: the
            // damage is in them, and what cannot be read is not rewritten.
            if (description.fields.size() < stored) Fail(8961);
            // Good descriptions beyond the stored count are dropped, and the header is returned as
            // read.
            if (RecordLengthOf(description.fields, stored) == description.header.recordLength) {
                description.fields.resize(stored);
                return description;
            }
        }
        // Reached when the header is not ours or the lengths disagree; RecordLengthOf needs at
        // least one field.
        if (description.fields.empty()) Fail(8961);
        description.source = TSource::HeaderRebuilt;
    }
    // In the definitions and rebuilt cases, a fresh header carries only the chosen fields' count
    // and record length.
    description.header = TDataHeader();
    description.header.fieldCount = static_cast<uint16_t>(description.fields.size());
    description.header.recordLength =
        static_cast<uint16_t>(RecordLengthOf(description.fields, description.fields.size()));
    return description;
}

// Maps an errno from opening a file to store codes: an unusable path gives 11010, refused access
// or lock gives 11013, no file handles left gives 11012, and anything else gives 11047.
int OpenErrorCode(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
        case EISDIR:
        case ENAMETOOLONG:
            return 11010;
        case EACCES:
        case EPERM:
        case EWOULDBLOCK:
        case EROFS:
        case ETXTBSY:
            return 11013;
        case EMFILE:
        case ENFILE:
            return 11012;
        default:
            return 11047;
    }
}

// Fails 9492 on zero fields or more than kMaxFields. Names must be non-empty, within
// kMaxNameLength, free of NUL and unique ignoring case among those accepted so far, else 10038.
// Only integer, datetime and string sized 1..kMaxStringSize pass, else 10000; non-string fields
// store size 0. Fails 9477 when the value LayOutFields returns exceeds kMaxRecordLength.
std::vector<TStoredField> StoredFieldsOf(const TFieldDefs& defs) {
    if (defs.empty() || defs.size() > static_cast<size_t>(kMaxFields)) Fail(9492);
    std::vector<TStoredField> fields;
    for (const auto& def : defs) {
        const bool nameOk =
            !def.Name.empty() && def.Name.size() <= static_cast<size_t>(kMaxNameLength) &&
            def.Name.find('\0') == std::string::npos && FindStoredField(fields, def.Name) < 0;
        if (!nameOk) Fail(10038, {def.Name});
        const bool typeOk =
            def.DataType == ftInteger || def.DataType == ftDateTime ||
            (def.DataType == ftString && def.Size >= 1 && def.Size <= kMaxStringSize);
        if (!typeOk) Fail(10000, {def.Name});
        TStoredField field;
        field.name = def.Name;
        field.type = def.DataType;
        field.size = def.DataType == ftString ? def.Size : 0;
        fields.push_back(field);
    }
    if (LayOutFields(fields) > kMaxRecordLength) Fail(9477);
    return fields;
}

// Index 0 of the result is the primary or, when there is none, a fieldless unique order index of
// key length 4; secondaries follow in definition order. Only the first ixPrimary definition
// becomes the primary, and later ones are taken as secondaries.
std::vector<TIndexDesc> IndexDescsOf(const std::vector<TStoredField>& fields,
                                     const TIndexDefs& defs, bool& noPrimary) {
    const TIndexDef* primary = nullptr;
    std::vector<const TIndexDef*> secondaries;
    for (const auto& def : defs) {
        if ((def.Options & ixPrimary) && !primary)
            primary = &def;
        else
            secondaries.push_back(&def);
    }
    // The count limit is checked before any name, and exceeding it fails 9487.
    if (secondaries.size() > static_cast<size_t>(kMaxSecondary)) Fail(9487);
    std::vector<TIndexDesc> indexes;
    noPrimary = primary == nullptr;
    if (primary) {
        indexes.push_back(DescOf(fields, *primary, true));
    } else {
        TIndexDesc order;  // records in identity (= physical) order
        order.unique = true;
        order.keyLength = 4;
        indexes.push_back(order);
    }
    for (const TIndexDef* def : secondaries) {
        if (def->Name.empty() || def->Name.size() > static_cast<size_t>(kMaxNameLength))
            Fail(10022, {def->Name});
        // Starting at 1 skips index 0, whose name is empty; names are compared ignoring case, and
        // a duplicate fails 10027.
        for (size_t i = 1; i < indexes.size(); ++i)
            if (SameTextIgnoringCase(indexes[i].name, def->Name)) Fail(10027, {def->Name});
        indexes.push_back(DescOf(fields, *def, false));
    }
    return indexes;
}

// ------------------------------------------------------------- create/open

void TTableFiles::Create(TStoreEnv& env, const TTablePaths& paths,
                         const std::vector<TStoredField>& fields,
                         const std::vector<TIndexDesc>& indexes, bool noPrimary) {
    // CreateNew with an exclusive lock: an existing data file fails 13060 instead of being
    // overwritten.
    std::unique_ptr<TStoreFile> data;
    int error = env.Open(paths.data, TOpenMode::CreateNew, TLockMode::Exclusive, false, data);
    if (error == EEXIST) Fail(13060);
    if (error != 0) Fail(OpenErrorCode(error));
    TDataHeader header;
    header.changeCounter = 1;
    header.fieldCount = static_cast<uint16_t>(fields.size());
    // Needs non-empty fields with offsets already laid out; the record length is the last offset +
    // width + flag byte.
    header.recordLength = static_cast<uint16_t>(fields.back().offset + fields.back().width + 1);
    std::vector<uint8_t> bytes(kDataHeaderSize + fields.size() * kFieldDescSize);
    WriteDataHeader(bytes.data(), header, NowAsDateTime());
    for (size_t i = 0; i < fields.size(); ++i)
        WriteFieldDesc(bytes.data() + kDataHeaderSize + i * kFieldDescSize, static_cast<int>(i + 1),
                       fields[i]);
    TIndexHeader index;
    index.changeCounter = 1;
    // Both counters start at 1, so Open's syncCounter == changeCounter check passes on a new
    // table.
    index.syncCounter = header.changeCounter;
    index.noPrimary = noPrimary;
    index.indexes = indexes;
    uint8_t page[kPageSize];
    WriteIndexHeader(page, index);
    std::unique_ptr<TStoreFile> indexFile;
    error = env.Open(paths.index, TOpenMode::CreateAlways, TLockMode::None, false, indexFile);
    // Writes the index page, then the data header and descriptions, syncs the index and then the
    // data, then syncs the folder so the new names persist.
    if (error == 0) error = indexFile->WriteAt(0, page, kPageSize);
    if (error == 0) error = data->WriteAt(0, bytes.data(), bytes.size());
    if (error == 0) error = indexFile->Sync();
    if (error == 0) error = data->Sync();
    if (error == 0) error = env.SyncFolder(FolderOf(paths.data));
    // On any failure the data file is closed and removed, so a retried CreateNew does not hit
    // EEXIST; the index file is left in place.
    if (error != 0) {
        data.reset();
        env.Remove(paths.data);
        FailWrite(error);
    }
}

// Locks the data file shared or exclusive and opens the index file without a lock. Checks the data
// size against the header, and the index header against the data header, before building the page
// cache.
std::unique_ptr<TTableFiles> TTableFiles::Open(TStoreEnv& env, const TTablePaths& paths,
                                               bool exclusive, bool readOnly, size_t cacheLimit) {
    std::unique_ptr<TTableFiles> table(new TTableFiles);
    table->exclusive_ = exclusive;
    table->readOnly_ = readOnly;
    const TLockMode lock = exclusive ? TLockMode::Exclusive : TLockMode::Shared;
    int error = env.Open(paths.data, TOpenMode::Existing, lock, readOnly, table->data_);
    if (error != 0) Fail(OpenErrorCode(error));
    uint64_t size = 0;
    if (table->data_->Size(size) != 0) Fail(9217);
    table->fields_ = ReadStoredFields(*table->data_, table->header_);
    const TDataHeader& header = table->header_;
    // Records begin right after the header and its fieldCount descriptions.
    table->dataStart_ = kDataHeaderSize + static_cast<uint64_t>(header.fieldCount) * kFieldDescSize;
    if (size < table->dataStart_) Fail(8961);
    const uint64_t body = size - table->dataStart_;
    // E.g. with recordLength 20 and nextRecNo 4, the body must be exactly 60 bytes (three places,
    // freed ones included); anything else fails 8961.
    if (body % header.recordLength != 0 || body / header.recordLength != header.nextRecNo - 1ull)
        Fail(8961);

    error =
        env.Open(paths.index, TOpenMode::Existing, TLockMode::None, readOnly, table->indexFile_);
    if (error != 0) Fail(OpenErrorCode(error));
    uint8_t page[kPageSize];
    size_t done = 0;
    if (table->indexFile_->ReadAt(0, page, kPageSize, done) != 0) Fail(9217);
    // A short first page fails 8961.
    if (done != static_cast<size_t>(kPageSize)) Fail(8961);
    table->index_ = ReadIndexHeader(page, table->fields_);
    uint64_t indexSize = 0;
    if (table->indexFile_->Size(indexSize) != 0) Fail(9217);
    // A syncCounter that differs means the data changed after the index's last checkpoint; this or
    // any of the other checks fails 8965.
    if (table->index_.syncCounter != header.changeCounter ||
        table->index_.nextPageOffset > indexSize || table->index_.liveRecords >= header.nextRecNo)
        Fail(8965);
    VerifyIndexPages(*table->indexFile_, table->index_.nextPageOffset / kPageSize);
    table->cache_ = std::make_unique<TPageCache>(*table->indexFile_, cacheLimit);
    return table;
}

TTableFiles::~TTableFiles() = default;

// Checkpoint runs first so held records and cached pages reach the files; the cache is released
// before the index file it reads through.
void TTableFiles::Close() {
    Checkpoint();
    cache_.reset();
    indexFile_.reset();
    data_.reset();
}

// ---------------------------------------------------------------- headers

void TTableFiles::WriteDataHeaderNow() {
    uint8_t bytes[kDataHeaderSize];
    WriteDataHeader(bytes, header_, NowAsDateTime());
    CheckWrite(data_->WriteAt(0, bytes, sizeof bytes));
}

void TTableFiles::WriteIndexHeaderNow() {
    uint8_t page[kPageSize];
    WriteIndexHeader(page, index_);
    CheckWrite(indexFile_->WriteAt(0, page, kPageSize));
}

void TTableFiles::Sync(TStoreFile& file) {
    if (file.Sync() != 0) Fail(9218);
}

// Only the first change after a checkpoint raises and syncs the counter, leaving the data counter
// on disk ahead of the index's sync counter. E.g. after Create both are 1; BeginChange makes the
// data header 2, so an Open after a crash here fails 8965.
void TTableFiles::BeginChange() {
    if (dirty_) return;
    ++header_.changeCounter;
    WriteDataHeaderNow();
    SyncData();  // the mark is on disk before any record it covers
    dirty_ = true;
}

void TTableFiles::Checkpoint() {
    // Returns early when nothing changed, when broken (leaving the mismatch on disk for the next
    // Open to catch) or when read-only.
    if (!dirty_ || broken_ || readOnly_) return;
    // Held records and dirty pages are written, and both files synced, before the index header
    // claims the new counter, so matching counters mean both files are complete. E.g. the data
    // counter 2 becomes 3, then the index syncCounter becomes 3.
    FlushVouched();
    cache_->Flush();
    ++header_.changeCounter;
    WriteDataHeaderNow();
    SyncData();
    Sync(*indexFile_);
    index_.syncCounter = header_.changeCounter;
    ++index_.changeCounter;
    WriteIndexHeaderNow();
    Sync(*indexFile_);
    dirty_ = false;
}

// Once broken_ is set, Checkpoint no longer runs. If no change is open, BeginChange puts a counter
// mismatch on disk so the next Open fails 8965; when dirty_, the mismatch is already there.
void TTableFiles::MarkForRepair() {
    broken_ = true;
    if (dirty_ || readOnly_) return;
    try {
        BeginChange();
    } catch (const TStoreFault&) {
        // The open that follows finds the damage anyway.
    }
}

// ---------------------------------------------------------------- records

uint64_t TTableFiles::RecordOffset(uint32_t recNo) const {
    // Places count from 1; e.g. with dataStart_ 100 and recordLength 20, recNo 3 starts at byte
    // 140.
    return dataStart_ + static_cast<uint64_t>(recNo - 1) * header_.recordLength;
}

void TTableFiles::WriteRecordBytes(uint32_t recNo, const uint8_t* data, size_t size) {
    CheckWrite(data_->WriteAt(RecordOffset(recNo), data, size));
}

// After a sync, every freed place's cleared flag is on disk, so the set of places freed since the
// last sync is emptied.
void TTableFiles::SyncData() {
    Sync(*data_);
    freedSinceSync_.clear();
}

uint64_t TTableFiles::VouchFlagOffset(uint32_t recNo) const {
    return RecordOffset(recNo) +
           static_cast<uint64_t>(fields_[static_cast<size_t>(vouchField_)].offset);
}

void TTableFiles::WriteVouchFlag(uint32_t recNo, uint8_t flag) {
    if (data_->WriteAt(VouchFlagOffset(recNo), &flag, 1) != 0) Fail(9218);
}

// The vouching field's flag byte is the one byte that turns a record from
// unfinished (null there) into vouched: a single byte is never torn. Its
// value bytes are written, flag still 0, in the record write before it.
void TTableFiles::WriteRecord(uint32_t recNo, const std::vector<uint8_t>& record, TPlace place) {
    // Without a vouching field the record is written in place at once.
    if (vouchField_ < 0) {
        WriteRecordBytes(recNo, record.data(), record.size());
        return;
    }
    const TStoredField& field = fields_[static_cast<size_t>(vouchField_)];
    // Appended and reused places get their whole record written now; a changed record keeps its
    // old bytes until the flush.
    const bool written = place != TPlace::Changed;
    if (place == TPlace::Reused) {
        // A reused place must show null on disk before new bytes land there.
        uint8_t flag = 0;
        size_t done = 0;
        if (data_->ReadAt(VouchFlagOffset(recNo), &flag, 1, done) != 0) Fail(9217);
        if (flag != 0) WriteVouchFlag(recNo, 0);
        // A sync is needed when the flag was cleared just now, or by a Remove not yet synced.
        if (flag != 0 || freedSinceSync_.count(recNo)) SyncData();
    }
    if (written) {
        // The disk copy has the vouching field's flag and value zeroed, so a crash before the
        // flush leaves the record unfinished.
        unvouched_.assign(record.begin(), record.end());
        std::fill(unvouched_.begin() + field.offset,
                  unvouched_.begin() + field.offset + field.width + 1, uint8_t{0});
        WriteRecordBytes(recNo, unvouched_.data(), unvouched_.size());
    } else if (!vouched_.count(recNo)) {
        WriteVouchFlag(recNo, 0);  // the old bytes are no longer vouched for
    }
    // heldSince_ marks when the group's first record was held; the delay is checked only here, on
    // a later write, not by a timer.
    const auto now = std::chrono::steady_clock::now();
    if (vouched_.empty()) heldSince_ = now;
    // A later write of the same place replaces the held copy, which is what TryReadRecord returns.
    vouched_[recNo] = THeld{record, written};
    if (vouched_.size() >= kVouchGroup || now - heldSince_ >= kVouchDelay) FlushVouched();
}

// Every held record must show null in its vouching field on disk before its
// new bytes land: a changed record's cleared flag needs a sync first, while a
// new or reused place shows null already (a reused one was synced so when it
// was taken). Then the records are written whole (flag still 0), synced, and
// only then the flags set. Records of neighbouring places share one write:
// each second write differs from the disk in the flag byte alone, so it lands
// or not record by record as a single byte would.
void TTableFiles::FlushVouched() {
    if (vouched_.empty()) return;
    const auto flagAt = static_cast<size_t>(fields_[static_cast<size_t>(vouchField_)].offset);
    if (std::any_of(vouched_.begin(), vouched_.end(),
                    [](const auto& held) { return !held.second.written; }))
        SyncData();
    WriteHeldRuns([&](const THeld&) { return uint8_t{0}; }, false);
    SyncData();
    WriteHeldRuns([&](const THeld& held) { return held.record[flagAt]; }, true);
    vouched_.clear();
}

// Writes held records in runs of consecutive places as iteration reaches them, each run at most 1
// MiB; flagOf gives the byte placed at each record's vouching flag. E.g. held 5, 6 and 9 become
// one two-record write at 5, then 9 alone.
template <class F>
void TTableFiles::WriteHeldRuns(F flagOf, bool flagsOnDisk) {
    constexpr size_t kRunBytes = 1u << 20;
    const auto flagAt = static_cast<size_t>(fields_[static_cast<size_t>(vouchField_)].offset);
    const size_t length = header_.recordLength;
    uint32_t first = 0, next = 0;
    unvouched_.clear();
    auto write = [&] {
        // In the flag pass a lone record needs only its flag byte, and nothing at all when that
        // flag is 0, since the disk already shows 0.
        if (flagsOnDisk && unvouched_.size() == length) {  // a lone record: its flag alone
            if (unvouched_[flagAt] != 0) WriteVouchFlag(first, unvouched_[flagAt]);
        } else if (!unvouched_.empty()) {
            WriteRecordBytes(first, unvouched_.data(), unvouched_.size());
        }
        unvouched_.clear();
    };
    for (const auto& [recNo, held] : vouched_) {
        // next starts at 0 and places start at 1, so the first record always opens a run; write()
        // on the empty buffer does nothing.
        if (recNo != next || unvouched_.size() + length > kRunBytes) {
            write();
            first = recNo;
        }
        next = recNo + 1;
        const size_t at = unvouched_.size();
        unvouched_.insert(unvouched_.end(), held.record.begin(), held.record.end());
        unvouched_[at + flagAt] = flagOf(held);
    }
    write();
}

// Gives false for place 0, for places beyond the file and for freed places (prefix byte 1). A held
// copy replaces the disk bytes, so reads see records not yet vouched on disk. A short read, a
// prefix byte other than 0 or 1, a stored place number other than recNo, or non-canonical bytes
// fail 8962.
bool TTableFiles::TryReadRecord(uint32_t recNo, std::vector<uint8_t>& record) {
    if (recNo == 0 || recNo > PhysicalRecords()) return false;
    record.resize(header_.recordLength);
    size_t done = 0;
    if (data_->ReadAt(RecordOffset(recNo), record.data(), record.size(), done) != 0) Fail(9217);
    if (done != record.size()) Fail(8962);
    const auto held = vouched_.find(recNo);
    if (held != vouched_.end()) record = held->second.record;
    if (record[0] == 1) return false;
    if (record[0] != 0 || Get32(record.data() + 1) != recNo) Fail(8962);
    if (!IsCanonicalRecord(fields_, record.data())) Fail(8962);
    return true;
}

void TTableFiles::ReadRecord(uint32_t recNo, std::vector<uint8_t>& record) {
    if (!TryReadRecord(recNo, record)) Fail(8962);
}

// Gives the number of the first unique index in which another place holds this record's key, or
// -1. The fieldless order index is skipped, and ignoreRecNo lets an update meet its own key
// without counting it.
int TTableFiles::FindDuplicate(const uint8_t* record, uint32_t ignoreRecNo) {
    for (int i = 0; i < IndexCount(); ++i) {
        if (!Index(i).unique || Index(i).fields.empty()) continue;
        uint32_t holder = 0;
        if (Tree(i).Find(KeyOf(i, record), holder) && holder != ignoreRecNo) return i;
    }
    return -1;
}

// Takes places from the free list only when there is a primary index; without one, records always
// append, so physical order follows identity order.
uint32_t TTableFiles::Insert(std::vector<uint8_t>& record) {
    BeginChange();
    // The saved header lets a failed record write undo the changes to firstFree, nextRecNo and
    // lastIdentity.
    const TDataHeader saved = header_;
    uint32_t recNo;
    const bool reused = !index_.noPrimary && header_.firstFree != 0;
    if (reused) {
        recNo = header_.firstFree;
        uint8_t prefix[kRecordPrefix];
        size_t done = 0;
        // The free-list head must be a freed place within the file whose link stays in range and
        // does not point to itself; otherwise 8962.
        if (recNo > PhysicalRecords()) Fail(8962);
        if (data_->ReadAt(RecordOffset(recNo), prefix, sizeof prefix, done) != 0) Fail(9217);
        const uint32_t next = Get32(prefix + 1);
        if (done != sizeof prefix || prefix[0] != 1 || next > PhysicalRecords() || next == recNo)
            Fail(8962);
        header_.firstFree = next;
    } else {
        // Keeps the data file within 2^40 bytes; passing that fails 9479.
        if (RecordOffset(header_.nextRecNo) + header_.recordLength > (1ull << 40)) Fail(9479);
        recNo = header_.nextRecNo++;
    }
    // The identity wraps to 1 after kMaxIdentity.
    header_.lastIdentity = header_.lastIdentity >= kMaxIdentity ? 1 : header_.lastIdentity + 1;
    // Prefix layout: byte 0 marks the record live, bytes 1-4 hold the place number and bytes 5-8
    // the identity.
    record[0] = 0;
    Put32(record.data() + 1, recNo);
    Put32(record.data() + 5, static_cast<uint32_t>(header_.lastIdentity));
    try {
        WriteRecord(recNo, record, reused ? TPlace::Reused : TPlace::Appended);
    } catch (...) {
        header_ = saved;
        throw;
    }
    try {
        // treeVersion_ is bumped before any tree change, even one that then fails.
        ++treeVersion_;
        for (int i = 0; i < IndexCount(); ++i)
            if (!Tree(i).Insert(KeyOf(i, record.data()), recNo)) Fail(8965);
    } catch (...) {
        // A tree failure after the record is written leaves the files disagreeing; broken_ keeps
        // Checkpoint from running, so the next Open sees the counter mismatch.
        broken_ = true;
        throw;
    }
    // Counted only after every tree has accepted the record.
    ++index_.liveRecords;
    return recNo;
}

// after takes before's prefix, so the place and identity stay. Only indexes whose key changed are
// touched, erasing the old key and then inserting the new one; a failure marks the table broken.
void TTableFiles::Update(uint32_t recNo, const std::vector<uint8_t>& before,
                         std::vector<uint8_t>& after) {
    BeginChange();
    std::memcpy(after.data(), before.data(), kRecordPrefix);  // place and identity stay
    WriteRecord(recNo, after, TPlace::Changed);
    try {
        ++treeVersion_;
        for (int i = 0; i < IndexCount(); ++i) {
            const std::string oldKey = KeyOf(i, before.data());
            const std::string newKey = KeyOf(i, after.data());
            if (oldKey == newKey) continue;
            if (!Tree(i).Erase(oldKey) || !Tree(i).Insert(newKey, recNo)) Fail(8965);
        }
    } catch (...) {
        broken_ = true;
        throw;
    }
}

// Trees are changed first, then a 5-byte freed mark is written: byte 1 and a link to the previous
// free head, or 0 without a primary index, where the list is not kept. The rest of the record
// bytes stay as they were.
void TTableFiles::Remove(uint32_t recNo, const std::vector<uint8_t>& record) {
    BeginChange();
    try {
        ++treeVersion_;
        for (int i = 0; i < IndexCount(); ++i)
            if (!Tree(i).Erase(KeyOf(i, record.data()))) Fail(8965);
    } catch (...) {
        broken_ = true;
        throw;
    }
    uint8_t prefix[5];
    prefix[0] = 1;
    const uint32_t next = index_.noPrimary ? 0 : header_.firstFree;
    Put32(prefix + 1, next);
    try {
        WriteRecordBytes(recNo, prefix, sizeof prefix);
        // The held copy is dropped and the flag cleared; the place is noted so that reusing it
        // syncs first.
        if (vouchField_ >= 0) {
            vouched_.erase(recNo);
            WriteVouchFlag(recNo, 0);
            freedSinceSync_.insert(recNo);
        }
    } catch (...) {
        broken_ = true;
        throw;
    }
    if (!index_.noPrimary) header_.firstFree = recNo;
    --index_.liveRecords;
}

// Clears all records and trees but keeps the fields and index definitions; lastIdentity is not
// reset, so identities keep counting. broken_ is set meanwhile so a failed truncate leaves
// Checkpoint skipped and the counter mismatch on disk.
void TTableFiles::Empty() {
    BeginChange();
    broken_ = true;  // until both files are reset
    ++treeVersion_;
    vouched_.clear();
    freedSinceSync_.clear();
    // Cached pages are discarded, not written back, since every tree is reset.
    cache_->Drop();
    if (data_->Truncate(dataStart_) != 0 || indexFile_->Truncate(kPageSize) != 0) Fail(9218);
    header_.firstFree = 0;
    header_.nextRecNo = 1;
    for (auto& index : index_.indexes) {
        index.root = 0;
        index.height = 0;
    }
    index_.nextPageOffset = kPageSize;
    index_.freePage = 0;
    index_.liveRecords = 0;
    broken_ = false;
    // Writes both headers with matching counters over the truncated files.
    Checkpoint();
}

}  // namespace corvane::store
