#include "util/ActionJournal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace fs = std::filesystem;

namespace corvane {
namespace {

class ActionJournalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        name_ = (fs::temp_directory_path() / ("corvane-journal-" + std::to_string(::getpid())))
                    .string();
        fs::remove(name_);
    }
    void TearDown() override { fs::remove(name_); }

    // A trashed step of Count files named /p/ID-N, ended.
    TJournalStep Trashed(TActionJournal& journal, int count, const std::string& tag = "") {
        TJournalStep step;
        step.Label = "the delete of " + tag;
        for (int n = 0; n < count; ++n) {
            TJournalItem item;
            item.File = "/p/" + tag + "\tx%y\n" + std::to_string(n);
            item.Before = "1:2:3:4";
            step.Items.push_back(item);
        }
        step.Signatures.push_back({{{"FileName", tag}, {"FileDate", std::nullopt}}});
        journal.Begin(step);
        std::vector<size_t> all;
        for (int n = 0; n < count; ++n) {
            step.Items[n].State = TItemState::Done;
            step.Items[n].TrashPath = "/t/" + tag + std::to_string(n);
            all.push_back(n);
        }
        journal.Settle(step, all, true);
        return step;
    }
    void AppendRaw(const std::string& bytes) { std::ofstream(name_, std::ios::app) << bytes; }

    std::string name_;
};

TEST_F(ActionJournalTest, AStepOfManyFilesRoundTripsWithItsRecords) {
    TActionJournal journal(name_);
    Trashed(journal, 1, "older");
    const TJournalStep step = Trashed(journal, 300, "big");
    const std::optional<TJournalStep> newest = journal.Newest();
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->Id, step.Id);
    EXPECT_EQ(newest->Label, "the delete of big");
    ASSERT_EQ(newest->Items.size(), 300u);
    EXPECT_EQ(newest->Items[299].File, "/p/big\tx%y\n299");
    EXPECT_EQ(newest->Items[299].TrashPath, "/t/big299");
    EXPECT_EQ(newest->Items[299].Before, "1:2:3:4");
    ASSERT_EQ(newest->Signatures.size(), 1u);
    EXPECT_EQ(newest->Signatures[0].Fields[0].second, "big");
    EXPECT_FALSE(newest->Signatures[0].Fields[1].second);
    // Half of it back: the step stays, with the rest.
    journal.BeginUndo(step.Id);
    std::vector<size_t> half;
    for (size_t n = 0; n < 150; ++n) half.push_back(n);
    journal.EndUndo(*newest, half);
    ASSERT_EQ(journal.Newest()->Id, step.Id);
    EXPECT_EQ(journal.Newest()->Items[0].State, TItemState::Back);
    EXPECT_EQ(journal.Newest()->Items[150].State, TItemState::Done);
    journal.Drop(step.Id);
    EXPECT_EQ(journal.Newest()->Label, "the delete of older");
}

// A step is settled by "end"; one without it, or with an undo that did not
// end, is cut short; one whose own lines were cut never began.
TEST_F(ActionJournalTest, TellsStepsCutShortApart) {
    TActionJournal journal(name_);
    Trashed(journal, 2, "whole");
    TJournalStep cut;
    cut.Label = "cut";
    cut.Items.resize(2);
    cut.Items[0].File = "/a";
    cut.Items[1].File = "/b";
    journal.Begin(cut);
    cut.Items[0].State = TItemState::Done;
    journal.Settle(cut, {0}, false);
    const TJournalStep undoing = Trashed(journal, 1, "undoing");
    journal.BeginUndo(undoing.Id);
    AppendRaw("batch\t999\tnever ready\nitem\t999\t0\ttrash\t/c\t\t\t\t\ttrash\n");
    const std::vector<TJournalStep> unsettled = journal.Unsettled();
    ASSERT_EQ(unsettled.size(), 2u);
    EXPECT_EQ(unsettled[0].Label, "cut");
    EXPECT_FALSE(unsettled[0].Ended);
    EXPECT_EQ(unsettled[0].Items[0].State, TItemState::Done);
    EXPECT_EQ(unsettled[0].Items[1].State, TItemState::Pending);
    EXPECT_TRUE(unsettled[1].Undoing);
    EXPECT_EQ(journal.Newest()->Label, "the delete of undoing");
}

