// The commands that run the engine on the tables: compute, identify,
// match-single, convert, batch; and where, which names the program folder.
// Options override the settings of Corvane.INI for one run; nothing is
// written back.
#include <cstring>
#include <iostream>
#include <memory>

#include "cli/CommandLine.h"
#include "cli/EngineSession.h"
#include "util/FileNames.h"
#include "util/StopSignals.h"

namespace corvane {

namespace {

// The margin, colour and rotation options of one command; AddTo must run before ApplyTo, which
// dereferences MarginOption.
struct TMatchOptions {
    std::string Margin;
    CLI::Option* MarginOption = nullptr;
    TSwitchOption Colors, Rotations;

    void AddTo(CLI::App& command) {
        // The margin is kept as text and checked by MarginProblem, since it is handed on to the
        // controls as text.
        MarginOption =
            command.add_option("--margin", Margin, "Match margin (default: Corvane.INI, else 25)")
                ->type_name("N")
                ->check(CLI::Validator(MarginProblem, ""));
        Colors.Add(command, "--colors", "Compare every colour value", "--sum",
                   "Compare the sums of the colour values");
        Rotations.Add(command, "--rotations",
                      "Also match copies turned by 90, 180 or 270 degrees or mirrored",
                      "--no-rotations", "Match copies only as they stand");
    }
    void ApplyTo(TCliControls& controls) const {
        // The controls are changed only when --margin was given, so the value the session already
        // holds stays otherwise.
        if (MarginOption->count() > 0) controls.Margin = Margin;
        Colors.ApplyTo(controls.Colors);
        Rotations.ApplyTo(controls.Rotations);
    }
};

// The picture formats a compute run reads, named as in the setting Formats.
struct TFormatsOption {
    std::string Formats;
    CLI::Option* Option = nullptr;

    void AddTo(CLI::App& command) {
        Option = command
                     .add_option("--formats", Formats,
                                 "Picture formats to read, separated by commas: "
                                 "JPG,GIF,BMP,PNG,WEBP,TIFF,HEIC,AVIF (default: Corvane.INI, "
                                 "else JPG,GIF,BMP)")
                     ->type_name("LIST")
                     ->check(CLI::Validator(TPictureFormats::Problem, "LIST"));
    }
    void ApplyTo(TCliControls& controls) const {
        // The list is parsed only when --formats was given; it has already passed
        // TPictureFormats::Problem.
        if (Option->count() > 0) controls.PictureFormats = TPictureFormats::Parse(Formats);
    }
};

struct TComputeOptions {
    std::string Folder;
    CLI::Option* FolderOption = nullptr;
    TSwitchOption SubDirs, Normalize, Incremental, Orientation;
    // A plain flag: it can only turn Force on, never off.
    bool Force = false;
    TFormatsOption Formats;
    TMatchOptions Match;

    void AddTo(CLI::App& command) {
        AddFolder(command);
        SubDirs.Add(command, "--subdirs", "Walk the sub-folders too", "--no-subdirs",
                    "Only the search folder itself");
        command.add_flag("--force", Force, "Compute every signature again");
        Normalize.Add(command, "--normalize", "Normalise the brightness before computing",
                      "--no-normalize", "Compute on the pictures as they are");
        Incremental.Add(command, "--incremental", "Search the matches of every changed signature",
                        "--no-incremental", "Leave the match table alone");
        Formats.AddTo(command);
        Orientation.Add(command, "--orientation",
                        "Turn JPEG and HEIC pictures upright by their orientation tag first",
                        "--no-orientation", "Take the pictures' pixels as they are stored");
        Match.AddTo(command);
    }
    // Separate from AddTo so that convert can register the folder alone.
    void AddFolder(CLI::App& command) {
        FolderOption =
            command.add_option("--folder", Folder, "Search folder (default: Corvane.INI)")
                ->type_name("DIR");
    }
    void ApplyTo(TCliControls& controls) const {
        // In full, so that messages name it so; the engine resolves the rest
        // and refuses a folder that does not exist.
        if (FolderOption->count() > 0) controls.Search = FullFileName(Folder);
        SubDirs.ApplyTo(controls.SubDirs);
        if (Force) controls.Force = true;
        Normalize.ApplyTo(controls.Normalize);
        Incremental.ApplyTo(controls.IncrMatch);
        // These checks are needed because convert registers only the folder, leaving
        // Formats.Option and Match.MarginOption null.
        if (Formats.Option != nullptr) Formats.ApplyTo(controls);
        Orientation.ApplyTo(controls.ApplyOrientation);
        if (Match.MarginOption != nullptr) Match.ApplyTo(controls);
    }
};

struct TWorkersOption {
    int Workers = 0;
    CLI::Option* Option = nullptr;

