// The window's command line. --help (-h) and --version print and end; any
// other option is a usage error; "--" ends the options. Every other
// parameter starts the batch run after start-up, and one that names a
// folder makes it the search folder of that run.
#pragma once

#include <string>
#include <vector>

namespace corvane {

struct TStartOptions {
    enum class TAction { OpenWindow, PrintHelp, PrintVersion, UsageError };
    TAction Action = TAction::OpenWindow;
    bool Batch = false;
    // The folder named, absolute and free of links, ending in "/"; empty:
    // the saved search folder.
    std::string SearchFolder;
    std::string Error;  // UsageError: what is wrong
};

TStartOptions ParseStartOptions(const std::vector<std::string>& parameters);

}  // namespace corvane
