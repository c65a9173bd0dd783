/*
 * Walks the parameters once, left to right. Before "--", help and version end the walk at once and
 * any other word starting with "-" is a usage error; every other parameter sets Batch, and the one
 * that resolves to an existing folder becomes the search folder.
 */
#include "app/StartOptions.h"

#include <filesystem>

namespace corvane {

namespace {

// The returned options carry only the action and its text; Batch and SearchFolder keep their
// defaults.
TStartOptions UsageError(const std::string& error) {
    TStartOptions options;
    options.Action = TStartOptions::TAction::UsageError;
    options.Error = error;
    return options;
}

}  // namespace

TStartOptions ParseStartOptions(const std::vector<std::string>& parameters) {
    TStartOptions options;
    bool optionsEnded = false;
    for (const std::string& parameter : parameters) {
        if (!optionsEnded && parameter == "--") {
            optionsEnded = true;
            continue;
        }
        if (!optionsEnded && (parameter == "--help" || parameter == "-h")) {
            options.Action = TStartOptions::TAction::PrintHelp;
            return options;
        }
        if (!optionsEnded && parameter == "--version") {
            options.Action = TStartOptions::TAction::PrintVersion;
            return options;
        }
        // A lone "-" is too short to count as an option, so it falls through as a parameter.
        if (!optionsEnded && parameter.size() > 1 && parameter[0] == '-')
            return UsageError("unknown option " + parameter);
        options.Batch = true;
        std::error_code error;
        const std::filesystem::path folder = std::filesystem::canonical(parameter, error);
        // A parameter that cannot be resolved, or is not a folder, has still set Batch; it just
        // names no folder.
        if (error || !std::filesystem::is_directory(folder, error)) continue;
        if (!options.SearchFolder.empty()) return UsageError("more than one folder given");
        options.SearchFolder = folder.string();
        if (options.SearchFolder.back() != '/') options.SearchFolder += '/';
    }
    return options;
}

}  // namespace corvane
