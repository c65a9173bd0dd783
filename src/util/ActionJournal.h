// The undo journal: the file actions of the window and of corvane-cli (and
// the bitmap conversion run), each written and flushed to disk before any
// file is touched, with what its undo needs: where each file went, its stamp
// there, and the signature records and match rows as they were. Kept in the
// program folder so that both programs share the steps and a step survives a
// restart or a crash.
//
// A step is one action of the user, on one file or many (its items); one
// undo takes the whole step back. The file is text, one line per entry,
// fields separated by tabs (a tab, line break or "%" inside a field is
// written %09, %0A, %0D, %25):
//   batch  ID LABEL                             a step begins
//   item   ID N KIND FILE DEST BEFORE REPLACEDBEFORE STAGE REPLACEDGOES   its file N
//   rec    ID TABLE FIELD[=VALUE] ...           a record as it was (sig, row)
//   ready  ID                                   the lines above are whole
//   did    ID N TRASHPATH STAMP REPLACEDTRASHPATH REPLACEDSTAMP   item N happened
//   end    ID                                   the action ended
//   undo   ID                                   an undo of the step began
//   back   ID N                                 item N is back where it was
//   undone ID                                   that undo ended
//   drop   ID                                   the step is out of undo's reach
// Files are touched only after "ready" is on disk. A step without "end", or
// with an "undo" not followed by "undone", was cut short by a crash or a full
// disk: what happened to its files is then read off the disk (see
// TFileActions::Reconcile). Earlier versions wrote a step of one file as
// "step ID KIND FILE DEST", "rec" lines and "done ID TRASHPATH STAMP
// REPLACEDTRASHPATH REPLACEDSTAMP"; such a step reads as an ended batch of
// one item. A line cut short, damaged or foreign is passed over and never
// hides the lines around it.
//
// The journal keeps every step until its size passes a budget; then, at the
// next step, the oldest steps beyond the newest few are forgotten (their
// files stay where they are). WouldForget tells beforehand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane {

// The undo journal in the program folder.
inline constexpr const char* kUndoJournalFileName = "UndoJournal.txt";

// One record of a table: each field's name and value (a value of nullopt is
// a null field; date-times keep every digit).
struct TRecordCopy {
    std::vector<std::pair<std::string, std::optional<std::string>>> Fields;
    bool operator==(const TRecordCopy&) const = default;
};

enum class TItemKind {
    Trash,    // to the desktop trash
    Erase,    // deleted for good
    Move,     // to Destination
    Convert,  // a bitmap replaced by the JPEG Destination made from it
    Mark,     // File and Destination marked "not a duplicate"
    DropRow,  // the match row of File and Destination dropped, no file touched
};

enum class TItemState {
    Pending,  // not begun, failed, or cut short (then read off the disk)
    Done,
    Back,  // undone
};

struct TJournalItem {
    TItemKind Kind = TItemKind::Trash;
    std::string File;              // the name the action started from
    std::string Destination;       // Move, Convert: the new name
    std::string Before;            // TFileIdentity text of File before ("" when absent)
    std::string ReplacedBefore;    // Move that replaces: of the file at Destination
    std::string Stage;             // Move that replaces: the folder the files pass through
    bool ReplacedForGood = false;  // Move that replaces: the replaced file is erased, not trashed
    TItemState State = TItemState::Pending;
    // Filled when the item is done.
    std::string TrashPath;          // Trash, Convert: where File went ("" for good)
    std::string Stamp;              // TFileIdentity text of the file after the action
    std::string ReplacedTrashPath;  // Move that replaced a file: where that went
    std::string ReplacedStamp;
};

// A done item whose file an undo can bring back (or whose records only went).
bool Restorable(const TJournalItem& item);

struct TJournalStep {
    int64_t Id = 0;
    std::string Label;  // what the step did, for messages ("the trash of 3 pictures")
    std::vector<TJournalItem> Items;
    std::vector<TRecordCopy> Signatures;  // as they were before the action
    std::vector<TRecordCopy> Matches;
    bool Ended = false;    // the action ran to its end
    bool Undoing = false;  // an undo began and did not end
};

class TActionJournal {
  public:
    static constexpr size_t kBudgetBytes = size_t{64} << 20;
    static constexpr size_t kMinKeptSteps = 50;

    explicit TActionJournal(std::string fileName, size_t budgetBytes = kBudgetBytes,
                            size_t minKeptSteps = kMinKeptSteps);

    // Appends the step with its items and records (its Id is set) and
    // flushes it to disk; EFileAction when the journal cannot be written
    // (the action must not go ahead). Steps that no undo can reach any more
    // are cleared out first, and the oldest forgotten when over the budget.
    void Begin(TJournalStep& step);
    // Items From.. of a step begun before (a run that finds its files as it
    // goes), flushed before they are touched.
    void AddItems(const TJournalStep& step, size_t from);
    // Writes the outcome of the given items (state Done), and "end" when
    // Ended. Flushed only with "end": a crash before it is read off the disk.
    void Settle(const TJournalStep& step, const std::vector<size_t>& items, bool ended);
    void BeginUndo(int64_t id);
    // The items that came back; a step with no restorable item left is dropped.
    void EndUndo(const TJournalStep& step, const std::vector<size_t>& back);
    void Drop(int64_t id);

    // The newest step that undo can reach (ended, not dropped, an item done
    // and not back, maybe for good), with its records.
    std::optional<TJournalStep> Newest() const;
    // Steps cut short: begun and not ended, or with an undo that did not end.
    std::vector<TJournalStep> Unsettled() const;
    // What a new step of Bytes would make the journal forget: the labels of
    // the steps, oldest first.
    std::vector<std::string> WouldForget(size_t bytes) const;
    // The bytes a step takes in the journal.
    static size_t SizeOf(const TJournalStep& step);

    const std::string& FileName() const { return fileName_; }

  private:
    struct TContents;
    TContents Load() const;
    void Append(const std::string& text, bool sync);
    void Rewrite(const std::string& text);
    void ClearOut(size_t newStepBytes);

    std::string fileName_;
    size_t budgetBytes_;
    size_t minKeptSteps_;
};

// A step whose files a run finds as it goes (the conversion run): begun with
// its first item, each item journaled before its file is touched, ended by
// End (dropped when nothing was done).
class TJournalRun {
  public:
    TJournalRun(TActionJournal& journal, std::string label);
    // Journals the item (flushed); its number. EFileAction when the journal
    // cannot be written: its file must then not be touched.
    size_t Add(const TJournalItem& item);
    // The item's outcome (state Done, trash path, stamps).
    void Done(size_t n, const TJournalItem& outcome);
    // The end of the run; nothing when no item was added.
    void End();

  private:
    TActionJournal& journal_;
    TJournalStep step_;
    bool begun_ = false;
    bool anyDone_ = false;
};

}  // namespace corvane
