// Names of files and folders as the system resolves them, for every place
// that takes a name from the user (the command line, the window's edits).
#pragma once

#include <string>

namespace corvane {

// Name in full: taken from the current folder when relative, its folder
// part resolved through the file system (links, "." and ".." as the system
// follows them), its last component kept as given, so that a symbolic link
// named as the file is the link itself, not its target. A last component
// "." or ".." is resolved with the folder; a name ending in "/" keeps it.
// Where the folder part does not exist, its existing beginning is resolved
// and the rest taken as written. An empty name stays empty.
std::string FullFileName(const std::string& name);

}  // namespace corvane
