// The record side of an action: the signature records and match rows of
// the files a step touches, copied into the step before the files are
// touched, taken along when the files go or move, and put back for the files
// an undo brings back; the "not a duplicate" marks a step makes or a move
// takes along; a match row dropped by itself. Every change reads and cleans
// the match table once, however many files the step has.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "review/NotDuplicateMarks.h"
#include "tablestore/StoreTable.h"
#include "util/ActionJournal.h"

namespace corvane {

using TNames = std::set<std::string>;

class TStepRecords {
  public:
    // The marks are those of the program folder MarksFolder.
    TStepRecords(TStoreTable& signatures, TStoreTable& matches, std::string marksFolder)
        : signatures_(signatures), matches_(matches), marksFolder_(std::move(marksFolder)) {}

    // The signature records of the step's files (File, and Destination of
    // a move) and every match row naming one of them, into the step.
    void Copy(TJournalStep& step);
    // The match table's current row, into the step, for dropping it; the
    // store's error when the table is empty.
    void CopyCurrentRow(TJournalStep& step);
    // The pair's mark as it is now, into a Mark item (for its undo).
    void CopyMark(TJournalItem& item) const;

    // The records follow the given items, done: those of a file removed or
    // replaced go, those of a moved file take its new name. Running it twice
    // gives the same tables. The match table's current row keeps its ordinal
    // position (or becomes the last row); a row dropped while current is
    // deleted there (the next row becomes current). Marks are made, and
    // follow moved files. EFileAction when the marks cannot be written.
    void Apply(const TJournalStep& step, const std::vector<size_t>& done);

    // After an undo of the items Back: the records of the files named in
    // Returned, back as they were before the step (a match row comes back
    // only when no file it names is still away, Away); marks and dropped
    // rows as they were; marks follow files moved back.
    void Restore(const TJournalStep& step, const std::vector<size_t>& back, const TNames& returned,
                 const TNames& away);

    // Removes the records naming Files (a file that is gone for another reason).
    void Forget(const TNames& files);

    // The largest lengths a full name, and its name and folder parts, may have.
    struct TLimits {
        size_t Name = 0;
        size_t Folder = 0;
        size_t Full = 0;
    };
    TLimits Limits() const;

  private:
    // Change (true: something changed) on the marks file; EFileAction.
    void ChangeMarks(const std::function<bool(TNotDuplicateMarks&)>& change);
    void RenameMarks(const std::map<std::string, std::string>& moved);

    TStoreTable& signatures_;
    TStoreTable& matches_;
    std::string marksFolder_;
};

}  // namespace corvane
