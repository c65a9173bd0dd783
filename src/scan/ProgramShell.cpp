// Start-up, settings, close and the batch run.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "scan/Engine.h"
#include "scan/SignaturePrefetch.h"
#include "util/StrToInt.h"

namespace corvane {

namespace {

// Every key ReadSettings reads and WriteSettings writes lives in this one section, so the two must
// keep the same name.
constexpr const char* kSection = "Params";

// True only for an entry that exists and is not a folder; stat follows links, so a link to a file
// counts, while a folder of that name counts as missing.
bool FileExists(const std::string& fileName) {
    struct stat info;
    return ::stat(fileName.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

// ReadSettings compares against "Y" exactly, so any other stored text reads back as unchecked.
const char* YesNo(bool value) {
    return value ? "Y" : "N";
}

}  // namespace

// Matcher is handed the parameter rather than controls_, because controls_ is declared after
// Matcher and is not yet bound when Matcher is built.
TCorvaneEngine::TCorvaneEngine(TFormControls& controls, TStoreEnv* env)
    : Signatures(env),
      Matches(env),
      Matcher(Signatures, Matches, controls, State),
      controls_(controls) {}

TCorvaneEngine::~TCorvaneEngine() = default;

void TCorvaneEngine::StartUp(const std::string& programFolder) {
    State.ProgramFolder = programFolder;
    // Every program-folder file name is this folder plus a bare name, so the slash must be there
    // first: "/opt/corvane" becomes "/opt/corvane/", and an empty text becomes "/".
    if (State.ProgramFolder.empty() || State.ProgramFolder.back() != '/') {
        State.ProgramFolder += '/';
    }
    State.ShowExtraHints = FileExists(State.ProgramFolder + kExtraHintsFileName);
    ReadSettings();
    LoadIgnoreList();
    // A repair at start-up is told in the log, each line as it comes.
    OpenProgramTables(Signatures.SignaturesTable, Matches.MatchTable, State.ProgramFolder,
                      [this](const std::string& line) { AppendToLog(line); });
    // Runs after the tables are open, since the counts are read from them.
    Matcher.ShowRecordCounts();
}

// The file is opened and closed for each line, and an open failure writes nothing without an
// error; binary mode keeps the "\r\n" endings as written.
void TCorvaneEngine::AppendToLog(const std::string& line) const {
    std::ofstream(State.ProgramFolder + kLogFileName, std::ios::binary | std::ios::app)
        << line << "\r\n";
}

void TCorvaneEngine::ReadSettings() {
    const TIniFile ini(State.ProgramFolder + kSettingsFileName);
    // The INI value is kept even when RunSearchPath fills the control, so WriteSettings can write
    // it back unchanged; with no key it is DefaultSearchPath, or the program folder when that is
    // empty.
    savedSearchPath_ =
        ini.ReadString(kSection, "SearchPath",
                       DefaultSearchPath.empty() ? State.ProgramFolder : DefaultSearchPath);
    controls_.SetSearchPath(RunSearchPath.empty() ? savedSearchPath_ : RunSearchPath);
    controls_.SetMarginText(ini.ReadString(kSection, "Margin", "25"));
    // Missing keys fall back to the defaults given here; only the exact text "Y" checks a box.
    controls_.SetNormalizeCB(ini.ReadString(kSection, "Normalize", "N") == "Y");
    controls_.SetColorsCB(ini.ReadString(kSection, "Colors", "Y") == "Y");
    controls_.SetSubDirsCB(ini.ReadString(kSection, "SubDirs", "Y") == "Y");
    controls_.SetIncrMatchCB(ini.ReadString(kSection, "IncrMatch", "N") == "Y");
    controls_.SetFormats(
        TPictureFormats::Parse(ini.ReadString(kSection, "Formats", TPictureFormats().Text())));
    controls_.SetApplyOrientationCB(ini.ReadString(kSection, "ApplyOrientation", "N") == "Y");
    controls_.SetRotationsCB(ini.ReadString(kSection, "Rotations", "N") == "Y");
    controls_.SetUseTrashCB(ini.ReadString(kSection, "UseTrash", "Y") == "Y");
    // Threads of a compute run: every processor unless the settings say otherwise.
    int32_t workers = 0;
    // "4" gives 4 threads; a missing key, "0", "-2" or "abc" gives the prefetcher's default, and
    // WriteSettings never writes this key.
    Workers = TryStrToInt(ini.ReadString(kSection, "Workers", ""), workers) && workers > 0
                  ? workers
                  : TSignaturePrefetcher::DefaultWorkers();
}

void TCorvaneEngine::WriteSettings() {
    TIniFile ini(State.ProgramFolder + kSettingsFileName);
    const std::string searchPath = controls_.SearchPath();
    // With RunSearchPath "/tmp/x" and the control still showing "/tmp/x", the saved path from
    // start-up is written back; once the user types another folder, that folder is written.
    const bool runOnly = !RunSearchPath.empty() && searchPath == RunSearchPath;
    ini.WriteString(kSection, "SearchPath", runOnly ? savedSearchPath_ : searchPath);
    ini.WriteString(kSection, "Margin", controls_.MarginText());
    ini.WriteString(kSection, "Normalize", YesNo(controls_.NormalizeCB()));
    ini.WriteString(kSection, "Colors", YesNo(controls_.ColorsCB()));
    ini.WriteString(kSection, "SubDirs", YesNo(controls_.SubDirsCB()));
    ini.WriteString(kSection, "IncrMatch", YesNo(controls_.IncrMatchCB()));
    ini.WriteString(kSection, "Formats", controls_.Formats().Text());
    ini.WriteString(kSection, "ApplyOrientation", YesNo(controls_.ApplyOrientationCB()));
    ini.WriteString(kSection, "Rotations", YesNo(controls_.RotationsCB()));
    ini.WriteString(kSection, "UseTrash", YesNo(controls_.UseTrashCB()));
}

void TCorvaneEngine::LoadIgnoreList() {
    const std::string fileName = State.ProgramFolder + kIgnoreListFileName;
    // Without the file, the ignore lines in the control stay as they were.
    if (FileExists(fileName)) controls_.SetIgnoreLines(ReadTextLines(fileName));
}

void TCorvaneEngine::SaveIgnoreList() {
    std::vector<std::string> lines = controls_.IgnoreLines();
    for (std::string& line : lines) {
        // "/pics/old" becomes "/pics/old/" and empty lines stay empty; the lines go back into the
        // control so it shows what was saved.
        if (!line.empty() && line.back() != '/') line += '/';
    }
    controls_.SetIgnoreLines(lines);
    WriteTextLines(State.ProgramFolder + kIgnoreListFileName, lines);
}

void TCorvaneEngine::SaveBadFiles() {
    // While Memo2 is hidden, BadFiles.txt is left as it is, with whatever an earlier run wrote.
    if (!controls_.Memo2Visible()) return;
    WriteTextLines(State.ProgramFolder + kBadFilesFileName, controls_.Memo2Lines());
}

void TCorvaneEngine::ShutDown() {
    WriteSettings();
    SaveIgnoreList();
    SaveBadFiles();
}

std::string TCorvaneEngine::BatchRun() {
    // Set before any step so that none shows a summary box.
    State.BatchMode = true;
    std::string summary = "Batch run: ";
    try {
        // A stopped step ends the batch: the steps after it would only be
        // stopped in turn.
        ConvertBitmaps(controls_.SearchPath());
        summary += ConversionSummary();
        // The conversion always runs; each later step only runs when no stop has been asked for.
        if (!controls_.StopRequested()) {
            controls_.SelectPage(TTabPage::CompSigTabSheet);
            ComputeButtonClick();
            summary += "; " + std::to_string(Run.AddedCount) + " records added; " +
                       std::to_string(Run.EditedCount) + " records edited";
        }
        if (!controls_.StopRequested()) {
            controls_.SelectPage(TTabPage::CompMatchesTabSheet);
            Matcher.IdentifyButtonClick();
            // The count given is the match table's whole record count after the identify run.
            const int32_t matches = Matches.MatchTable.RecordCount();
            summary += "; " + std::to_string(matches) + (matches == 1 ? " match" : " matches");
        }
    } catch (...) {
        // Even when a step throws, BatchMode is cleared and the counts reach log.txt before the
        // error passes on.
        State.BatchMode = false;
        AppendConversionSummary();
        throw;
    }
    State.BatchMode = false;
    AppendConversionSummary();
    return summary + (controls_.StopRequested() ? kStoppedMark : "");
}

std::string TCorvaneEngine::ConversionSummary() const {
    return Format("Bitmaps converted: %d, skipped: %d, failed: %d", Conversion.Converted,
                  Conversion.Skipped, Conversion.Failed);
}

// After the compute run, which starts log.txt afresh.
void TCorvaneEngine::AppendConversionSummary() {
    // Append mode adds the counts after what the compute run wrote; when the file cannot be
    // opened, nothing is written and no error is raised.
    std::FILE* log = std::fopen((State.ProgramFolder + kLogFileName).c_str(), "ab");
    if (log == nullptr) return;
    std::fprintf(log, "%s\r\n", ConversionSummary().c_str());
    std::fclose(log);
}

}  // namespace corvane
