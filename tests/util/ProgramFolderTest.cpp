// The program folder choice, with the file system questions answered by the
// test: as root every folder passes access(2), so a read-only executable
// folder is simulated through the injected CanWrite.
#include "util/ProgramFolder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace corvane::test {
namespace {

// One row of the choice table: the program's inputs, the folders that count as writable, the files
// that exist, and the folder and source the choice must give. Aggregate rows list the fields in
// this order.
struct TCase {
    const char* name;
    std::string data;
    std::string exeFolder;
    std::set<std::string> writable;
    std::set<std::string> files;
    std::string xdg;
    std::string expectedPath;
    TProgramFolderSource expectedSource;
};

// CanWrite and Exists answer from the case's sets, not from the file system, so a run as root
// still sees a read-only executable folder. The lambdas capture the case by reference, so the
// inputs are only usable while that case lives.
TProgramFolderInputs InputsOf(const TCase& c) {
    TProgramFolderInputs inputs;
    inputs.DataVariable = c.data;
    inputs.ExecutableFolder = c.exeFolder;
    inputs.XdgDataHome = c.xdg;
    inputs.Home = "/home/ann";
    // Membership only: a folder counts as writable when its exact string is in the set.
    inputs.CanWrite = [&c](const std::string& folder) { return c.writable.count(folder) > 0; };
    inputs.Exists = [&c](const std::string& file) { return c.files.count(file) > 0; };
    return inputs;
}

// Together the rows give the order of choice: the data variable first, then a writable executable
// folder, then the user data folder. For example, a writable /usr/bin beside a system desktop
// entry still gives the user data folder, so only the entry's existence turns a writable folder
// away from portable use.
TEST(ProgramFolderTest, ChoosesTheFirstFolderThatApplies) {
    const std::string entry = "/usr/share/applications/io.github.corvane.Corvane.desktop";
    const std::string userEntry =
        "/home/ann/.local/share/applications/io.github.corvane.Corvane.desktop";
    // The user data folder is under the absolute XDG_DATA_HOME when one is set, otherwise Home
    // plus ".local/share/corvane/". Every expected path ends in "/".
    const std::vector<TCase> cases = {
        {"variable wins over a writable executable folder",
         "/srv/c",
         "/opt/c",
         {"/opt/c"},
         {},
         "",
         "/srv/c/",
         TProgramFolderSource::DataVariable},
        {"writable executable folder: portable",
         "",
         "/opt/c",
         {"/opt/c"},
         {},
         "",
         "/opt/c/",
         TProgramFolderSource::ExecutableFolder},
        {"read-only executable folder: user data folder",
         "",
         "/opt/c",
         {},
         {},
         "",
         "/home/ann/.local/share/corvane/",
         TProgramFolderSource::UserDataFolder},
        {"XDG_DATA_HOME is used when absolute",
         "",
         "/opt/c",
         {},
         {},
         "/data/ann",
         "/data/ann/corvane/",
         TProgramFolderSource::UserDataFolder},
        {"a relative XDG_DATA_HOME is ignored",
         "",
         "/opt/c",
         {},
         {},
         "rel/data",
         "/home/ann/.local/share/corvane/",
         TProgramFolderSource::UserDataFolder},
        {"installed copy in a writable /usr/bin (root)",
         "",
         "/usr/bin",
         {"/usr/bin"},
         {entry},
         "",
         "/home/ann/.local/share/corvane/",
         TProgramFolderSource::UserDataFolder},
        {"installed copy in a prefix in the home folder",
         "",
         "/home/ann/.local/bin",
         {"/home/ann/.local/bin"},
         {userEntry},
         "",
         "/home/ann/.local/share/corvane/",
         TProgramFolderSource::UserDataFolder},
        {"a writable bin folder without a desktop entry stays portable",
         "",
         "/opt/c/bin",
         {"/opt/c/bin"},
         {},
         "",
         "/opt/c/bin/",
         TProgramFolderSource::ExecutableFolder},
    };
    // Each row is judged on its own; its name labels any failure.
    for (const TCase& c : cases) {
        const TProgramFolder folder = ChooseProgramFolder(InputsOf(c));
        EXPECT_EQ(folder.Path, c.expectedPath) << c.name;
        EXPECT_EQ(folder.Source, c.expectedSource) << c.name;
    }
}

TEST(ProgramFolderTest, DescriptionSaysWhereTheFolderCameFrom) {
    // The description is the path followed by the source's wording in parentheses.
    EXPECT_EQ(DescribeProgramFolder({"/d/", TProgramFolderSource::DataVariable}),
              "/d/ (CORVANE_DATA)");
    EXPECT_EQ(
        DescribeProgramFolder({"/h/.local/share/corvane/", TProgramFolderSource::UserDataFolder}),
        "/h/.local/share/corvane/ (user data folder)");
}

// A folder named by CORVANE_DATA or --data that does not exist is created
// with its parents, as the user data folder is, and the caller told so.
TEST(ProgramFolderTest, MissingFolderTheUserNamedIsCreated) {
    namespace fs = std::filesystem;
    // The process id keeps parallel runs apart, and remove_all clears what an earlier run left.
    const fs::path root =
        fs::temp_directory_path() / ("corvane-make-" + std::to_string(::getpid()));
    fs::remove_all(root);
    for (const TProgramFolderSource source :
         {TProgramFolderSource::DataVariable, TProgramFolderSource::DataOption,
          TProgramFolderSource::UserDataFolder}) {
        // Two missing levels, "a" and "b", check that parents are created too.
        TProgramFolder folder{root.string() + "/a/b/", source};
        MakeProgramFolder(folder);
        EXPECT_TRUE(folder.Created);
        EXPECT_TRUE(fs::is_directory(folder.Path));
        // A second call finds the folder and reports Created as false.
        MakeProgramFolder(folder);
        EXPECT_FALSE(folder.Created);  // it was there
        // Removed each time, so every source starts from a missing folder.
        fs::remove_all(root);
    }
    // A file in its place: refused, naming the folder.
    std::ofstream(root.string());
    // The root is now a regular file; the trailing slash names it as a folder.
    TProgramFolder file{root.string() + "/", TProgramFolderSource::DataVariable};
    try {
        // This call must throw, and the message must contain the path it refused.
        MakeProgramFolder(file);
        ADD_FAILURE() << "a file was taken for a folder";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find(file.Path), std::string::npos) << e.what();
    }
    fs::remove_all(root);
}

