/*
 * Gathers what the choice of program folder depends on (the environment, the executable's folder,
 * the home folder and two file-system checks) into TProgramFolderInputs, picks the folder from
 * those inputs alone, then creates it; ResolveProgramFolder runs these steps in that order.
 * DefaultSearchFolder reuses the inputs to find a pictures folder through user-dirs.dirs, and
 * DescribeProgramFolder labels a folder by its source.
 */
#include "util/ProgramFolder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "util/Exception.h"

namespace corvane {

namespace {

// Relative to the prefix above the bin folder; a file there is what marks an installed copy.
constexpr const char* kDesktopEntry = "share/applications/io.github.corvane.Corvane.desktop";

std::string WithSlash(std::string folder) {
    // An empty folder becomes "/".
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string HomeFolder() {
    std::string home = Environment("HOME");
    // The password entry is asked only when HOME is unset or empty; the result may still be empty.
    if (home.empty()) {
        if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir)
            home = entry->pw_dir;
    }
    return home;
}

std::string ExecutableFolder() {
    std::error_code error;
    // The /proc link names the executable with links resolved; when it cannot be read, the current
    // folder stands in.
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::filesystem::current_path(error).string();
    return exe.parent_path().string();
}

bool IsInstalledCopy(const TProgramFolderInputs& inputs) {
    const std::filesystem::path folder = std::filesystem::path(inputs.ExecutableFolder);
    // A path ending in "/" has an empty last component, so its parent is taken: "/usr/bin/" and
    // "/usr/bin" both check /usr/share/applications/io.github.corvane.Corvane.desktop.
    const std::filesystem::path bin = folder.filename().empty() ? folder.parent_path() : folder;
    if (bin.filename() != "bin") return false;
    return inputs.Exists((bin.parent_path() / kDesktopEntry).string());
}

std::string UserDataFolder(const TProgramFolderInputs& inputs) {
    const std::string& xdg = inputs.XdgDataHome;
    // Only an absolute XDG_DATA_HOME counts; "data" or "" falls back to .local/share under the
    // home folder.
    if (!xdg.empty() && xdg.front() == '/') return WithSlash(xdg) + "corvane/";
    return WithSlash(inputs.Home) + ".local/share/corvane/";
}

}  // namespace

TProgramFolderInputs CurrentProgramFolderInputs() {
    TProgramFolderInputs inputs;
    inputs.DataVariable = Environment("CORVANE_DATA");
    inputs.ExecutableFolder = ExecutableFolder();
    inputs.XdgDataHome = Environment("XDG_DATA_HOME");
    inputs.XdgConfigHome = Environment("XDG_CONFIG_HOME");
    inputs.Home = HomeFolder();
    // The checks are kept as functions, so ChooseProgramFolder reaches the file system only
    // through them.
    inputs.CanWrite = [](const std::string& folder) { return ::access(folder.c_str(), W_OK) == 0; };
    inputs.Exists = [](const std::string& file) {
        struct stat info;
        return ::stat(file.c_str(), &info) == 0;
    };
    return inputs;
}

TProgramFolder ChooseProgramFolder(const TProgramFolderInputs& inputs) {
    if (!inputs.DataVariable.empty())
        return {WithSlash(inputs.DataVariable), TProgramFolderSource::DataVariable};
    // A writable folder still loses to the user data folder when it is the bin of an installed
    // copy.
    if (inputs.CanWrite(inputs.ExecutableFolder) && !IsInstalledCopy(inputs))
        return {WithSlash(inputs.ExecutableFolder), TProgramFolderSource::ExecutableFolder};
    return {UserDataFolder(inputs), TProgramFolderSource::UserDataFolder};
}

void MakeProgramFolder(TProgramFolder& folder) {
    if (folder.Source == TProgramFolderSource::ExecutableFolder) return;
    std::error_code error;
    // create_directories returns false for a folder that already exists, so Created is set only
    // when the folder is made now.
    folder.Created = std::filesystem::create_directories(folder.Path, error);
    if (error) {
        throw Exception(Format("Cannot create the program folder %s: %s", folder.Path.c_str(),
                               error.message().c_str()));
    }
}

TProgramFolder ResolveProgramFolder() {
    TProgramFolder folder = ChooseProgramFolder(CurrentProgramFolderInputs());
    MakeProgramFolder(folder);
    return folder;
}

namespace {

// XDG_PICTURES_DIR from user-dirs.dirs: a line XDG_PICTURES_DIR="$HOME/Pictures"
// (a path either absolute or below $HOME). Empty when there is none.
std::string PicturesFolderSetting(const TProgramFolderInputs& inputs) {
    const std::string& config = inputs.XdgConfigHome;
    const std::string folder = !config.empty() && config.front() == '/'
                                   ? WithSlash(config)
                                   : WithSlash(inputs.Home) + ".config/";
    std::ifstream file(folder + "user-dirs.dirs");
    const std::string prefix = "XDG_PICTURES_DIR=\"";
    for (std::string line; std::getline(file, line);) {
        // The prefix test comes first, so back() is never called on an empty line.
        if (line.rfind(prefix, 0) != 0 || line.back() != '"') continue;
        std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
        // With Home /home/a, "$HOME/Pictures" gives /home/a/Pictures; a relative value or another
        // variable is passed over, and the first usable line wins.
        if (value.rfind("$HOME/", 0) == 0) return WithSlash(inputs.Home) + value.substr(6);
        if (!value.empty() && value.front() == '/') return value;
    }
    return {};
}

bool IsFolder(const std::string& path) {
    std::error_code error;
    return !path.empty() && std::filesystem::is_directory(path, error);
}

}  // namespace

std::string DefaultSearchFolder(const TProgramFolder& folder, const TProgramFolderInputs& inputs) {
    // A DataOption, DataVariable or ExecutableFolder source searches the program folder itself.
    if (folder.Source != TProgramFolderSource::UserDataFolder) return folder.Path;
    for (const std::string& candidate :
         {PicturesFolderSetting(inputs), WithSlash(inputs.Home) + "Pictures"}) {
        if (IsFolder(candidate)) return WithSlash(candidate);
    }
    return WithSlash(inputs.Home);
}

std::string DescribeProgramFolder(const TProgramFolder& folder) {
    switch (folder.Source) {
        case TProgramFolderSource::DataOption:
            return folder.Path + " (--data)";
        case TProgramFolderSource::DataVariable:
            return folder.Path + " (CORVANE_DATA)";
        case TProgramFolderSource::ExecutableFolder:
            return folder.Path + " (program's own folder)";
        case TProgramFolderSource::UserDataFolder:
            return folder.Path + " (user data folder)";
    }
    // Reached only by a value outside the four sources.
    return folder.Path;
}

}  // namespace corvane
