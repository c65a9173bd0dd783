#include "review/FileActions.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "../tablestore/TableFixture.h"
#include "platform/DesktopTrash.h"
#include "tablestore/SignatureTables.h"

namespace fs = std::filesystem;

namespace corvane {
namespace {

std::string ReadAll(const std::string& fileName) {
    std::ifstream in(fileName, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteAll(const std::string& fileName, const std::string& bytes) {
    std::ofstream(fileName, std::ios::binary) << bytes;
}

int64_t MTimeNs(const std::string& fileName) {
    return TFileIdentity::Of(fileName)->ModifiedNs;
}

// A program folder with both tables, a picture folder and a desktop trash in
// a temporary home (HOME and XDG_DATA_HOME point there).
class FileActionsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "corvane-actions-XXXXXX").string();
        root_ = std::string(::mkdtemp(pattern.data())) + "/";
        fs::create_directories(root_ + "home");
        fs::create_directories(root_ + "pics/sub");
        ::setenv("HOME", (root_ + "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root_ + "home/data").c_str(), 1);
        OpenProgramTables(signatures_.SignaturesTable, matches_.MatchTable, root_);
    }
    void TearDown() override {
        signatures_.SignaturesTable.Close();
        matches_.MatchTable.Close();
        std::error_code error;
        fs::remove_all(root_, error);
    }

    std::string Pic(const std::string& name) const { return root_ + "pics/" + name; }
    std::string Trash() const { return root_ + "home/data/Trash/"; }

    TFileActions Actions(TTrashCan* trash = nullptr, std::string journal = "") {
        return TFileActions(signatures_.SignaturesTable, matches_.MatchTable,
                            trash != nullptr ? trash : &trash_,
                            journal.empty() ? root_ + kUndoJournalFileName : journal);
    }

    void AddPicture(const std::string& name, const std::string& bytes) {
        WriteAll(Pic(name), bytes);
        TStoreTable& table = signatures_.SignaturesTable;
        table.Append();
        signatures_.SignaturesTableFileName.SetValue(fs::path(Pic(name)).filename().string());
        signatures_.SignaturesTableFilePath.SetValue(fs::path(Pic(name)).parent_path().string() +
                                                     "/");
        signatures_.SignaturesTableFileDate.SetValue(45000.123456789);
        signatures_.SignaturesTableSignature.SetValue("sig of " + name);
        table.Post();
    }
    void AddMatch(int maxDiff, const std::string& file1, const std::string& file2) {
        matches_.MatchTable.Append();
        matches_.MatchTableMaxDiff.SetValue(maxDiff);
        matches_.MatchTableFile1.SetValue(file1);
        matches_.MatchTableFile2.SetValue(file2);
        matches_.MatchTable.Post();
    }

    // Both tables, every field, in primary order.
    std::string Tables() {
        std::string text;
        for (TStoreTable* table : {&signatures_.SignaturesTable, &matches_.MatchTable}) {
            for (table->First(); !table->AtEnd(); table->Next()) {
                for (const TField* field : table->Fields()) text += field->AsString() + "|";
                if (const auto* date =
                        dynamic_cast<const TDateTimeField*>(table->FindField("FileDate")))
                    text += Format("%.17g", date->AsDateTime());
                text += "\n";
            }
        }
        return text;
    }

    // A, B, C with records; rows (A,B), (A,C), (D,A) and (B,C).
    void ThreePictures() {
        AddPicture("A.jpg", "picture A");
        AddPicture("B.jpg", "picture B");
        AddPicture("sub/C.jpg", "picture C");
        AddMatch(1, Pic("A.jpg"), Pic("B.jpg"));
        AddMatch(2, Pic("A.jpg"), Pic("sub/C.jpg"));
        AddMatch(3, "/elsewhere/D.jpg", Pic("A.jpg"));
        AddMatch(4, Pic("B.jpg"), Pic("sub/C.jpg"));
    }

    std::string root_;
    TSignaturesTableObjects signatures_;
    TMatchTableObjects matches_;
    TDesktopTrash trash_;
};

// A trash in a plain folder, for tests about the journal rather than the
// desktop trash.
class TFolderTrash : public TTrashCan {
  public:
    explicit TFolderTrash(std::string folder) : folder_(std::move(folder)) {
        fs::create_directories(folder_ + "files");
        fs::create_directories(folder_ + "info");
    }
    std::string MoveToTrash(const std::string& fileName) override {
        const std::string target = folder_ + "files/" + fs::path(fileName).filename().string();
        MoveFileNoReplace(fileName, target);
        WriteAll(TrashInfoPathOf(target), "[Trash Info]\nPath=" + fileName + "\n");
        return target;
    }
    std::vector<std::string> FoldersFor(const std::string&) const override { return {folder_}; }

  private:
    std::string folder_;
};

// Stands for the process being killed: no handler of the actions catches it.
struct TKilled {};

// A folder trash whose process dies right after its Nth move into the trash,
// or its Nth restore.
class TDyingTrash : public TFolderTrash {
  public:
    TDyingTrash(std::string folder, int moves, int restores = 0)
        : TFolderTrash(std::move(folder)), moves_(moves), restores_(restores) {}
    std::string MoveToTrash(const std::string& fileName) override {
        std::string path = TFolderTrash::MoveToTrash(fileName);
        if (--moves_ == 0) throw TKilled();
        return path;
    }
    void Restore(const std::string& pathInTrash, const std::string& original) override {
        TFolderTrash::Restore(pathInTrash, original);
        if (--restores_ == 0) throw TKilled();
    }

  private:
    int moves_;
    int restores_;
};

// A trash that refuses: a volume without a trash folder.
class TRefusingTrash : public TTrashCan {
  public:
    std::string MoveToTrash(const std::string& fileName) override {
        throw EFileAction("Unable to move " + fileName + " to the trash: no trash can take it");
    }
};

TEST_F(FileActionsTest, TrashAndUndoRoundTrip) {
    ThreePictures();
    const std::string before = Tables();
    TFileActions actions = Actions();
    const TActionResult deleted = actions.Delete(Pic("A.jpg"));
    ASSERT_EQ(deleted.Status, TActionStatus::Done) << deleted.Message;
    EXPECT_EQ(deleted.Message, "Moved to the trash: " + Pic("A.jpg"));
    EXPECT_FALSE(fs::exists(Pic("A.jpg")));
    EXPECT_EQ(ReadAll(Trash() + "files/A.jpg"), "picture A");
    EXPECT_NE(ReadAll(Trash() + "info/A.jpg.trashinfo").find("Path=" + Pic("A.jpg")),
              std::string::npos);
    EXPECT_EQ(signatures_.SignaturesTable.RecordCount(), 2);
    EXPECT_EQ(matches_.MatchTable.RecordCount(), 1);  // (B,C) stays

    // Undo from a new start of the program: the journal holds the step.
    TFileActions later = Actions();
    const TActionResult undone = later.Undo();
    ASSERT_EQ(undone.Status, TActionStatus::Done) << undone.Message;
    EXPECT_EQ(ReadAll(Pic("A.jpg")), "picture A");
    EXPECT_FALSE(fs::exists(Trash() + "files/A.jpg"));
    EXPECT_FALSE(fs::exists(Trash() + "info/A.jpg.trashinfo"));
    EXPECT_EQ(Tables(), before);
    EXPECT_EQ(later.Undo().Status, TActionStatus::NothingToUndo);
}

TEST_F(FileActionsTest, DeleteAllIsOneStepThatOneUndoTakesBack) {
    ThreePictures();
    const std::string before = Tables();
    const std::vector<std::string> files = {Pic("A.jpg"), "/elsewhere/D.jpg", Pic("sub/C.jpg")};
    TFileActions actions = Actions();
    ASSERT_EQ(actions.Delete(Pic("B.jpg")).Status, TActionStatus::Done);  // an older step
    const std::string withoutB = Tables();
    const std::vector<TActionResult> results = actions.DeleteAll(files);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].Status, TActionStatus::Done) << results[0].Message;
    EXPECT_EQ(results[1].Status, TActionStatus::NoSuchFile);
    EXPECT_EQ(results[1].Message, "Records removed of /elsewhere/D.jpg (no such file)");
    EXPECT_EQ(results[2].Status, TActionStatus::Done) << results[2].Message;
    EXPECT_FALSE(fs::exists(Pic("A.jpg")));
    EXPECT_FALSE(fs::exists(Pic("sub/C.jpg")));
    EXPECT_EQ(signatures_.SignaturesTable.RecordCount(), 0);
    EXPECT_EQ(matches_.MatchTable.RecordCount(), 0);

