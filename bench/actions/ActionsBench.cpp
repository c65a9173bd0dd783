// File actions with the desktop trash, in a temporary home:
//  - one picture trashed and undone at a time: 200 pictures, each with a
//    signature record and two match rows among 2,000 rows (median ms);
//  - a bulk trash of 1,000 pictures (one step) and its one undo, among
//    100,000 match rows (target <= 5 s each);
//  - corvane-cli delete of 1,000 names and its undo, as processes (<= 5 s);
//  - the settling at start-up of a journal of 10,000 steps, the last cut
//    short by a crash (<= 0.2 s).
// Usage: bench_actions [--quick]   (--quick: a tenth of the sizes)
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "platform/DesktopTrash.h"
#include "review/FileActions.h"
#include "tablestore/SignatureTables.h"

namespace fs = std::filesystem;
using namespace corvane;

namespace {

using Clock = std::chrono::steady_clock;

// Sorts its own copy and takes the element at size/2, so with an even count it is the upper middle
// value: timings 4, 1, 3, 2 give 3.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The steady clock cannot be moved by a change of the system time; the result is the work's
// duration in seconds.
double SecondsOf(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Ends the whole benchmark with status 1, so a wrong outcome never prints figures as though the
// run had succeeded.
[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "bench_actions: %s\n", message.c_str());
    std::exit(1);
}

// Any status other than the expected one, Done unless given, ends the run with the action's own
// message.
void Expect(const TActionResult& result, TActionStatus status = TActionStatus::Done) {
    if (result.Status != status) Fail(result.Message);
}

// A program folder with its tables, pictures and a trash in a home of its own.
class TBench {
  public:
    TBench() {
        std::string pattern = (fs::temp_directory_path() / "corvane-bench-XXXXXX").string();
        // mkdtemp replaces the six X's with a unique name and makes the folder; the trailing slash
        // lets other paths append a name directly. HOME and XDG_DATA_HOME are then overwritten
        // (the 1 replaces a set value), so whatever reads them later resolves inside this folder
        // rather than the user's home.
        root_ = std::string(::mkdtemp(pattern.data())) + "/";
        ::setenv("HOME", (root_ + "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root_ + "home/data").c_str(), 1);
        fs::create_directories(root_ + "pics");
        // The tables are opened in the root itself, the folder that also holds the undo journal
        // given to the actions.
        OpenProgramTables(signatures_.SignaturesTable, matches_.MatchTable, root_);
    }
    ~TBench() {
        // The tables are closed before their folder is removed.
        Close();
        fs::remove_all(root_);
    }
    void Close() {
        signatures_.SignaturesTable.Close();
        matches_.MatchTable.Close();
    }

    const std::string& Root() const { return root_; }
    // For 7 this gives root_ + "pics/p7.jpg"; Fill splits the same name into FilePath and FileName
    // and puts it whole into File1, so file, record and rows all name one picture.
    std::string Picture(int i) const { return root_ + "pics/p" + std::to_string(i) + ".jpg"; }

    // Pictures 0..Count-1, each with a record and two rows, and Other rows
    // between pictures that stay.
    void Fill(int count, int otherRows) {
        // Each picture is 64 KiB of the letter x: the timed actions need a file of some size, not
        // image content.
        const std::string bytes(64 * 1024, 'x');
        for (int i = 0; i < count; ++i) {
            std::ofstream(Picture(i), std::ios::binary) << bytes;
            signatures_.SignaturesTable.Append();
            signatures_.SignaturesTableFileName.SetValue("p" + std::to_string(i) + ".jpg");
            signatures_.SignaturesTableFilePath.SetValue(root_ + "pics/");
            signatures_.SignaturesTableFileDate.SetValue(45000.5);
            signatures_.SignaturesTableSignature.SetValue(std::string(192, '1'));
            signatures_.SignaturesTable.Post();
            // Two rows per picture, with MaxDiff 0 and 1 and partners other/i and other/i+1, so
            // 200 pictures give 400 rows that belong to pictures.
            for (int k = 0; k < 2; ++k)
                AddRow(k, Picture(i), root_ + "other/" + std::to_string(i + k));
        }
        // These rows use MaxDiff 9 and names under /x/ and /y/ that no picture has, so they stay
        // through every delete and undo.
        for (int i = 0; i < otherRows; ++i)
            AddRow(9, "/x/" + std::to_string(i), "/y/" + std::to_string(i));
    }

    TFileActions Actions() {
        return TFileActions(signatures_.SignaturesTable, matches_.MatchTable, &trash_,
                            root_ + kUndoJournalFileName);
    }
    // Bulk compares this count with the size it asked for, to check that the undo put every row
    // back.
    int Rows() { return matches_.MatchTable.RecordCount(); }

  private:
    void AddRow(int maxDiff, const std::string& file1, const std::string& file2) {
        matches_.MatchTable.Append();
        matches_.MatchTableMaxDiff.SetValue(maxDiff);
        matches_.MatchTableFile1.SetValue(file1);
        matches_.MatchTableFile2.SetValue(file2);
        matches_.MatchTable.Post();
    }

    std::string root_;
    TSignaturesTableObjects signatures_;
    TMatchTableObjects matches_;
    TDesktopTrash trash_;
};

void OneAtATime() {
    constexpr int kPictures = 200;
    TBench bench;
    // 200 pictures with two rows each plus 1,600 other rows make the 2,000 rows of the printed
    // line.
    bench.Fill(kPictures, 2000 - 2 * kPictures);
    TFileActions actions = bench.Actions();
    std::vector<double> trashMs, undoMs;
    // Each delete is its own timed step; the 200 undos come only after all of them, so each undo
    // has a step to take back.
    for (int i = 0; i < kPictures; ++i)
        trashMs.push_back(1000 * SecondsOf([&] { Expect(actions.Delete(bench.Picture(i))); }));
    for (int i = 0; i < kPictures; ++i)
        undoMs.push_back(1000 * SecondsOf([&] { Expect(actions.Undo()); }));
    std::printf("trash one picture with its records (2000 rows): median %.2f ms, max %.2f ms\n",
                Median(trashMs), *std::max_element(trashMs.begin(), trashMs.end()));
    std::printf("undo one delete: median %.2f ms, max %.2f ms\n", Median(undoMs),
                *std::max_element(undoMs.begin(), undoMs.end()));
}

// The corvane-cli beside this program.
std::string CliPath() {
    // /proc/self/exe links to this running binary on Linux, so the CLI is looked for in the
    // binary's folder.
    return (fs::read_symlink("/proc/self/exe").parent_path() / "corvane-cli").string();
}

int RunCli(const std::string& data, std::vector<std::string> words) {
    // The CLI, its data folder and --quiet go before the given words. Single quotes keep a name
    // with spaces as one shell argument; output is discarded, and std::system returns the shell's
    // wait status, so 0 means the CLI ended with status 0.
    words.insert(words.begin(), {CliPath(), "--data", data, "--quiet"});
    std::string command;
    for (const std::string& word : words) command += "'" + word + "' ";
    return std::system((command + ">/dev/null 2>&1").c_str());
}

void Bulk(int pictures, int rows) {
    TBench bench;
    // With 1,000 pictures and 100,000 rows, Fill adds 2,000 picture rows and 98,000 other rows.
    bench.Fill(pictures, rows - 2 * pictures);
    std::vector<std::string> names;
    for (int i = 0; i < pictures; ++i) names.push_back(bench.Picture(i));
    TFileActions actions = bench.Actions();
    const double trash = SecondsOf([&] {
        // DeleteAll gives one result per name and each must be Done; the one Undo after it takes
        // the whole step back.
        for (const TActionResult& result : actions.DeleteAll(names)) Expect(result);
    });
    const double undo = SecondsOf([&] { Expect(actions.Undo()); });
    std::printf("bulk trash of %d pictures among %d match rows, one step: %.2f s (<= 5 s)\n",
                pictures, rows, trash);
    std::printf("its one undo, every file and row back: %.2f s (<= 5 s)\n", undo);
    if (bench.Rows() != rows) Fail("the rows did not all come back");

    // The tables are closed so the CLI, a separate process, can open the same folder.
    bench.Close();
    if (!fs::exists(CliPath())) {
        std::printf("corvane-cli not built beside this program: its figures are left out\n");
        return;
    }
    std::vector<std::string> words = {"delete"};
    words.insert(words.end(), names.begin(), names.end());
    int status = 0;
    // The undo above brought every picture back, so the CLI deletes the same 1,000 names; the
    // status is kept for the check after the timing.
    const double cliDelete = SecondsOf([&] { status = RunCli(bench.Root(), words); });
    if (status != 0) Fail("corvane-cli delete failed");
    const double cliUndo = SecondsOf([&] { status = RunCli(bench.Root(), {"undo"}); });
    // The CLI undo counts as done only with status 0 and the last name back on disk.
    if (status != 0 || !fs::exists(names.back())) Fail("corvane-cli undo failed");
    std::printf("corvane-cli delete of %d names (one process): %.2f s (<= 5 s); its undo %.2f s\n",
                pictures, cliDelete, cliUndo);
}

// A journal of Steps ended steps of one file with a record and two rows
// each, then one step cut short after its file went to the trash.
void Reconcile(int steps) {
    TBench bench;
    // One real picture with its record and two rows: the one whose delete is cut short below.
    bench.Fill(1, 0);
    {
        // The journal is written before any TFileActions reads it, as a file left by earlier runs.
        std::ofstream journal(bench.Root() + kUndoJournalFileName, std::ios::binary);
        for (int id = 1; id <= steps; ++id) {
            const std::string file = "/pics/old" + std::to_string(id) + ".jpg";
            // Each id from 1 gets batch, item, one sig and two row records, then ready, did and
            // end lines, tab-separated; every one of these steps is written through to its end
            // line.
            journal << "batch\t" << id << "\tthe delete of " << file << "\n"
                    << "item\t" << id << "\t0\ttrash\t" << file << "\t\t1:" << id
                    << ":65536:0\t\t\ttrash\n"
                    << "rec\t" << id << "\tsig\tFileName=old" << id
                    << ".jpg\tFilePath=/pics/\tFileDate=45000.5\tSignature="
                    << std::string(192, '1') << "\n";
            for (int k = 0; k < 2; ++k)
                journal << "rec\t" << id << "\trow\tMaxDiff=" << k << "\tFile1=" << file
                        << "\tFile2=/other/" << id << "\n";
            journal << "ready\t" << id << "\ndid\t" << id << "\t0\t/trash/files/old" << id
                    << ".jpg\t1:" << id << ":65536:0\t\t\nend\t" << id << "\n";
        }
    }
    TFileActions actions = bench.Actions();
    // Every progress report throws, so the Delete below stops at its first report with its step
    // unfinished in the journal; the catch takes only that runtime_error.
    actions.OnProgress = [&](size_t, size_t, const std::string&) { throw std::runtime_error(""); };
    try {
        actions.Delete(bench.Picture(0));  // cut short before the file is touched
    } catch (const std::runtime_error&) {
    }
    TDesktopTrash trash;
    // A separate trash object then moves the picture, as though the cut-short step had got that
    // far.
    trash.MoveToTrash(bench.Picture(0));  // ... and after it went
    // A fresh TFileActions reads the journal as a restarted program would; its Reconcile must
    // report exactly one step, the cut-short one.
    TFileActions restarted = bench.Actions();
    std::vector<std::string> report;
    const double seconds = SecondsOf([&] { report = restarted.Reconcile(); });
    if (report.size() != 1) Fail("the step cut short was not settled");
    std::printf(
        "start-up settling of a journal of %d steps (%.1f MB), one cut short: %.3f s "
        "(<= 0.2 s)\n",
        steps + 1, fs::file_size(bench.Root() + kUndoJournalFileName) / 1e6, seconds);
    // The second call times a journal with every step already settled.
    const double nothing = SecondsOf([&] { restarted.Reconcile(); });
    std::printf("the same with nothing to settle: %.3f s\n", nothing);
}

}  // namespace

int main(int argc, char** argv) {
    // --quick is recognised only as the first argument and divides the bulk and journal sizes by
    // ten; OneAtATime always uses 200 pictures.
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    OneAtATime();
    Bulk(quick ? 100 : 1000, quick ? 10'000 : 100'000);
    Reconcile(quick ? 1000 : 10'000);
    return 0;
}
