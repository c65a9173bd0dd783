/*
 * Carries out the delete, move and undo subcommands through TFileActions, built over the engine's
 * signature and match tables and the undo journal in the program folder. Each command's lambda
 * starts an engine session, then its Run...Command function resolves the names, runs the action,
 * adds a hint to some refusals and reports every result. The highest status among the results
 * becomes the exit status. Option values sit in shared pointers that the parse fills and the
 * lambdas read later.
 */
#include "cli/ActionCommands.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>

#include "cli/CommandLine.h"
#include "cli/EngineSession.h"
#include "review/FileActions.h"
#include "util/FileNames.h"

namespace corvane {

namespace {

// Every command builds fresh actions on the same journal file, so a step one command writes is the
// one a later undo finds. UseTrash off makes deleted or replaced files go for good.
TFileActions ActionsOf(TCorvaneEngine& engine, TTrashCan& trash, bool permanent) {
    TFileActions actions(engine.Signatures.SignaturesTable, engine.Matches.MatchTable, &trash,
                         engine.State.ProgramFolder + kUndoJournalFileName);
    actions.UseTrash = !permanent;
    // Told before the action; a script has nobody to ask.
    actions.OnForget = [](const std::string& note) {
        std::cerr << "corvane-cli: note: " << note << '\n';
        return true;
    };
    return actions;
}

// Done prints the message on standard output and gives 0; any other status prints it as an error
// line and gives 1.
int Report(const TActionResult& result) {
    if (result.Status == TActionStatus::Done) {
        std::cout << result.Message << '\n';
        return 0;
    }
    ReportError(result.Message);
    return kExitError;
}

// Every result, and what one undo then does.
int ReportAll(const std::vector<TActionResult>& results, const char* verb) {
    // status keeps the highest code seen and done counts the successes. For three results with one
    // refused: two messages, one error line, a return of 1, and "all 2" in the undo line.
    int status = 0;
    size_t done = 0;
    for (const TActionResult& result : results) {
        status = std::max(status, Report(result));
        if (result.Status == TActionStatus::Done) ++done;
    }
    // Printed only when more than one action was done.
    if (done > 1) std::cout << "One corvane-cli undo " << verb << " all " << done << " back.\n";
    return status;
}

}  // namespace

int RunDeleteCommand(TCorvaneEngine& engine, TTrashCan& trash,
                     const std::vector<std::string>& files, bool permanent) {
    TFileActions actions = ActionsOf(engine, trash, permanent);
    // Names as the system resolves them; what is not a file is refused for itself.
    std::vector<std::string> names;
    for (const std::string& file : files) names.push_back(FullFileName(file));
    // The whole list goes to DeleteAll at once, which gives back one result per file.
    std::vector<TActionResult> results = actions.DeleteAll(names);
    // Only NoTrash results get the --permanent hint; every other message is left as it is.
    for (TActionResult& result : results)
        if (result.Status == TActionStatus::NoTrash)
            result.Message += "; the file was left in place (--permanent deletes it for good)";
    return ReportAll(results, "brings");
}

int RunMoveCommand(TCorvaneEngine& engine, TTrashCan& trash,
                   const std::vector<std::string>& sources, const std::string& destination,
                   bool replace, bool permanent) {
    TFileActions actions = ActionsOf(engine, trash, permanent);
    const std::string target = FullFileName(destination);
    // With one source the destination may be a folder or a new name; with several it must already
    // be a folder, else nothing is tried and the exit status is 2.
    if (sources.size() > 1 && !std::filesystem::is_directory(target)) {
        ReportError("Moving several files needs a folder to move them into: " + target +
                    " is not one.");
        return kExitUsage;
    }
    std::vector<TMoveOrder> moves;
    // Every order carries the same resolved target, whether folder or new name.
    for (const std::string& source : sources) moves.push_back({FullFileName(source), target});
    std::vector<TActionResult> results = actions.MoveAll(moves, replace);
    for (TActionResult& result : results)
        if (result.Status == TActionStatus::DestinationTaken)
            result.Message += " Nothing was moved (--replace replaces it).";
    return ReportAll(results, "moves");
}

int RunUndoCommand(TCorvaneEngine& engine, TTrashCan& trash, bool passOver) {
    // Undo always builds its actions with the trash in use (permanent false).
    TActionResult result = ActionsOf(engine, trash, false).Undo(passOver);
    // Only a step that cannot be undone gets the --skip hint.
    if (result.Status == TActionStatus::CannotUndo)
        result.Message +=
            " It stays in the undo journal; corvane-cli undo --skip passes over it "
            "and undoes the step before.";
    return Report(result);
}

void RegisterActionCommands(TCommandLine& commandLine) {
    // CLI11 writes these values during the parse, after this function has returned; the shared
    // pointers keep them alive for the lambda.
    auto files = std::make_shared<std::vector<std::string>>();
    auto permanent = std::make_shared<bool>(false);
    CLI::App* remove = commandLine.AddCommand(
        "delete", "Move pictures to the desktop trash, with their records and rows (one undo step)",
        [&commandLine, files, permanent] {
            TEngineSession session(commandLine);
            session.Start();
            return RunDeleteCommand(session.Engine, session.Trash, *files, *permanent);
        });
    remove->add_option("FILE", *files, "Pictures to delete")->required();
    remove->add_flag("--permanent", *permanent, "Delete for good instead of to the trash");

    auto names = std::make_shared<std::vector<std::string>>();
    auto replace = std::make_shared<bool>(false);
    auto replacedForGood = std::make_shared<bool>(false);
    CLI::App* moveCommand = commandLine.AddCommand(
        "move",
        "Move pictures (FILE... DEST, DEST a folder for several), with their records and rows; "
        "never replaces without --replace (one undo step)",
        [&commandLine, names, replace, replacedForGood] {
            TEngineSession session(commandLine);
            session.Start();
            // expected(2, -1) gives names at least two words, so end() - 1 never passes begin():
            // the last word is the destination and all before it are sources. For "a.jpg b.jpg
            // dir" the sources are a.jpg and b.jpg.
            const std::vector<std::string> sources(names->begin(), names->end() - 1);
            return RunMoveCommand(session.Engine, session.Trash, sources, names->back(), *replace,
                                  *replacedForGood);
        });
    moveCommand->add_option("FILE... DEST", *names, "Pictures to move, then a folder or new name")
        ->required()
        ->expected(2, -1);
    moveCommand->add_flag("--replace", *replace,
                          "Replace a file of that name (it goes to the trash)");
    // For move, --permanent only decides how a replaced file goes; it has an effect only together
    // with --replace.
    moveCommand->add_flag("--permanent", *replacedForGood, "The replaced file is deleted for good");

    auto skip = std::make_shared<bool>(false);
    CLI::App* undo = commandLine.AddCommand(
        "undo", "Undo the last delete, move or conversion (of the window or corvane-cli)",
        [&commandLine, skip] {
            TEngineSession session(commandLine);
            session.Start();
            return RunUndoCommand(session.Engine, session.Trash, *skip);
        });
    undo->add_flag("--skip", *skip,
                   "When the last step cannot be undone, pass over it and undo the one before");
}

}  // namespace corvane
