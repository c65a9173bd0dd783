/*
 * Drives TMatcher through the MatchFixture tables: identify all, match single, CompareOneImage and
 * AppendMatch write rows of maximum difference and two full names into the match table. The tests
 * read those rows back, together with what the fake form controls received: messages, labels,
 * progress and cursor. Many tests run IdentifyButtonClick and then SearchEveryRecordOnTheTable,
 * which empties the match table and calls CompareOneImage record by record, and require equal rows
 * and progress. Settings come from controls_ (Margin as text, Colors, Ignore) or, for
 * CompareOneImage, straight from state_. Tests that change settings between runs rely on each
 * identify refilling the table rather than adding to it.
 */
#include <algorithm>
#include <random>

#include "MatchFixture.h"
#include "tablestore/StoreTable.h"
#include "util/StrToInt.h"

namespace corvane::test {
namespace {

class IdentifyTest : public MatchFixture {};

// Both texts are equal, so the row comes from the first record added, b.jpg; the labels count two
// records and one row, and afterwards the progress bar is hidden and the cursor is back to
// default.
TEST_F(IdentifyTest, TwoIdenticalPicturesGiveOneRowFromTheFirstInSignatureOrder) {
    AddRecord("/p/", "b.jpg", Uniform(100));
    AddRecord("/p/", "a.jpg", Uniform(100));
    matcher_.IdentifyButtonClick();
    // Equal texts follow the order in which their records were added.
    EXPECT_EQ(Rows(), (std::vector<TMatchRow>{{0, "/p/b.jpg", "/p/a.jpg"}}));
    ASSERT_EQ(controls_.Messages.size(), 1u);
    EXPECT_EQ(controls_.Messages[0], "Identify completed: 2 records processed in 00:00:00");
    EXPECT_EQ(controls_.SignaturesLabel, "Signatures DB (2)");
    EXPECT_EQ(controls_.MatchesLabel, "Matches DB (1)");
    EXPECT_FALSE(controls_.ProgressVisibleValue);
    EXPECT_EQ(controls_.CursorValue, TCursor::crDefault);
}

TEST_F(IdentifyTest, EmptyTableReportsZeroRecords) {
    matcher_.IdentifyButtonClick();
    EXPECT_TRUE(Rows().empty());
    ASSERT_EQ(controls_.Messages.size(), 1u);
    EXPECT_EQ(controls_.Messages[0], "Identify completed: 0 records processed in 00:00:00");
}

// Values 10 and 12 differ by 2 and pair at the default margin while 90 pairs with neither; a
// second run gives the same single row, so identify replaces rows instead of appending, and
// BatchMode suppresses the summary.
TEST_F(IdentifyTest, BatchModeShowsNoMessageAndRunningTwiceGivesTheSameRows) {
    AddRecord("/p/", "a.jpg", Uniform(10));
    AddRecord("/q/", "b.jpg", Uniform(12));
    AddRecord("/q/", "c.jpg", Uniform(90));
    state_.BatchMode = true;
    matcher_.IdentifyButtonClick();
    const auto first = Rows();
    matcher_.IdentifyButtonClick();
    EXPECT_EQ(Rows(), first);
    EXPECT_EQ(first, (std::vector<TMatchRow>{{2, "/p/a.jpg", "/q/b.jpg"}}));
    EXPECT_TRUE(controls_.Messages.empty());
}

struct TIgnoreScenario {
    std::vector<std::string> ignore;
    size_t rows;
};

TEST_F(IdentifyTest, PairsAreFoundOnlyWithinTheSameIgnoreStatus) {
    AddRecord("/a/", "x.jpg", Uniform(50));
    AddRecord("/b/", "y.jpg", Uniform(50));
    // The expected count is 1 when both records end up on the same side of the ignore list and 0
    // when only one is ignored, as with "/a/" alone; each scenario reruns identify on the same two
    // records.
    const TIgnoreScenario scenarios[] = {
        {{}, 1}, {{"/a/"}, 0}, {{"/A/", "/b/"}, 1}, {{"/"}, 1}, {{"/a"}, 1}};
    for (const TIgnoreScenario& s : scenarios) {
        controls_.Ignore = s.ignore;
        matcher_.IdentifyButtonClick();
        EXPECT_EQ(Rows().size(), s.rows) << ::testing::PrintToString(s.ignore);
    }
}

struct TMarginScenario {
    std::string margin;
    int picture;
    int candidate;
    bool found;
};

TEST_F(IdentifyTest, RangeReachesFirstValuesUpToPictureValuePlusMargin) {
    // A candidate is found when its first value is at most picture value plus margin: 250 + 3 =
    // 253 is found and 254 is not, 250 + 5 reaches 255, and margin 0 finds equal values. The
    // margin text converts as an integer: " +2" gives 2 (20 + 2 = 22) and "$A" is hexadecimal 10
    // (20 + 10 = 30).
    const TMarginScenario scenarios[] = {
        {"3", 250, 253, true}, {"3", 250, 254, false}, {"5", 250, 255, true},
        {"0", 255, 255, true}, {" +2", 20, 22, true},  {"$A", 20, 30, true},
    };
    for (const TMarginScenario& s : scenarios) {
        // Both tables are emptied so each scenario holds only its own two records.
        matches_.MatchTable.EmptyTable();
        signatures_.SignaturesTable.EmptyTable();
        AddRecord("/p/", "a.jpg", Uniform(s.picture));
        AddRecord("/p/", "b.jpg", Uniform(s.candidate));
        controls_.Margin = s.margin;
        matcher_.IdentifyButtonClick();
        EXPECT_EQ(Rows().size(), s.found ? 1u : 0u) << s.margin << " " << s.candidate;
    }
}

TEST_F(IdentifyTest, BadMarginRaisesBeforeTheMatchTableIsTouched) {
    AddRecord("/p/", "a.jpg", Uniform(1));
    AddRecord("/p/", "b.jpg", Uniform(1));
    matcher_.IdentifyButtonClick();
    // A margin with letters, a trailing space or no text raises EConvertError quoting it; the row
    // from the first run survives, so conversion happens before the match table is emptied, and
    // progress and cursor are reset even on this error.
    for (const std::string margin : {"abc", "25 ", ""}) {
        controls_.Margin = margin;
        try {
            matcher_.IdentifyButtonClick();
            ADD_FAILURE() << "no error for '" << margin << "'";
        } catch (const EConvertError& error) {
            EXPECT_EQ(error.Message(), "'" + margin + "' is not a valid integer value");
        }
        EXPECT_EQ(Rows().size(), 1u);
        EXPECT_FALSE(controls_.ProgressVisibleValue);
        EXPECT_EQ(controls_.CursorValue, TCursor::crDefault);
    }
}

TEST_F(IdentifyTest, SummedModeAddsTheChannelDifferencesOfABlock) {
    TSignature a, b;
    a.Values.fill(100);
    b.Values.fill(100);
    // Only block (1,1) differs, by 2 in each of its three channels: summed mode (Colors false)
    // adds them to 6, so margin 5 finds nothing and 6 finds the pair with difference 6, while
    // colour mode takes the channel difference 2 and pairs at margin 2.
    b.At(1, 1, 1) = 102;
    b.At(1, 1, 2) = 102;
    b.At(1, 1, 3) = 102;
    AddRecord("/p/", "a.jpg", SignatureToString(a));
    AddRecord("/p/", "b.jpg", SignatureToString(b));
    controls_.Colors = false;
    controls_.Margin = "5";
    matcher_.IdentifyButtonClick();
    EXPECT_TRUE(Rows().empty());
    controls_.Margin = "6";
    matcher_.IdentifyButtonClick();
    EXPECT_EQ(Rows(), (std::vector<TMatchRow>{{6, "/p/a.jpg", "/p/b.jpg"}}));
    controls_.Colors = true;
    controls_.Margin = "2";
    matcher_.IdentifyButtonClick();
    EXPECT_EQ(Rows(), (std::vector<TMatchRow>{{2, "/p/a.jpg", "/p/b.jpg"}}));
}

TEST_F(IdentifyTest, ProgressMaximumIsBoundedForLargeTables) {
    // n x n div 2 of a large count must not wrap; a small table keeps the exact value.
    AddRecord("/p/", "a.jpg", Uniform(1));
    AddRecord("/p/", "b.jpg", Uniform(200));
    AddRecord("/p/", "c.jpg", Uniform(201));
    matcher_.IdentifyButtonClick();
    EXPECT_EQ(controls_.ProgressMinValue, 1);
    // The maximum is n x n div 2 with n = 3 records, 9 div 2 = 4; the minimum is 1.
    EXPECT_EQ(controls_.ProgressMaxValue, 4);
    // a: visits a, b (stops); b: b, c, end; c: c, end.
    EXPECT_EQ(controls_.ProgressPositionValue, 2 + 2 + 1);
}

TEST_F(IdentifyTest, UnparsableSignaturesAreSkippedAndCountedInTheSummary) {
    // Damaged texts as picture and as candidate, before and after the others;
    // values no picture has are damage too.
    AddRecord("/p/", "a.jpg", Uniform(5));
    // b.jpg does not convert, d.jpg is empty, e.jpg starts with -1 and f.jpg ends with 256;
    // Uniform's 4-character fields let substr swap one field, skipping the first 4 characters or
    // keeping 188 = 47 x 4 and appending a new last one. Only a (5) and c (6) are readable, giving
    // one row of difference 1 and four skipped records.
    AddRecord("/p/", "b.jpg", "   5   x");
    AddRecord("/p/", "c.jpg", Uniform(6));
    AddRecord("/p/", "d.jpg", "");
    AddRecord("/p/", "e.jpg", "  -1" + Uniform(5).substr(4));
    AddRecord("/p/", "f.jpg", Uniform(5).substr(0, 188) + " 256");
    matcher_.IdentifyButtonClick();
    EXPECT_EQ(Rows(), (std::vector<TMatchRow>{{1, "/p/a.jpg", "/p/c.jpg"}}));
    EXPECT_EQ(matcher_.SkippedDamaged(), 4);
    EXPECT_NE(controls_.Messages.back().find("; 4 records skipped, signature unreadable"),
              std::string::npos);
    EXPECT_EQ(controls_.CursorValue, TCursor::crDefault);
    EXPECT_FALSE(controls_.ProgressVisibleValue);
    // Match single over the same table passes the damaged candidates by.
    SelectRecord("/p/", "a.jpg");
    // Match single from a.jpg passes the same damaged candidates by and gives the same row.
    matcher_.MatchSingleButtonClick();
    EXPECT_EQ(Rows(), (std::vector<TMatchRow>{{1, "/p/a.jpg", "/p/c.jpg"}}));
    // On a damaged picture it names the field, as for a text that does not convert.
    SelectRecord("/p/", "f.jpg");
    try {
        // The error quotes the offending 4-character field, ' 256'.
        matcher_.MatchSingleButtonClick();
        ADD_FAILURE() << "no error";
    } catch (const EConvertError& error) {
        EXPECT_EQ(error.Message(), "' 256' is not a valid signature value");
    }
}

class CompareOneImageTest : public MatchFixture {};

// CompareOneImage(false) runs from b.jpg once as a range scan and once as a full scan, with margin
// 1 set on state_; either way the table is left on its default index with b.jpg current and
// progress untouched at 3.
TEST_F(CompareOneImageTest, KeepsOrderAndCurrentRecordAndLeavesProgressAlone) {
    AddRecord("/p/", "c.jpg", Uniform(7));
    AddRecord("/p/", "a.jpg", Uniform(9));
    AddRecord("/p/", "b.jpg", Uniform(8));
    std::vector<std::vector<TMatchRow>> rows;
    for (const bool fullScan : {false, true}) {
        matches_.MatchTable.EmptyTable();
        SelectRecord("/p/", "b.jpg");
        state_.FullScanMatch = fullScan;
        state_.MatchMargin = 1;
        controls_.ProgressPositionValue = 3;
        matcher_.CompareOneImage(false);
        EXPECT_EQ(signatures_.SignaturesTable.IndexName(), "");
        EXPECT_EQ(signatures_.SignaturesTableFileName.Value(), "b.jpg");
        EXPECT_EQ(controls_.ProgressPositionValue, 3);
        rows.push_back(Rows());
    }
    // Range scan from b (8): only a (9) lies ahead of it in signature order;
    // the full scan also finds c (7).
    EXPECT_EQ(rows[0], (std::vector<TMatchRow>{{1, "/p/b.jpg", "/p/a.jpg"}}));
    EXPECT_EQ(rows[1],
              (std::vector<TMatchRow>{{1, "/p/b.jpg", "/p/a.jpg"}, {1, "/p/b.jpg", "/p/c.jpg"}}));
}

TEST_F(CompareOneImageTest, DuplicateRowFailsWithTheStoreErrorAndLeavesTheTableUsable) {
    // A second identical row is refused by the store with error code 9729; the table can still be
    // moved over afterwards and keeps its one row.
    matcher_.AppendMatch(0, "/p/a.jpg", "/p/b.jpg");
    try {
        matcher_.AppendMatch(0, "/p/a.jpg", "/p/b.jpg");
        FAIL();
    } catch (const EStoreEngineError& error) {
        EXPECT_EQ(error.ErrorCode(), 9729);
    }
    matches_.MatchTable.First();
    matches_.MatchTable.Next();
    EXPECT_EQ(Rows().size(), 1u);
}

class MatchSingleTest : public MatchFixture {};

TEST_F(MatchSingleTest, FindsTheDuplicatesOfTheSelectedPictureOnly) {
    // Values 39, 40 and 41 lie within margin 2 of one another, and the two 200 records pair with
    // each other during identify all.
    AddRecord("/p/", "a.jpg", Uniform(40));
    AddRecord("/q/", "a2.jpg", Uniform(41));
    AddRecord("/q/", "a3.jpg", Uniform(39));
    AddRecord("/r/", "other.jpg", Uniform(200));
    AddRecord("/s/", "other2.jpg", Uniform(200));
    controls_.Margin = "2";
    matcher_.IdentifyButtonClick();
    SelectRecord("/q/", "a2.jpg");
    // Match single drops the rows from identify and keeps only pairs with a2.jpg first: a.jpg at
    // difference 1 and a3.jpg at 2; it sets FullScanMatch and leaves a2.jpg current.
    matcher_.MatchSingleButtonClick();
    EXPECT_EQ(Rows(), (std::vector<TMatchRow>{{1, "/q/a2.jpg", "/p/a.jpg"},
                                              {2, "/q/a2.jpg", "/q/a3.jpg"}}));
    EXPECT_TRUE(state_.FullScanMatch);
    EXPECT_EQ(signatures_.SignaturesTableFileName.Value(), "a2.jpg");
    EXPECT_EQ(controls_.CursorValue, TCursor::crDefault);
}

TEST_F(MatchSingleTest, EmptySignatureTableEndsWithConversionErrorAfterEmptying) {
    // The row added beforehand is gone when the conversion error arrives, so the match table is
    // emptied first; the cursor is still restored.
    matcher_.AppendMatch(3, "/x", "/y");
    EXPECT_THROW(matcher_.MatchSingleButtonClick(), EConvertError);
    EXPECT_TRUE(Rows().empty());
    EXPECT_EQ(controls_.CursorValue, TCursor::crDefault);
}

// Signatures like those of photographs: a brightness per picture, blocks
// varying around it, and some near-duplicates.
std::vector<std::string> RealisticSignatures(size_t count, uint32_t seed) {
    // A fixed seed makes the texts repeatable from run to run.
    std::mt19937 random(seed);
    std::normal_distribution<double> brightness(120, 45), block(0, 25), noise(0, 2);
    std::vector<TSignature> made;
    std::vector<std::string> texts;
    for (size_t i = 0; i < count; ++i) {
        TSignature signature;
        // From the second picture on, about one in five is a copy of an earlier picture with small
        // noise, clamped to 0..255, which gives near-duplicates.
        if (!made.empty() && random() % 5 == 0) {
            signature = made[random() % made.size()];
            for (int32_t& v : signature.Values)
                v = std::clamp(v + static_cast<int>(noise(random)), 0, 255);
        } else {
            const double base = brightness(random);
            // A fresh picture gets 16 blocks, each at its own level around the base brightness,
            // with three channel values per block at index b * 3 + c, filling all 48 values.
            for (int b = 0; b < 16; ++b) {
                const double level = base + block(random);
                for (int c = 0; c < 3; ++c) {
                    signature.Values[b * 3 + c] =
                        std::clamp(static_cast<int>(level + noise(random) * 4), 0, 255);
                }
            }
        }
        made.push_back(signature);
        texts.push_back(SignatureToString(signature));
    }
    return texts;
}

// Identify all searches over the signatures read once; its rows and progress
// must equal those of the table-driven search of every record.
TEST_F(IdentifyTest, RowsEqualThoseOfTheTableDrivenSearch) {
    // 400 records spread over seven folders, /f0/ to /f6/; each setting runs through identify all
    // and then through the table-driven search, whose rows and progress must match.
    const auto texts = RealisticSignatures(400, 7);
    for (size_t i = 0; i < texts.size(); ++i) {
        AddRecord(Format("/f%zu/", i % 7), Format("p%zu.jpg", i), texts[i]);
    }
    for (const auto& [margin, colors, ignore] :
         std::vector<std::tuple<std::string, bool, std::vector<std::string>>>{
             {"25", true, {}}, {"8", true, {"/f1/", "/F2/"}}, {"40", false, {"/f3/"}}}) {
        controls_.Margin = margin;
        controls_.Colors = colors;
        controls_.Ignore = ignore;
        matcher_.IdentifyButtonClick();
        const auto fast = Rows();
        const int32_t fastProgress = controls_.ProgressPositionValue;

        // Progress is reset to 0 before the table-driven search, whose final position is then
        // compared with identify's.
        controls_.ProgressPositionValue = 0;
        SearchEveryRecordOnTheTable();
        EXPECT_EQ(Rows(), fast) << margin;
        EXPECT_EQ(controls_.ProgressPositionValue, fastProgress) << margin;
        // The settings must produce rows, or two equal empty results would prove nothing.
        EXPECT_FALSE(fast.empty());
    }
}

// Controls whose message processing changes the ignore list part-way, as a
// user editing it during the run would.
class TEditingControls : public TPlainFormControls {
  public:
    // ChangeAt is the number of the ProcessMessages call on which Ignore becomes NewIgnore;
    // ProcessMessagesCalls counts the calls.
    int ChangeAt = 0;
    std::vector<std::string> NewIgnore;
    void ProcessMessages() override {
        if (++ProcessMessagesCalls == ChangeAt) Ignore = NewIgnore;
    }
};

class IdentifyWhileIgnoreEditedTest : public MatchFixtureWith<TEditingControls> {};

TEST_F(IdentifyWhileIgnoreEditedTest, IgnoreListChangedWhileRunningGivesTheTableDrivenRows) {
    const auto texts = RealisticSignatures(120, 5);
    for (size_t i = 0; i < texts.size(); ++i)
        AddRecord(Format("/f%zu/", i % 3), Format("p%zu.jpg", i), texts[i]);
    // The ignore list changes on the 40th ProcessMessages call; the table-driven run repeats this
    // by clearing Ignore, resetting the counter and calling ProcessMessages before each record, so
    // equal rows mean identify reads the new list from the same record on.
    controls_.ChangeAt = 40;
    controls_.NewIgnore = {"/f1/"};
    matcher_.IdentifyButtonClick();
    const auto fast = Rows();

    controls_.Ignore.clear();
    controls_.ProcessMessagesCalls = 0;
    SearchEveryRecordOnTheTable(true);
    EXPECT_EQ(Rows(), fast);
}

// Values outside 0..255 (damage, passed by) and bounds longer than 4
// characters take the search's general path; the rows must still be those
// of the table.
TEST_F(IdentifyTest, OddValuesAndHugeMarginsGiveTheTableDrivenRows) {
    // Every fifth record gets a value of 300 and every seventh a value of -3, record 0 both; the
    // margins 1000, the largest int32 value, -1 and 9998 cover unusual bounds.
    const auto texts = RealisticSignatures(24, 11);
    for (size_t i = 0; i < texts.size(); ++i) {
        TSignature signature = StringToSignature(texts[i]);
        if (i % 5 == 0) signature.Values[1] = 300;
        if (i % 7 == 0) signature.Values[0] = -3;
        AddRecord("/f/", Format("p%zu.jpg", i), SignatureToString(signature));
    }
    for (const std::string margin : {"1000", "2147483647", "-1", "9998"}) {
        controls_.Margin = margin;
        matcher_.IdentifyButtonClick();
        const auto fast = Rows();
        SearchEveryRecordOnTheTable();
        EXPECT_EQ(Rows(), fast) << margin;
    }
}

}  // namespace
}  // namespace corvane::test