    const TActionResult undone = Actions().Undo();  // from a new start
    ASSERT_EQ(undone.Status, TActionStatus::Done) << undone.Message;
    EXPECT_EQ(undone.Message, "Undid the delete of 3 pictures: 3 files back");
    EXPECT_EQ(ReadAll(Pic("A.jpg")), "picture A");
    EXPECT_EQ(ReadAll(Pic("sub/C.jpg")), "picture C");
    EXPECT_EQ(Tables(), withoutB);
    ASSERT_EQ(actions.Undo().Status, TActionStatus::Done);
    EXPECT_EQ(Tables(), before);
    EXPECT_EQ(actions.Undo().Status, TActionStatus::NothingToUndo);
}

// Hundreds of pictures in one action come back with one undo, records and
// rows included, and the steps before stay reachable.
TEST_F(FileActionsTest, ABulkTrashOfHundredsComesBackWhole) {
    constexpr int kFiles = 260;
    TFolderTrash trash(root_ + "trash/");
    std::vector<std::string> names;
    for (int i = 0; i < kFiles; ++i) {
        AddPicture("p" + std::to_string(i) + ".jpg", std::to_string(i));
        names.push_back(Pic("p" + std::to_string(i) + ".jpg"));
        if (i > 0) AddMatch(i % 90, names[i - 1], names[i]);
    }
    AddPicture("keep.jpg", "kept");
    AddMatch(5, Pic("keep.jpg"), names[0]);
    const std::string before = Tables();
    TFileActions actions = Actions(&trash);
    ASSERT_EQ(actions.Delete(Pic("keep.jpg")).Status, TActionStatus::Done);
    const std::string middle = Tables();
    for (int round = 0; round < 2; ++round) {
        for (const TActionResult& result : actions.DeleteAll(names))
            ASSERT_EQ(result.Status, TActionStatus::Done) << result.Message;
        EXPECT_EQ(signatures_.SignaturesTable.RecordCount(), 0);
        ASSERT_EQ(actions.Undo().Status, TActionStatus::Done);
        EXPECT_EQ(Tables(), middle);
    }
    ASSERT_EQ(actions.Undo().Status, TActionStatus::Done);
    EXPECT_EQ(Tables(), before);
    for (int i = 0; i < kFiles; ++i) ASSERT_EQ(ReadAll(names[i]), std::to_string(i));
}

TEST_F(FileActionsTest, DeleteAllKeepsWhatNoTrashTakes) {
    ThreePictures();
    const std::string before = Tables();
    TRefusingTrash refusing;
    TFileActions actions = Actions(&refusing);
    const std::vector<TActionResult> results = actions.DeleteAll({Pic("A.jpg"), Pic("B.jpg")});
    ASSERT_EQ(results.size(), 2u);
    for (const TActionResult& result : results) EXPECT_EQ(result.Status, TActionStatus::NoTrash);
    EXPECT_TRUE(fs::exists(Pic("A.jpg")));
    EXPECT_EQ(Tables(), before);
    EXPECT_EQ(actions.Undo().Status, TActionStatus::NothingToUndo);
    // For good, when asked: gone, with their records; rows naming both go once.
    const std::vector<TActionResult> forGood =
        actions.DeleteAll({Pic("A.jpg"), Pic("B.jpg")}, true);
    for (const TActionResult& result : forGood) EXPECT_EQ(result.Status, TActionStatus::Done);
    EXPECT_FALSE(fs::exists(Pic("B.jpg")));
    EXPECT_EQ(signatures_.SignaturesTable.RecordCount(), 1);
    EXPECT_EQ(matches_.MatchTable.RecordCount(), 0);
}

// Qt holds names as UTF-8; a name that is not still goes and comes back, and
// its .trashinfo names it, escaped.
TEST_F(FileActionsTest, NameThatIsNotUtf8RoundTrips) {
    AddPicture("bad\xff name.jpg", "odd");
    TFileActions actions = Actions();
    ASSERT_EQ(actions.Delete(Pic("bad\xff name.jpg")).Status, TActionStatus::Done);
    EXPECT_FALSE(fs::exists(Pic("bad\xff name.jpg")));
    std::string info;
    for (const auto& entry : fs::directory_iterator(Trash() + "info"))
        info += ReadAll(entry.path());
    EXPECT_NE(info.find("Path=" + root_ + "pics/bad%FF%20name.jpg\n"), std::string::npos) << info;
    ASSERT_EQ(actions.Undo().Status, TActionStatus::Done);
    EXPECT_EQ(ReadAll(Pic("bad\xff name.jpg")), "odd");
    EXPECT_EQ(signatures_.SignaturesTable.RecordCount(), 1);
}

TEST_F(FileActionsTest, FailedRemovalKeepsFileAndRecords) {
    ThreePictures();
    const std::string before = Tables();
    TRefusingTrash refusing;
    TFileActions actions = Actions(&refusing);
    const TActionResult refused = actions.Delete(Pic("A.jpg"));
    EXPECT_EQ(refused.Status, TActionStatus::NoTrash);
    EXPECT_NE(refused.Message.find("no trash can take it"), std::string::npos);
    EXPECT_TRUE(fs::exists(Pic("A.jpg")));
    EXPECT_EQ(Tables(), before);
    // An immutable file: neither the trash nor a permanent delete can take it.
    if (std::system(("chattr +i '" + Pic("B.jpg") + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "chattr +i is not available here";
    TFileActions real = Actions();
    const TActionResult trashed = real.Delete(Pic("B.jpg"));
    const TActionResult erased = real.Delete(Pic("B.jpg"), true);
    EXPECT_EQ(std::system(("chattr -i '" + Pic("B.jpg") + "'").c_str()), 0);
    EXPECT_EQ(trashed.Status, TActionStatus::NoTrash);
    EXPECT_EQ(erased.Status, TActionStatus::Failed);
    EXPECT_NE(erased.Message.find("Operation not permitted"), std::string::npos) << erased.Message;
    EXPECT_TRUE(fs::exists(Pic("B.jpg")));
    EXPECT_EQ(Tables(), before);
    // Failed steps are not offered for undo.
    EXPECT_EQ(real.Undo().Status, TActionStatus::NothingToUndo);
}

TEST_F(FileActionsTest, PermanentDeleteCannotBeUndone) {
    ThreePictures();
    TFileActions actions = Actions();
    actions.UseTrash = false;
    ASSERT_EQ(actions.Delete(Pic("A.jpg")).Status, TActionStatus::Done);
    EXPECT_FALSE(fs::exists(Pic("A.jpg")));
    EXPECT_FALSE(fs::exists(Trash() + "files/A.jpg"));
    const TActionResult undo = actions.Undo();
    EXPECT_EQ(undo.Status, TActionStatus::Failed);
    EXPECT_NE(undo.Message.find("deleted for good"), std::string::npos);
}

// The moves of one file system (rename) and across file systems (copy),
// when a tmpfs is at hand.
TEST_F(FileActionsTest, MoveKeepsBytesAndTimeAndRecordsFollow) {
    std::vector<std::string> folders = {root_ + "other/"};
    struct stat shm, here;
    if (::stat("/dev/shm", &shm) == 0 && ::stat(root_.c_str(), &here) == 0 &&
        shm.st_dev != here.st_dev && ::access("/dev/shm", W_OK) == 0) {
        std::string pattern = "/dev/shm/corvane-move-XXXXXX";
        folders.push_back(std::string(::mkdtemp(pattern.data())) + "/");
    }
    for (const std::string& folder : folders) {
        SCOPED_TRACE(folder);
        fs::create_directories(folder);
        ThreePictures();
        ::chmod(Pic("A.jpg").c_str(), 0640);
        const timespec times[2] = {{0, UTIME_OMIT}, {1'200'000'000, 123'456'789}};
        ::utimensat(AT_FDCWD, Pic("A.jpg").c_str(), times, 0);
        const std::string before = Tables();
        const std::string moved = folder + "A.jpg";
        TFileActions actions = Actions();
        const TActionResult result = actions.Move(Pic("A.jpg"), folder);
        ASSERT_EQ(result.Status, TActionStatus::Done) << result.Message;
        EXPECT_FALSE(fs::exists(Pic("A.jpg")));
        EXPECT_EQ(ReadAll(moved), "picture A");
        EXPECT_EQ(MTimeNs(moved), 1'200'000'000'123'456'789);
        EXPECT_EQ(fs::status(moved).permissions(),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        // The records follow the file.
        const std::string after = Tables();
        EXPECT_EQ(after.find(Pic("A.jpg")), std::string::npos) << after;
        EXPECT_NE(after.find("A.jpg|" + folder + "|"), std::string::npos) << after;
        EXPECT_NE(after.find(moved + "|" + Pic("B.jpg") + "|1|"), std::string::npos) << after;
        EXPECT_NE(after.find("/elsewhere/D.jpg|" + moved + "|3|"), std::string::npos) << after;
        ASSERT_EQ(actions.Undo().Status, TActionStatus::Done);
        EXPECT_EQ(ReadAll(Pic("A.jpg")), "picture A");
        EXPECT_FALSE(fs::exists(moved));
        EXPECT_EQ(Tables(), before);
        signatures_.SignaturesTable.EmptyTable();
        matches_.MatchTable.EmptyTable();
    }
    if (folders.size() > 1) fs::remove_all(folders[1]);
}

TEST_F(FileActionsTest, MoveNeverReplacesSilently) {
    ThreePictures();
    fs::create_directories(root_ + "other");
    const std::string taken = root_ + "other/A.jpg";
    WriteAll(taken, "another picture");
    TFileActions actions = Actions();
    EXPECT_EQ(actions.Move(Pic("A.jpg"), Pic("A.jpg")).Status, TActionStatus::SameFile);
    const std::string before = Tables();
    EXPECT_EQ(actions.Move(Pic("A.jpg"), taken).Status, TActionStatus::DestinationTaken);
    EXPECT_EQ(ReadAll(taken), "another picture");
    EXPECT_EQ(Tables(), before);
    // Confirmed: the file there goes to the trash first; undo brings both back.
    ASSERT_EQ(actions.Move(Pic("A.jpg"), taken, true).Status, TActionStatus::Done);
    EXPECT_EQ(ReadAll(taken), "picture A");
    EXPECT_EQ(ReadAll(Trash() + "files/A.jpg"), "another picture");
    ASSERT_EQ(actions.Undo().Status, TActionStatus::Done);
    EXPECT_EQ(ReadAll(Pic("A.jpg")), "picture A");
    EXPECT_EQ(ReadAll(taken), "another picture");
    EXPECT_EQ(Tables(), before);
    // A missing folder: the reason, the file stays.
    const TActionResult failed = actions.Move(Pic("A.jpg"), root_ + "missing/A.jpg");
    EXPECT_EQ(failed.Status, TActionStatus::Failed);
    EXPECT_NE(failed.Message.find("No such file or directory"), std::string::npos);
    EXPECT_TRUE(fs::exists(Pic("A.jpg")));
}

// A step whose file changed in the trash or left it is refused and stays;
// passing over it reaches the step before.
TEST_F(FileActionsTest, UndoRefusesChangedOrVanishedFilesUntilPassedOver) {
    ThreePictures();
    TFileActions actions = Actions();
    ASSERT_EQ(actions.Delete(Pic("sub/C.jpg")).Status, TActionStatus::Done);
    ASSERT_EQ(actions.Delete(Pic("B.jpg")).Status, TActionStatus::Done);
    ASSERT_EQ(actions.Delete(Pic("A.jpg")).Status, TActionStatus::Done);
    fs::remove(Trash() + "files/A.jpg");
    WriteAll(Trash() + "files/B.jpg", "changed");
    for (int attempt = 0; attempt < 2; ++attempt) {
        const TActionResult gone = actions.Undo();
        EXPECT_EQ(gone.Status, TActionStatus::CannotUndo);
        EXPECT_NE(gone.Message.find("no longer in the trash"), std::string::npos) << gone.Message;
    }
    const TActionResult changed = actions.Undo(true);
    EXPECT_EQ(changed.Status, TActionStatus::CannotUndo);
    EXPECT_NE(changed.Message.find("Passed over the delete of " + Pic("A.jpg")), std::string::npos)
        << changed.Message;
    EXPECT_NE(changed.Message.find("has changed"), std::string::npos) << changed.Message;
    EXPECT_EQ(actions.Undo(true).Status, TActionStatus::Done);
    EXPECT_EQ(ReadAll(Pic("sub/C.jpg")), "picture C");
    EXPECT_EQ(actions.Undo().Status, TActionStatus::NothingToUndo);
}

// The lasting reasons a file cannot return: its folder is gone, or another
// file took its name.
TEST_F(FileActionsTest, UndoSaysWhyAFileCannotReturn) {
    ThreePictures();
    TFileActions actions = Actions();
    ASSERT_EQ(actions.Delete(Pic("sub/C.jpg")).Status, TActionStatus::Done);
    fs::remove(root_ + "pics/sub");
    TActionResult refused = actions.Undo();
    EXPECT_EQ(refused.Status, TActionStatus::CannotUndo);
    EXPECT_NE(refused.Message.find("its folder " + root_ + "pics/sub/ is gone"), std::string::npos)
        << refused.Message;
    fs::create_directories(root_ + "pics/sub");
    WriteAll(Pic("sub/C.jpg"), "a new picture");
    refused = actions.Undo();
    EXPECT_NE(refused.Message.find("another file has its old name now"), std::string::npos)
        << refused.Message;
    fs::remove(Pic("sub/C.jpg"));
    EXPECT_EQ(actions.Undo().Status, TActionStatus::Done);
    EXPECT_EQ(ReadAll(Pic("sub/C.jpg")), "picture C");
}

TEST_F(FileActionsTest, JournalKeepsManySteps) {
    constexpr int kSteps = 51;
    // Each step is flushed to disk twice; on a tmpfs that costs nothing.
    const std::string journal = ::access("/dev/shm", W_OK) == 0
                                    ? "/dev/shm/corvane-journal-" + std::to_string(::getpid())
                                    : root_ + kUndoJournalFileName;
    for (int i = 0; i < kSteps; ++i) AddPicture("p" + std::to_string(i), std::to_string(i));
    TFolderTrash trash(root_ + "trash/");
    {
        TFileActions actions = Actions(&trash, journal);
        for (int i = 0; i < kSteps; ++i)
            ASSERT_EQ(actions.Delete(Pic("p" + std::to_string(i))).Status, TActionStatus::Done);
    }
    TFileActions actions = Actions(&trash, journal);
    for (int i = kSteps - 1; i >= 0; --i) {
        ASSERT_EQ(actions.Undo().Status, TActionStatus::Done) << i;
        EXPECT_EQ(ReadAll(Pic("p" + std::to_string(i))), std::to_string(i));
    }
    EXPECT_EQ(signatures_.SignaturesTable.RecordCount(), kSteps);
    fs::remove(journal);
}

// Killed after the third file went to the trash, before anything else was
// noted: the next start finds the three in the trash and completes the step
// with their records; one undo brings them back.
TEST_F(FileActionsTest, AStepCutShortIsCompletedFromTheDisk) {
    std::vector<std::string> names;
    for (int i = 0; i < 5; ++i) {
        AddPicture("k" + std::to_string(i) + ".jpg", "k" + std::to_string(i));
        names.push_back(Pic("k" + std::to_string(i) + ".jpg"));
        AddMatch(i, names[i], "/elsewhere/X.jpg");
    }
    const std::string before = Tables();
    TDyingTrash dying(root_ + "trash/", 3);
    EXPECT_THROW(Actions(&dying).DeleteAll(names), TKilled);
    EXPECT_EQ(Tables(), before);  // nothing noted yet

    TFolderTrash trash(root_ + "trash/");
    TFileActions restarted = Actions(&trash);
    const std::vector<std::string> report = restarted.Reconcile();
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0], "Completed the delete of 5 pictures, cut short: 3 of 5 files done");
    EXPECT_EQ(signatures_.SignaturesTable.RecordCount(), 2);
    EXPECT_EQ(matches_.MatchTable.RecordCount(), 2);
    EXPECT_TRUE(restarted.Reconcile().empty());  // settled once
    const TActionResult undone = restarted.Undo();
    ASSERT_EQ(undone.Status, TActionStatus::Done) << undone.Message;
    EXPECT_EQ(Tables(), before);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(ReadAll(names[i]), "k" + std::to_string(i));
}

// Killed during an undo, after the second file came back: the records of
// the files back follow them at the next start, and the next undo brings
// the rest.
TEST_F(FileActionsTest, AnUndoCutShortIsFinishedFromTheDisk) {
    ThreePictures();
    AddPicture("E.jpg", "picture E");
    const std::string before = Tables();
    TFolderTrash trash(root_ + "trash/");
    const std::vector<std::string> names = {Pic("A.jpg"), Pic("B.jpg"), Pic("sub/C.jpg"),
                                            Pic("E.jpg")};
    for (const TActionResult& result : Actions(&trash).DeleteAll(names))
        ASSERT_EQ(result.Status, TActionStatus::Done);
    TDyingTrash dying(root_ + "trash/", 0, 2);
    EXPECT_THROW(Actions(&dying).Undo(), TKilled);
    const std::vector<std::string> report = Actions(&trash).Reconcile();
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0], "Completed the undo of the delete of 4 pictures, cut short: 2 files back");
    EXPECT_EQ(signatures_.SignaturesTable.RecordCount(), 2);  // E and C, the last two
    ASSERT_EQ(Actions(&trash).Undo().Status, TActionStatus::Done);
    EXPECT_EQ(Tables(), before);
    EXPECT_EQ(Actions(&trash).Undo().Status, TActionStatus::NothingToUndo);
}

// The journal cannot take the outcome (a full disk): the files went, so the
// action says so and the records follow; the step is noted at the next start.
TEST_F(FileActionsTest, AnOutcomeTheJournalCannotTakeIsStillDone) {
    ThreePictures();
    const std::string before = Tables();
    const std::string journal = root_ + kUndoJournalFileName;
    TFileActions actions = Actions();
    actions.OnProgress = [&](size_t done, size_t total, const std::string&) {
        if (done == total) {
            fs::rename(journal, journal + ".aside");
            fs::create_directory(journal);  // no line can be added now
        }
    };
    const std::vector<TActionResult> results = actions.DeleteAll({Pic("A.jpg"), Pic("B.jpg")});
    for (const TActionResult& result : results) {
        EXPECT_EQ(result.Status, TActionStatus::Done);
        EXPECT_NE(result.Message.find("the undo journal could not note it"), std::string::npos)
            << result.Message;
    }
    EXPECT_EQ(signatures_.SignaturesTable.RecordCount(), 1);
    fs::remove(journal);
    fs::rename(journal + ".aside", journal);
    ASSERT_EQ(Actions().Undo().Status, TActionStatus::Done);
    EXPECT_EQ(Tables(), before);
}

// Replacing puts the moved file in place first; the replaced file goes only
// then. A move that fails half way (here its file vanished) leaves the
// replaced file where it was, for good or to the trash alike.
TEST_F(FileActionsTest, ReplacingNeverLosesTheReplacedFile) {
    for (const bool useTrash : {true, false}) {
        SCOPED_TRACE(useTrash);
        fs::remove_all(root_ + "pics");
        fs::create_directories(root_ + "pics/sub");
        signatures_.SignaturesTable.EmptyTable();
        matches_.MatchTable.EmptyTable();
        AddPicture("A.jpg", "picture A");
        AddPicture("sub/A.jpg", "the old one");
        const std::string before = Tables();
        TFileActions actions = Actions();
        actions.UseTrash = useTrash;
        actions.OnProgress = [&](size_t, size_t, const std::string& file) { fs::remove(file); };
        EXPECT_EQ(actions.Move(Pic("A.jpg"), Pic("sub/A.jpg"), true).Status, TActionStatus::Failed);
        EXPECT_EQ(ReadAll(Pic("sub/A.jpg")), "the old one");
        EXPECT_EQ(std::distance(fs::directory_iterator(root_ + "pics/sub"), {}), 1);
        WriteAll(Pic("A.jpg"), "picture A");
        actions.OnProgress = nullptr;
        ASSERT_EQ(actions.Move(Pic("A.jpg"), Pic("sub/A.jpg"), true).Status, TActionStatus::Done);
        EXPECT_EQ(ReadAll(Pic("sub/A.jpg")), "picture A");
        EXPECT_EQ(std::distance(fs::directory_iterator(root_ + "pics/sub"), {}), 1);
        if (useTrash) {
            EXPECT_EQ(ReadAll(Trash() + "files/A.jpg"), "the old one");
            // A file manager's Restore puts it back where it was.
            EXPECT_NE(ReadAll(Trash() + "info/A.jpg.trashinfo").find("Path=" + Pic("sub/A.jpg")),
                      std::string::npos);
            ASSERT_EQ(actions.Undo().Status, TActionStatus::Done);
            EXPECT_EQ(ReadAll(Pic("sub/A.jpg")), "the old one");
            EXPECT_EQ(Tables(), before);
        }
    }
}

// Undo of a replacing move whose replaced file left the trash: the moved
// file returns; the replaced file's records stay away with it.
TEST_F(FileActionsTest, UndoPutsBackRecordsOnlyOfFilesThatCameBack) {
    AddPicture("A.jpg", "picture A");
    AddPicture("sub/A.jpg", "the old one");
    AddPicture("B.jpg", "picture B");
    AddMatch(1, Pic("sub/A.jpg"), Pic("B.jpg"));
    AddMatch(2, Pic("A.jpg"), Pic("B.jpg"));
    TFileActions actions = Actions();
    ASSERT_EQ(actions.Move(Pic("A.jpg"), Pic("sub/A.jpg"), true).Status, TActionStatus::Done);
    fs::remove(Trash() + "files/A.jpg");
    const TActionResult undone = actions.Undo();
    ASSERT_EQ(undone.Status, TActionStatus::Done) << undone.Message;
    EXPECT_NE(undone.Message.find("the file it replaced did not come back"), std::string::npos);
    EXPECT_EQ(ReadAll(Pic("A.jpg")), "picture A");
    const std::string after = Tables();
    EXPECT_EQ(after.find("the old one"), std::string::npos) << after;
    EXPECT_EQ(after.find(Pic("sub/A.jpg")), std::string::npos) << after;
    EXPECT_NE(after.find(Pic("A.jpg") + "|" + Pic("B.jpg") + "|2|"), std::string::npos) << after;
}

// What a move or a delete refuses before touching anything: a name longer
// than the tables hold (its rows would be lost), and what is not a file.
TEST_F(FileActionsTest, RefusesNamesTheTablesCannotHoldAndFolders) {
    ThreePictures();
    const std::string before = Tables();
    const std::string longFolder = root_ + "pics/" + std::string(240, 'f') + "/";
    fs::create_directories(longFolder);
    TFileActions actions = Actions();
    const TActionResult tooLong = actions.Move(Pic("A.jpg"), longFolder);
    EXPECT_EQ(tooLong.Status, TActionStatus::Failed);
    EXPECT_NE(tooLong.Message.find("longer than the tables hold"), std::string::npos)
        << tooLong.Message;
    EXPECT_EQ(actions.Move(Pic("A.jpg"), Pic(std::string(251, 'n'))).Status, TActionStatus::Failed);
    EXPECT_EQ(actions.Delete(root_ + "pics/sub").Status, TActionStatus::Failed);
    EXPECT_EQ(actions.Move(root_ + "pics/sub", root_ + "moved").Status, TActionStatus::Failed);
    fs::create_directories(root_ + "folder/A.jpg");
    const TActionResult ontoFolder = actions.Move(Pic("A.jpg"), root_ + "folder/", true);
    EXPECT_EQ(ontoFolder.Status, TActionStatus::Failed) << ontoFolder.Message;
    EXPECT_TRUE(fs::is_directory(root_ + "folder/A.jpg"));
    EXPECT_TRUE(fs::exists(Pic("A.jpg")));
    EXPECT_TRUE(fs::is_directory(root_ + "pics/sub"));
    EXPECT_EQ(Tables(), before);
    EXPECT_EQ(actions.Undo().Status, TActionStatus::NothingToUndo);
}

// Tables of the earlier format fold letter case in their key: the record
// found for a.jpg may be A.jpg's, which must stay.
TEST_F(FileActionsTest, EarlierTablesLeaveTheRecordOfAnotherLetterCase) {
    signatures_.SignaturesTable.Close();
    matches_.MatchTable.Close();
    for (const char* file : {"Signatures.DAT", "Signatures.IDX", "Matches.DAT", "Matches.IDX"})
        fs::remove(root_ + file);
    testing::CreateLegacyTables(root_);
    OpenProgramTables(signatures_.SignaturesTable, matches_.MatchTable, root_);
    AddPicture("A.jpg", "upper");
    WriteAll(Pic("a.jpg"), "lower");
    const std::string before = Tables();
    TFileActions actions = Actions();
    fs::create_directories(root_ + "other");
    ASSERT_EQ(actions.Move(Pic("a.jpg"), root_ + "other/").Status, TActionStatus::Done);
    EXPECT_EQ(Tables(), before);
    ASSERT_EQ(actions.Delete(root_ + "other/a.jpg").Status, TActionStatus::Done);
    EXPECT_EQ(Tables(), before);
}

}  // namespace
}  // namespace corvane
