// The file actions of the window and of corvane-cli on one engine: deleting
// pictures (to the desktop trash, or for good), moving them, and undoing
// either, each together with the pictures' signature records and match
// rows. An action on many files is one step of the undo journal, written
// before any file is touched: one undo takes all of it back. A failed
// action changes no record and says why; nothing here asks the user: the
// caller asks and calls again (NoTrash, DestinationTaken, CannotUndo), or
// answers OnForget. Names are taken by value: the window's views, told of
// each table change, may rewrite the texts a caller passed.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "review/ItemFiles.h"
#include "review/StepRecords.h"
#include "tablestore/StoreTable.h"
#include "util/ActionJournal.h"
#include "util/SafeFiles.h"

namespace corvane {

enum class TActionStatus {
    Done,              // Message: what was done, for the status line
    Failed,            // Message: what failed and the system's reason
    NoTrash,           // no trash can take the file; nothing changed
    DestinationTaken,  // another file is at the destination; nothing changed
    SameFile,          // the destination is the file itself; nothing changed
    NoSuchFile,        // there was no such file; only its records went
    NothingToUndo,
    CannotUndo,  // the newest step cannot come back now; Undo(true) passes over it
    Declined,    // OnForget said no; nothing changed
};

struct TActionResult {
    TActionStatus Status = TActionStatus::Done;
    std::string Message;
};

struct TUndone;

struct TMoveOrder {
    std::string Source;
    std::string Destination;  // a folder: into it, same name
};

class TFileActions {
  public:
    // Trash may be null: no trash is then available.
    TFileActions(TStoreTable& signaturesTable, TStoreTable& matchTable, TTrashCan* trash,
                 std::string journalFileName);

    // Removals go to the trash (the setting UseTrash); false: for good.
    bool UseTrash = true;
    // Asked before an action that would make the oldest steps of the journal
    // final (it keeps its newest steps within a size); false: the action is
    // not carried out (Declined). Unset: the action goes ahead.
    std::function<bool(const std::string& question)> OnForget;
    // Told before each file of an action or an undo is touched.
    std::function<void(size_t done, size_t total, const std::string& fileName)> OnProgress;

    // Removes FileName (to the trash, or for good when Permanent or not
    // UseTrash), then its signature record and every match row whose File1
    // or File2 equals it. The match table's current row stays at the same
    // ordinal position, or the last row. A file already gone: only the
    // records go (NoSuchFile). Only regular files (or links to them) are
    // removed. A removal that fails leaves every record.
    TActionResult Delete(std::string fileName, bool permanent = false);
    // Delete for many files as one step; the match table is read and cleaned
    // once. A result per file; a file that no trash takes (NoTrash) or that
    // fails keeps its records.
    std::vector<TActionResult> DeleteAll(const std::vector<std::string>& fileNames,
                                         bool permanent = false);

    // Moves Source to Destination (a folder: into it, same name) without
    // replacing: DestinationTaken when another file is there, unless Replace:
    // the moved file is then put in place first and the file it replaces goes
    // to the trash (for good when not UseTrash) after. The signature record
    // and the match rows follow the file to its new name; those of a replaced
    // file go. A new name longer than the tables hold is refused.
    TActionResult Move(std::string source, std::string destination, bool replace = false);
    std::vector<TActionResult> MoveAll(const std::vector<TMoveOrder>& moves, bool replace = false);

    // Marks each pair "not a duplicate" (with the files' stamps now), as one
    // undo step; an undo puts the pairs' marks back as they were.
    TActionResult MarkNotDuplicate(const std::vector<std::pair<std::string, std::string>>& pairs);
    // Deletes the match table's current row (the next row becomes current,
    // or the previous at the end), no file touched, as an undo step. The
    // store's error (EDatabaseError) when the table is empty.
    TActionResult DropMatchRow();

    // Undoes the newest step of the journal: its files return (from the
    // trash, or moved back) and their records are put back as they were.
    // Files that cannot return stay in the step (CannotUndo when none
    // could); PassOver then drops such a step and undoes the one before.
    TActionResult Undo(bool passOver = false);

    // Settles the steps a crash or a full disk cut short, from what is on
    // disk: an action found done is completed with its records, one that
    // did not happen is dropped, an undo half done is finished. Runs before
    // every undo; callers run it at start-up. A line of text per step.
    std::vector<std::string> Reconcile();

  private:
    struct TPlan;
    std::vector<TActionResult> Run(TPlan& plan, bool copyRecords = true);
    TActionResult UndoNewest(bool passOver);
    // Brings back every file of the step that can come back, and its records.
    TUndone UndoStep(TJournalStep& step);
    void FinishUndo(TJournalStep& step, const std::vector<size_t>& back);
    TJournalItem RemovalItem(const std::string& fileName, bool permanent, TActionResult& refused);
    TJournalItem MoveItem(const TMoveOrder& order, bool replace, TActionResult& refused);

    TStepRecords records_;
    TItemFiles files_;
    TActionJournal journal_;
};

}  // namespace corvane
