// The file side of a file action: carrying out one item of a step, taking it
// back, and reading off the disk what an item did when a crash or a full
// disk cut its step short. Nothing here touches the tables.
#pragma once

#include <string>

#include "util/ActionJournal.h"
#include "util/SafeFiles.h"

namespace corvane {

class TItemFiles {
  public:
    // Trash may be null: no trash is then available.
    explicit TItemFiles(TTrashCan* trash) : trash_(trash), search_(trash) {}

    // Carries out a trash, erase or move: the item's outcome (state Done,
    // trash path, stamps) is filled in. EFileAction with the reason when it
    // cannot; its files are then as they were. A move that replaces a file
    // puts the new one in place (complete and flushed) before the replaced
    // one goes.
    void Do(TJournalItem& item);

    // Brings a done item back to its old name (and a file a move replaced
    // back to the destination; when that cannot be, Note says why).
    // EFileAction with the reason when the item cannot come back; nothing
    // changed then.
    void Undo(const TJournalItem& item, std::string& note);

    // For an item of a step cut short: whether it happened, with its outcome
    // filled in; a move found half done is finished.
    bool Happened(TJournalItem& item);
    // For a done item of an undo cut short: whether its file is back; an
    // undo found half done is finished.
    bool CameBack(const TJournalItem& item);

    // Whether the file a move replaced is at the destination again.
    static bool ReplacedBack(const TJournalItem& item);

  private:
    void Replace(TJournalItem& item);
    // The replaced file, in the stage, goes (to the trash as the destination).
    void DisposeReplaced(TJournalItem& item, const std::string& replaced);
    bool FinishReplace(TJournalItem& item);
    std::string Remove(const std::string& fileName, bool toTrash);
    void RestoreFromTrash(const std::string& pathInTrash, const std::string& stamp,
                          const std::string& original);

    TTrashCan* trash_;
    TTrashSearch search_;
};

}  // namespace corvane
