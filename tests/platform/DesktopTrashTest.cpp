// The desktop trash in a home folder of the test: what a file manager reads
// back from the .trashinfo, and trash folders named by $HOME or
// $XDG_DATA_HOME with a final "/".
#include "platform/DesktopTrash.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace corvane::test {
namespace {

namespace fs = std::filesystem;

class DesktopTrashTest : public ::testing::Test {
  protected:
    DesktopTrashTest() {
        root_ = fs::canonical(fs::temp_directory_path()).string() + "/corvane-trash-" +
                std::to_string(::getpid()) + "/";
        fs::remove_all(root_);
        fs::create_directories(root_ + "home");
        fs::create_directories(root_ + "pictures");
        ::setenv("HOME", (root_ + "home").c_str(), 1);
        ::unsetenv("XDG_DATA_HOME");
    }
    ~DesktopTrashTest() override { fs::remove_all(root_); }

    std::string Picture(const std::string& name) {
        const std::string fileName = root_ + "pictures/" + name;
        std::ofstream(fileName, std::ios::binary) << "picture " << name;
        return fileName;
    }
    static std::string Read(const std::string& fileName) {
        std::ifstream in(fileName, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string root_;
    TDesktopTrash trash_;
};

// "%XX" escapes undone, as a file manager reads the Path= value.
std::string UriDecoded(const std::string& text) {
    std::string bytes;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            bytes += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            bytes += text[i];
        }
    }
    return bytes;
}

TEST_F(DesktopTrashTest, TrashInfoNamesTheOriginalUriEscaped) {
    for (const std::string name :
         {"two words.jpg", "100%.jpg", "new\nline.jpg", "caf\xc3\xa9.jpg", "bad\xff.jpg"}) {
        SCOPED_TRACE(name);
        const std::string original = Picture(name);
        const std::string inTrash = trash_.MoveToTrash(original);
        std::vector<std::string> lines;
        std::istringstream info(Read(TrashInfoPathOf(inTrash)));
        for (std::string line; std::getline(info, line);) lines.push_back(line);
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0], "[Trash Info]");
        ASSERT_EQ(lines[1].rfind("Path=", 0), 0u);
        const std::string path = lines[1].substr(5);
        // Only characters a URI may hold as they are.
        EXPECT_EQ(path.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                         "0123456789-._~/%"),
                  std::string::npos);
        EXPECT_EQ(UriDecoded(path), original);
        EXPECT_EQ(lines[2].rfind("DeletionDate=", 0), 0u);
        // Undo still finds it.
        trash_.Restore(inTrash, original);
        EXPECT_EQ(Read(original), "picture " + name);
        EXPECT_FALSE(fs::exists(TrashInfoPathOf(inTrash)));
    }
}

TEST_F(DesktopTrashTest, HomeOrDataFolderEndingInASlashStillHasATrash) {
    const struct {
        std::string home;
        std::string data;  // "" leaves XDG_DATA_HOME unset
        std::string trash;
    } cases[] = {
        {root_ + "home/", "", root_ + "home/.local/share/Trash/"},
        {root_ + "home", root_ + "data/", root_ + "data/Trash/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.home + " " + c.data);
        ::setenv("HOME", c.home.c_str(), 1);
        if (!c.data.empty()) ::setenv("XDG_DATA_HOME", c.data.c_str(), 1);
        const std::string original = Picture("a.jpg");
        const std::string inTrash = trash_.MoveToTrash(original);
        EXPECT_EQ(fs::path(inTrash).lexically_normal(), c.trash + "files/a.jpg");
        EXPECT_FALSE(fs::exists(original));
        trash_.Restore(inTrash, original);
    }
}

}  // namespace
}  // namespace corvane::test
