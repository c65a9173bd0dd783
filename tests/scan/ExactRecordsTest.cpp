// A record's name, date and signature describe one file exactly: names that
// do not fit are skipped, empty files are bad, damaged signatures are
// recomputed, and the run's threads and memory stay within what the machine
// gives.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "EngineFixture.h"
#include "picture/PixelMemory.h"
#include "scan/SignaturePrefetch.h"
#include "scan/TextFiles.h"

namespace corvane::test {
namespace {

class ExactRecordsTest : public EngineFixture {
  protected:
    // A bitmap of one colour, so its signature is exactly that colour.
    static TPattern Plain(uint8_t blue, uint8_t green, uint8_t red) {
        // Pixels are stored as blue, green, red bytes, 3 * 256 = 768 in all.
        TPattern pattern{16, 16, {}};
        for (int i = 0; i < 16 * 16; ++i) pattern.Bgr.insert(pattern.Bgr.end(), {blue, green, red});
        return pattern;
    }

    // Seeks the record of a picture in the picture folder.
    void SeekPicture(const std::string& name) {
        TStoreTable& table = engine_.Signatures.SignaturesTable;
        table.BeginKey();
        // The key is file name plus folder, set between BeginKey and SeekKey.
        engine_.Signatures.SignaturesTableFileName.SetValue(name);
        engine_.Signatures.SignaturesTableFilePath.SetValue(pictures_);
        ASSERT_TRUE(table.SeekKey());
    }
    std::string StoredSignature(const std::string& name) {
        SeekPicture(name);
        return engine_.Signatures.SignaturesTableSignature.Value();
    }
    // Overwrites the stored signature text through an Edit and Post on the sought record.
    void DamageSignature(const std::string& name, const std::string& text) {
        SeekPicture(name);
        engine_.Signatures.SignaturesTable.Edit();
        engine_.Signatures.SignaturesTableSignature.SetValue(text);
        engine_.Signatures.SignaturesTable.Post();
    }
};

TEST_F(ExactRecordsTest, AnEmptyFileIsABadFileNotABlackPicture) {
    // Run once on the calling thread and once with three workers, so both paths must treat empty
    // files alike.
    for (const int workers : {1, 3}) {
        SCOPED_TRACE(workers);
        engine_.Workers = workers;
        controls_.Memo2.clear();
        for (const char* name : {"e.jpg", "e.gif", "e.bmp"}) WriteBytes(pictures_ + name, "");
        WriteJpeg(pictures_ + "a.jpg", MakePattern(1));
        engine_.ComputeButtonClick();
        EXPECT_EQ(Records(),
                  (std::vector<std::pair<std::string, std::string>>{{"a.jpg", pictures_}}));
        auto memo = controls_.Memo2;
        // With several workers the lines can arrive in any order, so they are sorted before
        // comparing.
        std::sort(memo.begin(), memo.end());
        EXPECT_EQ(memo, (std::vector<std::string>{
                            TCorvaneEngine::UnableToProcessLine(pictures_ + "e.bmp"),
                            TCorvaneEngine::UnableToProcessLine(pictures_ + "e.gif"),
                            TCorvaneEngine::UnableToProcessLine(pictures_ + "e.jpg")}));
        // Empties the table so the second pass adds a.jpg again from the start.
        engine_.Signatures.SignaturesTable.EmptyTable();
    }
}

// Replaces a picture when its decoder announces its pixels, up to Times times.
class TReplaceWhileDecoding : public TPixelMemoryGate {
  public:
    TReplaceWhileDecoding(std::string fileName, int times)
        : fileName_(std::move(fileName)), times_(times) {}
    // Called before the decoder allocates its pixels; each call rewrites the file with a new
    // pattern and a date 10 seconds later, so both content and date differ from the read in
    // progress. After times calls it stops.
    void WillAllocate(uint64_t, uint64_t) override {
        if (replaced_ == times_) return;
        ++replaced_;
        WriteJpeg(fileName_, MakePattern(100 + static_cast<uint32_t>(replaced_)));
        SetMTime(fileName_, 1'000'000'000 + 10 * replaced_);
    }

  private:
    std::string fileName_;
    int times_;
    int replaced_ = 0;
};

TEST_F(ExactRecordsTest, APictureReplacedWhileDecodedIsReadAgainOrLeftForTheNextRun) {
    const std::string file = pictures_ + "a.jpg";
    // With one worker the decode runs where the gate is installed; on another thread it might not
    // be seen.
    engine_.Workers = 1;  // decoded on this thread, where the gate is
    for (const int times : {1, 1000}) {
        SCOPED_TRACE(times);
        engine_.Signatures.SignaturesTable.EmptyTable();
        WriteJpeg(file, MakePattern(1));
        {
            // The gate is active only inside these braces.
            TReplaceWhileDecoding replace(file, times);
            TPixelMemoryScope scope(replace);
            engine_.ComputeButtonClick();
        }
        // One change: the picture is read again and recorded. A thousand: the run gives up on it
        // and records nothing.
        EXPECT_EQ(Records().size(), times == 1 ? 1u : 0u);
        // Without the gate the file is stable, so this run adds it only if the first gave up.
        engine_.ComputeButtonClick();
        // The stored date belongs to the stored signature: nothing to redo.
        EXPECT_EQ(LastMessage(), times == 1 ? "0 records added; 0 records edited in 00:00:00"
                                            : "1 records added; 0 records edited in 00:00:00");
        // Forcing a recompute must give the same signature, which proves the stored one matches
        // the file on disk.
        controls_.Force = true;
        engine_.ComputeButtonClick();
        EXPECT_FALSE(engine_.Run.SignatureChanged);
        controls_.Force = false;
    }
}

// Texts the program never writes. Identify skips those it cannot read as
// 48 values within 0..255 and reads the others; the next compute run
// recomputes every one of them.
struct TSignatureDamage {
    const char* title;
    std::string (*damage)(std::string text);
    bool skippedByIdentify;
};

// A signature is 48 values of four characters, 192 in all. The first field holds a blank and three
// digits, so writing 9 over the blank gives a four-digit value over 255, while a sign or a leading
// zero still reads as a number.
const TSignatureDamage kSignatureDamage[] = {
    {"a field that is no number", [](std::string) { return std::string("  12  x!"); }, true},
    {"a value beyond 255", [](std::string t) { return t.replace(0, 1, "9"); }, true},
    {"a negative value", [](std::string t) { return t.replace(4, 4, "  -1"); }, true},
    {"a sign", [](std::string t) { return t.replace(0, 1, "+"); }, false},
    {"a leading zero", [](std::string t) { return t.replace(0, 1, "0"); }, false},
    {"a character after the 192nd", [](std::string t) { return t + "7"; }, false},
    {"the last character cut off", [](std::string t) { return t.substr(0, 191); }, false},
};

TEST_F(ExactRecordsTest, ADamagedSignatureIsSkippedByIdentifyAndRecomputedByTheNextRun) {
    // A bright picture: its first value has three digits.
    WriteBmp(pictures_ + "a.bmp", Plain(200, 210, 220));
    // b.bmp is a byte copy of a.bmp, so an intact signature gives one match.
    WriteBytes(pictures_ + "b.bmp", ReadBytes(pictures_ + "a.bmp"));
    engine_.ComputeButtonClick();
    const std::string intact = StoredSignature("a.bmp");
    for (const TSignatureDamage& damage : kSignatureDamage) {
        SCOPED_TRACE(damage.title);
        DamageSignature("a.bmp", damage.damage(intact));
        // Identify must give the same result on each pass and raise no error.
        for (int run = 0; run < 2; ++run) {  // the same on every run, no error
            engine_.Matcher.IdentifyButtonClick();
            const bool skipped = LastMessage().find("; 1 records skipped, signature unreadable") !=
                                 std::string::npos;
            EXPECT_EQ(skipped, damage.skippedByIdentify) << LastMessage();
            if (skipped) {
                EXPECT_EQ(MatchCount(), 0u);
            }
        }
        // Compute finds the damaged text, edits that one record and brings back the intact
        // signature.
        engine_.ComputeButtonClick();
        EXPECT_EQ(LastMessage(), "0 records added; 1 records edited in 00:00:00");
        EXPECT_EQ(StoredSignature("a.bmp"), intact);
        // Once repaired, the record is left alone.
        engine_.ComputeButtonClick();
        EXPECT_EQ(LastMessage(), "0 records added; 0 records edited in 00:00:00");
        engine_.Matcher.IdentifyButtonClick();
        EXPECT_EQ(MatchCount(), 1u);
        EXPECT_EQ(LastMessage().find("skipped"), std::string::npos);
    }
}

TEST_F(ExactRecordsTest, NamesTooLongForTheTableAreSkippedListedAndCounted) {
    const size_t nameWidth = StoredWidth("FileName"), pathWidth = StoredWidth("FilePath");
    // A name past its field; a folder past its field (built of names that fit).
    const std::string longName = std::string(nameWidth + 1 - 4, 'n') + ".jpg";
    std::string deep = pictures_;
    // Nests folders of 60-character names until the full path passes the path field; each name
    // fits on its own, only the path is too long. Make takes a path relative to data_.Path().
    while (deep.size() <= pathWidth)
        deep = data_.Make(deep.substr(data_.Path().size()) + std::string(60, 'd'));
    WriteJpeg(pictures_ + longName, MakePattern(1));
    WriteJpeg(deep + "x.jpg", MakePattern(2));
    WriteJpeg(pictures_ + "ok.jpg", MakePattern(3));
    for (const int workers : {1, 3}) {
        SCOPED_TRACE(workers);
        engine_.Workers = workers;
        controls_.Memo2.clear();
        engine_.ComputeButtonClick();
        EXPECT_EQ(Records(),
                  (std::vector<std::pair<std::string, std::string>>{{"ok.jpg", pictures_}}));
        // The part from the first semicolon at or after index 20 holds the skip count.
        EXPECT_EQ(LastMessage().substr(LastMessage().find(';', 20)),
                  "; 2 files skipped, names too long for the table");
        auto memo = controls_.Memo2;
        std::sort(memo.begin(), memo.end());
        EXPECT_EQ(memo, (std::vector<std::string>{
                            "Name too long for the table: \"" + deep + "x.jpg\"",
                            "Name too long for the table: \"" + pictures_ + longName + "\""}));
    }
    // ShutDown writes BadFiles.txt; after two runs over the same files it holds two lines.
    engine_.ShutDown();
    EXPECT_EQ(ReadTextLines(programFolder_ + "BadFiles.txt").size(), 2u);
}

TEST_F(ExactRecordsTest, IncrementalMatchKeepsARowItFindsAgain) {
    // b is grey 100; a changes twice, each time 10 from b in one channel.
    controls_.IncrMatch = true;
    controls_.Colors = true;
    // b is computed first, so each later change of a is matched against it.
    WriteBmp(pictures_ + "b.bmp", Plain(100, 100, 100));
    engine_.ComputeButtonClick();
    const std::pair<TPattern, time_t> versions[] = {{Plain(90, 90, 90), 1'000'000'000},
                                                    {Plain(90, 95, 95), 1'000'000'100},
                                                    {Plain(90, 90, 90), 1'000'000'200}};
    // Each version has a new date, so every compute records a again; the match count must stay at
    // one row rather than grow.
    for (const auto& [pattern, mtime] : versions) {
        WriteBmp(pictures_ + "a.bmp", pattern);
        SetMTime(pictures_ + "a.bmp", mtime);
        engine_.ComputeButtonClick();
        EXPECT_EQ(MatchCount(), 1u);
    }
    TStoreTable& matches = engine_.Matches.MatchTable;
    matches.First();
    // The kept row shows the largest channel difference of the last version, 100 - 90 = 10.
    EXPECT_EQ(engine_.Matches.MatchTableMaxDiff.Value(), 10);
}

TEST_F(ExactRecordsTest, WorkersTheSystemCannotStartRunWithThoseThatStarted) {
    // Far more workers than the system will start; the run must use those that did start.
    WriteBytes(programFolder_ + "Corvane.INI", "[Params]\r\nWorkers=100000\r\n");
    engine_.ReadSettings();
    ASSERT_EQ(engine_.Workers, 100000);
    controls_.Search = pictures_;
    for (uint32_t i = 0; i < 4; ++i)
        WriteJpeg(pictures_ + std::to_string(i) + ".jpg", MakePattern(i));
    engine_.ComputeButtonClick();
    EXPECT_EQ(LastMessage().substr(0, 33), "4 records added; 0 records edited");
}

// In a child process whose user may start only a few threads.
TEST(PrefetcherThreadsTest, ThreadsTheSystemRefusesAreLeftOut) {
    // Only root can switch to the unprivileged user 65534 with a thread limit.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become a user with a thread limit";
    TTempFolder folder;
    WriteJpeg(folder.Path() + "a.jpg", MakePattern(1));
    // Lets the unprivileged user read the folder and its picture.
    ASSERT_EQ(::chmod(folder.Path().c_str(), 0755), 0);
    // The limits are set only in the child, so the test process keeps its own.
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // On Linux threads count against RLIMIT_NPROC for the user, so few of the 50 requested
        // workers can start.
        const struct rlimit limit = {4, 4};
        if (::setrlimit(RLIMIT_NPROC, &limit) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(10);
        TSignaturePrefetcher prefetcher(50);
        // Exit codes: 10 setup failed, 11 more workers reported than could start, 12 the signature
        // was not computed. _exit skips the test framework's exit handlers in the child.
        if (prefetcher.Workers() >= 50) ::_exit(11);
        prefetcher.Enqueue(folder.Path() + "a.jpg", false);
        TPrefetchedSignature result;
        const bool taken = prefetcher.Take(
            folder.Path() + "a.jpg", false, [] {}, result);
        ::_exit(taken && result.Status == TPrefetchedSignature::TStatus::Computed ? 0 : 12);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(RasterBudgetTest, DecodesTogetherHoldAtMostTheLimitAndALargerOneRunsAlone) {
    TTempFolder folder;
    std::vector<std::string> files;
    for (uint32_t i = 0; i < 8; ++i) {
        files.push_back(folder.Path() + std::to_string(i) + ".jpg");
        // Widths 64, 72, … 120 at height 48, so every picture differs in raster size.
        WriteJpeg(files.back(), MakePattern(i, 64 + 8 * static_cast<int>(i), 48));
    }
    const uint64_t onePicture = 64 * 48 * TDecodeReservation::kBytesPerPixel;
    // Room for three of the smallest pictures, then half of one, smaller than every picture.
    for (const uint64_t limit : {3 * onePicture, onePicture / 2}) {
        SCOPED_TRACE(limit);
        TSignaturePrefetcher prefetcher(4, limit);
        for (const std::string& file : files) prefetcher.Enqueue(file, false);
        for (const std::string& file : files) {
            TPrefetchedSignature result;
            ASSERT_TRUE(prefetcher.Take(
                file, false, [] {}, result));
            EXPECT_EQ(result.Status, TPrefetchedSignature::TStatus::Computed);
        }
        // At 120 pixels wide the largest picture exceeds even the larger limit; with the smaller
        // limit each decode must run alone, so the peak never passes the larger of limit and this
        // size.
        const uint64_t largest = (64 + 8 * 7) * 48 * TDecodeReservation::kBytesPerPixel;
        EXPECT_LE(prefetcher.Budget().PeakHeld(), std::max(limit, largest));
        // Every reservation is released once all results are taken.
        EXPECT_EQ(prefetcher.Budget().Held(), 0u);
    }
}

}  // namespace
}  // namespace corvane::test
