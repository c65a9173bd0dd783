// The group tab's texts and choices: member captions against the reference,
// the keep-rule setting's text, where a move of selected files puts them, and
// the selection surviving a "not a duplicate" mark.
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <map>

#include "review/GroupView.h"
#include "signature/Signature.h"

namespace corvane {
namespace {

// Every value of the signature is the same number, so pictures given the same value carry
// identical signatures.
std::string Uniform(int value) {
    TSignature signature;
    signature.Values.fill(value);
    return SignatureToString(signature);
}

TEST(GroupViewTest, MemberCaptionsUseThePairViewsHints) {
    const std::map<std::string, int64_t> sizes = {{"/p/a/IMG.jpg", 1000},
                                                  {"/p/b/IMG.jpg", 2000},
                                                  {"/p/a/IMG1.jpg", 1000},
                                                  {"/p/a/x-From-BMP.jpg", 500}};
    // The sizes are looked up with at(), so a caption asking about any name outside this map
    // throws and fails the test.
    const TFileSizeOf sizeOf = [&sizes](const std::string& name) { return sizes.at(name); };
    struct TCase {
        std::string Member;
        bool IsReference;
        std::vector<std::string> Hints;
        bool NameRed;
    };
    // Traced: the reference /p/a/IMG.jpg against /p/b/IMG.jpg has the same name and 1000 < 2000,
    // so "Smaller". IMG1.jpg shares only the folder and has an equal size, so it gets no size hint
    // but a red name. x-From-BMP.jpg at 500 gets "Smaller" and, with the switch on, "FROM BMP".
    const TCase cases[] = {
        // The reference is compared with the first other member.
        {"/p/a/IMG.jpg", true, {"Same Name!", "Smaller"}, false},
        {"/p/b/IMG.jpg", false, {"Same Name!", "Bigger"}, false},
        {"/p/a/IMG1.jpg", false, {"Same Path!"}, true},
        {"/p/a/x-From-BMP.jpg", false, {"Same Path!", "Smaller", "FROM BMP"}, false},
    };
    for (const TCase& c : cases) {
        // The reference, the member, the first other member, whether the member is the reference,
        // the difference (7), the extra-hints switch and the size lookup.
        const TMemberCaption caption =
            MemberCaption("/p/a/IMG.jpg", c.Member, "/p/b/IMG.jpg", c.IsReference, 7, true, sizeOf);
        EXPECT_EQ(caption.Hints, c.Hints) << c.Member;
        EXPECT_EQ(caption.NameRed, c.NameRed) << c.Member;
        // Folder and Name split the path without losing anything, so joined they give the member
        // back.
        EXPECT_EQ(caption.Folder + caption.Name, c.Member);
        EXPECT_EQ(caption.Diff, c.IsReference ? "reference" : "MaxDiff 7");
    }
    // The extra hints only with the switch, as in the pair view.
    const TMemberCaption plain =
        MemberCaption("/p/a/IMG.jpg", "/p/a/x-From-BMP.jpg", "", false, 3, false, sizeOf);
    // With the switch off, only the "FROM BMP" hint is missing; the path and size hints stay, even
    // with no first other member given.
    EXPECT_EQ(plain.Hints, (std::vector<std::string>{"Same Path!", "Smaller"}));
}

// Rules become a comma list of short names in their given order, and reading that list gives the
// same rules back.
TEST(GroupViewTest, KeepRulesTextRoundTripsAndSkipsUnknownNames) {
    const std::vector<TKeepRule> rules = {TKeepRule::PreferredFolder, TKeepRule::MostPixels,
                                          TKeepRule::OldestDate};
    EXPECT_EQ(KeepRulesText(rules), "folder,pixels,oldest");
    EXPECT_EQ(KeepRulesOf(KeepRulesText(rules)), rules);
    // The unknown "bogus", the empty entry and the second "largest" are dropped, and the remaining
    // rules keep their order.
    EXPECT_EQ(KeepRulesOf("largest,bogus,,largest,notbmp"),
              (std::vector<TKeepRule>{TKeepRule::LargestFile, TKeepRule::NotFromBitmap}));
    EXPECT_TRUE(KeepRulesOf("").empty());
    // Every rule needs a caption for the setting's choices.
    for (TKeepRule rule : AllKeepRules()) EXPECT_FALSE(KeepRuleCaption(rule).empty());
}

TEST(GroupViewTest, MovesKeepTheFoldersBelowTheBase) {
    struct TCase {
        std::vector<std::string> Files;
        std::string Base;
        std::string Expected;
    };
    // The base is kept when every file lies below it, with a slash added if missing. Otherwise the
    // files' common folder is used: "/" for /pics and /other, "/pics/2019/" for an empty base, and
    // a lone file's own folder. The last case compares whole folder names, so ab and abc meet at
    // "/pics/", not "/pics/ab".
    const TCase cases[] = {
        {{"/pics/2019/a.jpg", "/pics/backup/a.jpg"}, "/pics/", "/pics/"},
        {{"/pics/2019/a.jpg", "/pics/backup/a.jpg"}, "/pics", "/pics/"},
        {{"/pics/2019/a.jpg", "/other/a.jpg"}, "/pics/", "/"},
        {{"/pics/2019/x/a.jpg", "/pics/2019/y/b.jpg"}, "", "/pics/2019/"},
        {{"/pics/2019/a.jpg"}, "/elsewhere/", "/pics/2019/"},
        // A folder named like the start of another is not its parent.
        {{"/pics/ab/a.jpg", "/pics/abc/b.jpg"}, "/pics/ab/", "/pics/"},
    };
    for (const TCase& c : cases) EXPECT_EQ(MoveBaseFolder(c.Files, c.Base), c.Expected);
    // The part below the base (2019/a.jpg) goes under the target, with or without a trailing slash
    // on the target. A file outside the base keeps only its name.
    EXPECT_EQ(MoveTarget("/pics/2019/a.jpg", "/pics/", "/dupes"), "/dupes/2019/a.jpg");
    EXPECT_EQ(MoveTarget("/pics/2019/a.jpg", "/pics/", "/dupes/"), "/dupes/2019/a.jpg");
    EXPECT_EQ(MoveTarget("/x/a.jpg", "/pics/", "/dupes/"), "/dupes/a.jpg");
}

TEST(GroupViewTest, ASelectionSurvivesANotDuplicateMarkWhereItStillApplies) {
    // The process id keeps concurrent runs apart. The trailing slash is needed because the file
    // names are built by appending to this folder.
    const std::string folder =
        (std::filesystem::temp_directory_path() / ("corvane-groupview-" + std::to_string(getpid())))
            .string() +
        "/";
    std::filesystem::create_directories(folder);
    const auto name = [&](const char* file) { return folder + file; };
    TMatchGraph graph;
    // a.jpg matches b, c and d at difference 1, and x.jpg matches y.jpg at 2. This gives two
    // groups once the files exist.
    for (const char* other : {"b.jpg", "c.jpg", "d.jpg"})
        graph.AddRow(name("a.jpg"), name(other), 1);
    graph.AddRow(name("x.jpg"), name("y.jpg"), 2);
    // The files are written with content so they exist on disk, which a mark needs.
    for (const char* file : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "x.jpg", "y.jpg"}) {
        std::ofstream(name(file)) << file;
        graph.SetSignature(name(file), Uniform(10));
    }
    TGroupReview review;
    review.Load(std::move(graph), folder);
    review.Regroup(10, true);
    ASSERT_EQ(review.Groups().Count(), 2u);
    // With no rules, the chooser keeps each group's reference (a and x) and selects the rest.
    review.SelectByRules(TKeepChooser({}));  // keeps the reference of each group
    EXPECT_EQ(review.SelectedFiles(), (std::vector<std::string>{name("b.jpg"), name("c.jpg"),
                                                                name("d.jpg"), name("y.jpg")}));
    // D leaves A's group; B and C stay selected, and the other group too.
    TNotDuplicateMarks marks;
    // The mark is saved in the folder the review was loaded with, so ReloadMarks reads it from
    // there. Once d is kept apart from a, d has no match left and drops out of the group along
    // with its selection.
    marks.Mark(name("a.jpg"), name("d.jpg"));
    marks.Save(folder);
    review.ReloadMarks();
    EXPECT_EQ(review.SelectedFiles(),
              (std::vector<std::string>{name("b.jpg"), name("c.jpg"), name("y.jpg")}));
    // Reselecting every member still leaves one unselected per group.
    review.Reselect({name("a.jpg"), name("b.jpg"), name("c.jpg"), name("x.jpg"), name("y.jpg")});
    // Even with every member asked for, each group keeps at least one member unselected.
    for (size_t g = 0; g < review.Groups().Count(); ++g)
        EXPECT_LT(review.Selection().SelectedCount(g), review.Groups().Group(g).size());
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace corvane
