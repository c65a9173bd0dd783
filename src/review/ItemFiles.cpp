#include "review/ItemFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "review/PairView.h"

namespace corvane {

namespace {

// In the stage, the incoming file has the destination's name; where the
// file system cannot swap two names at once, a third name stands by.
std::string StagedName(const TJournalItem& item) {
    return item.Stage + "/" + NamePart(item.Destination);
}
std::string SpareName(const TJournalItem& item) {
    return item.Stage + "/.spare";
}

void RenameOrThrow(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0 &&
        (errno != EINVAL || EntryExists(to) || ::rename(from.c_str(), to.c_str()) != 0))
        throw EFileAction("Unable to move " + from + " to " + to + ": " + SystemReason(errno));
}

// The two files change names in one step; where the file system cannot,
// in three renames through Spare (each state found again by Reconcile).
void Swap(const std::string& a, const std::string& b, const std::string& spare) {
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        throw EFileAction("Unable to put " + a + " in place of " + b + ": " + SystemReason(errno));
    RenameOrThrow(b, spare);
    RenameOrThrow(a, b);
    RenameOrThrow(spare, a);
}

void SyncFolderOf(const std::string& fileName) {
    const int fd = ::open(FolderPart(fileName).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// The stage goes when it is empty; what a killed copy left in it goes first.
void RemoveStage(const std::string& stage) {
    RemoveStaleTemporaryFiles(stage);
    ::rmdir(stage.c_str());
}

}  // namespace

std::string TItemFiles::Remove(const std::string& fileName, bool toTrash) {
    if (!toTrash) {
        if (::unlink(fileName.c_str()) != 0)
            throw EFileAction("Unable to delete " + fileName + ": " + SystemReason(errno));
        return "";
    }
    if (trash_ == nullptr)
        throw EFileAction("Unable to move " + fileName + " to the trash: no trash is available");
    return trash_->MoveToTrash(fileName);
}

void TItemFiles::Do(TJournalItem& item) {
    switch (item.Kind) {
        case TItemKind::Trash:
        case TItemKind::Erase:
            // A file already gone: only its records go.
            if (!item.Before.empty()) {
                item.TrashPath = Remove(item.File, item.Kind == TItemKind::Trash);
                item.Stamp = IdentityTextOf(item.TrashPath);
            }
            break;
        case TItemKind::Move:
            if (item.Stage.empty()) {
                MoveFileNoReplace(item.File, item.Destination);
                item.Stamp = IdentityTextOf(item.Destination);
            } else {
                Replace(item);
            }
            break;
        case TItemKind::Convert:
            throw EFileAction("A conversion is carried out by the conversion run");
        case TItemKind::Mark:
        case TItemKind::DropRow:
            break;  // no file is touched: the records are all
    }
    item.State = TItemState::Done;
}

void TItemFiles::Replace(TJournalItem& item) {
    if (::mkdir(item.Stage.c_str(), 0700) != 0)
        throw EFileAction("Unable to move " + item.File + " to " + item.Destination + ": " +
                          SystemReason(errno));
    const std::string staged = StagedName(item);
    try {
        MoveFileNoReplace(item.File, staged);  // complete and flushed beside it
    } catch (const EFileAction& e) {
        RemoveStage(item.Stage);
        // The system's reason, without the stage's name.
        const std::string message = e.Message();
        throw EFileAction("Unable to move " + item.File + " to " + item.Destination + ": " +
                          message.substr(message.rfind(": ") + 2));
    }
    try {
        Swap(staged, item.Destination, SpareName(item));
        SyncFolderOf(item.Destination);
        item.Stamp = IdentityTextOf(item.Destination);
        DisposeReplaced(item, staged);
    } catch (const EFileAction&) {
        // Back as it was: the replaced file at the destination, the file at
        // its old name.
        const std::string spare = SpareName(item);
        if (HasStamp(item.Destination, item.Before)) Swap(staged, item.Destination, spare);
        if (!EntryExists(item.Destination) && HasStamp(spare, item.ReplacedBefore))
            RenameOrThrow(spare, item.Destination);
        MoveFileNoReplace(staged, item.File);
        RemoveStage(item.Stage);
        throw;
    }
    RemoveStage(item.Stage);
}

void TItemFiles::DisposeReplaced(TJournalItem& item, const std::string& replaced) {
    item.ReplacedTrashPath = Remove(replaced, !item.ReplacedForGood);
    if (item.ReplacedTrashPath.empty()) return;
    item.ReplacedStamp = IdentityTextOf(item.ReplacedTrashPath);
    // A file manager's Restore puts it back where it was, not into the stage.
    try {
        SetTrashInfoOriginal(item.ReplacedTrashPath, item.Destination);
    } catch (const EFileAction&) {
    }
}

namespace {

// Why File cannot go back to Original; throws the reason.
void CheckReturn(const std::string& from, const std::string& stamp, const std::string& where,
                 const std::string& original) {
    if (!EntryExists(from)) throw EFileAction("it is no longer " + where);
    if (!HasStamp(from, stamp)) throw EFileAction("it has changed " + where);
    const std::string folder = FolderPart(original);
    if (!IsFolder(folder)) throw EFileAction("its folder " + folder + " is gone");
    if (EntryExists(original)) throw EFileAction("another file has its old name now");
}

}  // namespace

void TItemFiles::RestoreFromTrash(const std::string& pathInTrash, const std::string& stamp,
                                  const std::string& original) {
    CheckReturn(pathInTrash, stamp, "in the trash", original);
    if (trash_ == nullptr) throw EFileAction("no trash is available");
    trash_->Restore(pathInTrash, original);
}

void TItemFiles::Undo(const TJournalItem& item, std::string& note) {
    switch (item.Kind) {
        case TItemKind::Erase:
            if (!item.Before.empty()) throw EFileAction("it was deleted for good");
            return;
        case TItemKind::Trash:
            if (!item.TrashPath.empty()) RestoreFromTrash(item.TrashPath, item.Stamp, item.File);
            return;  // without a trash path only its records went
        case TItemKind::Move:
            CheckReturn(item.Destination, item.Stamp, "at " + item.Destination, item.File);
            MoveFileNoReplace(item.Destination, item.File);
            if (item.ReplacedBefore.empty()) return;
            try {
                if (item.ReplacedTrashPath.empty()) throw EFileAction("it was deleted for good");
                RestoreFromTrash(item.ReplacedTrashPath, item.ReplacedStamp, item.Destination);
            } catch (const EFileAction& e) {
                note = "the file it replaced did not come back: " + e.Message();
            }
            return;
        case TItemKind::Mark:
        case TItemKind::DropRow:
            return;
        case TItemKind::Convert:
            if (item.TrashPath.empty()) throw EFileAction("the bitmap was deleted for good");
            RestoreFromTrash(item.TrashPath, item.Before, item.File);
            // The JPEG made from it goes, unless it was changed since.
            if (HasStamp(item.Destination, item.Stamp))
                ::unlink(item.Destination.c_str());
            else if (EntryExists(item.Destination))
                note = item.Destination + " was changed since and stays";
            return;
    }
}

bool TItemFiles::Happened(TJournalItem& item) {
    item.State = TItemState::Pending;
    switch (item.Kind) {
        case TItemKind::Trash:
        case TItemKind::Erase:
            if (!item.Before.empty() && HasStamp(item.File, item.Before)) return false;
            if (!item.Before.empty() && item.Kind == TItemKind::Trash) {
                item.TrashPath = search_.Find(item.File, item.Before).value_or("");
                item.Stamp = IdentityTextOf(item.TrashPath);
            }
            break;
        case TItemKind::Move:
            if (!item.Stage.empty()) {
                if (!FinishReplace(item)) return false;
            } else if (HasStamp(item.Destination, item.Before)) {
                // A copy across file systems that was not followed by the
                // removal of its source.
                if (HasStamp(item.File, item.Before)) ::unlink(item.File.c_str());
                item.Stamp = IdentityTextOf(item.Destination);
            } else {
                return false;
            }
            break;
        case TItemKind::Mark:
        case TItemKind::DropRow:
            break;  // made again: the same either way
        case TItemKind::Convert:
            if (!EntryExists(item.Destination)) return false;
            if (HasStamp(item.File, item.Before)) {
                // The bitmap stayed: the JPEG written for it goes, so that
                // the next run converts it again.
                ::unlink(item.Destination.c_str());
                return false;
            }
            item.TrashPath = search_.Find(item.File, item.Before).value_or("");
            item.Stamp = IdentityTextOf(item.Destination);
            break;
    }
    item.State = TItemState::Done;
    return true;
}

bool TItemFiles::FinishReplace(TJournalItem& item) {
    const std::string staged = StagedName(item);
    const std::string spare = SpareName(item);
    // Three renames cut short: the replaced file waits in the spare.
    if (HasStamp(spare, item.ReplacedBefore)) {
        if (!EntryExists(item.Destination))
            RenameOrThrow(spare, item.Destination);
        else if (!EntryExists(staged))
            RenameOrThrow(spare, staged);
    }
    if (HasStamp(staged, item.Before)) Swap(staged, item.Destination, spare);
    if (!HasStamp(item.Destination, item.Before)) {
        RemoveStage(item.Stage);
        return false;
    }
    item.Stamp = IdentityTextOf(item.Destination);
    if (HasStamp(staged, item.ReplacedBefore)) {
        DisposeReplaced(item, staged);
    } else if (!item.ReplacedForGood) {
        item.ReplacedTrashPath = search_.Find(item.Destination, item.ReplacedBefore).value_or("");
        item.ReplacedStamp = IdentityTextOf(item.ReplacedTrashPath);
    }
    RemoveStage(item.Stage);
    return true;
}

bool TItemFiles::CameBack(const TJournalItem& item) {
    switch (item.Kind) {
        case TItemKind::Mark:
        case TItemKind::DropRow:
            return true;  // undone again: the same either way
        case TItemKind::Erase:
            return item.Before.empty();
        case TItemKind::Trash:
            return item.TrashPath.empty() || HasStamp(item.File, item.Stamp);
        case TItemKind::Move:
            if (!HasStamp(item.File, item.Stamp)) return false;
            if (!item.ReplacedTrashPath.empty() && !EntryExists(item.Destination)) {
                try {
                    RestoreFromTrash(item.ReplacedTrashPath, item.ReplacedStamp, item.Destination);
                } catch (const EFileAction&) {
                }
            }
            return true;
        case TItemKind::Convert:
            if (!HasStamp(item.File, item.Before)) return false;
            if (HasStamp(item.Destination, item.Stamp)) ::unlink(item.Destination.c_str());
            return true;
    }
    return false;
}

bool TItemFiles::ReplacedBack(const TJournalItem& item) {
    return !item.ReplacedBefore.empty() &&
           HasStamp(item.Destination,
                    item.ReplacedStamp.empty() ? item.ReplacedBefore : item.ReplacedStamp);
}

}  // namespace corvane