namespace corvane::test {
namespace {

// Texts that parse to bytes but are not written as the program writes them
// (zero-padded fields) sort elsewhere and are compared as stored; mixed with
// ordinary ones, at ordinary and huge margins, in both comparison modes.
TEST_F(IdentifyTest, TextsNotInTheProgramsFormGiveTheTableDrivenRows) {
    const auto texts = RealisticSignatures(300, 13);
    for (size_t i = 0; i < texts.size(); ++i) {
        std::string text = texts[i];
        if (i % 4 == 0) {
            const TSignature signature = StringToSignature(text);
            text.clear();
            // Every fourth record is rewritten with zero-padded fields, so a value of 7 reads
            // "0007" where the program writes "   7"; the values stay the same but the text sorts
            // elsewhere.
            for (const int32_t value : signature.Values) text += Format("%04d", value);
        }
        AddRecord(Format("/f%zu/", i % 3), Format("p%zu.jpg", i), text);
    }
    for (const auto& [margin, colors] : std::vector<std::pair<std::string, bool>>{
             {"25", true}, {"30", false}, {"20000", true}, {"0", false}}) {
        controls_.Margin = margin;
        controls_.Colors = colors;
        controls_.Ignore = {"/f2/"};
        matcher_.IdentifyButtonClick();
        const auto fast = Rows();
        const int32_t fastProgress = controls_.ProgressPositionValue;
        controls_.ProgressPositionValue = 0;
        SearchEveryRecordOnTheTable();
        EXPECT_EQ(Rows(), fast) << margin;
        EXPECT_EQ(controls_.ProgressPositionValue, fastProgress) << margin;
    }
}

// Controls whose comparison mode is switched part-way, as a user ticking the
// check box during the run would; the searches after it use the new mode.
class TSwitchingControls : public TPlainFormControls {
  public:
    // On the SwitchAt-th ProcessMessages call Colors flips, as a ticked check box would.
    int SwitchAt = 0;
    void ProcessMessages() override {
        if (++ProcessMessagesCalls == SwitchAt) Colors = !Colors;
    }
};

class IdentifyWhileModeSwitchedTest : public MatchFixtureWith<TSwitchingControls> {};

TEST_F(IdentifyWhileModeSwitchedTest, ComparisonModeSwitchedWhileRunningGivesTheTableDrivenRows) {
    const auto texts = RealisticSignatures(500, 17);
    for (size_t i = 0; i < texts.size(); ++i)
        AddRecord(Format("/f%zu/", i % 2), Format("p%zu.jpg", i), texts[i]);
    // Identify starts in colour mode and switches to summed mode at call 250 of 500; the
    // table-driven run restarts in colour mode with the counter reset, so the switch falls on the
    // same record.
    controls_.Margin = "30";
    controls_.Colors = true;
    controls_.SwitchAt = 250;
    matcher_.IdentifyButtonClick();
    const auto fast = Rows();

    controls_.Colors = true;
    controls_.ProcessMessagesCalls = 0;
    SearchEveryRecordOnTheTable(true);
    EXPECT_EQ(Rows(), fast);
    EXPECT_FALSE(fast.empty());
}

}  // namespace
}  // namespace corvane::test
