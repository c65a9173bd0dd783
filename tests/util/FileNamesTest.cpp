// Full names as the system resolves them, on a folder tree with links.
#include "util/FileNames.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace corvane::test {
namespace {

namespace fs = std::filesystem;

TEST(FileNamesTest, FolderPartThroughTheFileSystemLastComponentAsGiven) {
    const fs::path root =
        fs::canonical(fs::temp_directory_path()) / ("corvane-names-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "album");
    fs::create_directories(root / "deep/sub");
    // album/LINK leads to deep/sub: album/LINK/.. is deep, not album.
    fs::create_directory_symlink(root / "deep/sub", root / "album/LINK");
    fs::create_symlink(root / "deep/sub/x.jpg", root / "album/pic.jpg");
    const std::string r = root.string() + "/";
    const fs::path before = fs::current_path();
    fs::current_path(root / "album");
    const struct {
        std::string name;
        std::string full;
    } cases[] = {
        {"LINK/../x.jpg", r + "deep/x.jpg"},
        {r + "album/LINK/../x.jpg", r + "deep/x.jpg"},
        {"LINK/..", r + "deep/"},
        {"LINK", r + "album/LINK"},  // a link named as the file is the link
        {"pic.jpg", r + "album/pic.jpg"},
        {"./LINK/x.jpg", r + "deep/sub/x.jpg"},
        {"LINK/", r + "deep/sub/"},
        {".", r + "album/"},
        {r + "album//x.jpg", r + "album/x.jpg"},
        {"none/../x.jpg", r + "album/x.jpg"},  // nothing to follow: as written
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(FullFileName(c.name), c.full) << c.name;
    fs::current_path(before);
    fs::remove_all(root);
}

}  // namespace
}  // namespace corvane::test
