// "Not a duplicate" marks: the marks file, and marks on real pictures that
// hold through identify, a restart, a recompute with other settings and the
// program's own moves, lapse (and are told, never dropped) when a file
// changes, and are taken back by an undo.
#include <gtest/gtest.h>

#include <memory>

#include "../scan/TestPictures.h"
#include "review/FileActions.h"
#include "review/GroupReview.h"
#include "review/MarkSeparation.h"
#include "scan/Engine.h"
#include "util/Exception.h"

namespace corvane::test {
namespace {

// Every value is the same, so two different values give two signature texts that cannot be equal.
std::string Uniform(int value) {
    TSignature signature;
    signature.Values.fill(value);
    return SignatureToString(signature);
}

// Lines in the marks file that are not marks must survive a save. Their CRLF comes back as a plain
// line feed.
TEST(NotDuplicateMarksTest, MarksAreSavedAndReadBackWithForeignLinesKept) {
    TTempFolder folder;
    const std::string a = folder.Path() + "a.jpg", b = folder.Path() + "b.jpg",
                      c = folder.Path() + "c.jpg", z = folder.Path() + "z.jpg";
    for (const std::string& file : {a, b, c, z}) WriteBytes(file, file);
    TNotDuplicateMarks marks;
    marks.Load(folder.Path());  // no file yet: no marks
    EXPECT_TRUE(marks.Marks().empty());
    WriteBytes(folder.Path() + kNotDuplicatesFileName, "# a note\r\nnot a mark\n");
    marks.Load(folder.Path());
    // The pair is stored as (a, z), so a later Mark(a, z) finds the same mark.
    marks.Mark(z, a);  // stored in name order
    marks.Mark(b, c);
    WriteBytes(z, "changed, longer");
    // z changed after its first mark, so this renews that mark's stamps instead of adding a second
    // one. Afterwards the renewed mark reads back after the b–c mark.
    marks.Mark(a, z);  // renews the first
    marks.Save(folder.Path());

    TNotDuplicateMarks again;
    again.Load(folder.Path());
    ASSERT_EQ(again.Marks().size(), 2u);
    EXPECT_EQ(again.Marks()[0].File1, b);
    EXPECT_EQ(again.Marks()[1].File1, a);
    EXPECT_EQ(again.Marks()[1].File2, z);
    EXPECT_EQ(again.Marks()[1].Stamp2, ContentStamp(z));
    // "changed, longer" is 15 bytes, and the stamp starts with the size.
    EXPECT_EQ(again.Marks()[1].Stamp2.substr(0, 3), "15:");  // size, then time
    // Unmark takes the files in either order and reports false once the mark is gone.
    EXPECT_TRUE(again.Unmark(z, a));
    EXPECT_FALSE(again.Unmark(z, a));
    again.Save(folder.Path());
    const std::string text = ReadBytes(folder.Path() + kNotDuplicatesFileName);
    // The foreign lines still open the file, and nothing of the unmarked pair remains.
    EXPECT_EQ(text.find("# a note\nnot a mark\n"), 0u);
    EXPECT_EQ(text.find(z), std::string::npos);
}

TEST(NotDuplicateMarksTest, NamesTheFileCannotHoldMissingFilesAndFailedWritesAreRefused) {
    TTempFolder folder;
    const std::string a = folder.Path() + "a.jpg", c = folder.Path() + "c.jpg";
    // The tab and line-break names are real files here, so Mark refuses them for their names and
    // not because they are missing.
    for (const std::string& file : {a, c, folder.Path() + "a\tb.jpg", folder.Path() + "c\n.jpg"})
        WriteBytes(file, "x");
    TNotDuplicateMarks marks;
    EXPECT_THROW(marks.Mark(folder.Path() + "a\tb.jpg", c), Exception);
    EXPECT_THROW(marks.Mark(a, folder.Path() + "c\n.jpg"), Exception);
    // A file marked against itself and a missing file are refused as well, and none of the failed
    // calls leaves a mark behind.
    EXPECT_THROW(marks.Mark(a, a), Exception);
    EXPECT_THROW(marks.Mark(a, folder.Path() + "missing.jpg"), Exception);
    EXPECT_TRUE(marks.Marks().empty());
    marks.Mark(a, c);
    // Saving into a folder that does not exist must throw; ADD_FAILURE fires if it returns
    // instead.
    try {
        marks.Save(folder.Path() + "missing/");
        ADD_FAILURE();
    } catch (const Exception& error) {
        EXPECT_EQ(error.Message().find("Unable to write to"), 0u);
    }
}

// A mark holds while both files keep their content; one that changed or
// went lapses, and marks follow renamed files.
TEST(NotDuplicateMarksTest, StatesFollowTheFilesContentAndRenames) {
    // Each file's content is its own name, so the stamps differ from file to file.
    TTempFolder folder;
    const auto file = [&](const char* name) { return folder.Path() + name; };
    for (const char* name : {"a", "b", "c", "d", "e"}) WriteBytes(file(name), name);
    TNotDuplicateMarks marks;
    marks.Mark(file("a"), file("b"));
    marks.Mark(file("a"), file("c"));
    marks.Mark(file("a"), file("d"));
    // Put stores signature texts in place of stamps, as an earlier version did, so this mark reads
    // as Earlier.
    marks.Put({file("a"), Uniform(1), file("e"), Uniform(2)});
    // Only the time changes, yet the stamp includes it, so the c mark reads as Changed. The
    // removed d reads as Gone.
    SetMTime(file("c"), 1'500'000'000);
    std::filesystem::remove(file("d"));
    EXPECT_EQ(marks.States(), (std::vector<TMarkState>{TMarkState::Holds, TMarkState::Changed,
                                                       TMarkState::Gone, TMarkState::Earlier}));
    std::filesystem::rename(file("b"), file("moved"));
    // Rename returns how many marks it rewrote. A rename keeps the content and time, so the b mark
    // holds again under its new name.
    EXPECT_EQ(marks.Rename({{file("b"), file("moved")}}), 1u);
    EXPECT_EQ(marks.States()[0], TMarkState::Holds);
    EXPECT_TRUE(marks.Find(file("moved"), file("a")) != nullptr);
}

// A mark of an earlier version (signature texts) whose pictures still have
// those signatures takes the files' stamps; one that does not lapses.
TEST(NotDuplicateMarksTest, MarksOfAnEarlierVersionAreTakenOverWhereTheyHold) {
    // Rows at difference 0 and identical signatures for a, b and c.
    TTempFolder folder;
    const auto file = [&](const char* name) { return folder.Path() + name; };
    TMatchGraph graph;
    graph.AddRow(file("a"), file("b"), 0);
    graph.AddRow(file("a"), file("c"), 0);
    for (const char* name : {"a", "b", "c"}) {
        WriteBytes(file(name), name);
        graph.SetSignature(file(name), Uniform(10));
    }
    TNotDuplicateMarks marks;
    marks.Put({file("a"), Uniform(10), file("b"), Uniform(10)});
    // c's signature is Uniform(10), not 11, so only the a–b mark matches and is upgraded.
    marks.Put({file("a"), Uniform(10), file("c"), Uniform(11)});
    EXPECT_EQ(UpgradeEarlierMarks(marks, graph), 1u);
    EXPECT_EQ(marks.Marks()[0].Stamp1, ContentStamp(file("a")));
    EXPECT_TRUE(marks.Marks()[1].Earlier());
    // The separation keeps the upgraded pair apart, not the lapsed one, and counts the lapsed
    // mark.
    const TSeparation separation(graph, marks);
    EXPECT_TRUE(separation(0, 1));
    EXPECT_FALSE(separation(0, 2));
    EXPECT_EQ(separation.Lapsed(), 1u);
}

// An engine on a program folder that can be shut and started again.
class MarkedPicturesTest : public ::testing::Test {
  protected:
    // One pattern saved at qualities 95, 80 and 70 gives three near-identical pictures that group
    // together.
    MarkedPicturesTest() {
        program_ = data_.Make("program");
        pictures_ = data_.Make("pictures");
        const TPattern pattern = MakePattern(5, 64, 48);
        WriteJpeg(pictures_ + "a.jpg", pattern, 95);
        WriteJpeg(pictures_ + "b.jpg", pattern, 80);
        WriteJpeg(pictures_ + "c.jpg", pattern, 70);
        Start();
        ComputeAndIdentify();
    }

    void Start() {
        // The old engine is destroyed before a new one starts on the same program folder, which is
        // what a restart test needs.
        engine_.reset();
        engine_ = std::make_unique<TCorvaneEngine>(controls_);
        engine_->StartUp(program_);
        controls_.Search = pictures_;
        controls_.Margin = "25";
    }

    void ComputeAndIdentify() {
        engine_->ComputeButtonClick();
        engine_->Matcher.IdentifyButtonClick();
    }

    TGroupReview Review() {
        TGroupReview review;
        review.Load(engine_->Matches, engine_->Signatures, engine_->State.ProgramFolder);
        // 25 is the same as the Margin the engine uses.
        review.Regroup(25, true);
        return review;
    }

    TFileActions Actions() {
        // Each call builds fresh actions on the engine's tables, with the undo journal in the
        // program folder. An undo from a new instance therefore finds the step from the journal.
        return TFileActions(engine_->Signatures.SignaturesTable, engine_->Matches.MatchTable,
                            nullptr, program_ + kUndoJournalFileName);
    }
    TActionResult Mark(const char* x, const char* y) {
        return Actions().MarkNotDuplicate({{pictures_ + x, pictures_ + y}});
    }

    // The group of each picture by its name part; -1 outside every group.
    static std::map<std::string, int> GroupOf(const TGroupReview& review) {
        // Pictures are keyed by file name only. A name in two groups keeps its last group.
        std::map<std::string, int> result;
        for (size_t g = 0; g < review.Groups().Count(); ++g)
            for (const TGroupMember& member : review.Groups().Group(g))
                result[ExtractFileName(std::string(review.Name(member.Picture)))] =
                    static_cast<int>(g);
        return result;
    }

    static bool Together(const TGroupReview& review, const char* x, const char* y) {
        const std::map<std::string, int> groups = GroupOf(review);
        // False when either picture is outside every group.
        return groups.count(x) > 0 && groups.count(y) > 0 && groups.at(x) == groups.at(y);
    }

    TTempFolder data_;
    std::string program_;
    std::string pictures_;
    TPlainFormControls controls_;
    std::unique_ptr<TCorvaneEngine> engine_;
};

TEST_F(MarkedPicturesTest, MarksHoldThroughIdentifyRestartsOtherSettingsAndMoves) {
    ASSERT_EQ(Review().Groups().Count(), 1u);
    ASSERT_EQ(Review().Groups().Group(0).size(), 3u);
    // Marking must leave the match rows in place; only the grouping keeps the pair apart.
    const size_t rows = static_cast<size_t>(engine_->Matches.MatchTable.RecordCount());
    ASSERT_EQ(Mark("a.jpg", "b.jpg").Status, TActionStatus::Done);
    EXPECT_FALSE(Together(Review(), "a.jpg", "b.jpg"));
    EXPECT_EQ(engine_->Matches.MatchTable.RecordCount(), static_cast<int32_t>(rows));

    engine_->Matcher.IdentifyButtonClick();
    EXPECT_FALSE(Together(Review(), "a.jpg", "b.jpg")) << "after identify";
    Start();
    EXPECT_FALSE(Together(Review(), "a.jpg", "b.jpg")) << "after a restart";
    // Every signature computed anew with another setting; no picture changed.
    controls_.Normalize = true;
    controls_.Force = true;
    ComputeAndIdentify();
    controls_.Force = false;
    EXPECT_FALSE(Together(Review(), "a.jpg", "b.jpg")) << "after a recompute, normalized";
    EXPECT_EQ(Review().LapsedMarks(), 0u);

    // The program's own move takes the mark along.
    const std::string other = data_.Make("other");
    // After the move, the mark on disk names b's new folder. After the undo, it names the old one
    // again.
    ASSERT_EQ(Actions().Move(pictures_ + "b.jpg", other).Status, TActionStatus::Done);
    TNotDuplicateMarks marks;
    marks.Load(program_);
    ASSERT_EQ(marks.Marks().size(), 1u);
    EXPECT_TRUE(marks.Find(pictures_ + "a.jpg", other + "b.jpg") != nullptr);
    EXPECT_EQ(marks.States()[0], TMarkState::Holds);
    ASSERT_EQ(Actions().Undo().Status, TActionStatus::Done);
    marks.Load(program_);
    EXPECT_TRUE(marks.Find(pictures_ + "a.jpg", pictures_ + "b.jpg") != nullptr);
    EXPECT_FALSE(Together(Review(), "a.jpg", "b.jpg")) << "after the move and its undo";
}

// b changes a little: it still matches a, the mark lapses and is told, and
// it stays in the marks file.
TEST_F(MarkedPicturesTest, AChangedFileLetsTheMarkLapseWithoutDroppingIt) {
    ASSERT_EQ(Mark("a.jpg", "b.jpg").Status, TActionStatus::Done);
    TPattern brighter = MakePattern(5, 64, 48);
    // Every byte is raised by 6, held at 255. The new time makes b's stamp differ from the marked
    // one while the picture still matches a within 25.
    for (uint8_t& v : brighter.Bgr) v = static_cast<uint8_t>(std::min(255, v + 6));
    WriteJpeg(pictures_ + "b.jpg", brighter, 80);
    SetMTime(pictures_ + "b.jpg", 2000000000);
    ComputeAndIdentify();
    TGroupReview changed = Review();
    EXPECT_TRUE(Together(changed, "a.jpg", "b.jpg"));
    EXPECT_EQ(changed.LapsedMarks(), 1u);
    // Saving a new mark must keep the lapsed one in the file, hence two marks.
    ASSERT_EQ(Mark("a.jpg", "c.jpg").Status, TActionStatus::Done);  // another mark later
    TNotDuplicateMarks marks;
    marks.Load(program_);
    EXPECT_EQ(marks.Marks().size(), 2u);
}

// Marks of a whole group are one step; an undo takes them all back.
TEST_F(MarkedPicturesTest, AWholeGroupMarkedFallsApartAndOneUndoJoinsIt) {
    TGroupReview review = Review();
    ASSERT_EQ(review.Groups().Count(), 1u);
    // The three members give three pairs. Marking them all leaves no picture with a match, so the
    // group disappears, also after a restart.
    ASSERT_EQ(Actions().MarkNotDuplicate(review.PairsOf(0)).Status, TActionStatus::Done);
    EXPECT_EQ(Review().Groups().Count(), 0u);
    Start();
    EXPECT_EQ(Review().Groups().Count(), 0u);
    const TActionResult undone = Actions().Undo();
    ASSERT_EQ(undone.Status, TActionStatus::Done) << undone.Message;
    EXPECT_EQ(undone.Message, "Undid the \"not a duplicate\" marks of 3 pairs");
    EXPECT_EQ(Review().Groups().Group(0).size(), 3u);
}

}  // namespace
}  // namespace corvane::test
