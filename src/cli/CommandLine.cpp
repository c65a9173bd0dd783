/*
 * Builds the CLI11 application of corvane-cli and runs the chosen subcommand. The constructor
 * declares the global options, requires exactly one subcommand and adds help; AddCommand stores
 * each command's callable under its name, and Execute parses and then calls the callable of the
 * chosen subcommand. Run turns an EUsage into exit status 2 and any other standard exception into
 * 1, each with one line on standard error.
 */
#include "cli/CommandLine.h"

#include <iostream>

namespace corvane {

namespace {

constexpr const char* kFooter =
    "Run 'corvane-cli help COMMAND' for the options of a command.\n"
    "\n"
    "The program folder holds the tables, Corvane.INI and the text files: --data DIR,\n"
    "else $CORVANE_DATA, else the program's own folder when it can be written, else\n"
    "$XDG_DATA_HOME/corvane (~/.local/share/corvane). 'corvane-cli where' names it.\n"
    "\n"
    "Exit status: 0 done; 1 an error (its message on standard error); 2 a usage error.";

// The hint names the chosen subcommand's --help, or the program's when none was chosen. A
// RequiredError with no subcommand is the missing command: no words left gives "no command given",
// else the first leftover is named. For example "corvane-cli frob" gives "corvane-cli: unknown
// command frob (see 'corvane-cli --help')".
std::string UsageLine(const CLI::App* app, const CLI::Error& error) {
    std::string message = error.what();
    std::string hint = "corvane-cli --help";
    for (const CLI::App* command : app->get_subcommands())
        hint = "corvane-cli " + command->get_name() + " --help";
    if (app->get_subcommands().empty() && error.get_name() == "RequiredError") {
        const std::vector<std::string> rest = app->remaining();
        message = rest.empty() ? "no command given" : "unknown command " + rest.front();
    }
    return std::string(kProgramName) + ": " + message + " (see '" + hint + "')\n";
}

}  // namespace

void ReportError(const std::string& message) {
    // Standard output is flushed first so that, when both streams go to one place, the error
    // follows what was already printed.
    std::cout.flush();
    std::cerr << kProgramName << ": " << message << std::endl;
}

TCommandLine::TCommandLine()
    : app_("Find duplicate and near-duplicate pictures, headless.", kProgramName) {
    app_.set_version_flag("--version", std::string(kProgramName) + " " + CORVANE_VERSION);
    app_.add_option("--data", globals_.DataFolder, "Program folder to use for this run")
        ->type_name("DIR");
    app_.add_flag("-q,--quiet", globals_.Quiet, "No progress bar on standard error");
    // Exactly one command per call; Execute relies on a chosen subcommand being there after a
    // successful parse.
    app_.require_subcommand(1);
    // Lets the global options such as --data and -q also come after the command's name.
    app_.fallthrough();
    app_.footer(kFooter);
    app_.failure_message(UsageLine);

    // The help command's argument lives in a shared string that the parse fills and the callable
    // reads.
    auto command = std::make_shared<std::string>();
    CLI::App* help = AddCommand("help", "Show the help of a command, or of the program",
                                [this, command] { return ShowHelp(*command); });
    help->add_option("COMMAND", *command, "Command to explain");
}

CLI::App* TCommandLine::AddCommand(const std::string& name, const std::string& description,
                                   std::function<int()> run) {
    runs_[name] = std::move(run);
    CLI::App* command = app_.add_subcommand(name, description);
    command->footer("Exit status: 0 done; 1 an error; 2 a usage error.");
    return command;
}

// Empty prints the program's help, a known name prints that command's help, and any other name
// throws EUsage, which Run turns into status 2.
int TCommandLine::ShowHelp(const std::string& command) {
    if (command.empty()) {
        // app_.help() would show the help of the chosen command, "help".
        std::cout << app_.get_formatter()->make_help(&app_, kProgramName,
                                                     CLI::AppFormatMode::Normal);
        return kExitDone;
    }
    // The empty filter lists every added subcommand, not only the ones parsed.
    for (const CLI::App* sub : app_.get_subcommands({})) {
        if (sub->get_name() == command) {
            std::cout << sub->help(kProgramName);
            return kExitDone;
        }
    }
    throw EUsage("unknown command " + command);
}

TProgramFolder TCommandLine::ProgramFolder() const {
    // The chosen folder is always worked out first; --data then overrides it, with a slash added
    // when missing, so /tmp/pics becomes /tmp/pics/ and an empty value becomes "/".
    TProgramFolder folder = ChooseProgramFolder(CurrentProgramFolderInputs());
    if (globals_.DataFolder) {
        folder = {*globals_.DataFolder, TProgramFolderSource::DataOption};
        if (folder.Path.empty() || folder.Path.back() != '/') folder.Path += '/';
    }
    MakeProgramFolder(folder);
    // A folder the user named may be mistyped: its creation is told.
    if (folder.Created && folder.Source != TProgramFolderSource::UserDataFolder)
        ReportError("created the program folder " + DescribeProgramFolder(folder));
    return folder;
}

void TCommandLine::RefuseDataOption(const std::string& command) const {
    if (globals_.DataFolder) throw EUsage("--data has no meaning for " + command);
}

int TCommandLine::Execute(int argc, char** argv) {
    try {
        // --help and --version arrive as CLI::Success and return app_.exit's status; any parse
        // error is printed through UsageLine and returns 2, whatever code CLI11 would give.
        app_.parse(argc, argv);
    } catch (const CLI::Success& done) {
        return app_.exit(done);
    } catch (const CLI::ParseError& error) {
        app_.exit(error);
        return kExitUsage;
    }
    // Every subcommand is added through AddCommand, which stores its callable under the same name,
    // so at() finds it.
    const CLI::App* chosen = app_.get_subcommands().front();
    return runs_.at(chosen->get_name())();
}

// A thrown EUsage points to the program's --help and gives 2; any other standard exception gives 1
// through ReportError.
int TCommandLine::Run(int argc, char** argv) {
    try {
        return Execute(argc, argv);
    } catch (const EUsage& error) {
        std::cout.flush();
        std::cerr << kProgramName << ": " << error.what() << " (see 'corvane-cli --help')"
                  << std::endl;
        return kExitUsage;
    } catch (const std::exception& error) {
        ReportError(error.what());
        return kExitError;
    }
}

}  // namespace corvane
