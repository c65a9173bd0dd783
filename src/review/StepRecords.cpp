/*
 * Keeps the signature and match tables in step with a journal of file actions by saving rows as
 * field-name/text snapshots (TRecordCopy) and writing them back later. Copy and CopyCurrentRow
 * fill a step's snapshots before its files are touched. Apply and Restore work in the same order:
 * sort the items into name sets, rewrite or filter the snapshots, delete every record naming a
 * cleared file, then append the chosen snapshots. Since the deletion always comes before the
 * appends, each appended record goes in fresh. The "not a duplicate" marks change only through
 * ChangeMarks, which loads the marks file, applies a change and saves it.
 */
#include "review/StepRecords.h"

#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <optional>

#include "review/NotDuplicateMarks.h"
#include "review/PairView.h"
#include "util/ArdoUtils.h"
#include "util/SafeFiles.h"

namespace corvane {

namespace {

// Every digit of a date-time survives the journal.
std::string DateTimeText(TDateTime value) {
    // %.17g prints enough significant digits for strtod in PutRecord to read back the same double;
    // an exact value such as 45000.5 is printed as "45000.5".
    return Format("%.17g", value);
}

// Reads the table's current row, field by field in table order. A null field is kept as nullopt so
// that PutRecord can clear it rather than store "".
TRecordCopy CopyRecord(const TStoreTable& table) {
    TRecordCopy record;
    for (const TField* field : table.Fields()) {
        std::optional<std::string> value;
        if (!field->IsNull()) {
            // Date-time fields go through DateTimeText rather than AsString, so no precision is
            // lost to a display format.
            const auto* date = dynamic_cast<const TDateTimeField*>(field);
            value = date != nullptr ? DateTimeText(date->AsDateTime()) : field->AsString();
        }
        record.Fields.emplace_back(field->FieldName(), value);
    }
    return record;
}

// Appends the record; one that is there already (same key) is left as it is.
void PutRecord(TStoreTable& table, const TRecordCopy& record) {
    // Fields named in the copy but missing from the table are skipped, so a copy still loads when
    // the two field lists differ.
    table.Append();
    try {
        for (const auto& [name, value] : record.Fields) {
            TField* field = table.FindField(name);
            if (field == nullptr) continue;
            if (!value) {
                field->Clear();
            } else if (auto* date = dynamic_cast<TDateTimeField*>(field)) {
                date->SetAsDateTime(std::strtod(value->c_str(), nullptr));
            } else {
                field->SetAsString(*value);
            }
        }
        // A failed Post raises EDatabaseError; Cancel then drops the pending append so the table
        // does not stay in insert state. Any other exception propagates.
        table.Post();
    } catch (const EDatabaseError&) {
        table.Cancel();
    }
}

// Returns the first field with that name; both an absent field and a null value give "".
std::string FieldValue(const TRecordCopy& record, const std::string& name) {
    for (const auto& [field, value] : record.Fields)
        if (field == name) return value.value_or("");
    return "";
}

// Sets every field with that name. When the record has no such field, nothing is added.
void SetFieldValue(TRecordCopy& record, const std::string& name, const std::string& text) {
    for (auto& [field, value] : record.Fields)
        if (field == name) value = text;
}

// Joins folder part and name part with no separator, the same form SignatureRecordsOf compares
// against the requested name.
std::string FullNameOf(const TRecordCopy& signature) {
    return FieldValue(signature, "FilePath") + FieldValue(signature, "FileName");
}

// The key search needs the primary index; an order chosen by the user is put
// back afterwards.
void InPrimaryOrder(TStoreTable& table, const std::function<void()>& work) {
    // An empty index name selects the primary index. The saved order is put back on both the
    // normal and the exception path.
    const std::string order = table.IndexName();
    if (!order.empty()) table.SetIndexName("");
    try {
        work();
    } catch (...) {
        if (!order.empty()) table.SetIndexName(order);
        throw;
    }
    if (!order.empty()) table.SetIndexName(order);
}

// Runs Work on the table with its views suspended; the views are told once.
void WithViewsSuspended(TStoreTable& table, const std::function<void()>& work) {
    // ResumeViews also runs when work throws, and the exception is then rethrown, so the views are
    // never left suspended.
    table.SuspendViews();
    try {
        work();
    } catch (...) {
        table.ResumeViews();
        throw;
    }
    table.ResumeViews();
}

// The signature record of each name (Remove: deleted too). Tables of an
// earlier version fold letter case in their key, so the record found must
// also name the file byte for byte.
std::vector<TRecordCopy> SignatureRecordsOf(TStoreTable& table, const TNames& names, bool remove) {
    // Each name is split into its name and folder parts and sought by key. Names with no record
    // are skipped.
    std::vector<TRecordCopy> records;
    InPrimaryOrder(table, [&] {
        TField& fileName = table.FieldByName("FileName");
        TField& filePath = table.FieldByName("FilePath");
        for (const std::string& name : names) {
            table.BeginKey();
            fileName.SetAsString(NamePart(name));
            filePath.SetAsString(FolderPart(name));
            if (!table.SeekKey()) continue;
            // Rejects a record the seek found only by case folding, so "/a/X.jpg" is not taken for
            // "/a/x.jpg".
            if (filePath.AsString() + fileName.AsString() != name) continue;
            records.push_back(CopyRecord(table));
            // The copy is taken before the delete, so the caller still receives the deleted
            // record.
            if (remove) table.Delete();
        }
    });
    return records;
}

// True when either side of the match row names a file in the set.
bool NamesOneOf(const TRecordCopy& row, const TNames& names) {
    return names.count(FieldValue(row, "File1")) > 0 || names.count(FieldValue(row, "File2")) > 0;
}

// The current row's fields that tell it apart, to find it again in a pass.
struct TRowKey {
    // Compared as text, exactly as read by AsString.
    std::string MaxDiff, File1, File2;
    bool operator==(const TRowKey&) const = default;
};

TRowKey KeyOf(TField& maxDiff, TField& file1, TField& file2) {
    return {maxDiff.AsString(), file1.AsString(), file2.AsString()};
}

// Deletes the match rows naming one of Names in one pass, then makes current
// the row at the old current row's ordinal position among the rows left (the
// last row when fewer are left; the first when none was current).
void RemoveMatchRows(TStoreTable& table, const TNames& names) {
    WithViewsSuspended(table, [&] {
        TField& maxDiff = table.FieldByName("MaxDiff");
        TField& file1 = table.FieldByName("File1");
        TField& file2 = table.FieldByName("File2");
        const bool atEnd = table.AtEnd();
        // No key is saved when the cursor is before the first row or past the last; the lack of a
        // current row then decides where the cursor lands.
        const std::optional<TRowKey> current =
            atEnd || table.AtStart() ? std::nullopt
                                     : std::optional<TRowKey>(KeyOf(maxDiff, file1, file2));
        int ordinal = 0;
        // After the end, position is taken as the largest int, so the landing bookmark follows
        // every kept row and ends on the last one.
        int position = atEnd ? std::numeric_limits<int>::max() : 0;
        int kept = 0;
        TBookmark landing;
        for (table.First(); !table.AtEnd();) {
            ++ordinal;
            // Position is set only while it is still 0, so the first row with the current key
            // counts. It is set before the delete test, so a current row that is itself deleted
            // still fixes the position.
            if (current && position == 0 && KeyOf(maxDiff, file1, file2) == *current)
                position = ordinal;
            if (names.count(file1.AsString()) > 0 || names.count(file2.AsString()) > 0) {
                // Delete makes the following row current (or, after the last
                // row, the new last row, which was examined already).
                table.Delete();
                continue;
            }
            // Example: rows A,B,C,D with C current, and B deleted. A is kept (landing A). C gives
            // position 3 and landing C. D is kept with kept=2<3, so landing is D, the third of the
            // remaining rows A,C,D.
            if (kept < std::max(position, 1) || position == 0) landing = table.TakeBookmark();
            ++kept;
            table.Next();
        }
        // The cursor goes to the first row when no row is left, or when there was no current row
        // and the cursor was not past the end.
        if (landing.IsNull() || (!current && !atEnd))
            table.First();
        else
            table.MoveToBookmark(landing);
    });
}

// The rows put back; the current row stays current.
void PutMatchRows(TStoreTable& table, const std::vector<TRecordCopy>& rows) {
    // An empty list returns before the views are suspended, so the table is left untouched.
    if (rows.empty()) return;
    WithViewsSuspended(table, [&] {
        const TBookmark current = table.TakeBookmark();
        // PutRecord keeps an existing row with the same key, so a row that is already present is
        // not doubled.
        for (const TRecordCopy& row : rows) PutRecord(table, row);
        if (current.IsNull())
            table.First();
        else
            table.MoveToBookmark(current);
    });
}

// The appends run under the primary index, the same index SignatureRecordsOf searches.
void PutSignatures(TStoreTable& table, const std::vector<TRecordCopy>& records) {
    InPrimaryOrder(table, [&] {
        for (const TRecordCopy& record : records) PutRecord(table, record);
    });
}

}  // namespace

// Collects each item's File and the Destination of each move, then drops the empty name so it is
// never used as a lookup key. Signatures are copied without deleting them, and every match row
// naming a collected file is copied in one full pass.
void TStepRecords::Copy(TJournalStep& step) {
    TNames names;
    for (const TJournalItem& item : step.Items) {
        names.insert(item.File);
        if (item.Kind == TItemKind::Move) names.insert(item.Destination);
    }
    names.erase("");
    step.Signatures = SignatureRecordsOf(signatures_, names, false);
    step.Matches.clear();
    WithViewsSuspended(matches_, [&] {
        const TBookmark mark = matches_.TakeBookmark();
        TField& file1 = matches_.FieldByName("File1");
        TField& file2 = matches_.FieldByName("File2");
        for (matches_.First(); !matches_.AtEnd(); matches_.Next())
            if (names.count(file1.AsString()) > 0 || names.count(file2.AsString()) > 0)
                step.Matches.push_back(CopyRecord(matches_));
        // The bookmark is taken before the full pass, so the row that was current becomes current
        // again afterwards.
        if (!mark.IsNull()) matches_.MoveToBookmark(mark);
    });
}

void TStepRecords::CopyCurrentRow(TJournalStep& step) {
    // A table that is at its start and end together has no rows. Delete is called then so the
    // store raises its own error, as the header describes.
    if (matches_.AtEnd() && matches_.AtStart()) matches_.Delete();  // the store says why
    step.Matches = {CopyRecord(matches_)};
}

// Loads the marks anew on every call. A mark may store the pair in either order, so inOrder
// decides which stamp belongs to item.File. With no mark found, Before and ReplacedBefore keep
// their values, and Restore reads an empty Before as "no mark".
void TStepRecords::CopyMark(TJournalItem& item) const {
    TNotDuplicateMarks marks;
    marks.Load(marksFolder_);
    if (const TNotDuplicateMark* mark = marks.Find(item.File, item.Destination)) {
        const bool inOrder = mark->File1 == item.File;
        item.Before = inOrder ? mark->Stamp1 : mark->Stamp2;
        item.ReplacedBefore = inOrder ? mark->Stamp2 : mark->Stamp1;
    }
}

// The file is saved only when change returns true. Any Exception from loading, changing or saving
// is raised again as EFileAction with the original message appended.
void TStepRecords::ChangeMarks(const std::function<bool(TNotDuplicateMarks&)>& change) {
    TNotDuplicateMarks marks;
    try {
        marks.Load(marksFolder_);
        if (change(marks)) marks.Save(marksFolder_);
    } catch (const Exception& e) {
        throw EFileAction("The \"not a duplicate\" marks could not be changed: " + e.Message());
    }
}

void TStepRecords::RenameMarks(const std::map<std::string, std::string>& moved) {
    // Saves only when Rename reports at least one mark changed.
    ChangeMarks([&](TNotDuplicateMarks& marks) { return marks.Rename(moved) > 0; });
}

namespace {

// Drops the saved row: where it is current, as the grid's own delete does
// (the next row becomes current); elsewhere, by its key.
void DropRow(TStoreTable& table, const TRecordCopy& row) {
    // When the saved row is current, it is deleted in place and the next row becomes current.
    // Otherwise the cursor is bookmarked, the row is sought by its key and deleted, and the cursor
    // returns to the bookmark.
    TField& maxDiff = table.FieldByName("MaxDiff");
    TField& file1 = table.FieldByName("File1");
    TField& file2 = table.FieldByName("File2");
    const TRowKey key{FieldValue(row, "MaxDiff"), FieldValue(row, "File1"),
                      FieldValue(row, "File2")};
    if (!table.AtEnd() && !table.AtStart() && KeyOf(maxDiff, file1, file2) == key) {
        table.Delete();
        return;
    }
    const TBookmark current = table.TakeBookmark();
    table.BeginKey();
    maxDiff.SetAsString(key.MaxDiff);
    file1.SetAsString(key.File1);
    file2.SetAsString(key.File2);
    // The found row's key is checked against the saved key, so a row with a different key is never
    // deleted. In that case only the cursor is put back.
    if (!table.SeekKey() || !(KeyOf(maxDiff, file1, file2) == key)) {
        if (!current.IsNull()) table.MoveToBookmark(current);
        return;
    }
    table.Delete();
    if (!current.IsNull()) table.MoveToBookmark(current);
}

}  // namespace

// Example: a done move of /a/x.jpg to /b/x.jpg gives renamed {/a/x.jpg→/b/x.jpg} and removed
// {/b/x.jpg}. Both names are cleared. The saved signature of /a/x.jpg is re-keyed to the new name.
// A row (/a/x.jpg, /c/y.jpg) returns as (/b/x.jpg, /c/y.jpg), and rows naming /b/x.jpg stay gone.
// Every run deletes before it appends the same rewritten snapshots, so running twice gives the
// same tables.
void TStepRecords::Apply(const TJournalStep& step, const std::vector<size_t>& done) {
    TNames removed;  // files gone, and the destinations a move took over
    std::map<std::string, std::string> renamed;
    std::vector<const TJournalItem*> marked;
    for (size_t n : done) {
        const TJournalItem& item = step.Items[n];
        if (item.Kind == TItemKind::Trash || item.Kind == TItemKind::Erase) {
            removed.insert(item.File);
        } else if (item.Kind == TItemKind::Move) {
            renamed[item.File] = item.Destination;
            removed.insert(item.Destination);
        } else if (item.Kind == TItemKind::DropRow) {
            // Uses the single row CopyCurrentRow saved in the step.
            DropRow(matches_, step.Matches.front());
        } else if (item.Kind == TItemKind::Mark) {
            marked.push_back(&item);
        }
    }
    if (!marked.empty())
        ChangeMarks([&](TNotDuplicateMarks& marks) {
            for (const TJournalItem* item : marked) marks.Mark(item->File, item->Destination);
            return true;
        });
    // A step whose done items only drop rows or make marks touches no signature records.
    if (removed.empty() && renamed.empty()) return;
    TNames cleared = removed;
    for (const auto& [from, to] : renamed) cleared.insert(from);
    std::vector<TRecordCopy> signatures;
    // The loop copies each record by value, so the step's own snapshots stay as they were for a
    // later Restore.
    for (TRecordCopy record : step.Signatures) {
        const auto move = renamed.find(FullNameOf(record));
        if (move == renamed.end()) continue;
        SetFieldValue(record, "FileName", NamePart(move->second));
        SetFieldValue(record, "FilePath", FolderPart(move->second));
        signatures.push_back(std::move(record));
    }
    std::vector<TRecordCopy> rows;
    for (TRecordCopy row : step.Matches) {
        // Skips rows naming a trashed or erased file, or a move's destination, because that
        // destination's old file was replaced.
        if (NamesOneOf(row, removed)) continue;
        for (const char* field : {"File1", "File2"}) {
            const auto move = renamed.find(FieldValue(row, field));
            if (move != renamed.end()) SetFieldValue(row, field, move->second);
        }
        rows.push_back(std::move(row));
    }
    SignatureRecordsOf(signatures_, cleared, true);
    RemoveMatchRows(matches_, cleared);
    PutSignatures(signatures_, signatures);
    PutMatchRows(matches_, rows);
    // Marks are renamed last, after both tables are written.
    if (!renamed.empty()) RenameMarks(renamed);
}

// Example: undoing a move of /a/x.jpg to /b/x.jpg with /a/x.jpg in Returned clears both names. It
// then puts back the saved signature under /a/x.jpg and the saved rows naming /a/x.jpg, except
// rows that also name a file still in Away.
void TStepRecords::Restore(const TJournalStep& step, const std::vector<size_t>& back,
                           const TNames& returned, const TNames& away) {
    std::map<std::string, std::string> movedBack;
    std::vector<const TJournalItem*> unmarked;
    for (size_t n : back) {
        const TJournalItem& item = step.Items[n];
        // movedBack maps each destination back to its source, the reverse of Apply's map.
        if (item.Kind == TItemKind::Move) movedBack[item.Destination] = item.File;
        if (item.Kind == TItemKind::DropRow) PutMatchRows(matches_, step.Matches);
        if (item.Kind == TItemKind::Mark) unmarked.push_back(&item);
    }
    // Each pair's mark as it was before: none, or with its stamps then.
    if (!unmarked.empty())
        ChangeMarks([&](TNotDuplicateMarks& marks) {
            for (const TJournalItem* item : unmarked) {
                if (item->Before.empty())
                    marks.Unmark(item->File, item->Destination);
                else
                    marks.Put({item->File, item->Before, item->Destination, item->ReplacedBefore});
            }
            return true;
        });
    if (!movedBack.empty()) RenameMarks(movedBack);
    // What stands now at the names of the files back goes: the records a
    // move took to its destination, those of a JPEG a conversion made.
    TNames cleared;
    // Walks every item of the step, not only those in Back; membership in Returned decides. A
    // conversion clears only its Destination, while every other kind clears its File, and a move
    // clears its Destination as well.
    for (const TJournalItem& item : step.Items) {
        if (returned.count(item.File) == 0 || item.Kind == TItemKind::Mark ||
            item.Kind == TItemKind::DropRow)
            continue;
        if (item.Kind != TItemKind::Convert) cleared.insert(item.File);
        if (item.Kind == TItemKind::Move || item.Kind == TItemKind::Convert)
            cleared.insert(item.Destination);
    }
    std::vector<TRecordCopy> signatures;
    for (const TRecordCopy& record : step.Signatures)
        if (returned.count(FullNameOf(record)) > 0) signatures.push_back(record);
    std::vector<TRecordCopy> rows;
    for (const TRecordCopy& row : step.Matches)
        if (NamesOneOf(row, returned) && !NamesOneOf(row, away)) rows.push_back(row);
    SignatureRecordsOf(signatures_, cleared, true);
    RemoveMatchRows(matches_, cleared);
    PutSignatures(signatures_, signatures);
    PutMatchRows(matches_, rows);
}

// The deleted signature copies are discarded, and the match rows naming the files go in one pass.
void TStepRecords::Forget(const TNames& files) {
    SignatureRecordsOf(signatures_, files, true);
    RemoveMatchRows(matches_, files);
}

// A field missing from its table gives 0. Full is the smaller of the two match-table file fields,
// because a full name is stored in either.
TStepRecords::TLimits TStepRecords::Limits() const {
    const auto size = [](const TStoreTable& table, const char* name) {
        const TField* field = table.FindField(name);
        return field != nullptr ? static_cast<size_t>(field->Size()) : size_t{0};
    };
    return {size(signatures_, "FileName"), size(signatures_, "FilePath"),
            std::min(size(matches_, "File1"), size(matches_, "File2"))};
}

}  // namespace corvane
