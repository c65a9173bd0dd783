// The command-line program, run as a separate process on generated folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "../scan/TestPictures.h"
#include "CliRunner.h"
#include "cli/Listing.h"
#include "signature/Signature.h"
#include "util/Exception.h"

namespace corvane::test {
namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Tab-separated fields: "a\tb\t" gives two fields, "a\t\tb" gives three with an empty middle one,
// and an empty line gives none.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, '\t')) fields.push_back(field);
    return fields;
}

TEST(CliUsageTest, UsageErrorsExitWithTwo) {
    // The cases cover no command, an unknown command or option, an unknown format, a missing,
    // non-numeric, negative or empty value, and wrong argument counts.
    const std::vector<std::vector<std::string>> cases = {{},
                                                         {"frobnicate"},
                                                         {"compute", "--bogus"},
                                                         {"compute", "--formats", "jpg,xyz"},
                                                         {"identify", "--margin"},
                                                         {"identify", "--margin", "abc"},
                                                         {"compute", "--margin", "-5"},
                                                         {"match-single", "a.jpg", "--margin", ""},
                                                         {"compute", "--workers", "abc"},
                                                         {"batch", "--workers", "-2"},
                                                         {"decode", "only-one"},
                                                         {"match-single"},
                                                         {"--data"}};
    for (const auto& words : cases) {
        const TResult result = RunCli(words);
        EXPECT_EQ(result.status, 2) << ::testing::PrintToString(words);
        // One line, the program's name in front, pointing to the help.
        EXPECT_EQ(Lines(result.err).size(), 1u) << result.err;
        // rfind at position 0 is a starts-with test.
        EXPECT_EQ(result.err.rfind("corvane-cli: ", 0), 0u) << result.err;
        EXPECT_NE(result.err.find("--help"), std::string::npos) << result.err;
        EXPECT_TRUE(result.out.empty());
    }
}

using CliTest = CliFolderTest;