    void AddTo(CLI::App& command) {
        Option = command
                     .add_option("--workers", Workers,
                                 "Threads computing signatures (default: Corvane.INI, else "
                                 "the processor count)")
                     ->type_name("N")
                     ->check(CLI::NonNegativeNumber);
    }
    void ApplyTo(TCorvaneEngine& engine) const {
        if (Option->count() > 0) engine.Workers = Workers;
    }
};

// Runs a long command on the started session. Ctrl+C and SIGTERM stop it as
// the Stop button does, and the exit status is then the one a shell gives a
// program ended by that signal (128 + its number). BadFiles.txt is written
// also when the command fails.
template <class F>
int LongRun(TEngineSession& session, F body) {
    // The signal watcher is set up before Start and shares the session's stop flag, so a signal
    // during start-up also stops the run.
    TStopOnSignals signals(session.Controls.StopFlag);
    try {
        session.Start();
        body();
    } catch (...) {
        // The bad-file list is saved before the error is passed on.
        session.Engine.SaveBadFiles();
        throw;
    }
    session.Engine.SaveBadFiles();
    if (signals.Signal() == 0) return kExitDone;
    ReportError(
        Format("stopped by SIG%s; what was done is kept", ::sigabbrev_np(signals.Signal())));
    // For example, Ctrl+C (SIGINT, 2) reports "stopped by SIGINT" and exits with 130; SIGTERM (15)
    // exits with 143.
    return 128 + signals.Signal();
}

void RegisterCompute(TCommandLine& commandLine) {
    auto options = std::make_shared<TComputeOptions>();
    auto workers = std::make_shared<TWorkersOption>();
    CLI::App* command = commandLine.AddCommand(
        "compute", "Bring the signature table up to date with the search folder",
        [&commandLine, options, workers] {
            TEngineSession session(commandLine);
            return LongRun(session, [&] {
                // Options are applied inside the body, after session.Start(), just before the
                // engine runs.
                options->ApplyTo(session.Controls);
                workers->ApplyTo(session.Engine);
                session.Engine.ComputeButtonClick();
            });
        });
    options->AddTo(*command);
    workers->AddTo(*command);
}

void RegisterIdentify(TCommandLine& commandLine) {
    auto options = std::make_shared<TMatchOptions>();
    CLI::App* command =
        commandLine.AddCommand("identify", "Fill the match table with every pair within the margin",
                               [&commandLine, options] {
                                   TEngineSession session(commandLine);
                                   return LongRun(session, [&] {
                                       options->ApplyTo(session.Controls);
                                       session.Engine.Matcher.IdentifyButtonClick();
                                   });
                               });
    options->AddTo(*command);
}

void RegisterMatchSingle(TCommandLine& commandLine) {
    auto options = std::make_shared<TMatchOptions>();
    auto file = std::make_shared<std::string>();
    CLI::App* command = commandLine.AddCommand(
        "match-single", "Fill the match table with the matches of one stored picture",
        [&commandLine, options, file] {
            TEngineSession session(commandLine);
            // match-single does not go through LongRun: it installs no signal handling and does
            // not save the bad-file list.
            session.Start();
            options->ApplyTo(session.Controls);
            // A FILE with no signature record fails the command before any matching.
            if (!SelectSignatureRecord(session.Engine, *file))
                throw Exception("No signature record for " + FullFileName(*file));
            session.Engine.Matcher.MatchSingleButtonClick();
            return kExitDone;
        });
    command->add_option("FILE", *file, "A picture of the signature table")->required();
    options->AddTo(*command);
}

void RegisterConvert(TCommandLine& commandLine) {
    auto options = std::make_shared<TComputeOptions>();
    CLI::App* command = commandLine.AddCommand(
        "convert", "Replace every BMP file under the search folder with a JPEG file",
        [&commandLine, options] {
            TEngineSession session(commandLine);
            return LongRun(session, [&] {
                options->ApplyTo(session.Controls);
                TCorvaneEngine& engine = session.Engine;
                // Search is read after ApplyTo, so --folder is the folder converted.
                engine.ConvertBitmaps(session.Controls.Search);
                std::cout << engine.ConversionSummary() << std::endl;
                // Bitmaps found and none converted (a full disk, say): a failure.
                if (engine.Conversion.Failed > 0 && engine.Conversion.Converted == 0 &&
                    !session.Controls.StopRequested())
                    throw Exception(Format("No bitmap could be converted (%d failed)",
                                           engine.Conversion.Failed));
            });
        });
    // Only --folder is registered for convert; ApplyTo copes with the other options being absent.
    options->AddFolder(*command);
}

void RegisterBatch(TCommandLine& commandLine) {
    auto workers = std::make_shared<TWorkersOption>();
    CLI::App* command =
        commandLine.AddCommand("batch", "Convert, compute and identify, as the window's batch run",
                               [&commandLine, workers] {
                                   TEngineSession session(commandLine);
                                   return LongRun(session, [&] {
                                       workers->ApplyTo(session.Engine);
                                       // Batch takes only --workers; everything else comes from
                                       // the session's settings.
                                       session.Engine.BatchRun();
                                   });
                               });
    workers->AddTo(*command);
}

}  // namespace

void RegisterTableCommands(TCommandLine& commandLine) {
    RegisterCompute(commandLine);
    RegisterIdentify(commandLine);
    RegisterMatchSingle(commandLine);
    RegisterConvert(commandLine);
    RegisterBatch(commandLine);
}

void RegisterFolderCommands(TCommandLine& commandLine) {
    auto verbose = std::make_shared<bool>(false);
    CLI::App* command = commandLine.AddCommand(
        "where", "Print the program folder this run would use", [&commandLine, verbose] {
            const TProgramFolder folder = commandLine.ProgramFolder();
            // Without -v only the folder path is printed.
            std::cout << (*verbose ? DescribeProgramFolder(folder) : folder.Path) << '\n';
            return kExitDone;
        });
    command->add_flag("-v,--verbose", *verbose, "Say also why this folder is used");
}

}  // namespace corvane
