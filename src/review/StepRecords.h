// The table side of a file action: the signature records and match rows of
// the files a step touches, copied into the step before the files are
// touched, taken along when the files go or move, and put back for the files
// an undo brings back. Every change reads and cleans the match table once,
// however many files the step has.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "tablestore/StoreTable.h"
#include "util/ActionJournal.h"

namespace corvane {

using TNames = std::set<std::string>;

class TStepRecords {
  public:
    TStepRecords(TStoreTable& signatures, TStoreTable& matches)
        : signatures_(signatures), matches_(matches) {}

    // The signature records of the step's files (File, and Destination of
    // a move) and every match row naming one of them, into the step.
    void Copy(TJournalStep& step);

    // The records follow the given items, done: those of a file removed or
    // replaced go, those of a moved file take its new name. Running it twice
    // gives the same tables. The match table's current row keeps its ordinal
    // position (or becomes the last row).
    void Apply(const TJournalStep& step, const std::vector<size_t>& done);

    // After an undo: the records of the files named in Returned, back as they
    // were before the step; a match row comes back only when no file it
    // names is still away (Away).
    void Restore(const TJournalStep& step, const TNames& returned, const TNames& away);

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
    TStoreTable& signatures_;
    TStoreTable& matches_;
};

}  // namespace corvane
