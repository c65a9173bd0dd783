// corvane-cli groups and not-duplicate, run as a separate process on a
// generated folder.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "CliRunner.h"
#include "cli/Listing.h"

namespace corvane::test {
namespace {

// Splits text at every End character; std::getline adds no empty part after a final delimiter, so
// "a\nb\n" gives two parts and empty text gives none, which the line and NUL counts below rely on.
std::vector<std::string> Split(const std::string& text, char end) {
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, end);) parts.push_back(part);
    return parts;
}

// Three copies of one picture of different file sizes and one unrelated
// picture, computed and identified at margin 25.
class GroupsCliTest : public CliFolderTest {
  protected:
    // The three copies come from pattern 11 and differ only in JPEG quality (50, 98, 75);
    // large.jpg is the copy the largest rule keeps, and other.jpg, from pattern 99, joins no
    // group. The setup checks use EXPECT, so a failed compute or identify still lets each test run
    // and fail on its own checks.
    GroupsCliTest() {
        const TPattern pattern = MakePattern(11, 64, 48);
        WriteJpeg(pictures_ + "small.jpg", pattern, 50);
        WriteJpeg(pictures_ + "large.jpg", pattern, 98);
        WriteJpeg(pictures_ + "medium.jpg", pattern, 75);
        WriteJpeg(pictures_ + "other.jpg", MakePattern(99, 64, 48), 90);
        EXPECT_EQ(Cli({"compute", "--folder", pictures_}).status, 0);
        EXPECT_EQ(Cli({"identify", "--margin", "25", "--colors"}).status, 0);
    }
};

TEST_F(GroupsCliTest, GroupsListEveryMemberWithItsMaxDiffAndSelection) {
    // Each TSV line has five tab-separated fields: group number, reference or member, maximum
    // difference, Y or N for selected, and the path; only the three copies appear.
    const TResult result = Cli({"groups", "--margin", "25", "--keep", "largest"});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<std::string> lines = Split(result.out, '\n');
    ASSERT_EQ(lines.size(), 3u) << result.out;
    std::set<std::string> files;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::vector<std::string> fields = Split(lines[i], '\t');
        ASSERT_EQ(fields.size(), 5u) << lines[i];
        EXPECT_EQ(fields[0], "1");
        EXPECT_EQ(fields[1], i == 0 ? "reference" : "member");
        // Only the first line, the reference, must show a difference of 0; members may have any
        // value up to the margin of 25.
        EXPECT_TRUE(i > 0 || fields[2] == "0");
        EXPECT_LE(std::stoi(fields[2]), 25);
        EXPECT_EQ(fields[3], fields[4] == pictures_ + "large.jpg" ? "N" : "Y");
        files.insert(fields[4]);
    }
    EXPECT_EQ(files, (std::set<std::string>{pictures_ + "small.jpg", pictures_ + "large.jpg",
                                            pictures_ + "medium.jpg"}));

    // At margin 0 in summed mode the recompressed copies no longer count as duplicates, so nothing
    // is printed.
    const TResult none = Cli({"groups", "--margin", "0", "--sum"});
    ASSERT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "");
}

TEST_F(GroupsCliTest, SelectedFilesComeNulSeparatedForXargs) {
    // With -0 each selected path ends in a NUL instead of a newline, so the output holds no
    // newline and Split on '\0' yields one part per path.
    const TResult result = Cli({"groups", "--keep", "largest", "--selected", "-0"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out.find('\n'), std::string::npos);
    std::vector<std::string> names = Split(result.out, '\0');
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{pictures_ + "medium.jpg", pictures_ + "small.jpg"}));
    EXPECT_EQ(result.out.back(), '\0');
    // Without rules nothing is selected.
    EXPECT_EQ(Cli({"groups", "--selected", "-0"}).out, "");
}

TEST_F(GroupsCliTest, JsonHoldsTheSameGroups) {
    // The JSON form is an array of groups, each with its number and a members array whose first
    // entry is the reference with maxdiff 0.
    const TResult result = Cli({"groups", "--keep", "largest", "--format", "json"});
    ASSERT_EQ(result.status, 0) << result.err;
    const nlohmann::json groups = nlohmann::json::parse(result.out);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0]["group"], 1);
    ASSERT_EQ(groups[0]["members"].size(), 3u);
    EXPECT_EQ(groups[0]["members"][0]["reference"], true);
    EXPECT_EQ(groups[0]["members"][0]["maxdiff"], 0);
    for (const auto& member : groups[0]["members"])
        EXPECT_EQ(member["selected"], member["file"] != pictures_ + "large.jpg");
    const nlohmann::json selected = nlohmann::json::parse(
        Cli({"groups", "--keep", "largest", "--selected", "--format", "json"}).out);
    EXPECT_EQ(selected.size(), 2u);
}

