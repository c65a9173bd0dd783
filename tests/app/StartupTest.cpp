/*
 * Tests how the program starts and ends. Options are checked on the real executable through a
 * shell pipe, and parameter parsing through ParseStartOptions alone. A spawned batch run is sent
 * SIGTERM. Other tests cover default and saved settings, captions and hints, a second window on a
 * folder in use, a table that cannot open, and which files closing writes. Most tests rely on the
 * fixture's recorded errors and its program folder under a fresh root.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "FormFixture.h"
#include "app/GroupsTab.h"
#include "app/RenderWindow.h"
#include "app/StartOptions.h"
#include "scan/TextFiles.h"

namespace fs = std::filesystem;

namespace corvane {
namespace {

using StartupTest = FormFixture;

// The window's own options print and end, and an option it does not know is
// a usage error: no window, no batch, no file of the program folder touched.
TEST_F(StartupTest, OptionsPrintAndEnd) {
    // Each case gives an option, the exit status expected and the text the combined output must
    // start with.
    const struct {
        const char* option;
        int status;
        const char* expected;
    } cases[] = {{"--help", 0, "usage: corvane"},
                 {"-h", 0, "usage: corvane"},
                 {"--version", 0, "corvane "},
                 {"-v", 2, "corvane: unknown option -v\nusage: corvane"},
                 {"--frobnicate", 2, "corvane: unknown option --frobnicate\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        // CORVANE_DATA points the program at this test's folder, the offscreen platform needs no
        // display, timeout caps a hung run at 20 s, and 2>&1 brings stderr into the pipe.
        const std::string command = "CORVANE_DATA='" + programFolder +
                                    "' QT_QPA_PLATFORM=offscreen timeout 20 '" + CORVANE_WINDOW +
                                    "' " + c.option + " 2>&1";
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string out;
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
        // pclose gives a wait status; an exit not made normally becomes -1, which matches no
        // expected status.
        const int status = ::pclose(pipe);
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, c.status);
        // rfind at position 0 checks a prefix: "--frobnicate" must begin with its unknown-option
        // line, whatever follows.
        EXPECT_EQ(out.rfind(c.expected, 0), 0u) << out;
        // Checked after every case: none of the options wrote anything into the program folder.
        EXPECT_TRUE(fs::is_empty(programFolder));
    }
}

// Any parameter starts the batch run; one that names a folder is its search
// folder; "--" ends the options.
TEST_F(StartupTest, ParametersStartTheBatchAndAFolderIsItsSearchFolder) {
    using TAction = TStartOptions::TAction;
    fs::create_directories(Path("one"));
    fs::create_directories(Path("two"));
    // The link resolves to one, so a search folder given through it is expected as one's own path.
    fs::create_symlink(Path("one"), Path("link"));
    const std::string one = Path("one") + "/";
    // Per the cases: "-" and a missing path still start a batch with no folder; two folders are a
    // usage error; after "--", "-v" and "--help" are plain parameters; "--version" wins over a
    // later "-v".
    const struct {
        std::vector<std::string> parameters;
        TAction action;
        bool batch;
        std::string folder;
    } cases[] = {
        {{}, TAction::OpenWindow, false, ""},
        {{"go"}, TAction::OpenWindow, true, ""},
        {{"-"}, TAction::OpenWindow, true, ""},
        {{Path("missing")}, TAction::OpenWindow, true, ""},
        {{Path("one")}, TAction::OpenWindow, true, one},
        {{Path("link") + "/"}, TAction::OpenWindow, true, one},
        {{"go", Path("one")}, TAction::OpenWindow, true, one},
        {{"--", "-v"}, TAction::OpenWindow, true, ""},
        {{"-v"}, TAction::UsageError, false, ""},
        {{Path("one"), Path("two")}, TAction::UsageError, false, ""},
        {{"--version", "-v"}, TAction::PrintVersion, false, ""},
        {{"--", "--help"}, TAction::OpenWindow, true, ""},
    };
    for (const auto& c : cases) {
        // Only the parsing runs here; no process or window starts.
        const TStartOptions options = ParseStartOptions(c.parameters);
        EXPECT_EQ(options.Action, c.action) << ::testing::PrintToString(c.parameters);
        EXPECT_EQ(options.Batch, c.batch) << ::testing::PrintToString(c.parameters);
        EXPECT_EQ(options.SearchFolder, c.folder) << ::testing::PrintToString(c.parameters);
    }
}

// The program itself on SIGTERM during a batch run on a folder: the run
// stops as with Stop and the window closes as on Quit, so the program ends
// with status 0, its settings written (with the saved search folder, not the
// folder of that run), and its tables open at the next start without a
// repair.
TEST_F(StartupTest, SigtermEndsTheProgramAsQuitDoes) {
    const std::vector<std::string> samples = WriteSamplePictures(Path("pics"));
    // Forty copies of each sample keep the compute run busy long enough for SIGTERM to arrive
    // during it.
    for (int copy = 0; copy < 40; ++copy)
        for (size_t i = 0; i < samples.size(); ++i)
            fs::copy_file(samples[i],
                          Path("pics/" + std::to_string(copy) + "-" + std::to_string(i) + ".jpg"));
    {
        TIniFile ini(programFolder + "Corvane.INI");
        // A saved folder other than pics shows afterwards whether the run's folder leaked into the
        // settings.
        ini.WriteString("Params", "SearchPath", Path("saved") + "/");
    }
    std::vector<std::string> environment = {"CORVANE_DATA=" + programFolder,
                                            "QT_QPA_PLATFORM=offscreen"};
    // The current environment is passed on without its own CORVANE_DATA and QT_QPA_PLATFORM; 13
    // and 16 are the lengths of those two prefixes with their "=".
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (std::strncmp(*entry, "CORVANE_DATA=", 13) != 0 &&
            std::strncmp(*entry, "QT_QPA_PLATFORM=", 16) != 0)
            environment.emplace_back(*entry);
    std::vector<char*> envp;
    // The pointers point into the strings in environment, which must stay alive until the spawn.
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = CORVANE_WINDOW;
    std::string folder = Path("pics");
    // The single parameter is the folder, so the run is a batch on pics.
    char* argv[] = {program.data(), folder.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    // The compute run writes log.txt as it starts.
    for (int i = 0; i < 2000 && !fs::exists(programFolder + "log.txt"); ++i) ::usleep(10000);
    // This is reached after up to 2000 × 10 ms = 20 s of waiting for log.txt.
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    int status = 0;
    pid_t ended = 0;
    // WNOHANG polls up to 3000 times at 10 ms, so a process still alive after 30 s counts as hung.
    for (int i = 0; i < 3000 && (ended = ::waitpid(pid, &status, WNOHANG)) == 0; ++i)
        ::usleep(10000);
    // A hung process is killed and reaped, so it does not outlive the test.
    if (ended == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        FAIL() << "still running 30 s after SIGTERM";
    }
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(TIniFile(programFolder + "Corvane.INI").ReadString("Params", "SearchPath", ""),
              Path("saved") + "/");
    // With log.txt removed, any new one after reopening would come from a repair at start.
    fs::remove(programFolder + "log.txt");
    OpenForm();
    EXPECT_TRUE(errors.empty());
    EXPECT_GT(form->SignaturesTable().RecordCount(), 0);
    EXPECT_FALSE(fs::exists(programFolder + "log.txt"));  // no repair was told there
}

TEST_F(StartupTest, EmptyFolderCreatesTablesAndShowsDefaults) {
    OpenForm();
    EXPECT_TRUE(fs::exists(programFolder + "Signatures.DAT"));
    EXPECT_TRUE(fs::exists(programFolder + "Matches.DAT"));
    EXPECT_EQ(form->lSignaturesDB->text().toStdString(), "Signatures DB (0)");
    EXPECT_EQ(form->lMatchesDB->text().toStdString(), "Matches DB (0)");
    EXPECT_EQ(form->MarginText(), "25");
    // With no settings file, the search path is the program folder itself.
    EXPECT_EQ(form->SearchPath(), programFolder);
    EXPECT_TRUE(form->ColorsCB());
    EXPECT_TRUE(form->SubDirsCB());
    EXPECT_FALSE(form->NormalizeCB());
    EXPECT_FALSE(form->IncrMatchCB());
    EXPECT_FALSE(form->ForceCB());
    EXPECT_EQ(form->PageControl1->currentWidget(), form->CompSigTabSheet);
    EXPECT_TRUE(form->ProgressBar1->isHidden());
    EXPECT_TRUE(form->Memo2->isHidden());
    EXPECT_TRUE(form->SortByName->isChecked());
    EXPECT_TRUE(errors.empty());
    // The empty pair: empty views, no "same" label for two empty names.
    EXPECT_TRUE(form->MatchImage1->Bitmap().Empty());
    EXPECT_TRUE(form->lSamePath->isHidden());
    EXPECT_TRUE(form->lSameName->isHidden());
}

TEST_F(StartupTest, ControlsCarryTheirCaptionsAndHints) {
    OpenForm();
    // The title names the program folder in use.
    EXPECT_EQ(form->windowTitle().toStdString(), "Corvane - " + form->Engine().State.ProgramFolder);
    EXPECT_EQ(form->ComputeButton->text().toStdString(), "&Compute Signatures");
    EXPECT_EQ(form->IdentifyButton->text().toStdString(), "&Identify all Matches");
    EXPECT_EQ(form->MarginEdit->toolTip().toStdString(),
              "Image signatures are considered to be equal if all values\n"
              "are within the margin value of each other. Use margin\n"
              "values of about 5-10 to find \"identical\" images; use\n"
              "margin values of >=50 to find \"similar\" images.");
    // Two newlines mean the hint has three lines.
    EXPECT_EQ(form->MatchSingleButton->toolTip().count('\n'), 2);
    EXPECT_EQ(form->PageControl1->tabText(0).toStdString(), "Compute Signatures");
    EXPECT_EQ(form->PageControl1->tabText(1).toStdString(), "Compute Matches");
    EXPECT_EQ(form->PageControl1->tabText(2).toStdString(), "Review Groups");
    EXPECT_EQ(form->PageControl1->tabText(3).toStdString(), "Help");
    EXPECT_EQ(form->DBGrid2->model()->headerData(0, Qt::Horizontal).toString().toStdString(),
              "MaxDiff");
}

TEST_F(StartupTest, SettingsRoundTrip) {
    OpenForm();
    form->SetNormalizeCB(true);
    form->SetColorsCB(false);
    form->SetMarginText("7");
    form->SetSearchPath("/some/where/");
    // Per the expected result, the empty line is kept and "/tmp/x" gains a trailing slash.
    form->SetIgnoreLines({"/tmp/x", "", "/tmp/y/"});
    OpenForm();  // closes the first window, which saves
    EXPECT_TRUE(form->NormalizeCB());
    EXPECT_FALSE(form->ColorsCB());
    EXPECT_EQ(form->MarginText(), "7");
    EXPECT_EQ(form->SearchPath(), "/some/where/");
    EXPECT_EQ(form->IgnoreLines(), (std::vector<std::string>{"/tmp/x/", "", "/tmp/y/"}));
}

// A second window on a program folder in use says so once and ends, and
// writes nothing there, then or on its way out.
TEST_F(StartupTest, SecondWindowOnAFolderInUseSaysSoOnceAndWritesNothing) {
    // The first window holds the folder; contents maps each file name in it to its bytes.
    TCorvaneForm first(programFolder);
    first.show();
    const auto contents = [this] {
        std::map<std::string, std::string> files;
        for (const fs::directory_entry& entry : fs::directory_iterator(programFolder)) {
            std::ifstream in(entry.path(), std::ios::binary);
            files[entry.path().filename().string()] =
                std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return files;
    };
    const std::map<std::string, std::string> before = contents();
    // The second window is built by OpenForm on the same folder, so its error is recorded.
    OpenForm();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("in use by another running Corvane"), std::string::npos) << errors[0];
    EXPECT_TRUE(form->FolderInUse());
    EXPECT_FALSE(form->isVisible());
    // Closing the second window must add no error and change no file.
    CloseForm();
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(contents(), before);
    EXPECT_TRUE(first.isVisible());
}

// A table that can be neither opened nor repaired: its error is shown once
// and the empty window stays.
TEST_F(StartupTest, TableThatCannotBeOpenedIsToldOnce) {
    // A directory where the table file belongs can be neither opened nor repaired.
    fs::create_directories(programFolder + "Signatures.DAT");
    OpenForm();
    ASSERT_EQ(errors.size(), 1u) << errors[1];
    EXPECT_TRUE(form->isVisible());
    // Showing the Review Groups tab must not report the table error again.
    form->PageControl1->setCurrentWidget(form->GroupsTab);
    Settle();
    EXPECT_EQ(errors.size(), 1u) << errors[1];
}

TEST_F(StartupTest, HandEditedLowerCaseYesReadsUnticked) {
    {
        TIniFile ini(programFolder + "Corvane.INI");
        // A lower-case "y" reads as unticked; only "Y" counts as ticked.
        ini.WriteString("Params", "Normalize", "y");
        ini.WriteString("Params", "Colors", "Y");
    }
    OpenForm();
    EXPECT_FALSE(form->NormalizeCB());
    EXPECT_TRUE(form->ColorsCB());
}

TEST_F(StartupTest, UnwritableSettingsStillSaveTheRestAndClose) {
    OpenForm();
    form->SetIgnoreLines({"/tmp/x"});
    // A folder in the settings file's place cannot be written over.
    fs::create_directories(programFolder + "Corvane.INI");
    form->close();
    EXPECT_FALSE(form->isVisible());
    ASSERT_EQ(errors.size(), 1u);
    // Even though the settings file fails, the ignore lines still reach NoMatches.Txt, with the
    // trailing slash added.
    EXPECT_EQ(errors[0], "Unable to write to " + programFolder + "Corvane.INI");
    EXPECT_EQ(ReadTextLines(programFolder + "NoMatches.Txt"),
              (std::vector<std::string>{"/tmp/x/"}));
}

TEST_F(StartupTest, BadFilesWrittenOnlyAfterAFailure) {
    WriteTextLines(programFolder + "BadFiles.txt", {"old"});
    OpenForm();
    // Closing with no failure shown leaves the old BadFiles.txt as it was.
    form->close();
    EXPECT_EQ(ReadTextLines(programFolder + "BadFiles.txt"), (std::vector<std::string>{"old"}));
    OpenForm();
    // A failure line in a visible Memo2 is what makes closing rewrite BadFiles.txt.
    form->AddMemo2Line("Unable to process \"x.jpg\"");
    form->SetMemo2Visible(true);
    form->close();
    EXPECT_EQ(ReadTextLines(programFolder + "BadFiles.txt"),
              (std::vector<std::string>{"Unable to process \"x.jpg\""}));
}

TEST_F(StartupTest, HelpStaysWhenClickedAndNamesEveryKeyAndHint) {
    OpenForm();
    form->PageControl1->setCurrentWidget(form->HelpTabSheet);
    Settle();
    // A click inside the help text must not hide it.
    QTest::mouseClick(form->Memo1->viewport(), Qt::LeftButton);
    Settle();
    EXPECT_TRUE(form->Memo1->isVisible());
    const QString help = form->Memo1->toPlainText();
    for (const char* text : {"Ctrl+Z", "Delete", "Esc", "Bigger", "file size", "FAVE", "SHORT",
                             "FROM BMP", "Animation!", "Same Name!", "Same Path!", "Workflow",
                             "Normalize", "Match Margin", "Corvane.INI"})
        EXPECT_TRUE(help.contains(text)) << text;
    // Each key must appear in the hint of at least one button of the pair view; "(key D" has no
    // closing parenthesis, so any longer text after D also matches.
    for (const char* key : {"(key D", "(key K)", "(key L)", "(key R)", "Ctrl+Z"}) {
        bool inTooltip = false;
        for (QPushButton* button : form->PairView->findChildren<QPushButton*>())
            inTooltip = inTooltip || button->toolTip().contains(key);
        EXPECT_TRUE(inTooltip) << key;
    }
}

}  // namespace
}  // namespace corvane
