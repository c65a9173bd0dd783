/*
 * Starts an engine on the program folder for one command. The constructor wires the terminal
 * controls and the desktop trash into the engine; Start picks the folder, sets the default search
 * folder, opens the tables and then settles the undo journal. The rest are small helpers the
 * commands share: picking a signature record by name, checking a margin text, and a pair of
 * exclusive on/off flags.
 */
#include "cli/EngineSession.h"

#include <iostream>

#include "review/FileActions.h"
#include "util/FileNames.h"
#include "util/StrToInt.h"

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
    // Each line Reconcile reports goes both to the engine's log and to standard error.
    for (const std::string& line : actions.Reconcile()) {
        Engine.AppendToLog(line);
        std::cerr << "corvane-cli: " << line << '\n';
    }
}

bool SelectSignatureRecord(TCorvaneEngine& engine, const std::string& fileName) {
    // The name as given is tried before its full form, so a record stored under the given spelling
    // is found first; a relative name then gets its second try as FullFileName resolves it.
    for (const std::string& name : {fileName, FullFileName(fileName)}) {
        TStoreTable& table = engine.Signatures.SignaturesTable;
        table.BeginKey();
        engine.Signatures.SignaturesTableFileName.SetValue(ExtractFileName(name));
        engine.Signatures.SignaturesTableFilePath.SetValue(ExtractFilePath(name));
        // Each try sets a fresh key of name and folder; the first record found stays current.
        if (table.SeekKey()) return true;
    }
    return false;
}

std::string MarginProblem(const std::string& text) {
    int32_t margin = 0;
    if (!TryStrToInt(text, margin))
        return Format("'%s' is not a valid integer value", text.c_str());
    // 0 passes; only a negative number or text that is not an integer is refused.
    if (margin < 0) return Format("the margin %s is below 0", text.c_str());
    return "";
}

void TSwitchOption::Add(CLI::App& command, const std::string& on, const std::string& onText,
                        const std::string& off, const std::string& offText) {
    On = command.add_flag(on, onText);
    // excludes makes CLI11 refuse both flags at once as a parse error.
    Off = command.add_flag(off, offText)->excludes(On);
}

void TSwitchOption::ApplyTo(bool& setting) const {
    if (On != nullptr && On->count() > 0) setting = true;
    // Off is read last, but since the two exclude each other, at most one ever counts.
    if (Off != nullptr && Off->count() > 0) setting = false;
}

}  // namespace corvane
