/*
 * Creates and moves files without ever replacing an existing name, stamps files by device, inode,
 * size and modification time, and finds and restores files in the desktop trash. WriteNewFile
 * writes through an unnamed or temporary file, flushes it and only then gives it its name;
 * MoveFileNoReplace renames, or across devices copies through WriteNewFile and then removes the
 * source. A new name is made durable by syncing its folder, which a TBatchedFolderSyncs on the
 * same thread defers to its own end through heldSyncs. TTrashSearch lists each trash folder once
 * and looks stamps up in that listing.
 */
#include "util/SafeFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <set>
#include <vector>

namespace corvane {

namespace {

// Temporary names are this prefix, the process id, "-", a counter and the suffix;
// RemoveStaleTemporaryFiles recognises them by this shape.
constexpr const char* kTemporaryPrefix = ".corvane-";
constexpr const char* kTemporarySuffix = ".tmp";

// Keeps the trailing slash: "a/b.jpg" gives "a/", while a bare "b.jpg" gives ".".
std::string FolderOf(const std::string& fileName) {
    const size_t slash = fileName.rfind('/');
    return slash == std::string::npos ? std::string(".") : fileName.substr(0, slash + 1);
}

[[noreturn]] void Fail(const std::string& what, int error) {
    throw EFileAction(what + ": " + SystemReason(error));
}

// Closes on every path out.
class TDescriptor {
  public:
    // Owns the descriptor; Close sets it to -1 before closing, so the destructor never closes it a
    // second time, even when that close failed.
    explicit TDescriptor(int fd) : fd_(fd) {}
    ~TDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    TDescriptor(const TDescriptor&) = delete;
    TDescriptor& operator=(const TDescriptor&) = delete;
    int Get() const { return fd_; }
    // Close reporting its failure (errno set).
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