// Cut, damaged and foreign lines are passed over; the steps around them
// stay whole, and the journal goes on.
TEST_F(ActionJournalTest, DamagedCutAndForeignLinesHideNothing) {
    std::mt19937 random(7);
    std::string noise(4096, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    const std::vector<std::string> damage = {
        "done\t9\t/cut",                               // cut short, no line break
        "did\t1\t99999999999999999999\tx\n",           // an item number out of range
        "item\t1\t16777216\ttrash\t/x\t\t\t\t\t\n",    // a damaged item number
        "batch\t-4\tx\nrec\t\tsig\n\t\t\n%%%\t%zz\n",  // ids that are no ids
        "step\t1\tmove\t/again\t/twice\n",             // an id taken twice
        noise,                                         // not a journal at all
        std::string("\0\0\0\n", 4),
    };
    for (const std::string& bytes : damage) {
        SCOPED_TRACE(testing::PrintToString(bytes.substr(0, 40)));
        fs::remove(name_);
        TActionJournal journal(name_);
        Trashed(journal, 2, "first");
        AppendRaw(bytes);
        const TJournalStep second = Trashed(journal, 3, "second");
        ASSERT_TRUE(journal.Newest());
        EXPECT_EQ(journal.Newest()->Id, second.Id);
        EXPECT_EQ(journal.Newest()->Items.size(), 3u);
        journal.Drop(second.Id);
        ASSERT_TRUE(journal.Newest());
        EXPECT_EQ(journal.Newest()->Label, "the delete of first");
        EXPECT_EQ(journal.Newest()->Items[1].TrashPath, "/t/first1");
        EXPECT_TRUE(journal.Unsettled().empty());
    }
}

// Many steps undone, few left (once a crash): written anew without the dead
// ones, the live ones whole, ids going on.
TEST_F(ActionJournalTest, ClearsOutDeadStepsAndKeepsTheLiveOnes) {
    TActionJournal journal(name_);
    int64_t lastId = 0;
    size_t written = 0;
    for (int i = 0; i < 250; ++i) {
        const TJournalStep step = Trashed(journal, 2, std::to_string(i) + std::string(200, 'z'));
        written += TActionJournal::SizeOf(step);
        if (i % 10 != 0) journal.Drop(step.Id);
        lastId = step.Id;
    }
    const TJournalStep next = Trashed(journal, 1, "next");
    EXPECT_GT(next.Id, lastId);
    const auto size = fs::file_size(name_);
    size_t live = 0;
    std::vector<std::string> labels;
    for (std::optional<TJournalStep> step = journal.Newest(); step; step = journal.Newest()) {
        EXPECT_EQ(step->Items.size(), step->Id == next.Id ? 1u : 2u);
        EXPECT_EQ(step->Signatures.size(), 1u);
        live += TActionJournal::SizeOf(*step);
        labels.push_back(step->Label);
        journal.Drop(step->Id);
    }
    EXPECT_EQ(labels.size(), 26u);
    EXPECT_EQ(labels.back(), "the delete of 0" + std::string(200, 'z'));
    // No more dead bytes than live ones, or than a small journal holds.
    EXPECT_LT(size, written / 2);
    EXPECT_LE(size - live, std::max<size_t>(live, 64 << 10) + 2048);
}

// Over its budget the journal forgets its oldest steps, told beforehand,
// and keeps the newest few whatever their size.
TEST_F(ActionJournalTest, ForgetsTheOldestStepsOverItsBudgetAndSaysSoFirst) {
    TActionJournal journal(name_, 20'000, 3);
    for (int i = 0; i < 5; ++i) Trashed(journal, 20, "s" + std::to_string(i));
    TJournalStep big;
    big.Items.resize(200);
    for (TJournalItem& item : big.Items) item.File = std::string(100, 'b');
    const std::vector<std::string> forgotten = journal.WouldForget(TActionJournal::SizeOf(big));
    ASSERT_EQ(forgotten.size(), 2u);
    EXPECT_EQ(forgotten[0], "the delete of s0");
    EXPECT_EQ(forgotten[1], "the delete of s1");
    journal.Begin(big);
    journal.Drop(big.Id);
    std::vector<std::string> left;
    for (std::optional<TJournalStep> step = journal.Newest(); step; step = journal.Newest()) {
        left.push_back(step->Label);
        journal.Drop(step->Id);
    }
    EXPECT_EQ(left, (std::vector<std::string>{"the delete of s4", "the delete of s3",
                                              "the delete of s2"}));
}

// Steps an earlier version wrote read as ended steps of one file.
TEST_F(ActionJournalTest, ReadsTheStepsOfAnEarlierVersion) {
    AppendRaw(
        "step\t1\ttrash\t/p/a%09b\t\nrec\t1\tsig\tFileName=a\tFileDate\n"
        "done\t1\t/t/a\t1:2:3:4\t\t\n"
        "step\t2\terase\t/p/gone\t\n"
        "done\t2\t\t\t\t\n"
        "step\t3\tmove\t/p/c\t/q/c\n");  // never done: never happened
    TActionJournal journal(name_);
    EXPECT_TRUE(journal.Unsettled().empty());
    std::optional<TJournalStep> step = journal.Newest();
    ASSERT_TRUE(step);
    EXPECT_EQ(step->Items[0].Kind, TItemKind::Erase);
    EXPECT_FALSE(Restorable(step->Items[0]));
    journal.Drop(step->Id);
    step = journal.Newest();
    ASSERT_TRUE(step);
    EXPECT_EQ(step->Items[0].File, "/p/a\tb");
    EXPECT_EQ(step->Items[0].TrashPath, "/t/a");
    EXPECT_EQ(step->Items[0].Stamp, "1:2:3:4");
    EXPECT_TRUE(Restorable(step->Items[0]));
    ASSERT_EQ(step->Signatures.size(), 1u);
    TJournalStep next;
    journal.Begin(next);
    EXPECT_EQ(next.Id, 4);
}

}  // namespace
}  // namespace corvane