// A newline in a name must not read as two names to a script (each could be
// another picture); TSV escapes it, -0 and JSON keep the exact bytes.
TEST_F(GroupsCliTest, OddNamesStayOneNameInEveryFormat) {
    // The new name holds a newline and a lone 0xFF byte, which is not valid UTF-8; compute and
    // identify run again so the records name the renamed file.
    const std::string odd = pictures_ + "new\nline \xff.jpg";
    std::filesystem::rename(pictures_ + "small.jpg", odd);
    ASSERT_EQ(Cli({"compute", "--folder", pictures_}).status, 0);
    ASSERT_EQ(Cli({"identify", "--margin", "25", "--colors"}).status, 0);

    const std::string tsv = Cli({"groups", "--keep", "largest", "--selected"}).out;
    // TSV writes the newline as backslash n and leaves the 0xFF byte as it is, so the two selected
    // paths still give exactly two lines.
    EXPECT_NE(tsv.find(pictures_ + "new\\nline \xff.jpg\n"), std::string::npos) << tsv;
    EXPECT_EQ(Split(tsv, '\n').size(), 2u) << tsv;
    const std::string nul = Cli({"groups", "--keep", "largest", "--selected", "-0"}).out;
    EXPECT_NE(nul.find(odd + '\0'), std::string::npos);
    const nlohmann::json groups =
        nlohmann::json::parse(Cli({"groups", "--keep", "largest", "--format", "json"}).out);
    // Exactly one member, the one with the non-UTF-8 name, carries fileBase64 with the Base64 of
    // its exact bytes.
    size_t encoded = 0;
    for (const auto& member : groups[0]["members"])
        if (member.contains("fileBase64")) {
            EXPECT_EQ(member["fileBase64"], EncodeBase64(odd));
            ++encoded;
        }
    EXPECT_EQ(encoded, 1u);
}

TEST_F(GroupsCliTest, NotDuplicateKeepsThePairOutOfEveryGroup) {
    const TResult marked = Cli({"not-duplicate", pictures_ + "large.jpg", pictures_ + "small.jpg"});
    ASSERT_EQ(marked.status, 0) << marked.err;
    EXPECT_TRUE(Exists(data_ + "NotDuplicates.Txt"));
    const TResult result = Cli({"groups"});
    std::map<std::string, std::string> groupOf;
    // Maps each listed path to its group number; the fifth field is the path.
    for (const std::string& line : Split(result.out, '\n')) {
        const std::vector<std::string> fields = Split(line, '\t');
        groupOf[fields[4]] = fields[0];
    }
    EXPECT_FALSE(groupOf.count(pictures_ + "large.jpg") && groupOf.count(pictures_ + "small.jpg") &&
                 groupOf[pictures_ + "large.jpg"] == groupOf[pictures_ + "small.jpg"]);
    // With large and small kept apart only two files stay grouped, medium with one of them; the
    // matches command still prints all three rows, so the mark changes grouping, not the match
    // table.
    EXPECT_EQ(groupOf.size(), 2u);
    // The match table is as it was.
    EXPECT_EQ(Split(Cli({"matches"}).out, '\n').size(), 3u);

    // A path with no signature record fails with status 1 and names the problem on stderr.
    const TResult unknown = Cli({"not-duplicate", pictures_ + "large.jpg", pictures_ + "no.jpg"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find("No signature record for"), std::string::npos);
}

// A preferred folder named through a link is the folder the records name.
TEST_F(GroupsCliTest, PreferredFolderIsResolvedThroughTheFileSystem) {
    // small.jpg moves into pictures/sub and a symbolic link named link points at sub; --prefer
    // names the link, and it must resolve to sub for the folder rule to keep small.jpg, leaving
    // large and medium selected.
    const std::string sub = folder_.Make("pictures/sub");
    ASSERT_EQ(Cli({"move", pictures_ + "small.jpg", sub}).status, 0);
    std::filesystem::create_directory_symlink(sub, folder_.Path() + "link");
    const TResult r = Cli({"groups", "--margin", "25", "--keep", "folder,largest", "--prefer",
                           folder_.Path() + "link", "--selected"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> selected = Split(r.out, '\n');
    std::sort(selected.begin(), selected.end());
    EXPECT_EQ(selected,
              (std::vector<std::string>{pictures_ + "large.jpg", pictures_ + "medium.jpg"}));
}

TEST_F(GroupsCliTest, UsageErrorsExitWithTwo) {
    // Each case is a malformed command line: unknown format, JSON with -0, unknown keep rule,
    // --margin with no value, a non-number or a negative one, a stray word, and not-duplicate with
    // one path; each must exit 2 and print usage to stderr.
    const std::vector<std::vector<std::string>> cases = {
        {"groups", "--format", "xml"}, {"groups", "--format", "json", "-0"},
        {"groups", "--keep", "bogus"}, {"groups", "--margin"},
        {"groups", "stray"},           {"not-duplicate", "one"},
        {"groups", "--margin", "x"},   {"groups", "--margin", "-5"}};
    for (const auto& words : cases) {
        const TResult result = Cli(words);
        EXPECT_EQ(result.status, 2) << ::testing::PrintToString(words);
        EXPECT_NE(result.err.find("usage:"), std::string::npos);
    }
}

}  // namespace
}  // namespace corvane::test