  private:
    int fd_;
};

// The folders whose syncs a TBatchedFolderSyncs of this thread holds back.
thread_local std::set<std::string>* heldSyncs = nullptr;

// Under a TBatchedFolderSyncs the folder is only recorded and synced when the batch ends;
// otherwise the folder is fsynced now so the names just made or removed in it survive a crash, and
// a folder that cannot be opened is passed over.
void SyncFolder(const std::string& folder) {
    if (heldSyncs != nullptr) {
        heldSyncs->insert(folder);
        return;
    }
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Renames without replacing. Where the file system cannot promise that in one
// step, a hard link does; where it has no hard links (FAT, exFAT), the name
// is checked first (the only case with a window, between check and rename).
int RenameNoReplace(const std::string& from, const std::string& to) {
    // Only the errors meaning "not supported here" fall through to the other ways; any other
    // error, EEXIST included, is returned as it is.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    // link fails with EEXIST when the name is taken, so this path never replaces either; the old
    // name is removed only after the new one exists.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return errno;
    // File systems without hard links: the name is checked and then renamed with plain rename.
    if (EntryExists(to)) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

std::string NewTemporaryName(const std::string& folder) {
    // Atomic, so two threads of one process never get the same counter; e.g. ".corvane-4242-0.tmp"
    // appended to the folder.
    static std::atomic<unsigned> counter{0};
    return folder + kTemporaryPrefix + std::to_string(::getpid()) + "-" +
           std::to_string(counter++) + kTemporarySuffix;
}

// Reads in 1 MiB pieces and retries reads interrupted by a signal; false leaves errno set for the
// caller's message.
bool CopyBytes(int from, int to) {
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (!WriteAllBytes(to, buffer.data(), static_cast<size_t>(n))) return false;
    }
}

// Finishes a written descriptor: permissions, time, flushed to disk.
bool Finish(int fd, std::optional<int64_t> modifiedNs, unsigned mode) {
    if (::fchmod(fd, mode) != 0) return false;
    if (modifiedNs) {
        // Splits nanoseconds into seconds and the rest: 1500000000123456789 gives {1500000000,
        // 123456789}; the access time is left as it is.
        const timespec mtime{*modifiedNs / 1'000'000'000, *modifiedNs % 1'000'000'000};
        const timespec times[2] = {{0, UTIME_OMIT}, mtime};
        if (::futimens(fd, times) != 0) return false;
    }
    // Data and metadata reach the disk before the caller gives the file a name.
    return ::fsync(fd) == 0;
}

}  // namespace

std::string SystemReason(int error) {
    return std::strerror(error);
}

std::optional<TFileIdentity> TFileIdentity::Of(const std::string& fileName) {
    struct stat info;
    // lstat, so a symbolic link is stamped as the link itself.
    if (::lstat(fileName.c_str(), &info) != 0) return std::nullopt;
    TFileIdentity stamp;
    stamp.Device = info.st_dev;
    stamp.Inode = info.st_ino;
    stamp.Size = info.st_size;
    stamp.ModifiedNs = int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec;
    return stamp;
}

std::string TFileIdentity::ToText() const {
    // Four fields joined by colons, e.g. "2049:131:5000:42"; FromText reads this back.
    return Format("%" PRIu64 ":%" PRIu64 ":%" PRId64 ":%" PRId64, Device, Inode, Size, ModifiedNs);
}

std::optional<TFileIdentity> TFileIdentity::FromText(const std::string& text) {
    TFileIdentity stamp;
    char extra = 0;
    // The trailing %c catches text after the four numbers, making five conversions; an empty or
    // short text converts fewer or returns EOF, and both are refused.
    if (std::sscanf(text.c_str(), "%" SCNu64 ":%" SCNu64 ":%" SCNd64 ":%" SCNd64 "%c",
                    &stamp.Device, &stamp.Inode, &stamp.Size, &stamp.ModifiedNs, &extra) != 4)
        return std::nullopt;
    return stamp;
}

TBatchedFolderSyncs::TBatchedFolderSyncs() {
    // Only the outermost instance on a thread takes the hold; an inner one leaves heldSyncs
    // pointing at the outer set.
    if (heldSyncs == nullptr) heldSyncs = &folders_;
}

TBatchedFolderSyncs::~TBatchedFolderSyncs() {
    if (heldSyncs != &folders_) return;
    // The pointer is cleared before syncing, so SyncFolder really syncs now, once per folder since
    // the set holds each name once.
    heldSyncs = nullptr;
    for (const std::string& folder : folders_) SyncFolder(folder);
}

bool TFileIdentity::SameOrCopy(const TFileIdentity& other) const {
    if (*this == other) return true;
    // A file copied across devices gets a new inode, but MoveFileNoReplace keeps its size and
    // modification time, so it still counts as the same file.
    return Device != other.Device && Size == other.Size && ModifiedNs == other.ModifiedNs;
}

std::string IdentityTextOf(const std::string& fileName) {
    const std::optional<TFileIdentity> stamp = TFileIdentity::Of(fileName);
    // Empty text when the file is missing, which HasStamp and FromText then refuse.
    return stamp ? stamp->ToText() : "";
}

bool IsFolder(const std::string& name) {
    struct stat info;
    return ::stat(name.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// False when the stamp text cannot be read or the file is missing.
bool HasStamp(const std::string& fileName, const std::string& stamp) {
    const std::optional<TFileIdentity> expected = TFileIdentity::FromText(stamp);
    const std::optional<TFileIdentity> found = TFileIdentity::Of(fileName);
    return expected && found && found->SameOrCopy(*expected);
}

bool EntryExists(const std::string& fileName) {
    struct stat info;
    // A dangling symbolic link still counts as present.
    return ::lstat(fileName.c_str(), &info) == 0;
}

bool SameFile(const std::string& a, const std::string& b) {
    // Equal names are taken as one file without touching the disk; otherwise stat follows links on
    // both sides.
    if (a == b) return true;
    struct stat x, y;
    return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev &&
           x.st_ino == y.st_ino;
}

bool WriteAllBytes(int fd, const void* bytes, size_t count) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd, p + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        // A write that moves nothing would loop for ever; it is reported as a full disk.
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

void WriteNewFile(const std::string& fileName, const std::function<bool(int fd)>& write,
                  std::optional<int64_t> modifiedNs, unsigned mode) {
    const std::string folder = FolderOf(fileName);
    const std::string what = "Cannot create file " + fileName;
    // Checked first so a taken name fails before anything is written.
    if (EntryExists(fileName)) Fail(what, EEXIST);
    // An unnamed file: nothing is left behind if the process dies midway.
    const int unnamed = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (unnamed >= 0) {
        TDescriptor fd(unnamed);
        if (!write(fd.Get()) || !Finish(fd.Get(), modifiedNs, mode)) Fail(what, errno);
        const std::string procName = "/proc/self/fd/" + std::to_string(fd.Get());
        // linkat through /proc names the unnamed file; it fails with EEXIST when the name was
        // taken meanwhile, so nothing is replaced.
        if (::linkat(AT_FDCWD, procName.c_str(), AT_FDCWD, fileName.c_str(), AT_SYMLINK_FOLLOW) !=
            0)
            Fail(what, errno);
        fd.Close();
        SyncFolder(folder);
        return;
    }
    // The folder's file system cannot make unnamed files: a named temporary in the same folder is
    // used instead.
    const std::string temporary = NewTemporaryName(folder);
    const int named = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (named < 0) Fail(what, errno);
    TDescriptor fd(named);
    int error = 0;
    if (!write(fd.Get()) || !Finish(fd.Get(), modifiedNs, mode)) error = errno;
    // A failure to close counts only when writing succeeded, so the first error is the one
    // reported.
    if (!fd.Close() && error == 0) error = errno;
    // On any failure the temporary is removed and no file appears under the new name.
    if (error == 0) error = RenameNoReplace(temporary, fileName);
    if (error != 0) {
        ::unlink(temporary.c_str());
        Fail(what, error);
    }
    SyncFolder(folder);
}

TMoveMethod MoveFileNoReplace(const std::string& source, const std::string& destination) {
    const std::string what = "Unable to move " + source + " to " + destination;
    struct stat info;
    // The source is checked first so a missing source reports its own reason, not the
    // destination's.
    if (::lstat(source.c_str(), &info) != 0) Fail(what, errno);
    if (EntryExists(destination)) Fail(what, EEXIST);
    const int renamed = RenameNoReplace(source, destination);
    if (renamed == 0) {
        SyncFolder(FolderOf(destination));
        return TMoveMethod::Renamed;
    }
    // Only a move across file systems is copied; any other failure of the rename is final.
    if (renamed != EXDEV) Fail(what, renamed);
    // Folders, links and other special entries are not copied; they fail with EXDEV.
    if (!S_ISREG(info.st_mode)) Fail(what, EXDEV);
    const int input = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (input < 0) Fail(what, errno);
    TDescriptor in(input);
    const int64_t modifiedNs = int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec;
    try {
        WriteNewFile(
            destination, [&in](int out) { return CopyBytes(in.Get(), out); }, modifiedNs,
            info.st_mode & 07777);
    } catch (const EFileAction& e) {
        throw EFileAction(what + ": " + e.Message());
    }
    // When the source cannot be removed, the copy is removed, so the file stays in one place only.
    if (::unlink(source.c_str()) != 0) {
        const int error = errno;
        ::unlink(destination.c_str());
        Fail(what, error);
    }
    return TMoveMethod::Copied;
}

void RemoveStaleTemporaryFiles(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    const std::string prefix = kTemporaryPrefix;
    const std::string suffix = kTemporarySuffix;
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // The name must hold something between prefix and suffix.
        if (name.size() <= prefix.size() + suffix.size() ||
            name.compare(0, prefix.size(), prefix) ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix))
            continue;
        const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
        // A temporary file of a living process is still being written.
        if (pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)) continue;
        stale.push_back(name);
    }
    ::closedir(dir);
    const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    // Names are collected first and removed after closedir, so the folder is not changed while it
    // is being read.
    for (const std::string& name : stale) ::unlink((base + name).c_str());
}

std::string TrashInfoPathOf(const std::string& pathInTrash) {
    const size_t slash = pathInTrash.rfind('/');
    // "/t/Trash/files/x.jpg" gives "/t/Trash/info/x.jpg.trashinfo".
    const std::string files = pathInTrash.substr(0, slash);  // TRASH/files
    const std::string trash = files.substr(0, files.rfind('/') + 1);
    return trash + "info/" + pathInTrash.substr(slash + 1) + ".trashinfo";
}

// Returns no folder here.
std::vector<std::string> TTrashCan::FoldersFor(const std::string&) const {
    return {};
}

namespace {

// RFC 2396 escaping of a path, "/" kept: what a .trashinfo's Path holds.
std::string UriEscapedPath(const std::string& path) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        // Letters, digits, "/" and the unreserved marks stay; each other byte is written %XX, so
        // "a b.jpg" becomes "a%20b.jpg" and each byte of a UTF-8 letter is escaped on its own.
        if (std::isalnum(byte) != 0 || std::strchr("/-_.!~*'()", c) != nullptr) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
    }
    return out;
}

}  // namespace

