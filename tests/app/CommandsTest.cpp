// Before Qt, whose emit macro its GIF writer would meet.
#include "../scan/TestPictures.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <filesystem>

#include "FormFixture.h"
#include "app/RenderWindow.h"
#include "tablestore/SignatureTables.h"

namespace fs = std::filesystem;

namespace corvane {
namespace {

// Writes the sample pictures into the pics folder before each test; every Compute run below
// expects 6 records from them.
class CommandsTest : public FormFixture {
  protected:
    void SetUp() override {
        FormFixture::SetUp();
        pictures = WriteSamplePictures(Path("pics"));
    }
    std::vector<std::string> pictures;
};

TEST_F(CommandsTest, ComputeAndIdentifyThroughTheButtons) {
    OpenForm();
    form->SetSearchPath(Path("pics") + "/");
    form->ComputeButton->click();
    Settle();
    // The text after << is only built when the assertion fails, that is when errors is not empty,
    // so front() has an element to read.
    ASSERT_TRUE(errors.empty()) << errors.front();
    ASSERT_EQ(messages.size(), 1u);
    // rfind with position 0 returns 0 only when the message starts with this text; the elapsed
    // time that follows it differs from run to run.
    EXPECT_EQ(messages[0].rfind("6 records added; 0 records edited in ", 0), 0u) << messages[0];
    EXPECT_EQ(form->lSignaturesDB->text().toStdString(), "Signatures DB (6)");
    EXPECT_EQ(form->DBGrid1->model()->rowCount(), 6);
    EXPECT_TRUE(form->ProgressBar1->isHidden());

    form->IdentifyButton->click();
    Settle();
    ASSERT_TRUE(errors.empty()) << errors.front();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].rfind("Identify completed: 6 records processed in ", 0), 0u);
    const int matches = form->MatchTable().RecordCount();
    // Only a lower bound is checked; the comment names the pairs the sample set must at least
    // produce.
    EXPECT_GE(matches, 2);  // the copied sunset and the two flowers at least
    EXPECT_EQ(form->lMatchesDB->text().toStdString(),
              "Matches DB (" + std::to_string(matches) + ")");
    EXPECT_EQ(form->DBGrid2->model()->rowCount(), matches);
    // The pair view follows the match table's current row.
    EXPECT_FALSE(form->LeftFile.empty());
    EXPECT_FALSE(form->MatchImage1->Bitmap().Empty());
}

TEST_F(CommandsTest, SecondCommandIsRefusedWhileOneRuns) {
    OpenForm();
    // Taking the guard by hand stands in for a running Identify, so the Compute and Clear clicks
    // that follow both meet a busy guard.
    ASSERT_TRUE(form->Guard.TryBegin("Identify all Matches"));
    form->ComputeButtonClick();
    form->ClearButtonClick();
    // A status line message, not a box that would hold the running command.
    EXPECT_EQ(form->StatusText(),
              "Clr cannot start while Identify all Matches is running. "
              "Please wait until it has finished.");
    // With the guard released, the empty message list and the empty signatures table show that
    // neither refused command ran.
    form->Guard.End();
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(form->SignaturesTable().RecordCount(), 0);
}

TEST_F(CommandsTest, GridFollowsTableAndTableFollowsGrid) {
    OpenForm();
    form->SetSearchPath(Path("pics") + "/");
    form->ComputeButtonClick();
    Settle();
    // Row 3 chosen in the grid must become the table's current record, read back through its
    // file-name field.
    form->DBGrid1->setCurrentIndex(form->DBGrid1->model()->index(3, 0));
    Settle();
    const std::string name = form->Engine().Signatures.SignaturesTableFileName.AsString();
    EXPECT_EQ(form->DBGrid1->model()->index(3, 0).data().toString().toStdString(), name);
    // The other direction: moving the table to its first record must move the grid's current row
    // to 0.
    form->SignaturesTable().First();
    Settle();
    EXPECT_EQ(form->DBGrid1->currentIndex().row(), 0);
}

TEST_F(CommandsTest, SortByDateUsesTheDateIndexOrSaysItIsMissing) {
    // The first pass uses tables that have the date index; the second uses tables built from the
    // legacy definitions, which lack it.
    for (const bool legacy : {false, true}) {
        CloseForm();
        // Removes the table files left by the fixture or by the previous pass, so each pass starts
        // without tables.
        for (const char* file : {"Signatures.DAT", "Matches.DAT"}) fs::remove(programFolder + file);
        if (legacy) {
            // Tables made before the date index existed.
            const std::pair<const char*, void (*)(TFieldDefs&, TIndexDefs&)> tables[] = {
                {"Signatures.DAT", DefineLegacySignaturesTable},
                {"Matches.DAT", DefineLegacyMatchTable}};
            // Each legacy table is created in the program folder before the form opens, so the
            // form finds tables without the date index.
            for (const auto& [name, define] : tables) {
                TStoreTable table;
                table.SetDatabaseName(programFolder);
                table.SetTableName(name);
                define(table.FieldDefs, table.IndexDefs);
                table.CreateTable();
            }
        }
        OpenForm();
        form->SetSearchPath(Path("pics") + "/");
        form->ComputeButtonClick();
        Settle();
        form->SortByDate->click();
        Settle();
        EXPECT_TRUE(errors.empty()) << errors.front();
        if (legacy) {
            // One clear line instead of the store's error.
            EXPECT_EQ(form->StatusText().rfind("Sort by Date needs a date index", 0), 0u);
            // Without the index the sort falls back: no index name is set and the by-name option
            // stays checked.
            EXPECT_EQ(form->SignaturesTable().IndexName(), "");
            EXPECT_TRUE(form->SortByName->isChecked());
        } else {
            EXPECT_EQ(form->SignaturesTable().IndexName(), "ByFileDate");
        }
        // In both passes, going back to name order clears the index name and still shows all 6
        // rows.
        form->SortByName->click();
        Settle();
        EXPECT_TRUE(errors.empty());
        EXPECT_EQ(form->SignaturesTable().IndexName(), "");
        EXPECT_EQ(form->DBGrid1->model()->rowCount(), 6);
    }
}

