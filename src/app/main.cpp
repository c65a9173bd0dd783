// Program entry: the main window and the message loop (see StartOptions.h
// for the command line).
#include <QApplication>
#include <cstdio>
#include <string>
#include <vector>

#include "app/CorvaneUnit.h"
#include "app/SignalWatch.h"
#include "app/StartOptions.h"

#ifndef CORVANE_VERSION
// The build may define the version; without it, --version prints "unknown".
#define CORVANE_VERSION "unknown"
#endif

namespace {

constexpr const char* kUsage = "usage: corvane [--help | --version] [--] [FOLDER | PARAMETER]\n";

constexpr const char* kHelp =
    "Finds duplicate and near-duplicate pictures.\n"
    "\n"
    "Without a parameter the window opens. With a parameter, the window opens and\n"
    "runs the batch: bitmaps under the search folder are converted to JPEG (each\n"
    "bitmap goes to the trash unless Use trash is off), then the signatures are\n"
    "computed and all matches identified; the status line then sums up what was\n"
    "done. A FOLDER is the search folder of that run (Corvane.INI keeps the saved\n"
    "one unless it is changed in the window); any other PARAMETER runs the batch\n"
    "on the saved search folder.\n"
    "\n"
    "  -h, --help   show this text and exit\n"
    "  --version    show the version and exit\n"
    "  --           what follows is a parameter, even if it begins with -\n"
    "\n"
    "SIGTERM or Ctrl+C stops a running run as Stop does, then closes the window.\n"
    "Exit status: 0 closed, 1 another Corvane uses the program folder, 2 usage error.\n";

}  // namespace

int main(int argc, char** argv) {
    using corvane::TStartOptions;
    // argv[0], the program's own name, is left out; only the parameters reach the parser.
    const TStartOptions options =
        corvane::ParseStartOptions(std::vector<std::string>(argv + 1, argv + argc));
    // Help, version and usage errors return before QApplication is built, so no window is ever
    // created for them.
    switch (options.Action) {
        case TStartOptions::TAction::PrintHelp:
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            return 0;
        case TStartOptions::TAction::PrintVersion:
            std::printf("corvane %s\n", CORVANE_VERSION);
            return 0;
        case TStartOptions::TAction::UsageError:
            // One message, then the usage line and a pointer to --help, all on standard error;
            // exit status 2, as the help text states.
            std::fprintf(stderr, "corvane: %s\n%sTry 'corvane --help'.\n", options.Error.c_str(),
                         kUsage);
            return 2;
        case TStartOptions::TAction::OpenWindow:
            break;
    }
    // Qt reads none of the parameters: they are all the program's.
    int qtArgc = 1;
    // Qt keeps the count by reference, so qtArgc must outlive application; both are locals of
    // main.
    QApplication application(qtArgc, argv);
    // The form learns only whether to run the batch; the run's folder is set on its engine just
    // after, before the window is shown.
    corvane::TCorvaneForm form("", options.Batch);
    form.Engine().RunSearchPath = options.SearchFolder;
    // Created after the form and so destroyed before it: the previous SIGTERM and SIGINT handlers
    // come back while the form still exists.
    corvane::TSignalWatch signalWatch;
    QObject::connect(&signalWatch, &corvane::TSignalWatch::Received, &form,
                     &corvane::TCorvaneForm::CloseOnSignal);
    form.show();
    // The window is shown first; when another instance holds the program folder, main returns 1
    // without entering the event loop.
    if (form.FolderInUse()) return 1;
    return application.exec();
}