// An installed program's tables live in the user data folder, where no
// pictures are: a first compute run looks in the user's pictures folder.
TEST(ProgramFolderTest, DefaultSearchFolderIsThePicturesFolderOfAnInstalledCopy) {
    namespace fs = std::filesystem;
    const fs::path home =
        fs::temp_directory_path() / ("corvane-home-" + std::to_string(::getpid()));
    fs::remove_all(home);
    // .config exists but has no user-dirs file yet, so no named pictures folder applies.
    fs::create_directories(home / ".config");
    TProgramFolderInputs inputs;
    inputs.Home = home.string();
    const TProgramFolder user{home.string() + "/.local/share/corvane/",
                              TProgramFolderSource::UserDataFolder};

    // With no Pictures folder, the search falls back to the home folder itself.
    EXPECT_EQ(DefaultSearchFolder(user, inputs), home.string() + "/");
    fs::create_directory(home / "Pictures");
    EXPECT_EQ(DefaultSearchFolder(user, inputs), home.string() + "/Pictures/");
    // A named pictures folder wins, written below $HOME or in full.
    fs::create_directory(home / "Bilder");
    // "$HOME" in the file is read against inputs.Home, giving home/Bilder/.
    std::ofstream(home / ".config/user-dirs.dirs")
        << "# written by xdg-user-dirs-update\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
    EXPECT_EQ(DefaultSearchFolder(user, inputs), home.string() + "/Bilder/");
    // Rewriting the file with a full path picks Pictures again even though Bilder still exists.
    std::ofstream(home / ".config/user-dirs.dirs")
        << "XDG_PICTURES_DIR=\"" << (home / "Pictures").string() << "\"\n";
    EXPECT_EQ(DefaultSearchFolder(user, inputs), home.string() + "/Pictures/");
    // The portable program keeps looking in its own folder.
    EXPECT_EQ(DefaultSearchFolder({"/opt/c/", TProgramFolderSource::ExecutableFolder}, inputs),
              "/opt/c/");
    // The tree holds only test folders, so it is removed whole.
    fs::remove_all(home);
}

}  // namespace
}  // namespace corvane::test