TEST_F(CommandsTest, ClearAsksThenEmptiesBothTables) {
    OpenForm();
    form->SetSearchPath(Path("pics") + "/");
    form->ComputeButtonClick();
    form->IdentifyButtonClick();
    const int records = form->SignaturesTable().RecordCount();
    // With the answer set to No, Clear asks once and the record count stays as it was.
    confirmAnswer = false;
    form->ClearButton->click();
    Settle();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(form->SignaturesTable().RecordCount(), records);
    // With the answer set to Yes, both tables, both grids and both counters are empty, and
    // lSamePath is hidden.
    confirmAnswer = true;
    form->ClearButton->click();
    Settle();
    EXPECT_EQ(form->lSignaturesDB->text().toStdString(), "Signatures DB (0)");
    EXPECT_EQ(form->lMatchesDB->text().toStdString(), "Matches DB (0)");
    EXPECT_TRUE(form->lSamePath->isHidden());
    EXPECT_EQ(form->DBGrid1->model()->rowCount(), 0);
    EXPECT_EQ(form->DBGrid2->model()->rowCount(), 0);
}

TEST_F(CommandsTest, BatchRunOnAnyParameter) {
    {
        // The inner block ends the TIniFile before the form opens and reads the settings.
        TIniFile ini(programFolder + "Corvane.INI");
        ini.WriteString("Params", "SearchPath", Path("pics") + "/");
    }
    // true opens the form for a batch run; five Settle calls give the run time to finish.
    OpenForm(true);
    for (int i = 0; i < 5; ++i) Settle();
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(form->PageControl1->currentWidget(), form->CompMatchesTabSheet);
    EXPECT_EQ(form->lSignaturesDB->text().toStdString(), "Signatures DB (6)");
    EXPECT_NE(form->lMatchesDB->text().toStdString(), "Matches DB (0)");
    // Batch mode is off again after the run, and no message or error was shown during it.
    EXPECT_FALSE(form->Engine().State.BatchMode);
}

// A folder named on the command line is the search folder of that run: the
// batch converts and computes there and leaves the saved folder alone, the
// title and the status line say so, and the settings keep the saved folder.
TEST_F(CommandsTest, FolderParameterIsTheSearchFolderOfThatRun) {
    // One bitmap goes in the saved folder and one in pics; the settings name saved, while the
    // factory below sets the run folder to pics.
    fs::create_directories(Path("saved"));
    test::WriteBmp(Path("saved/old.bmp"), test::MakePattern(3));
    test::WriteBmp(Path("pics/new.bmp"), test::MakePattern(3));
    {
        TIniFile ini(programFolder + "Corvane.INI");
        ini.WriteString("Params", "SearchPath", Path("saved") + "/");
    }
    const std::string run = Path("pics") + "/";
    // The factory builds the form and sets RunSearchPath on its engine before the batch run
    // starts.
    OpenForm(true, [&run](const std::string& folder, bool batch) {
        auto made = std::make_unique<TCorvaneForm>(folder, batch);
        made->Engine().RunSearchPath = run;
        return made;
    });
    for (int i = 0; i < 5; ++i) Settle();
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(form->SearchPath(), run);
    EXPECT_TRUE(form->windowTitle().endsWith(
        QString::fromStdString(" - search folder of this run: " + run)))
        << form->windowTitle().toStdString();
    // old.bmp still in place shows that the saved folder was left alone; new.bmp being gone shows
    // that the bitmap in pics was converted.
    EXPECT_TRUE(fs::exists(Path("saved/old.bmp")));
    EXPECT_FALSE(fs::exists(Path("pics/new.bmp")));
    // 7 is the 6 sample pictures plus the converted bitmap.
    EXPECT_EQ(form->lSignaturesDB->text().toStdString(), "Signatures DB (7)");
    const int matches = form->MatchTable().RecordCount();
    EXPECT_EQ(form->StatusText(),
              "Batch run: Bitmaps converted: 1, skipped: 0, failed: 0; 7 records added; 0 "
              "records edited; " +
                  std::to_string(matches) + " matches");
    // After the form closes, the settings still hold the saved folder, not the folder of this run.
    CloseForm();
    EXPECT_EQ(TIniFile(programFolder + "Corvane.INI").ReadString("Params", "SearchPath", ""),
              Path("saved") + "/");
    // Changed in the window, it is kept.
    OpenForm(false, [&run](const std::string& folder, bool batch) {
        auto made = std::make_unique<TCorvaneForm>(folder, batch);
        made->Engine().RunSearchPath = run;
        return made;
    });
    // A search folder changed in the window replaces the run folder and is what the settings keep.
    form->SetSearchPath(Path("other") + "/");
    CloseForm();
    EXPECT_EQ(TIniFile(programFolder + "Corvane.INI").ReadString("Params", "SearchPath", ""),
              Path("other") + "/");
}

}  // namespace
}  // namespace corvane