// b.jpg is the same pattern saved at quality 80, so identify pairs it with a.jpg. c.jpg holds four
// bytes of text and is the only failure.
TEST_F(CliTest, ComputeIdentifyAndListings) {
    WriteJpeg(pictures_ + "a.jpg", MakePattern(1));
    WriteJpeg(pictures_ + "b.jpg", MakePattern(1), 80);
    WriteBytes(pictures_ + "c.jpg", "junk");
    TResult r = Cli({"compute", "--folder", pictures_});
    EXPECT_EQ(r.status, 0) << r.err;
    // The exit status stays 0 even though one file could not be processed.
    EXPECT_EQ(r.out, "2 records added; 0 records edited in 00:00:00\n");
    EXPECT_EQ(r.err, "Unable to process \"" + pictures_ + "c.jpg\"\n");
    // BadFiles.txt and log.txt end their lines with CR LF, while stderr uses a bare newline.
    EXPECT_EQ(ReadBytes(data_ + "BadFiles.txt"),
              "Unable to process \"" + pictures_ + "c.jpg\"\r\n");
    EXPECT_EQ(ReadBytes(data_ + "log.txt"), pictures_ + "\r\n");
    EXPECT_FALSE(Exists(data_ + "Corvane.INI"));  // options are not written back

    r = Cli({"identify", "--margin", "10"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Identify completed: 2 records processed in 00:00:00\n");

    // Each signature line has four fields: the name, the folder with its trailing slash, a
    // 19-character date and the 192-character signature text.
    r = Cli({"signatures"});
    const auto records = Lines(r.out);
    ASSERT_EQ(records.size(), 2u);
    const auto fields = Fields(records[0]);
    ASSERT_EQ(fields.size(), 4u);
    EXPECT_EQ(fields[0], "a.jpg");
    EXPECT_EQ(fields[1], pictures_);
    EXPECT_EQ(fields[2].size(), 19u);
    EXPECT_EQ(fields[3].size(), 192u);
    // The one-picture command gives the stored text.
    EXPECT_EQ(RunCli({"signature", pictures_ + "a.jpg"}).out, fields[3] + "\n");

    // A match row has three fields: the difference and the two full names. The names come in no
    // fixed order, hence the set comparison.
    r = Cli({"matches"});
    const auto rows = Lines(r.out);
    ASSERT_EQ(rows.size(), 1u);
    const auto row = Fields(rows[0]);
    ASSERT_EQ(row.size(), 3u);
    EXPECT_EQ(std::set<std::string>({row[1], row[2]}),
              std::set<std::string>({pictures_ + "a.jpg", pictures_ + "b.jpg"}));
}

TEST_F(CliTest, FormatsAndRotationsAreOptionsOfTheirCommands) {
    // Smooth shading, large enough that the blocks' one column and row
    // beyond the edge (black) weigh little: a mirrored copy then lies within
    // a few units of the mirrored blocks.
    TPattern pattern{320, 240, std::vector<uint8_t>(320 * 240 * 3)};
    // Bytes are stored in B, G, R order. The first is constant, the second rises with y up to 199
    // and the third rises with x up to 249 (319*250/320).
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            uint8_t* p = &pattern.Bgr[(size_t(y) * 320 + x) * 3];
            p[0] = 90;
            p[1] = static_cast<uint8_t>(y * 200 / 240);
            p[2] = static_cast<uint8_t>(x * 250 / 320);
        }
    // mirrored flips each row from left to right: pixel x takes the pattern's pixel Width-1-x, so
    // x=0 takes x=319.
    TPattern mirrored = pattern;
    for (int y = 0; y < pattern.Height; ++y)
        for (int x = 0; x < pattern.Width; ++x)
            for (int c = 0; c < 3; ++c)
                mirrored.Bgr[(size_t(y) * pattern.Width + x) * 3 + c] =
                    pattern.Bgr[(size_t(y) * pattern.Width + pattern.Width - 1 - x) * 3 + c];
    WriteBmp(pictures_ + "a.bmp", pattern);
    WriteBmp(pictures_ + "b.bmp", mirrored);
    WriteBytes(pictures_ + "c.png", "junk");
    // The default formats leave out png, so c.png is not tried at all.
    TResult r = Cli({"compute", "--folder", pictures_});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");  // the default formats leave c.png alone
    // With bmp,png as the formats, c.png is tried and reported, while the exit status stays 0.
    r = Cli({"compute", "--folder", pictures_, "--formats", "bmp,png", "--force"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Unable to process \"" + pictures_ + "c.png\"\n");
    // Still two records: the failed png adds none.
    EXPECT_EQ(Lines(Cli({"signatures"}).out).size(), 2u);

    EXPECT_EQ(Cli({"identify", "--margin", "5"}).status, 0);
    // At margin 5 the mirrored copy is no match without --rotations. With it, the one pair a/b
    // appears.
    EXPECT_TRUE(Lines(Cli({"matches"}).out).empty());
    EXPECT_EQ(Cli({"identify", "--margin", "5", "--rotations"}).status, 0);
    EXPECT_EQ(Lines(Cli({"matches"}).out).size(), 1u);
}

// delete, move and undo on names with blanks and non-ASCII letters; the
// records go and come back with the files.
TEST_F(CliTest, DeleteMoveAndUndo) {
    // The blank and the non-ASCII letter must survive the trip to the trash and back.
    const std::string a = pictures_ + "holiday café.jpg";
    const std::string b = pictures_ + "b.jpg";
    WriteJpeg(a, MakePattern(1));
    WriteJpeg(b, MakePattern(1), 80);
    ASSERT_EQ(Cli({"compute", "--folder", pictures_}).status, 0);
    ASSERT_EQ(Cli({"identify"}).status, 0);
    const std::string rows = Cli({"matches"}).out;
    // Kept so the restored file can be compared byte for byte.
    const std::string bytes = ReadBytes(a);

    TResult r = Cli({"delete", a});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Moved to the trash: " + a + "\n");
    EXPECT_FALSE(Exists(a));
    EXPECT_EQ(ReadBytes(folder_.Path() + "home/data/Trash/files/holiday café.jpg"), bytes);
    // Deleting a picture removes its match rows as well, and undo must bring back both the file
    // and the exact rows.
    EXPECT_EQ(Cli({"matches"}).out, "");
    r = Cli({"undo"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadBytes(a), bytes);
    EXPECT_EQ(Cli({"matches"}).out, rows);

    // A move that would replace a file needs --replace; the rows follow.
    const std::string other = folder_.Make("other");
    WriteBytes(other + "b.jpg", "another");
    // Without --replace the move fails with status 1 and leaves the other b.jpg untouched.
    r = Cli({"move", b, other});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("already exists"), std::string::npos) << r.err;
    EXPECT_EQ(ReadBytes(other + "b.jpg"), "another");
    r = Cli({"move", b, other, "--replace"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(Cli({"matches"}).out.find(other + "b.jpg"), std::string::npos);
    // Undoing a replacing move also restores the bytes of the file it replaced.
    EXPECT_EQ(Cli({"undo"}).status, 0);
    EXPECT_EQ(ReadBytes(other + "b.jpg"), "another");
    EXPECT_EQ(Cli({"matches"}).out, rows);

    // A missing file: the reason, exit status 1 (its records, if any, go).
    r = Cli({"delete", pictures_ + "none.jpg", "--permanent"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "corvane-cli: Records removed of " + pictures_ + "none.jpg (no such file)\n");
    r = Cli({"move", pictures_ + "none.jpg", other});
    EXPECT_EQ(r.status, 1);
    // The reason is the system's own error text for a missing file.
    EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;
}

// Many files in one delete or move are one undo step; a step that cannot
// come back is passed over only with --skip; nothing to undo is an error.
TEST_F(CliTest, OneUndoPerCommandAndSkipPassesOver) {
    std::vector<std::string> names;
    for (int i = 0; i < 4; ++i) {
        names.push_back(pictures_ + "p" + std::to_string(i) + ".jpg");
        WriteJpeg(names.back(), MakePattern(i));
    }
    ASSERT_EQ(Cli({"compute", "--folder", pictures_}).status, 0);
    const std::string records = Cli({"signatures"}).out;
    TResult r = Cli({"delete", names[0], names[1], names[2]});
    EXPECT_EQ(r.status, 0) << r.err;
    // A delete of three files ends with a line saying that one undo restores all 3.
    EXPECT_EQ(Lines(r.out).back(), "One corvane-cli undo brings all 3 back.");
    const std::string other = folder_.Make("other");
    r = Cli({"move", names[3], other});
    EXPECT_EQ(r.status, 0) << r.err;
    // Undo goes newest first: the move, then the three-file delete as a single step.
    EXPECT_EQ(Cli({"undo"}).status, 0);  // the move
    r = Cli({"undo"});                   // the delete, whole
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Undid the delete of 3 pictures: 3 files back\n");
    EXPECT_EQ(Cli({"signatures"}).out, records);

    ASSERT_EQ(Cli({"delete", names[0]}).status, 0);
    ASSERT_EQ(Cli({"delete", names[1]}).status, 0);
    // Removing p1 from the trash makes the newest step, the delete of p1, impossible to undo.
    std::filesystem::remove(folder_.Path() + "home/data/Trash/files/p1.jpg");
    r = Cli({"undo"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("it is no longer in the trash"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("undo --skip"), std::string::npos) << r.err;
    r = Cli({"undo", "--skip"});
    EXPECT_EQ(r.status, 0) << r.err;
    // undo --skip passes over the broken step and goes on, in the same run, to restore p0 from the
    // older step.
    EXPECT_EQ(r.out, "Passed over the delete of " + names[1] + ". Restored " + names[0] + "\n");
    // Both steps are now used up, so a third undo has nothing left to do.
    r = Cli({"undo"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "corvane-cli: Nothing to undo.\n");
}

TEST_F(CliTest, ErrorsExitWithOneAndTheWindowsMessage) {
    // A margin of the settings, not an option: the window's error.
    WriteBytes(data_ + "Corvane.INI", "[Params]\r\nMargin=abc\r\n");
    TResult r = Cli({"identify"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "corvane-cli: 'abc' is not a valid integer value\n");
    // A missing picture is an error (status 1), not a usage error (status 2).
    r = Cli({"match-single", pictures_ + "none.jpg"});
    EXPECT_EQ(r.status, 1);
    r = RunCli({"signature", pictures_ + "none.jpg"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("none.jpg"), std::string::npos);
}

TEST_F(CliTest, SearchFolderIsNamedInFull) {
    WriteJpeg(pictures_ + "a.jpg", MakePattern(5));
    // The run happens inside folder_ with relative --data and --folder values. The stored folder
    // must still be the full pictures_ path.
    const std::string command = "cd " + Quote(folder_.Path()) + " && " + Quote(CORVANE_CLI) +
                                " --data data compute --folder pictures >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(Fields(Cli({"signatures"}).out)[1], pictures_);
    // A search folder that does not exist gives status 1, and the message names it in full.
    const TResult r = Cli({"compute", "--folder", pictures_ + "none"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "corvane-cli: The search folder \"" + pictures_ + "none\" does not exist\n");
}

// Names lead where the system takes them: album/LINK/.. is the folder
// holding LINK's target, not album; a link named as the file is the link.
TEST_F(CliTest, NamesAreResolvedThroughTheFileSystem) {
    // album/LINK points at deep/sub, so album/LINK/.. resolves to deep, whose x.jpg holds a
    // different pattern from album's.
    const std::string album = folder_.Make("pictures/album");
    const std::string deep = folder_.Make("pictures/deep");
    std::filesystem::create_directory_symlink(folder_.Make("pictures/deep/sub"), album + "LINK");
    WriteJpeg(album + "x.jpg", MakePattern(1));
    WriteJpeg(deep + "x.jpg", MakePattern(2));
    // The one stored folder must be deep, not album, which shows the name was resolved through the
    // link.
    TResult r = Cli({"compute", "--folder", album + "LINK/..", "--no-subdirs"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Fields(Cli({"signatures"}).out)[1], deep);
    r = Cli({"match-single", album + "LINK/../x.jpg"});
    EXPECT_EQ(r.status, 0) << r.err;

    // Delete resolves the name the same way: deep/x.jpg goes to the trash and album/x.jpg stays.
    r = Cli({"delete", album + "LINK/../x.jpg"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Moved to the trash: " + deep + "x.jpg\n");
    EXPECT_FALSE(Exists(deep + "x.jpg"));
    EXPECT_TRUE(Exists(album + "x.jpg"));

    // alias.jpg is a link to album/x.jpg. Deleting it removes the link and leaves its target in
    // place.
    std::filesystem::create_symlink(album + "x.jpg", album + "alias.jpg");
    r = Cli({"delete", album + "alias.jpg"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(Exists(album + "alias.jpg"));
    EXPECT_TRUE(Exists(album + "x.jpg"));
}

// delete and move take files (or links to files) only: a folder is refused
// before anything is done, never sent to the trash whole.
TEST_F(CliTest, FoldersAreRefusedByDeleteAndMove) {
    const std::string a = folder_.Make("pictures/A");
    const std::string b = folder_.Make("pictures/B");
    WriteJpeg(a + "a.jpg", MakePattern(1));
    WriteJpeg(b + "b.jpg", MakePattern(2));
    folder_.Make("pictures/B/a.jpg");  // a folder where a.jpg would go
    // The cases are a folder moved with --replace, a folder moved to a new name, a file whose
    // target name is a folder, and a folder deleted to the trash or permanently. All five must
    // fail with "is a folder".
    const std::vector<std::vector<std::string>> cases = {{"move", a, b, "--replace"},
                                                         {"move", b, pictures_ + "C"},
                                                         {"move", a + "a.jpg", b, "--replace"},
                                                         {"delete", b},
                                                         {"delete", "--permanent", a}};
    for (const auto& words : cases) {
        const TResult r = Cli(words);
        EXPECT_EQ(r.status, 1) << ::testing::PrintToString(words);
        EXPECT_NE(r.err.find("is a folder"), std::string::npos) << r.err;
    }
    // All files and folders remain, and nothing named B reached the trash.
    EXPECT_TRUE(Exists(a + "a.jpg"));
    EXPECT_TRUE(Exists(b + "b.jpg"));
    EXPECT_TRUE(std::filesystem::is_directory(b + "a.jpg"));
    EXPECT_FALSE(Exists(folder_.Path() + "home/data/Trash/files/B"));
}

// convert fails (1) when its folder is missing or no bitmap it found could
// be converted. A bitmap whose header's image size leaves out its rows'
// padding is not taken for complete: it stays (with UseTrash=N it would be
// deleted for good) and is listed with the reason.
TEST_F(CliTest, ConvertSaysWhenNothingCouldBeConverted) {
    TResult r = Cli({"convert", "--folder", pictures_ + "none"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("does not exist"), std::string::npos) << r.err;

    WriteBytes(data_ + "Corvane.INI", "[Params]\r\nUseTrash=N\r\n");
    // The bitmap is 63 pixels wide and 48 high. Each row holds 189 bytes padded to 192, so the
    // pixel data is 9216 bytes.
    WriteBmp(pictures_ + "odd.bmp", MakePattern(1, 63, 48));
    std::string bytes = ReadBytes(pictures_ + "odd.bmp");
    // 63*3*48 = 9072, which is 144 bytes short of the padded rows.
    const uint32_t unpadded = 63 * 3 * 48;
    // Offset 34 is the image-size field of the BMP info header, which is stored little-endian, one
    // byte per shift of 8 bits.
    for (int i = 0; i < 4; ++i) bytes[34 + i] = static_cast<char>(unpadded >> (8 * i));
    WriteBytes(pictures_ + "odd.bmp", bytes);
    r = Cli({"convert", "--folder", pictures_});
    EXPECT_EQ(r.status, 1);
    // The one odd bitmap counts as failed, and with nothing converted the exit status is 1.
    EXPECT_EQ(r.out, "Bitmaps converted: 0, skipped: 0, failed: 1\n");
    EXPECT_NE(r.err.find("No bitmap could be converted"), std::string::npos) << r.err;
    // Unchanged bytes and no odd.JPG show that the failed conversion neither wrote a JPEG nor
    // removed the bitmap.
    EXPECT_EQ(ReadBytes(pictures_ + "odd.bmp"), bytes);
    EXPECT_FALSE(Exists(pictures_ + "odd.JPG"));
    const std::string listed = ReadBytes(data_ + "BadFiles.txt");
    const std::string reason = "its pixels could not be read completely";
    EXPECT_EQ(listed.rfind("Unable to convert \"" + pictures_ + "odd.bmp\": " + reason, 0), 0u)
        << listed;

    // With one convertible bitmap present the run succeeds with status 0, even though odd.bmp
    // still fails.
    WriteBmp(pictures_ + "good.bmp", MakePattern(2));
    r = Cli({"convert", "--folder", pictures_});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Exists(pictures_ + "good.JPG"));
}

// A program folder that does not exist is made, and the user told so.
TEST_F(CliTest, MissingProgramFolderIsCreated) {
    const std::string missing = folder_.Path() + "new/data/";
    TResult r = RunCli({"--data", missing, "signatures"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "corvane-cli: created the program folder " + missing + " (--data)\n");
    EXPECT_TRUE(Exists(missing + "Signatures.DAT"));
    // The first run creates the folder and says so on stderr. The second finds the folder already
    // there and prints nothing.
    EXPECT_EQ(RunCli({"--data", missing, "signatures"}).err, "");

    const std::string variable = folder_.Path() + "variable/";
    ::setenv("CORVANE_DATA", variable.c_str(), 1);
    // With no --data, CORVANE_DATA names the folder. It is unset right after the run so later
    // tests are unaffected.
    r = RunCli({"matches"});
    ::unsetenv("CORVANE_DATA");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "corvane-cli: created the program folder " + variable + " (CORVANE_DATA)\n");

    // A plain file stands where the folder should be, so creating it fails with status 1, and the
    // message names it with a trailing slash.
    const std::string file = folder_.Path() + "file";
    WriteBytes(file, "");
    r = RunCli({"--data", file, "signatures"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Cannot create the program folder " + file + "/"), std::string::npos)
        << r.err;
}

// A newline in a name stays inside its one line of BadFiles.txt.
TEST_F(CliTest, BadFilesEscapesNamesAsTheListings) {
    // The name holds a real newline and a backslash. The listing escapes them as \n and \\, so the
    // entry stays on one line.
    WriteBytes(pictures_ + "new\nline\\.jpg", "junk");
    const TResult r = Cli({"compute", "--folder", pictures_});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string line = "Unable to process \"" + pictures_ + "new\\nline\\\\.jpg\"";
    EXPECT_EQ(ReadBytes(data_ + "BadFiles.txt"), line + "\r\n");
    EXPECT_EQ(r.err, line + "\n");
}

TEST_F(CliTest, SettingsFileGivesTheDefaults) {
    WriteJpeg(pictures_ + "a.jpg", MakePattern(2));
    const std::string sub = folder_.Make("pictures/sub");
    WriteJpeg(sub + "b.jpg", MakePattern(3));
    // SubDirs=N in the settings keeps sub/b.jpg out of the first run. --subdirs on the command
    // line then adds only b.jpg, because a.jpg is already stored.
    WriteBytes(data_ + "Corvane.INI", "[Params]\r\nSearchPath=" + pictures_ + "\r\nSubDirs=N\r\n");
    TResult r = Cli({"compute"});
    EXPECT_EQ(r.out, "1 records added; 0 records edited in 00:00:00\n");
    r = Cli({"compute", "--subdirs"});
    EXPECT_EQ(r.out, "1 records added; 0 records edited in 00:00:00\n");
}

TEST_F(CliTest, DecodeWritesTheRasterAsPpm) {
    const TPattern pattern = MakePattern(4, 5, 3);
    WriteBmp(pictures_ + "p.bmp", pattern);
    const TResult r = RunCli({"decode", pictures_ + "p.bmp", pictures_ + "p.ppm"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The PPM P6 form is the magic number, width and height, the maximum value, then RGB bytes.
    // Each stored BGR triple is therefore written in reverse order.
    std::string expected = "P6\n5 3\n255\n";
    for (size_t i = 0; i < pattern.Bgr.size(); i += 3) {
        expected += static_cast<char>(pattern.Bgr[i + 2]);
        expected += static_cast<char>(pattern.Bgr[i + 1]);
        expected += static_cast<char>(pattern.Bgr[i]);
    }
    EXPECT_EQ(ReadBytes(pictures_ + "p.ppm"), expected);
    // A full disk says so.
    const TResult full = RunCli({"decode", pictures_ + "p.bmp", "/dev/full"});
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "corvane-cli: Unable to write to /dev/full; the disk is full\n");
}

TEST_F(CliTest, ATableHeldByAnotherCorvaneSaysSo) {
    ASSERT_EQ(Cli({"signatures"}).status, 0);  // creates the tables
    const int fd = ::open((data_ + "Signatures.DAT").c_str(), O_RDONLY);
    // An exclusive flock held on Signatures.DAT stands for another running program. The CLI must
    // return with status 1 and say so.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    const TResult r = Cli({"signatures"});
    ::close(fd);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "corvane-cli: The table " + data_ +
                         "Signatures.DAT is in use by another running Corvane; close that one "
                         "first\n");
}

TEST(CliConventionsTest, HelpAndVersionExitWithZero) {
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"--help"}, {"-h"}, {"help"}}) {
        const TResult r = RunCli(words);
        EXPECT_EQ(r.status, 0) << ::testing::PrintToString(words);
        // --help, -h and help must each print the overview, which names the commands and the exit
        // statuses.
        EXPECT_NE(r.out.find("match-single"), std::string::npos);
        EXPECT_NE(r.out.find("Exit status: 0 done; 1 an error"), std::string::npos);
        EXPECT_TRUE(r.err.empty());
    }
    TResult r = RunCli({"help", "compute"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("--no-subdirs"), std::string::npos);
    // help compute and compute --help must print identical text.
    EXPECT_EQ(RunCli({"compute", "--help"}).out, r.out);
    r = RunCli({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("corvane-cli ", 0), 0u);
    // An unknown help topic, an unknown listing format, and --data given together with decode are
    // all usage errors.
    EXPECT_EQ(RunCli({"help", "frobnicate"}).status, 2);
    EXPECT_EQ(RunCli({"matches", "--format", "xml"}).status, 2);
    EXPECT_EQ(RunCli({"--data", "/tmp", "decode", "a", "b"}).status, 2);
}

TEST_F(CliTest, WhereNamesTheProgramFolder) {
    // where prints the program folder. With -v it also says where that folder came from, here
    // CORVANE_DATA.
    TResult r = Cli({"where"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, data_ + "\n");
    ::setenv("CORVANE_DATA", pictures_.c_str(), 1);
    r = RunCli({"where", "-v"});
    ::unsetenv("CORVANE_DATA");
    EXPECT_EQ(r.out, pictures_ + " (CORVANE_DATA)\n");
}

// Collects 6 bits per digit and emits a byte whenever 8 or more are pending, stopping at '='. For
// "Zm8=", Z=25 and m=38 emit 'f', 8=60 emits 'o', and the 2 bits left over are dropped.
std::string DecodeBase64(const std::string& text) {
    const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        if (c == '=') break;
        bits = (bits << 6) | static_cast<uint32_t>(digits.find(c));
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return bytes;
}

std::string UnescapeTsv(const std::string& field) {
    std::string text;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\' || i + 1 == field.size()) {
            text += field[i];
            continue;
        }
        const char c = field[++i];
        text += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return text;
}

// Pictures whose names hold a tab, a newline, a backslash and a byte that
// is not UTF-8: every listing gives them back exactly.
class CliFormatTest : public CliTest {
  protected:
    // The five names hold a tab, a newline, a backslash, bytes that are not UTF-8, and a comma
    // with quotes.
    CliFormatTest() {
        for (const std::string& name :
             {std::string("tab\there.jpg"), std::string("new\nline.jpg"),
              std::string("back\\slash.jpg"), std::string("bad\xff\xfe.jpg"),
              std::string("plain,\"quoted\".jpg")}) {
            WriteJpeg(pictures_ + name, MakePattern(7));  // all alike: every pair matches
            names_.insert(pictures_ + name);
        }
        // The constructor computes and identifies once, so each test starts with five records and
        // all their pairs.
        EXPECT_EQ(Cli({"compute", "--folder", pictures_}).status, 0);
        EXPECT_EQ(Cli({"identify"}).status, 0);
    }
    std::set<std::string> names_;
};

TEST_F(CliFormatTest, TsvEscapesNamesOneLinePerRow) {
    const TResult r = Cli({"signatures"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::set<std::string> listed;
    for (const std::string& line : Lines(r.out)) {
        const auto fields = Fields(line);
        ASSERT_EQ(fields.size(), 4u) << line;
        // The unescaped folder field followed by the unescaped name field must give each full
        // name.
        listed.insert(UnescapeTsv(fields[1]) + UnescapeTsv(fields[0]));
    }
    EXPECT_EQ(listed, names_);
    // In the raw output the backslash is doubled and the invalid bytes are passed through
    // unchanged.
    EXPECT_NE(r.out.find("back\\\\slash.jpg\t"), std::string::npos);
    EXPECT_NE(r.out.find("bad\xff\xfe.jpg\t"), std::string::npos);  // bytes kept
    // Five identical pictures give 5*4/2 = 10 pairs.
    EXPECT_EQ(Lines(Cli({"matches"}).out).size(), 10u);
}

TEST_F(CliFormatTest, NulSeparatedNamesKeepTheirBytes) {
    // With -0 each record is a full name ended by a NUL, one per picture.
    TResult r = Cli({"signatures", "-0"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\0');
    std::set<std::string> listed;
    std::vector<std::string> parts;
    // Splits at each NUL. The last name is terminated as well, so nothing trails after it.
    for (size_t start = 0, end; (end = r.out.find('\0', start)) != std::string::npos;
         start = end + 1)
        parts.push_back(r.out.substr(start, end - start));
    listed.insert(parts.begin(), parts.end());
    EXPECT_EQ(parts.size(), names_.size());
    EXPECT_EQ(listed, names_);
    r = Cli({"matches", "--null"});
    // Two names for each of the 10 match rows give 20 NULs.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\0'), 20);
}

TEST_F(CliFormatTest, JsonIsOneDocumentThatGivesBackEveryName) {
    TResult r = Cli({"signatures", "--format", "json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json records = nlohmann::json::parse(r.out);  // throws when malformed
    ASSERT_TRUE(records.is_array());
    std::set<std::string> listed;
    for (const auto& record : records) {
        for (const char* field : {"FileName", "FilePath", "FileDate", "Signature"})
            EXPECT_TRUE(record.contains(field)) << record.dump();
        // Bytes that are not UTF-8 cannot stand in a JSON string as they are. When FileNameBase64
        // is present, its decoded bytes are the real name.
        std::string name = record["FileName"];
        if (record.contains("FileNameBase64")) name = DecodeBase64(record["FileNameBase64"]);
        listed.insert(record["FilePath"].get<std::string>() + name);
        EXPECT_EQ(record["Signature"].get<std::string>().size(), 192u);
    }
    EXPECT_EQ(listed, names_);

    r = Cli({"matches", "--format", "json"});
    const nlohmann::json rows = nlohmann::json::parse(r.out);
    ASSERT_EQ(rows.size(), 10u);
    for (const auto& row : rows) {
        EXPECT_TRUE(row["MaxDiff"].is_number_integer());
        std::string file1 = row["File1"];
        if (row.contains("File1Base64")) file1 = DecodeBase64(row["File1Base64"]);
        EXPECT_TRUE(names_.count(file1)) << file1;
    }
    // An empty data folder yields an empty JSON array, not empty output.
    EXPECT_EQ(nlohmann::json::parse(
                  RunCli({"--data", folder_.Make("empty"), "matches", "--format", "json"}).out),
              nlohmann::json::array());
}

TEST_F(CliFormatTest, CsvQuotesWhatNeedsIt) {
    const TResult r = Cli({"signatures", "--format", "csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The text up to the first CR LF is the header line.
    EXPECT_EQ(r.out.substr(0, r.out.find("\r\n")), "FileName,FilePath,FileDate,Signature");
    // CSV quoting doubles the inner quotes and wraps the field. The newline stays inside its
    // quoted field, which CSV allows.
    EXPECT_NE(r.out.find("\"plain,\"\"quoted\"\".jpg\","), std::string::npos);
    EXPECT_NE(r.out.find("\"new\nline.jpg\","), std::string::npos);
}

// Runs corvane-cli on a pseudo terminal and returns all it wrote there.
std::string RunOnTerminal(const std::vector<std::string>& words) {
    int master = -1;
    // forkpty gives the child a pseudo terminal as its standard streams, so the program sees a
    // terminal, while the parent reads the master side.
    const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (child == 0) {
        // The argv pointers point into words, which stays alive in the child up to execv.
        std::vector<char*> argv = {const_cast<char*>(CORVANE_CLI)};
        for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        ::execv(CORVANE_CLI, argv.data());
        ::_exit(127);
    }
    std::string output;
    char buffer[4096];
    // Reads until read returns 0 or an error. On Linux the master returns an error once the
    // child's side has closed, which ends the loop.
    for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) output.append(buffer, n);
    ::close(master);
    int status = 0;
    ::waitpid(child, &status, 0);
    return output;
}

TEST_F(CliTest, ProgressOnlyOnATerminalAndNotWithQuiet) {
    for (int i = 0; i < 3; ++i) WriteJpeg(pictures_ + Format("p%d.jpg", i), MakePattern(i));
    const TResult piped = Cli({"compute", "--folder", pictures_});
    // Piped stderr must hold neither carriage returns nor "N of M" progress.
    EXPECT_EQ(piped.err.find('\r'), std::string::npos);
    EXPECT_EQ(piped.err.find(" of "), std::string::npos);
    const std::string shown =
        RunOnTerminal({"--data", data_, "compute", "--force", "--folder", pictures_});
    // On a terminal the progress line must appear, starting from 0 of the total.
    EXPECT_NE(shown.find("] 0 of "), std::string::npos) << shown;
    const std::string quiet =
        RunOnTerminal({"--data", data_, "-q", "compute", "--force", "--folder", pictures_});
    EXPECT_EQ(quiet.find(" of "), std::string::npos) << quiet;
    EXPECT_NE(quiet.find("records added"), std::string::npos) << quiet;
}

TEST(ListingTest, EscapesAndEncodings) {
    // EscapeTsvField turns tab, newline, backslash and CR into two-character escapes.
    // QuoteCsvField leaves plain text alone and wraps and doubles quotes where they are needed.
    EXPECT_EQ(EscapeTsvField("a\tb\nc\\d\re"), "a\\tb\\nc\\\\d\\re");
    EXPECT_EQ(QuoteCsvField("plain"), "plain");
    EXPECT_EQ(QuoteCsvField("a,\"b\""), "\"a,\"\"b\"\"\"");
    // Each byte string is paired with whether IsValidUtf8 must accept it. The list covers
    // sequences of one to four bytes and several kinds of rejected input.
    const std::vector<std::pair<std::string, bool>> utf8 = {{"", true},
                                                            {"ascii", true},
                                                            {"\xc3\xa9", true},
                                                            {"\xe6\x97\xa5", true},
                                                            {"\xf0\x9f\x98\x80", true},
                                                            {"\xff", false},
                                                            {"\xc3", false},
                                                            {"\xc0\xaf", false},
                                                            {"\xed\xa0\x80", false},
                                                            {"\xf4\x90\x80\x80", false},
                                                            {"a\x80", false}};
    for (const auto& [text, valid] : utf8) EXPECT_EQ(IsValidUtf8(text), valid) << text;
    // Round trips of 0 to 4 bytes cover each padding case. The 3-byte string holds a zero byte, so
    // a length cut short at NUL would fail.
    for (const std::string& bytes :
         {std::string(), std::string("f"), std::string("fo"), std::string("foo"),
          std::string("foob"), std::string("\xff\x00\x80", 3)})
        EXPECT_EQ(DecodeBase64(EncodeBase64(bytes)), bytes);
    EXPECT_EQ(EncodeBase64("foobar"), "Zm9vYmFy");
    // Six input bytes need no padding, and two need one '='.
    EXPECT_EQ(EncodeBase64("fo"), "Zm8=");
}

// ---------------------------------------------------------------- end to end

// A folder tree of a few hundred pictures: JPEG, BMP and GIF files, copies
// re-encoded at another quality, corrupt files, names in several scripts, an
// invalid UTF-8 name, hidden files, a hidden folder and nested sub-folders.
struct TTree {
    std::set<std::string> pictures;       // full names expected in the table after conversion
    std::set<std::string> corrupt;        // full names expected in BadFiles.txt
    std::set<std::string> bitmaps;        // bitmaps to be converted
    std::set<std::string> hiddenBitmaps;  // bitmaps in hidden folders: stay
    std::vector<std::pair<std::string, std::string>> duplicates;  // same pattern
};

// Builds 240 files spread by index over seven folders, then adds five pictures and one bitmap in
// the hidden folder and two files that are not pictures.
TTree MakeTree(const TTempFolder& folder, const std::string& root) {
    TTree tree;
    const std::vector<std::string> folders = {
        "",        "alpha/",    "alpha/beta/",       "кириллица/",
        "日本語/", "ελληνικά/", "alpha/beta/gamma/", ".hidden/"};
    // Make takes a path relative to the temporary folder, so the folder's own prefix is cut off
    // root before each sub-folder is appended.
    for (const std::string& f : folders) folder.Make(root.substr(folder.Path().size()) + f);
    const std::vector<std::string> stems = {"photo", "фото",    "写真",       "εικόνα",
                                            "صورة",  "bad\xff", "Mixed Case", ".dot"};
    // Each file gets its own seed, so every pattern differs and only the deliberate copies match.
    uint32_t seed = 100;
    for (size_t i = 0; i < 240; ++i) {
        // folders.size()-1 leaves .hidden out of the rotation, so i % 7 picks from the first seven
        // folders only.
        const std::string& sub = folders[i % (folders.size() - 1)];
        // The stem cycles through the eight stems, and the -i suffix keeps each name unique, so
        // i=8 gives photo-8.
        const std::string stem = stems[i % stems.size()] + Format("-%zu", i);
        // The width is 40, 48, 56, 64 or 72 depending on i % 5, and the height is always 32.
        const TPattern pattern = MakePattern(seed++, 40 + static_cast<int>(i % 5) * 8, 32);
        // The kind depends on i % 6: three of every six files are JPEG, one is a BMP, one a GIF
        // with a mixed-case extension, and one is corrupt.
        switch (i % 6) {
            case 0:
            case 1:
            case 2: {
                const std::string name = root + sub + stem + ".jpg";
                WriteJpeg(name, pattern);
                tree.pictures.insert(name);
                // i % 12 == 0 falls only in case 0, for i = 0, 12, ..., 228, which gives 20
                // copies. Each copy goes to folder (i+3) % 7, always a different folder from the
                // original's, and is saved at quality 70.
                if (i % 12 == 0) {  // a re-encoded copy in another folder
                    const std::string copy = root + folders[(i + 3) % 7] + stem + "-copy.JPG";
                    WriteJpeg(copy, pattern, 70);
                    tree.pictures.insert(copy);
                    tree.duplicates.emplace_back(name, copy);
                }
                break;
            }
            case 3: {
                const std::string name = root + sub + stem + ".bmp";
                WriteBmp(name, pattern);
                tree.bitmaps.insert(name);
                // The table is expected to hold the converted JPEG, with the same stem and an
                // upper-case JPG extension.
                tree.pictures.insert(name.substr(0, name.size() - 3) + "JPG");
                break;
            }
            case 4: {
                const std::string name = root + sub + stem + ".Gif";
                WriteGif(name, pattern);
                tree.pictures.insert(name);
                break;
            }
            case 5: {
                const std::string name = root + sub + stem + (i % 4 ? ".jpg" : ".gif");
                WriteBytes(name, i % 4 ? std::string("\xFF\xD8 truncated") : "GIF89a\x01");
                // Every file of this kind must appear in BadFiles.txt.
                tree.corrupt.insert(name);
                break;
            }
        }
    }
    // Pictures of the hidden folder are still scanned; its bitmaps are not converted.
    for (int i = 0; i < 5; ++i) {
        const std::string name = root + Format(".hidden/h%d.jpg", i);
        WriteJpeg(name, MakePattern(9000 + static_cast<uint32_t>(i)));
        tree.pictures.insert(name);
    }
    const std::string hiddenBitmap = root + ".hidden/keep.bmp";
    WriteBmp(hiddenBitmap, MakePattern(9100));
    tree.hiddenBitmaps.insert(hiddenBitmap);
    // keep.bmp stays a bitmap but is still read by compute, so it counts among the stored
    // pictures.
    tree.pictures.insert(hiddenBitmap);
    // Files that are not pictures.
    WriteBytes(root + "notes.txt", "x");
    // pic.jpeg holds one byte yet is not listed as corrupt, so the default formats must not pick
    // up .jpeg files.
    WriteBytes(root + "alpha/pic.jpeg", "x");
    return tree;
}

// Joins the folder and name of each four-field line and skips lines with any other field count.
// The fields are not unescaped, so this is exact only for names without tabs, newlines or
// backslashes.
std::set<std::string> StoredNames(const std::string& listing) {
    std::set<std::string> names;
    for (const std::string& line : Lines(listing)) {
        const auto fields = Fields(line);
        if (fields.size() == 4) names.insert(fields[1] + fields[0]);
    }
    return names;
}

TEST_F(CliTest, EndToEndOnAGeneratedTree) {
    const std::string root = pictures_;
    const TTree tree = MakeTree(folder_, root);
    ASSERT_GE(tree.pictures.size() + tree.corrupt.size(), 200u);
    // Margin 12 and the search path come from the settings file, so the commands below need no
    // options.
    WriteBytes(data_ + "Corvane.INI", "[Params]\r\nSearchPath=" + root + "\r\nMargin=12\r\n");

    // Conversion: every bitmap outside hidden folders becomes a JPEG.
    TResult r = Cli({"convert"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& bitmap : tree.bitmaps) {
        EXPECT_FALSE(Exists(bitmap)) << bitmap;
        EXPECT_TRUE(Exists(bitmap.substr(0, bitmap.size() - 3) + "JPG")) << bitmap;
    }
    for (const std::string& bitmap : tree.hiddenBitmaps) EXPECT_TRUE(Exists(bitmap));

    // Compute: every picture stored, every corrupt file reported once.
    r = Cli({"compute"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string added =
        std::to_string(tree.pictures.size()) + " records added; 0 records edited in ";
    // The added count must equal every expected picture: the JPEGs, the copies, the GIFs, the
    // converted bitmaps, the hidden JPEGs and keep.bmp.
    EXPECT_EQ(r.out.substr(0, added.size()), added);
    std::set<std::string> reported;
    for (const std::string& line : Lines(ReadBytes(data_ + "BadFiles.txt"))) {
        // Each line is the 19-character prefix, the name, a closing quote and the CR that Lines
        // leaves. Taking size-21 from offset 19 drops the quote and the CR.
        ASSERT_EQ(line.substr(0, 19), "Unable to process \"");
        reported.insert(line.substr(19, line.size() - 21));
    }
    EXPECT_EQ(reported, tree.corrupt);
    r = Cli({"signatures"});
    EXPECT_EQ(StoredNames(r.out), tree.pictures);
    const auto log = Lines(ReadBytes(data_ + "log.txt"));
    // There are eight lines, as many as the folders made, and the first is root followed by the CR
    // of its CR LF ending.
    EXPECT_EQ(log.size(), 8u);
    EXPECT_EQ(log[0], root + "\r");

    // Identify: every re-encoded copy pairs with its original.
    r = Cli({"identify"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::set<std::pair<std::string, std::string>> pairs;
    for (const std::string& line : Lines(Cli({"matches"}).out)) {
        const auto fields = Fields(line);
        ASSERT_EQ(fields.size(), 3u);
        // No listed difference exceeds the margin of 12.
        EXPECT_LE(std::stoi(fields[0]), 12);
        // minmax orders each pair so the check does not depend on which file is listed first.
        pairs.insert(std::minmax(fields[1], fields[2]));
    }
    for (const auto& [a, b] : tree.duplicates) EXPECT_TRUE(pairs.count(std::minmax(a, b))) << a;

    // Match single: the copy's original, found from the copy.
    const auto& [original, copy] = tree.duplicates.front();
    // After match-single, every match row must have the copy as its first file, and one of the
    // rows must pair it with its original.
    r = Cli({"match-single", copy});
    ASSERT_EQ(r.status, 0) << r.err;
    bool found = false;
    for (const std::string& line : Lines(Cli({"matches"}).out)) {
        const auto fields = Fields(line);
        EXPECT_EQ(fields[1], copy);
        found = found || fields[2] == original;
    }
    EXPECT_TRUE(found);

    // A second compute changes nothing.
    r = Cli({"compute"});
    // Nothing changed on disk, so the 36-character prefix shows no additions and no edits.
    EXPECT_EQ(r.out.substr(0, 36), "0 records added; 0 records edited in");
}

off_t FileSize(const std::string& fileName) {
    struct stat info;
    // Returns 0 when stat fails, for example before the file exists.
    return ::stat(fileName.c_str(), &info) == 0 ? info.st_size : 0;
}

// Kills a compute run once its signature file has grown by Growth bytes
// (records are being posted), then checks that the tables open with only
// records of real files and that the next run completes the work.
TEST_F(CliTest, KilledComputeRunLeavesTablesTheNextRunCompletes) {
    // 300 pictures of 640x480 make the run long enough to be killed partway through.
    constexpr int kCount = 300;
    std::set<std::string> expected;
    for (int i = 0; i < kCount; ++i) {
        const std::string name = pictures_ + Format("k%d.jpg", i);
        WriteJpeg(name, MakePattern(static_cast<uint32_t>(i), 640, 480));
        expected.insert(name);
    }
    // There are two kill points, after 2000 and after 60000 bytes of growth, and each uses its own
    // data folder.
    for (const off_t growth : {off_t{2000}, off_t{60000}}) {
        const std::string data = folder_.Make(Format("killed%d", static_cast<int>(growth)));
        // Puts --data in front so that every call uses this pass's folder.
        auto cli = [&](std::vector<std::string> words) {
            words.insert(words.begin(), {"--data", data});
            return RunCli(words);
        };
        ASSERT_EQ(cli({"signatures"}).status, 0);  // creates the empty tables
        const std::string table = data + "Signatures.DAT";
        const off_t before = FileSize(table);
        const pid_t child = ::fork();
        // The child execs the CLI directly, so child is the program's own pid and the kill reaches
        // the program and not a shell.
        if (child == 0) {
            ::execl(CORVANE_CLI, CORVANE_CLI, "--data", data.c_str(), "compute", "--folder",
                    pictures_.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        pid_t ended = 0;
        // Polls every 200 µs until the child ends or the table has grown by growth bytes. waitpid
        // with WNOHANG returns 0 while the child still runs.
        while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 &&
               FileSize(table) < before + growth) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        EXPECT_EQ(ended, 0) << "the run ended before it could be killed";
        if (ended == 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
        }
        // Listing after the kill must still succeed and show a non-empty proper subset of the
        // picture names.
        const TResult listing = cli({"signatures"});
        ASSERT_EQ(listing.status, 0) << listing.err;
        const std::set<std::string> stored = StoredNames(listing.out);
        EXPECT_FALSE(stored.empty());
        EXPECT_LT(stored.size(), expected.size());
        for (const std::string& name : stored) EXPECT_TRUE(expected.count(name)) << name;

        // The next compute fills in the rest, and one more after it adds nothing.
        const TResult r = cli({"compute", "--folder", pictures_});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(StoredNames(cli({"signatures"}).out), expected);
        EXPECT_EQ(cli({"compute", "--folder", pictures_}).out.substr(0, 36),
                  "0 records added; 0 records edited in");
    }
}

// Ctrl+C (and SIGTERM) once records are being posted: the run ends as the
// Stop button ends it, with its summary and the tables closed clean (the
// next start repairs nothing, so log.txt gains no repair lines), and the
// exit status a shell gives a program that signal ended.
TEST_F(CliTest, CtrlCStopsAComputeRunAsStopDoes) {
    constexpr int kCount = 300;
    for (int i = 0; i < kCount; ++i)
        WriteJpeg(pictures_ + Format("s%d.jpg", i),
                  MakePattern(static_cast<uint32_t>(i), 640, 480));
    ASSERT_EQ(Cli({"signatures"}).status, 0);  // creates the empty tables
    const std::string table = data_ + "Signatures.DAT";
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        const off_t before = FileSize(table);
        // exec replaces the shell with the program, so the signal sent to child reaches the CLI
        // itself. The shell only sets up the redirections to out and err.
        const std::string command = "exec " + Quote(CORVANE_CLI) + " --data " + Quote(data_) +
                                    " compute --folder " + Quote(pictures_) + " >" +
                                    Quote(data_ + "out") + " 2>" + Quote(data_ + "err");
        const pid_t child = ::fork();
        if (child == 0) {
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        pid_t ended = 0;
        // The same polling as in the kill test, here until the table has grown by 2000 bytes.
        while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 && FileSize(table) < before + 2000)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        ASSERT_EQ(ended, 0) << "the run ended before it could be stopped";
        ::kill(child, signal);
        ::waitpid(child, &status, 0);
        // The program must exit normally rather than die by the signal, with status 128 plus the
        // signal number: 130 for SIGINT (2) and 143 for SIGTERM (15).
        ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal";
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
        const std::string out = ReadBytes(data_ + "out");
        EXPECT_NE(out.find(" (stopped)\n"), std::string::npos) << out;
        EXPECT_NE(ReadBytes(data_ + "err").find("stopped by SIG"), std::string::npos);
        // The log is read before the listing opens the tables and compared afterwards, so any line
        // the open added would show up.
        const std::string log = ReadBytes(data_ + "log.txt");
        const TResult listing = Cli({"signatures"});
        ASSERT_EQ(listing.status, 0) << listing.err;
        EXPECT_EQ(ReadBytes(data_ + "log.txt"), log);
        EXPECT_LT(StoredNames(listing.out).size(), static_cast<size_t>(kCount));
    }
    // Both stopped runs left work undone, and a plain compute then stores all 300 pictures.
    EXPECT_EQ(Cli({"compute", "--folder", pictures_}).status, 0);
    EXPECT_EQ(StoredNames(Cli({"signatures"}).out).size(), static_cast<size_t>(kCount));
}

}  // namespace
}  // namespace corvane::test
