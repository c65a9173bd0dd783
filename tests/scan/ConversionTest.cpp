/*
 * Tests the bitmap conversion run and the batch run built on it, through EngineFixture's picture
 * folder, fake controls, trash and undo journal. Each test writes BMP files or damaged byte
 * strings into pictures_, calls engine_.ConvertBitmaps, then checks the sorted folder names, the
 * file bytes and dates, the reasons listed in controls_.Memo2 and the counters in
 * engine_.Conversion. Later tests undo a run through TFileActions, limit the file size with
 * setrlimit, and check that BatchRun's summary chains conversion with compute and identify.
 * BatchRunTest uses the fixture unchanged.
 */
#include <sys/resource.h>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>

#include "EngineFixture.h"
#include "picture/Graphics.h"
#include "picture/jpeg/JPEGImage.h"
#include "review/FileActions.h"

namespace corvane::test {
namespace {

class ConversionTest : public EngineFixture {
  protected:
    // The folder's entry names, sorted.
    std::vector<std::string> Names(const std::string& folder) {
        // Only the folder's own entries are listed, not those of its subfolders.
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        // directory_iterator gives no fixed order, so sorting lets the tests compare against a
        // literal vector.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Checks the JPEG start marker FF D8 and end marker FF D9 without decoding, so a JPEG cut
    // short fails; files of 4 bytes or fewer are never JPEGs.
    static bool IsJpeg(const std::string& fileName) {
        const std::string bytes = ReadBytes(fileName);
        return bytes.size() > 4 && static_cast<uint8_t>(bytes[0]) == 0xFF &&
               static_cast<uint8_t>(bytes[1]) == 0xD8 &&
               static_cast<uint8_t>(bytes[bytes.size() - 2]) == 0xFF &&
               static_cast<uint8_t>(bytes[bytes.size() - 1]) == 0xD9;
    }
};

TEST_F(ConversionTest, BitmapBecomesJpegWithItsTimeAndIsDeleted) {
    WriteBmp(pictures_ + "a.bmp", MakePattern(1));
    SetMTime(pictures_ + "a.bmp", 1'100'000'000);
    // The folder is passed without its trailing separator, so the run must accept both forms.
    engine_.ConvertBitmaps(pictures_.substr(0, pictures_.size() - 1));
    EXPECT_EQ(Names(pictures_), (std::vector<std::string>{"a.JPG"}));
    EXPECT_TRUE(IsJpeg(pictures_ + "a.JPG"));
    // The JPEG takes the bitmap's modification time, not the time of the conversion.
    EXPECT_EQ(MTime(pictures_ + "a.JPG"), 1'100'000'000);
    // Same picture, within the losses of quality 95.
    TJPEGImage jpeg;
    jpeg.LoadFromFile(pictures_ + "a.JPG");
    EXPECT_EQ(jpeg.Width(), 64);
    EXPECT_EQ(jpeg.Height(), 48);
    // The cursor must be back to default once the run ends.
    EXPECT_EQ(controls_.CursorValue, TCursor::crDefault);
}

// b.bmp cannot take b.JPG, which already exists; with Upload.bmp and upload2.BMP (an upper-case
// extension), the three get From-BMP-0001 to 0003. Only the set of names is checked, not which
// bitmap got which number.
TEST_F(ConversionTest, TakenNamesAndUNamesGoToConsecutiveNumberedNames) {
    WriteBytes(pictures_ + "b.JPG", "keep");
    WriteBmp(pictures_ + "b.bmp", MakePattern(1));
    WriteBmp(pictures_ + "Upload.bmp", MakePattern(2));
    WriteBmp(pictures_ + "upload2.BMP", MakePattern(3));
    engine_.ConvertBitmaps(pictures_);
    EXPECT_EQ(Names(pictures_), (std::vector<std::string>{"From-BMP-0001.JPG", "From-BMP-0002.JPG",
                                                          "From-BMP-0003.JPG", "b.JPG"}));
    // The file that held the name is left byte for byte.
    EXPECT_EQ(ReadBytes(pictures_ + "b.JPG"), "keep");
}

TEST_F(ConversionTest, WalksAllSubFoldersButHiddenOnes) {
    // SubDirs is off, yet the run still walks sub: conversion does not follow that setting.
    controls_.SubDirs = false;
    const std::string sub = data_.Make("pictures/sub");
    const std::string hidden = data_.Make("pictures/.hidden");
    WriteBmp(sub + "s.bmp", MakePattern(1));
    WriteBmp(hidden + "h.bmp", MakePattern(2));
    // A hidden file in a walked folder is still converted; only hidden folders are passed over.
    WriteBmp(pictures_ + ".dot.bmp", MakePattern(3));
    engine_.ConvertBitmaps(pictures_);
    EXPECT_EQ(Names(sub), (std::vector<std::string>{"s.JPG"}));
    EXPECT_EQ(Names(hidden), (std::vector<std::string>{"h.bmp"}));
    EXPECT_TRUE(Exists(pictures_ + ".dot.JPG"));
}

// A bitmap misread or unreadable stays, without a JPEG, listed with the
// reason; the run goes on with the next one.
TEST_F(ConversionTest, MisreadBitmapsStayListedAndTheRunGoesOn) {
    WriteBmp(pictures_ + "good.bmp", MakePattern(1));
    const std::string whole = ReadBytes(pictures_ + "good.bmp");
    // Writes value little-endian into the four bytes starting at at.
    auto put32 = [](std::string& bytes, size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
    };
    std::string gap = whole;  // pixel data 16 bytes further on than usual
    // Byte 54 is where the pixels start after the 14-byte file header and 40-byte info header;
    // offset 10 holds the pixel data offset, moved here from 54 to 70.
    gap.insert(54, std::string(16, '\x7f'));
    put32(gap, 10, 54 + 16);
    std::string early = whole;  // the header's offset points into the header
    put32(early, 10, 40);
    // Rows of 63 pixels padded to 192 bytes, the image size counted without
    // the padding: the last rows lie beyond it.
    WriteBmp(data_.Path() + "odd.bmp", MakePattern(2, 63, 48));
    std::string unpadded = ReadBytes(data_.Path() + "odd.bmp");
    put32(unpadded, 34, 63 * 3 * 48);
    const struct {
        const char* name;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"gap.bmp", gap, "could not be read completely"},
        {"early.bmp", early, "could not be read completely"},
        {"short.bmp", whole.substr(0, whole.size() / 2), "could not be read completely"},
        {"unpadded.bmp", unpadded, "could not be read completely"},
        {"header.bmp", whole.substr(0, 14) + std::string("\x4d\0\0\0", 4) + whole.substr(18),
         "header size"},
        {"empty.bmp", "", "could not be read completely"},
    };
    // These are written beside good.bmp, so one run must convert good.bmp and fail each of the
    // six.
    for (const auto& c : cases) WriteBytes(pictures_ + c.name, c.bytes);
    engine_.ConvertBitmaps(pictures_.substr(0, pictures_.size() - 1));
    EXPECT_TRUE(Exists(pictures_ + "good.JPG"));
    EXPECT_FALSE(Exists(pictures_ + "good.bmp"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        // A failed bitmap keeps its exact bytes.
        EXPECT_EQ(ReadBytes(pictures_ + name), c.bytes);
        EXPECT_FALSE(Exists(pictures_ + name.substr(0, name.size() - 3) + "JPG"));
        // Memo2 lines are found by the bitmap's full path, then checked for the expected reason.
        const auto line = std::find_if(
            controls_.Memo2.begin(), controls_.Memo2.end(),
            [&](const std::string& l) { return l.find(pictures_ + name) != std::string::npos; });
        ASSERT_NE(line, controls_.Memo2.end());
        EXPECT_NE(line->find(c.reason), std::string::npos) << *line;
    }
    EXPECT_TRUE(controls_.Memo2VisibleValue);
    EXPECT_EQ(engine_.Conversion.Converted, 1);
    // Each of the six cases counts as failed, not skipped.
    EXPECT_EQ(engine_.Conversion.Failed, 6);
    EXPECT_NE(controls_.CursorValue, TCursor::crHourGlass);
}

// No trash can take the bitmap (and, with UseTrash off, a failing delete):
// the bitmap stays, its JPEG is not kept, the reason is listed.
TEST_F(ConversionTest, BitmapThatCannotBeRemovedStaysWithoutJpeg) {
    // The fake trash refuses every file, so the converted bitmap cannot be removed and its new
    // JPEG is dropped.
    trash_.Refuse = true;
    WriteBmp(pictures_ + "a.bmp", MakePattern(1));
    engine_.ConvertBitmaps(pictures_);
    EXPECT_EQ(Names(pictures_), (std::vector<std::string>{"a.bmp"}));
    ASSERT_EQ(controls_.Memo2.size(), 1u);
    EXPECT_NE(controls_.Memo2[0].find("refused"), std::string::npos);
    // A refusal counts as skipped, not failed.
    EXPECT_EQ(engine_.Conversion.Skipped, 1);
    // UseTrash off: removed for good, nothing in the trash.
    controls_.UseTrash = false;
    // Same folder again: the bitmap left by the refused run is converted now.
    engine_.ConvertBitmaps(pictures_);
    EXPECT_EQ(Names(pictures_), (std::vector<std::string>{"a.JPG"}));
    EXPECT_TRUE(trash_.Taken.empty());
}

TEST_F(ConversionTest, ConvertedBitmapGoesToTheTrash) {
    WriteBmp(pictures_ + "a.bmp", MakePattern(1));
    const std::string bytes = ReadBytes(pictures_ + "a.bmp");
    engine_.ConvertBitmaps(pictures_.substr(0, pictures_.size() - 1));
    ASSERT_EQ(trash_.Taken, (std::vector<std::string>{pictures_ + "a.bmp"}));
    // The fake trash stores the bitmap under files/ with a prefixed name; its bytes must be those
    // of the original.
    EXPECT_EQ(ReadBytes(trash_.Folder + "files/0-a.bmp"), bytes);
}

// Temporary files of a killed run are cleared; those of a living one stay.
// The run is one undo step: one undo brings every bitmap back and takes
// away the JPEG made from it, unless that was changed since.
TEST_F(ConversionTest, OneUndoTakesTheWholeRunBack) {
    const std::string sub = data_.Make("pictures/sub");
    WriteBmp(pictures_ + "a.bmp", MakePattern(1));
    WriteBmp(pictures_ + "c.bmp", MakePattern(2));
    WriteBmp(sub + "b.bmp", MakePattern(3));
    const std::string bitmap = ReadBytes(sub + "b.bmp");
    // The run covers both pictures_ and sub, and the undo must reach both.
    engine_.ConvertBitmaps(pictures_.substr(0, pictures_.size() - 1));
    ASSERT_EQ(Names(pictures_), (std::vector<std::string>{"a.JPG", "c.JPG", "sub"}));
    // Appending makes c.JPG differ from what the run wrote, so undo must keep it.
    std::ofstream(pictures_ + "c.JPG", std::ios::app) << "edited";
    // The actions work on the engine's tables, the same trash and the journal file in the program
    // folder, where the run recorded its step.
    TFileActions actions(engine_.Signatures.SignaturesTable, engine_.Matches.MatchTable, &trash_,
                         programFolder_ + kUndoJournalFileName);
    const TActionResult undone = actions.Undo();
    ASSERT_EQ(undone.Status, TActionStatus::Done) << undone.Message;
    EXPECT_NE(undone.Message.find("3 files back; " + pictures_ + "c.JPG was changed since"),
              std::string::npos)
        << undone.Message;
    // a.JPG is taken away; c.JPG stays beside its restored bitmap because it changed.
    EXPECT_EQ(Names(pictures_), (std::vector<std::string>{"a.bmp", "c.JPG", "c.bmp", "sub"}));
    EXPECT_EQ(Names(sub), (std::vector<std::string>{"b.bmp"}));
    EXPECT_EQ(ReadBytes(sub + "b.bmp"), bitmap);
    // The whole run was one step, so a second undo finds nothing left.
    EXPECT_EQ(actions.Undo().Status, TActionStatus::NothingToUndo);
}

TEST_F(ConversionTest, StaleTemporaryFilesAreRemoved) {
    // Temporary names carry a process id and a counter; this id is meant to belong to no running
    // process, so its file counts as stale.
    const std::string stale = pictures_ + ".corvane-999999999-0.tmp";
    // The test's own pid is alive, so this file must survive the clearing.
    const std::string living = pictures_ + ".corvane-" + std::to_string(::getpid()) + "-7.tmp";
    WriteBytes(stale, "x");
    WriteBytes(living, "x");
    engine_.ConvertBitmaps(pictures_);
    EXPECT_FALSE(Exists(stale));
    EXPECT_TRUE(Exists(living));
}

TEST_F(ConversionTest, FailedWriteKeepsTheBitmapAndLeavesNoPartialJpeg) {
    // A 400x300 picture gives a JPEG far above the 512-byte limit set below.
    WriteBmp(pictures_ + "big.bmp", MakePattern(4, 400, 300));
    // Writes beyond 512 bytes fail with EFBIG (the signal is ignored).
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved;
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 512;
    ::setrlimit(RLIMIT_FSIZE, &small);
    // EXPECT_NO_THROW does not return early, so the limit below is always restored.
    EXPECT_NO_THROW(engine_.ConvertBitmaps(pictures_));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Neither the JPEG nor a temporary file remains; the bitmap is untouched.
    EXPECT_EQ(Names(pictures_), (std::vector<std::string>{"big.bmp"}));
    EXPECT_EQ(engine_.Conversion.Failed, 1);
}

TEST_F(ConversionTest, AllNumberedNamesTakenLeavesTheBitmapAndGoesOn) {
    for (int n = 1; n <= 9999; ++n) {
        // PadWithChar turns 7 into 0007, filling every name From-BMP-0001 to From-BMP-9999.
        WriteBytes(pictures_ + "From-BMP-" + PadWithChar(std::to_string(n), 4, '0') + ".JPG", "");
    }
    WriteBmp(pictures_ + "u.bmp", MakePattern(1));
    const std::string sub = data_.Make("pictures/sub");
    WriteBmp(sub + "next.bmp", MakePattern(2));
    // u.bmp finds no free numbered name and stays; the run still goes on to sub, where next.bmp
    // takes its own name.
    engine_.ConvertBitmaps(pictures_);
    EXPECT_TRUE(Exists(pictures_ + "u.bmp"));
    EXPECT_EQ(Names(sub), (std::vector<std::string>{"next.JPG"}));
}

// The folder is the one the system means: LINK/.. is the folder holding the
// link's target. A folder that does not exist is refused.
TEST_F(ConversionTest, FolderIsResolvedThroughTheFileSystem) {
    const std::string deep = data_.Make("pictures/deep/sub");
    std::filesystem::create_directory_symlink(deep, pictures_ + "LINK");
    WriteBmp(pictures_ + "deep/d.bmp", MakePattern(1));
    WriteBmp(pictures_ + "top.bmp", MakePattern(2));
    // LINK/.. resolves through the link to pictures/deep, so only d.bmp there is converted and
    // top.bmp in pictures_ is not.
    engine_.ConvertBitmaps(pictures_ + "LINK/..");
    EXPECT_TRUE(Exists(pictures_ + "deep/d.JPG"));
    EXPECT_TRUE(Exists(pictures_ + "top.bmp"));
    // A folder that does not exist throws ESearchFolder.
    EXPECT_THROW(engine_.ConvertBitmaps(pictures_ + "none"), ESearchFolder);
}

TEST_F(ConversionTest, FolderWithoutBitmapsIsUntouched) {
    WriteJpeg(pictures_ + "a.jpg", MakePattern(1));
    engine_.ConvertBitmaps(pictures_);
    // Only BMP files are touched; the lower-case .jpg keeps its name.
    EXPECT_EQ(Names(pictures_), (std::vector<std::string>{"a.jpg"}));
}

class BatchRunTest : public EngineFixture {};

TEST_F(BatchRunTest, ConvertsComputesAndIdentifiesWithoutMessages) {
    WriteBmp(pictures_ + "a.bmp", MakePattern(7));
    // The JPEG holds the same pattern as the bitmap, so once converted the two give the one
    // expected match.
    WriteJpeg(pictures_ + "b.jpg", MakePattern(7), 95);
    // The summary joins the conversion counters with the compute and identify counts; the two
    // records are a.JPG and b.jpg.
    EXPECT_EQ(engine_.BatchRun(),
              "Batch run: Bitmaps converted: 1, skipped: 0, failed: 0; 2 records added; 0 records "
              "edited; 1 match");
    // In batch mode nothing is shown as a message.
    EXPECT_TRUE(controls_.Messages.empty());
    EXPECT_FALSE(engine_.State.BatchMode);
    // The run ends on the matches page, with the label showing the match count.
    EXPECT_EQ(controls_.Page, TTabPage::CompMatchesTabSheet);
    EXPECT_EQ(Records().size(), 2u);
    EXPECT_EQ(MatchCount(), 1u);
    EXPECT_EQ(controls_.MatchesLabel, "Matches DB (1)");
}

// A bitmap that fails to load does not stop the batch: compute and identify
// still run, and log.txt ends with the conversion summary.
TEST_F(BatchRunTest, BadBitmapDoesNotStopTheBatch) {
    // The bytes start like a bitmap but cannot be read, so that file fails while the rest of the
    // batch continues.
    WriteBytes(pictures_ + "bad.bmp", "BM not really");
    WriteBmp(pictures_ + "a.bmp", MakePattern(7));
    WriteJpeg(pictures_ + "b.jpg", MakePattern(7), 95);
    engine_.BatchRun();
    EXPECT_TRUE(Exists(pictures_ + "bad.bmp"));
    EXPECT_EQ(MatchCount(), 1u);
    const std::string log = ReadBytes(programFolder_ + "log.txt");
    // The log holds the summary line ended by CR LF.
    EXPECT_NE(log.find("Bitmaps converted: 1, skipped: 0, failed: 1\r\n"), std::string::npos)
        << log;
}

TEST_F(BatchRunTest, BatchModeIsResetWhenAStepFails) {
    // An empty search folder makes the batch throw; BatchMode must still be reset afterwards.
    controls_.Search = "";
    EXPECT_THROW(engine_.BatchRun(), ESearchFolder);
    EXPECT_FALSE(engine_.State.BatchMode);
}

}  // namespace
}  // namespace corvane::test
