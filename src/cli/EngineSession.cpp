#include "cli/EngineSession.h"

#include <iostream>

#include "review/FileActions.h"

namespace corvane {

TEngineSession::TEngineSession(const TCommandLine& commandLine)
    : Controls(!commandLine.Globals().Quiet), Engine(Controls), commandLine_(commandLine) {
    Engine.Trash = &Trash;
}

void TEngineSession::Start() {
    const TProgramFolder folder = commandLine_.ProgramFolder();
    Engine.DefaultSearchPath = DefaultSearchFolder(folder, CurrentProgramFolderInputs());
    Engine.StartUp(folder.Path);
    // Undo steps a crash or a full disk cut short are settled before anything else.
    TFileActions actions(Engine.Signatures.SignaturesTable, Engine.Matches.MatchTable, &Trash,
                         Engine.State.ProgramFolder + kUndoJournalFileName);
    for (const std::string& line : actions.Reconcile()) {
        Engine.AppendToLog(line);
        std::cerr << "corvane-cli: " << line << '\n';
    }
}

void TSwitchOption::Add(CLI::App& command, const std::string& on, const std::string& onText,
                        const std::string& off, const std::string& offText) {
    On = command.add_flag(on, onText);
    Off = command.add_flag(off, offText)->excludes(On);
}

void TSwitchOption::ApplyTo(bool& setting) const {
    if (On != nullptr && On->count() > 0) setting = true;
    if (Off != nullptr && Off->count() > 0) setting = false;
}

}  // namespace corvane
