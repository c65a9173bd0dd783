#include "platform/DesktopTrash.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QString>
#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "util/FileNames.h"

namespace corvane {

namespace {

// $XDG_DATA_HOME/Trash, else ~/.local/share/Trash.
std::string HomeTrash() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/')
        return std::string(data) + "/Trash";
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.local/share/Trash";
}

void MakeFolders(const std::string& path) {
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        ::mkdir(path.substr(0, slash).c_str(), 0700);
        if (slash == std::string::npos) return;
    }
}

std::string ParentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? "" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// A trash of the freedesktop layout: TRASH/files/NAME with its
// TRASH/info/NAME.trashinfo, TRASH being the home trash, a volume's
// .Trash-$uid or .Trash/$uid.
bool InATrash(const std::string& pathInTrash) {
    if (pathInTrash.empty() || pathInTrash[0] != '/') return false;
    const std::string files = ParentOf(pathInTrash);
    const std::string trash = ParentOf(files);
    if (NameOf(files) != "files" || trash.empty()) return false;
    const std::string uid = std::to_string(::getuid());
    // By the folder itself: $HOME or $XDG_DATA_HOME may end in "/" or lead
    // through a link, where Qt names the folder otherwise.
    const bool known = SameFile(trash, HomeTrash()) || NameOf(trash) == ".Trash-" + uid ||
                       (NameOf(trash) == uid && NameOf(ParentOf(trash)) == ".Trash");
    return known && EntryExists(TrashInfoPathOf(pathInTrash));
}

bool NameSurvivesQt(const std::string& fileName) {
    return QString::fromStdString(fileName).toStdString() == fileName;
}

// A name in the same folder that Qt can hold, for a file whose name is not
// UTF-8.
std::string ValidSiblingName(const std::string& fileName) {
    static std::atomic<unsigned> counter{0};
    return ParentOf(fileName) + "/.corvane-trash-" + std::to_string(::getpid()) + "-" +
           std::to_string(counter++);
}

// The .trashinfo names the original place URI-escaped, as the freedesktop
// trash format asks (Qt writes the name as it is), so that a file manager's
// Restore puts back names with blanks, "%", line breaks or bytes that are
// not UTF-8 exactly. Where it cannot be rewritten, the file is still in the
// trash and undo still finds it.
void RewriteTrashInfo(const std::string& pathInTrash, const std::string& original) {
    try {
        SetTrashInfoOriginal(pathInTrash, original);
    } catch (const EFileAction&) {
    }
}

// Qt moves the file named QtName (its name as Qt can hold it) into the trash;
// the .trashinfo then names Original.
std::string TrashWithQt(const std::string& qtName, const std::string& original,
                        const std::string& failed) {
    QFile file(QString::fromStdString(qtName));
    if (!file.moveToTrash()) {
        const QString reason = file.errorString();
        throw EFileAction(failed + (reason.isEmpty() ? std::string("no trash can take it")
                                                     : reason.toStdString()));
    }
    const std::string pathInTrash = file.fileName().toStdString();  // its place now
    if (!InATrash(pathInTrash)) {
        // Not where a desktop finds it: back to its place.
        MoveFileNoReplace(pathInTrash, qtName);
        ::unlink(TrashInfoPathOf(pathInTrash).c_str());
        throw EFileAction(failed + "no trash can take it");
    }
    RewriteTrashInfo(pathInTrash, FullFileName(original));
    return pathInTrash;
}

// The top folder of the volume that holds Path: the last folder upwards on
// the same device.
std::string VolumeTopOf(const std::string& path) {
    struct stat info;
    std::string top = ParentOf(path);
    if (::stat(top.c_str(), &info) != 0) return "";
    const dev_t device = info.st_dev;
    for (std::string up = ParentOf(top); !up.empty(); up = ParentOf(up)) {
        if (::stat(up.c_str(), &info) != 0 || info.st_dev != device) return top;
        top = up;
    }
    return ::stat("/", &info) == 0 && info.st_dev == device ? "/" : top;
}

}  // namespace

std::vector<std::string> TDesktopTrash::FoldersFor(const std::string& fileName) const {
    std::vector<std::string> folders = {HomeTrash()};
    const std::string top = VolumeTopOf(fileName);
    if (top.empty()) return folders;
    const std::string base = top == "/" ? "" : top;
    const std::string uid = std::to_string(::getuid());
    folders.push_back(base + "/.Trash/" + uid);
    folders.push_back(base + "/.Trash-" + uid);
    return folders;
}

std::string TDesktopTrash::MoveToTrash(const std::string& fileName) {
    const std::string failed = "Unable to move " + fileName + " to the trash: ";
    if (!EntryExists(fileName)) throw EFileAction(failed + SystemReason(ENOENT));
    // Qt puts a file into the current folder when the home trash cannot be
    // made, so it is made here first.
    const std::string home = HomeTrash();
    MakeFolders(home + "/files");
    MakeFolders(home + "/info");
    if (NameSurvivesQt(fileName) && NameSurvivesQt(home))
        return TrashWithQt(fileName, fileName, failed);
    // Qt holds names as UTF-8 text: the file goes under a name it can hold.
    const std::string sibling = ValidSiblingName(fileName);
    if (!NameSurvivesQt(sibling)) throw EFileAction(failed + "its folder's name is not UTF-8");
    MoveFileNoReplace(fileName, sibling);
    try {
        return TrashWithQt(sibling, fileName, failed);
    } catch (...) {
        MoveFileNoReplace(sibling, fileName);
        throw;
    }
}

}  // namespace corvane
