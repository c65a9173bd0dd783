/*
 * Carries out deletes, moves, "not a duplicate" marks and match-row drops as undoable journal
 * steps, and undoes them. Each action builds a TPlan: items are checked up front, refused ones get
 * a result and no item, then Run copies the records, begins the step in the journal, lets files_
 * act on each item, settles the journal, applies the record changes through records_ and ends the
 * step. Undo takes the newest journal step, restores its items through files_.Undo, and FinishUndo
 * restores the records. Reconcile runs first to settle steps cut short, judging from the disk what
 * happened.
 */
#include "review/FileActions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>

#include "review/PairView.h"
#include "util/ArdoUtils.h"

namespace corvane {

namespace {

// A regular file, or a link that leads to one: what may be removed or moved.
bool IsPictureFile(const std::string& name) {
    // stat follows links, so a link leading to a regular file counts as one.
    struct stat info;
    return ::stat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string WhatItIs(const std::string& name) {
    return IsFolder(name) ? "a folder" : "not a regular file";
}

// Count(1, "pair", "pairs") gives "1 pair", Count(3, ...) "3 pairs".
std::string Count(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// What a step did, for messages: "the delete of NAME", "the move of 3 pictures".
std::string LabelOf(const TJournalStep& step) {
    // The step must have items (Run checks that before calling); the label follows the first
    // item's kind.
    const std::vector<TJournalItem>& items = step.Items;
    const TJournalItem& first = items.front();
    switch (first.Kind) {
        case TItemKind::Mark:
            if (items.size() == 1)
                return "the \"not a duplicate\" mark of " + first.File + " and " +
                       first.Destination;
            return "the \"not a duplicate\" marks of " + Count(items.size(), "pair", "pairs");
        case TItemKind::DropRow:
            return "the drop of the match row of " + first.File + " and " + first.Destination;
        default:
            break;
    }
    std::string what = "the delete of ";
    if (first.Kind == TItemKind::Move) what = "the move of ";
    if (first.Kind == TItemKind::Convert) what = "the conversion of ";
    if (items.size() == 1) return what + first.File;
    return what + Count(items.size(), "picture", "pictures");
}

// The folder a replaced file passes through, beside the destination.
std::string NewStage(const std::string& destination) {
    // The process id and the counter keep stage names distinct between processes and within one.
    static std::atomic<unsigned> counter{0};
    return FolderPart(destination) + ".corvane-move-" + std::to_string(::getpid()) + "-" +
           std::to_string(counter++);
}

// Convert falls through to the last return.
std::string DoneMessage(const TJournalItem& item) {
    switch (item.Kind) {
        case TItemKind::Trash:
            return "Moved to the trash: " + item.File;
        case TItemKind::Erase:
            return "Deleted for good: " + item.File;
        case TItemKind::Move:
            return "Moved " + item.File + " to " + item.Destination;
        case TItemKind::Mark:
            return "Marked as not duplicates: " + item.File + " and " + item.Destination;
        case TItemKind::DropRow:
            return "Dropped the match row of " + item.File + " and " + item.Destination;
        case TItemKind::Convert:
            break;
    }
    return "Converted " + item.File + " to " + item.Destination;
}

// The first field of that name wins; a missing field or a null value gives an empty text.
std::string FieldValueOf(const TRecordCopy& record, const std::string& name) {
    for (const auto& [field, value] : record.Fields)
        if (field == name) return value.value_or("");
    return "";
}

const char* JournalNote() {
    return " (the undo journal could not note it; it does at the next start)";
}

}  // namespace

// A step under construction, and what each file asked for came to.
struct TFileActions::TPlan {
    // Results has one entry per file asked for; ResultOf maps each item to its entry, since
    // refused and repeated names have a result but no item.
    TJournalStep Step;
    std::vector<TActionResult> Results;  // one per file asked for
    std::vector<size_t> ResultOf;        // of each item
};

TFileActions::TFileActions(TStoreTable& signaturesTable, TStoreTable& matchTable, TTrashCan* trash,
                           std::string journalFileName)
    : records_(signaturesTable, matchTable, FolderPart(journalFileName)),
      files_(trash),
      journal_(std::move(journalFileName)) {}

// A missing file (empty identity) still becomes an item, of the trash kind, so its records are
// removed; its result is already NoSuchFile. A file that is not a regular file gets its File
// cleared, which tells the caller to drop the item.
TJournalItem TFileActions::RemovalItem(const std::string& fileName, bool permanent,
                                       TActionResult& refused) {
    TJournalItem item;
    item.Kind = permanent ? TItemKind::Erase : TItemKind::Trash;
    item.File = fileName;
    item.Before = IdentityTextOf(fileName);
    if (item.Before.empty()) {
        // Undo puts its records back, so it is a step of the trash kind.
        item.Kind = TItemKind::Trash;
        refused = {TActionStatus::NoSuchFile, "Records removed of " + fileName + " (no such file)"};
    } else if (!IsPictureFile(fileName)) {
        refused = {TActionStatus::Failed, "Cannot delete " + fileName + ": it is " +
                                              WhatItIs(fileName) + "; only files are deleted"};
        item.File.clear();
    }
    return item;
}

// A folder destination gets the source's name appended: "/a/b.jpg" to "/pics" becomes
// "/pics/b.jpg". The checks run in order and the first failure fills refused and clears File. A
// move that replaces a file notes the replaced identity, whether it goes for good (no trash), and
// a stage folder.
TJournalItem TFileActions::MoveItem(const TMoveOrder& order, bool replace, TActionResult& refused) {
    TJournalItem item;
    item.Kind = TItemKind::Move;
    item.File = order.Source;
    item.Destination = order.Destination;
    if (IsFolder(item.Destination))
        item.Destination += (item.Destination.back() == '/' ? "" : "/") + NamePart(order.Source);
    const std::string cannot = "Unable to move " + item.File + " to " + item.Destination + ": ";
    // Name, folder and full-name limits come from the tables' field sizes.
    const TStepRecords::TLimits limits = records_.Limits();
    if (SameFile(item.File, item.Destination)) {
        refused = {TActionStatus::SameFile,
                   Format("%s is already there; nothing was moved.", item.File.c_str())};
    } else if (!EntryExists(item.File)) {
        refused = {TActionStatus::Failed, cannot + SystemReason(ENOENT)};
    } else if (!IsPictureFile(item.File)) {
        refused = {TActionStatus::Failed,
                   cannot + "it is " + WhatItIs(item.File) + "; only files are moved"};
    } else if (NamePart(item.Destination).size() > limits.Name ||
               FolderPart(item.Destination).size() > limits.Folder ||
               item.Destination.size() > limits.Full) {
        refused = {TActionStatus::Failed,
                   cannot + Format("the new name is longer than the tables hold (%zu characters "
                                   "for a name, %zu for its folder, %zu in all)",
                                   limits.Name, limits.Folder, limits.Full)};
    } else if (EntryExists(item.Destination) && !replace) {
        refused = {TActionStatus::DestinationTaken,
                   Format("A different file %s already exists.", item.Destination.c_str())};
    } else if (EntryExists(item.Destination) && !IsPictureFile(item.Destination)) {
        refused = {TActionStatus::Failed, cannot + item.Destination + " is " +
                                              WhatItIs(item.Destination) +
                                              "; only files are replaced"};
    } else {
        item.Before = IdentityTextOf(item.File);
        if (EntryExists(item.Destination)) {
            item.ReplacedBefore = IdentityTextOf(item.Destination);
            item.ReplacedForGood = !UseTrash;
            item.Stage = NewStage(item.Destination);
        }
        return item;
    }
    item.File.clear();
    return item;
}

// Takes the one result of DeleteAll.
TActionResult TFileActions::Delete(std::string fileName, bool permanent) {
    return DeleteAll({fileName}, permanent).front();
}

std::vector<TActionResult> TFileActions::DeleteAll(const std::vector<std::string>& fileNames,
                                                   bool permanent) {
    TPlan plan;
    // For {"a", "b", "a"} the second "a" gets no item, and after Run its result is copied from
    // result 0.
    std::map<std::string, size_t> first;  // a name given twice is removed once
    for (const std::string& fileName : fileNames) {
        plan.Results.push_back({});
        if (!first.emplace(fileName, plan.Results.size() - 1).second) continue;
        const TJournalItem item =
            RemovalItem(fileName, permanent || !UseTrash, plan.Results.back());
        if (item.File.empty()) continue;
        plan.Step.Items.push_back(item);
        plan.ResultOf.push_back(plan.Results.size() - 1);
    }
    Run(plan);
    for (size_t i = 0; i < fileNames.size(); ++i)
        if (const size_t at = first[fileNames[i]]; at != i) plan.Results[i] = plan.Results[at];
    return plan.Results;
}

TActionResult TFileActions::Move(std::string source, std::string destination, bool replace) {
    return MoveAll({{std::move(source), std::move(destination)}}, replace).front();
}

std::vector<TActionResult> TFileActions::MoveAll(const std::vector<TMoveOrder>& moves,
                                                 bool replace) {
    TPlan plan;
    for (const TMoveOrder& order : moves) {
        plan.Results.push_back({});
        const TJournalItem item = MoveItem(order, replace, plan.Results.back());
        if (item.File.empty()) continue;
        plan.Step.Items.push_back(item);
        plan.ResultOf.push_back(plan.Results.size() - 1);
    }
    // Moves are not de-duplicated; each order gets its own item.
    return Run(plan);
}

TActionResult TFileActions::MarkNotDuplicate(
    const std::vector<std::pair<std::string, std::string>>& pairs) {
    TPlan plan;
    for (const auto& [first, second] : pairs) {
        TJournalItem item;
        item.Kind = TItemKind::Mark;
        item.File = first;
        item.Destination = second;
        try {
            // A failing copy returns Failed at once: no step runs, not even for the pairs before
            // it.
            records_.CopyMark(item);
        } catch (const Exception& e) {
            return {TActionStatus::Failed, e.Message()};
        }
        plan.Step.Items.push_back(item);
        plan.Results.push_back({});
        plan.ResultOf.push_back(plan.Results.size() - 1);
    }
    // The records were copied per pair by CopyMark, so Run does not copy them again.
    const std::vector<TActionResult> results = Run(plan, false);
    // One pair, or a first result other than Done, returns the first result; no pairs give Done
    // with no message. Otherwise the message counts every pair.
    if (results.size() <= 1 || results.front().Status != TActionStatus::Done)
        return results.empty() ? TActionResult{TActionStatus::Done, ""} : results.front();
    return {TActionStatus::Done,
            "Marked " + Count(results.size(), "pair", "pairs") + " as not duplicates"};
}

TActionResult TFileActions::DropMatchRow() {
    TPlan plan;
    // The copied match rows must hold at least one row: its File1 and File2 name the item.
    records_.CopyCurrentRow(plan.Step);
    TJournalItem item;
    item.Kind = TItemKind::DropRow;
    item.File = FieldValueOf(plan.Step.Matches.front(), "File1");
    item.Destination = FieldValueOf(plan.Step.Matches.front(), "File2");
    plan.Step.Items.push_back(item);
    plan.Results.push_back({});
    plan.ResultOf.push_back(0);
    return Run(plan, false).front();
}

std::vector<TActionResult> TFileActions::Run(TPlan& plan, bool copyRecords) {
    TJournalStep& step = plan.Step;
    // Nothing to do: only the refusals made while planning are returned.
    if (step.Items.empty()) return plan.Results;
    // Overwrites only planned items' results; refusals keep their own.
    const auto failAll = [&](TActionStatus status, const std::string& message) {
        for (size_t at : plan.ResultOf) plan.Results[at] = {status, message};
        return plan.Results;
    };
    step.Label = LabelOf(step);
    try {
        // The records are copied before the journal begins the step, so that the journal holds
        // what undo needs to restore.
        if (copyRecords) records_.Copy(step);
        const std::vector<std::string> forgotten =
            journal_.WouldForget(TActionJournal::SizeOf(step));
        // Going on without asking when no OnForget is set; a false answer declines the whole step.
        if (!forgotten.empty() && OnForget &&
            !OnForget("Undo keeps the newest steps within " +
                      std::to_string(TActionJournal::kBudgetBytes >> 20) + " MB; after this, " +
                      Count(forgotten.size(), "older step", "older steps") +
                      " (the oldest: " + forgotten.front() + ") can no longer be undone. Go on?"))
            return failAll(TActionStatus::Declined, "Nothing was done.");
        journal_.Begin(step);
    } catch (const EFileAction& e) {
        return failAll(TActionStatus::Failed, e.Message());
    }
    std::vector<size_t> done;
    {
        const TBatchedFolderSyncs syncs;
        for (size_t n = 0; n < step.Items.size(); ++n) {
            TJournalItem& item = step.Items[n];
            TActionResult& result = plan.Results[plan.ResultOf[n]];
            if (OnProgress) OnProgress(n + 1, step.Items.size(), item.File);
            try {
                files_.Do(item);
                done.push_back(n);
                // Only a Done result takes the done message; a NoSuchFile removal keeps its own.
                if (result.Status == TActionStatus::Done) result.Message = DoneMessage(item);
            } catch (const EFileAction& e) {
                // A failed trash move reports NoTrash, so the caller can tell it apart from other
                // failures.
                result = {
                    item.Kind == TItemKind::Trash ? TActionStatus::NoTrash : TActionStatus::Failed,
                    e.Message()};
            }
        }
    }
    // The records follow before the end is noted: a crash between the two
    // is settled again from the disk at the next start.
    bool noted = true;
    try {
        // A failure to note the done items does not stop the records from being applied; it only
        // adds JournalNote to the messages.
        journal_.Settle(step, done, false);
    } catch (const EFileAction&) {
        noted = false;
    }
    try {
        records_.Apply(step, done);
    } catch (const EFileAction& e) {
        // Only marks can fail here: made ones did not happen; after a move
        // the files are where they went, and the marks stay behind.
        const bool marking = step.Items.front().Kind == TItemKind::Mark;
        for (size_t n : done) {
            TActionResult& result = plan.Results[plan.ResultOf[n]];
            result = marking
                         ? TActionResult{TActionStatus::Failed, e.Message()}
                         : TActionResult{result.Status, result.Message + " (" + e.Message() + ")"};
        }
        if (marking) done.clear();
    }
    try {
        // A step with no done item leaves no journal entry; otherwise it is settled as ended.
        if (done.empty())
            journal_.Drop(step.Id);
        else
            journal_.Settle(step, {}, true);
    } catch (const EFileAction&) {
        noted = false;
    }
    if (!noted)
        for (size_t n : done) plan.Results[plan.ResultOf[n]].Message += JournalNote();
    return plan.Results;
}

// Marks and dropped rows have no files; for the rest, the source is back, and a replaced
// destination counts as back or away by ReplacedBack. Items still Done stay away. The record
// restore runs before the journal is told.
void TFileActions::FinishUndo(TJournalStep& step, const std::vector<size_t>& back) {
    TNames returned;
    TNames away;
    const auto isFile = [](const TJournalItem& item) {
        return item.Kind != TItemKind::Mark && item.Kind != TItemKind::DropRow;
    };
    for (size_t n : back) {
        TJournalItem& item = step.Items[n];
        item.State = TItemState::Back;
        if (!isFile(item)) continue;
        returned.insert(item.File);
        if (!item.ReplacedBefore.empty())
            (TItemFiles::ReplacedBack(item) ? returned : away).insert(item.Destination);
    }
    for (const TJournalItem& item : step.Items)
        if (item.State == TItemState::Done && isFile(item)) away.insert(item.File);
    records_.Restore(step, back, returned, away);
    try {
        journal_.EndUndo(step, back);
    } catch (const EFileAction&) {
        // Left as an undo cut short: the next reconcile finds the files back.
    }
}

// Reconcile runs first so the newest step reflects work cut short earlier; its report is discarded
// here, and any failure becomes a Failed result.
TActionResult TFileActions::Undo(bool passOver) {
    try {
        Reconcile();
        return UndoNewest(passOver);
    } catch (const EFileAction& e) {
        return {TActionStatus::Failed, e.Message()};
    }
}

// What one undo of a step came to.
struct TUndone {
    // Back holds indices of items restored; Failures holds one reason per item that could not be.
    std::vector<size_t> Back;
    std::vector<std::string> Failures;  // why each file that stays stays
    std::string Note;                   // about a file a move had replaced
};

namespace {

// A single move or trash gets a specific message; a single other item, or marks, use the label;
// larger steps add the count of files back.
std::string UndoneMessage(const TJournalStep& step, const TUndone& undone) {
    const TJournalItem& only = step.Items.front();
    std::string message;
    if (step.Items.size() == 1 && only.Kind == TItemKind::Move)
        message = "Moved " + only.Destination + " back to " + only.File;
    else if (step.Items.size() == 1 && only.Kind == TItemKind::Trash)
        message = "Restored " + only.File;
    else if (step.Items.size() == 1 || only.Kind == TItemKind::Mark)
        message = "Undid " + step.Label;
    else
        message =
            "Undid " + step.Label + ": " + Count(undone.Back.size(), "file", "files") + " back";
    if (!undone.Note.empty()) message += "; " + undone.Note;
    if (!undone.Failures.empty())
        message += "; " + Count(undone.Failures.size(), "file stays", "files stay") + " (" +
                   undone.Failures.front() + "); Undo again to retry or pass over them";
    return message;
}

std::string RefusedMessage(const TJournalStep& step, const TUndone& undone) {
    // Called only when Failures is not empty.
    const size_t more = undone.Failures.size() - 1;
    return "Cannot undo " + step.Label + ": " + undone.Failures.front() +
           (more > 0 ? " (and " + std::to_string(more) + " more)" : "") + ".";
}

}  // namespace

// passOver drops at most one refused step; the loop then undoes the step before it as usual.
// passed carries the notes of skipped steps into the final message.
TActionResult TFileActions::UndoNewest(bool passOver) {
    std::string passed;
    for (;;) {
        std::optional<TJournalStep> step = journal_.Newest();
        if (!step) return {TActionStatus::NothingToUndo, passed + "Nothing to undo."};
        const TUndone undone = UndoStep(*step);
        if (!undone.Back.empty())
            return {TActionStatus::Done, passed + UndoneMessage(*step, undone)};
        if (undone.Failures.empty()) {
            // No item came back and none failed: no item was restorable.
            journal_.Drop(step->Id);  // nothing it did can come back
            return {TActionStatus::Failed,
                    passed + "Cannot undo " + step->Label + ": it was deleted for good."};
        }
        if (!passOver) return {TActionStatus::CannotUndo, passed + RefusedMessage(*step, undone)};
        // Only the step that was refused; the one before is undone as usual.
        journal_.Drop(step->Id);
        passed += "Passed over " + step->Label + ". ";
        passOver = false;
    }
}

TUndone TFileActions::UndoStep(TJournalStep& step) {
    TUndone undone;
    std::vector<size_t> restorable;
    // Items are visited last first, the reverse of the order Run did them: items 0, 1, 2 are
    // undone as 2, 1, 0.
    for (size_t n = step.Items.size(); n-- > 0;)
        if (Restorable(step.Items[n])) restorable.push_back(n);
    // Nothing restorable: the journal is left untouched and an empty result returned.
    if (restorable.empty()) return undone;
    journal_.BeginUndo(step.Id);
    {
        const TBatchedFolderSyncs syncs;
        for (size_t n : restorable) {
            const TJournalItem& item = step.Items[n];
            if (OnProgress)
                OnProgress(undone.Back.size() + undone.Failures.size() + 1, restorable.size(),
                           item.File);
            try {
                files_.Undo(item, undone.Note);
                undone.Back.push_back(n);
            } catch (const EFileAction& e) {
                // A single-item step reports the bare reason; larger steps prefix the file name.
                undone.Failures.push_back(step.Items.size() == 1 ? e.Message()
                                                                 : item.File + ": " + e.Message());
            }
        }
    }
    FinishUndo(step, undone.Back);
    return undone;
}

// Steps not ended are completed: their done items' records are applied and the step settled. Steps
// caught undoing have their undo finished from which files came back. Each step's failure is
// reported and the others go on.
std::vector<std::string> TFileActions::Reconcile() {
    std::vector<std::string> report;
    std::vector<TJournalStep> unsettled;
    try {
        unsettled = journal_.Unsettled();
    } catch (const EFileAction& e) {
        return {e.Message()};
    }
    for (TJournalStep& step : unsettled) try {
            if (!step.Ended) {
                std::vector<size_t> found;
                std::vector<size_t> done;
                for (size_t n = 0; n < step.Items.size(); ++n) {
                    TJournalItem& item = step.Items[n];
                    if (item.File.empty()) continue;
                    // Pending items the disk shows as happened are passed to Settle; only items
                    // marked Done have their records applied.
                    if (item.State == TItemState::Pending && files_.Happened(item))
                        found.push_back(n);
                    if (item.State == TItemState::Done) done.push_back(n);
                }
                // No item was done before the step was cut short, so it is dropped.
                if (done.empty()) {
                    journal_.Drop(step.Id);
                    report.push_back("Dropped " + step.Label +
                                     ", cut short before any file changed");
                    continue;
                }
                records_.Apply(step, done);
                journal_.Settle(step, found, true);
                report.push_back("Completed " + step.Label +
                                 ", cut short: " + std::to_string(done.size()) + " of " +
                                 Count(step.Items.size(), "file", "files") + " done");
            } else if (step.Undoing) {
                std::vector<size_t> back;
                for (size_t n = 0; n < step.Items.size(); ++n)
                    if (Restorable(step.Items[n]) && files_.CameBack(step.Items[n]))
                        back.push_back(n);
                FinishUndo(step, back);
                report.push_back("Completed the undo of " + step.Label +
                                 ", cut short: " + Count(back.size(), "file", "files") + " back");
            }
        } catch (const EFileAction& e) {
            report.push_back("Could not settle " + step.Label + ": " + e.Message());
        }
    return report;
}

}  // namespace corvane