void SetTrashInfoOriginal(const std::string& pathInTrash, const std::string& original) {
    // Written whole: a name written raw may have broken the old one's lines.
    const std::string info = TrashInfoPathOf(pathInTrash);
    std::ifstream in(info, std::ios::binary);
    std::string deleted, line;
    while (std::getline(in, line))
        if (line.rfind("DeletionDate=", 0) == 0) deleted = line;
    in.close();
    if (deleted.empty()) {
        char now[32];
        const std::time_t seconds = std::time(nullptr);
        std::tm local{};
        ::localtime_r(&seconds, &local);
        std::strftime(now, sizeof now, "%Y-%m-%dT%H:%M:%S", &local);
        deleted = std::string("DeletionDate=") + now;
    }
    const std::string text =
        "[Trash Info]\nPath=" + UriEscapedPath(original) + "\n" + deleted + "\n";
    const std::string temporary = info + ".new";
    ::unlink(temporary.c_str());
    WriteNewFile(temporary,
                 [&text](int fd) { return WriteAllBytes(fd, text.data(), text.size()); });
    if (::rename(temporary.c_str(), info.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        Fail("Cannot write " + info, error);
    }
}

std::optional<std::string> TTrashSearch::Find(const std::string& fileName,
                                              const std::string& stamp) {
    const std::optional<TFileIdentity> wanted = TFileIdentity::FromText(stamp);
    // An unreadable stamp or no trash can finds nothing.
    if (!wanted || trash_ == nullptr) return std::nullopt;
    for (const std::string& folder : trash_->FoldersFor(fileName)) {
        // Each trash folder is listed once per TTrashSearch; later calls look in the cached map
        // from device and inode to path.
        auto [known, fresh] = folders_.try_emplace(folder);
        if (fresh) {
            const std::string files = folder + (folder.back() == '/' ? "" : "/") + "files/";
            if (DIR* dir = ::opendir(files.c_str())) {
                while (const dirent* entry = ::readdir(dir)) {
                    struct stat info;
                    if (::lstat((files + entry->d_name).c_str(), &info) == 0)
                        known->second[{info.st_dev, info.st_ino}] = files + entry->d_name;
                }
                ::closedir(dir);
            }
        }
        const auto found = known->second.find({wanted->Device, wanted->Inode});
        // A matching inode must also carry the stamp's size and modification time.
        if (found != known->second.end() && HasStamp(found->second, stamp)) return found->second;
    }
    return std::nullopt;
}

void TTrashCan::Restore(const std::string& pathInTrash, const std::string& original) {
    const std::string info = TrashInfoPathOf(pathInTrash);
    const std::string what = "Unable to restore " + original + " from the trash";
    // Both the file and its info are checked before anything moves, so a restore never leaves a
    // file without trash info.
    if (!EntryExists(pathInTrash)) throw EFileAction(what + ": it is no longer in the trash");
    if (!EntryExists(info)) throw EFileAction(what + ": its trash information is gone");
    try {
        // Never replaces a file that now stands at the original name; the info file is removed
        // only after the move worked.
        MoveFileNoReplace(pathInTrash, original);
    } catch (const EFileAction& e) {
        throw EFileAction(what + ": " + e.Message());
    }
    ::unlink(info.c_str());
}

}  // namespace corvane
