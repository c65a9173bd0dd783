// The window as a desktop user meets it: its layout at small and large
// sizes, stopping a run, counts and views that always tell the truth.
#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <filesystem>

#include "FormFixture.h"
#include "app/RenderWindow.h"
#include "app/SignalWatch.h"
#include "scan/TextFiles.h"

namespace fs = std::filesystem;

namespace corvane {
namespace {

// Pictures of their own kind each, so every one is computed.
void WritePictures(const std::string& folder, int count) {
    // The engine is built on plain controls here for its Image raster and its JPEG writer, and
    // create_directories makes the folder with any missing parents and does nothing when it
    // already exists.
    TPlainFormControls controls;
    TCorvaneEngine engine(controls);
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i) {
        // Each picture is one column wider than the one before, 48, 49, 50 and so on by 40 high,
        // so p2 is 50 wide, as PreviewFollowsTheKeyboard expects.
        engine.Image.SetSize(48 + i, 40);
        // The pixel word has 0xFF in its top byte, a second-lowest byte that shifts with x and the
        // picture index and a lowest byte that shifts with y and the index. For picture 1 at x=10,
        // y=2 these are (50+40)&255=90 and (12+17)&255=29, giving 0xFF005A1D, so no two pictures
        // share a pattern.
        for (int32_t y = 0; y < 40; ++y)
            for (int32_t x = 0; x < 48 + i; ++x)
                engine.Image.SetPixel(x, y,
                                      0xFF000000u | uint32_t((x * 5 + i * 40) & 255) << 8 |
                                          uint32_t((y * 6 + i * 17) & 255));
        // The files are named p0.jpg, p1.jpg and so on, and the tests below refer to them by these
        // names.
        engine.SaveRasterAsJpeg(folder + "/p" + std::to_string(i) + ".jpg");
    }
}

// A window that presses Stop (or Esc, or gets a signal) once its run has
// reached StopAt.
class TStoppingForm : public TCorvaneForm {
  public:
    using TCorvaneForm::TCorvaneForm;
    // ShowRunItem compares each reported index with this value. The tests set 4 to stop partway
    // and reset it to 0 before a run that must complete.
    int64_t StopAt = 0;
    // Used only when Signal is 0: the Esc key is sent to the form instead of clicking StopButton.
    bool UseEscape = false;
    // A nonzero value makes ShowRunItem raise this signal in the test process itself, ahead of
    // both UseEscape and the button.
    int Signal = 0;
    // The base call runs first so the window's progress display is updated before any stop is
    // requested. After that, only the item whose index equals StopAt triggers the stop.
    void ShowRunItem(const std::string& name, int64_t index, int64_t total) override {
        TCorvaneForm::ShowRunItem(name, index, total);
        if (index != StopAt) return;
        if (Signal != 0)
            ::raise(Signal);
        else if (UseEscape)
            QTest::keyClick(this, Qt::Key_Escape);
        else
            StopButton->click();
    }
};

// Members such as form, OpenForm, Settle, messages and Path used below come from FormFixture; this
// class adds only the stopping form and the clipping check.
class WindowTest : public FormFixture {
  protected:
    // Valid only after OpenStoppingForm: the static_cast assumes form holds a TStoppingForm and
    // does not check it.
    TStoppingForm& Stopping() { return static_cast<TStoppingForm&>(*form); }
    void OpenStoppingForm() {
        // The factory makes the fixture build the stopping subclass in place of the plain form.
        OpenForm(false, [](const std::string& folder, bool batch) {
            return std::make_unique<TStoppingForm>(folder, batch);
        });
    }
    // Every visible control lies wholly inside the window and inside its
    // parent, and no button or check box is narrower than its caption.
    void ExpectNothingClipped(const char* what) {
        // The window rectangle is in the form's own coordinates with its origin at 0,0, so child
        // rectangles mapped into the form can be compared with it directly.
        const QRect window = form->rect();
        // findChildren searches recursively, so controls nested in tabs, splitters and the pair
        // view are all checked.
        for (QWidget* widget : form->findChildren<QWidget*>()) {
            // Controls hidden relative to the form are skipped, and so are child widgets that are
            // windows of their own, whose geometry does not lie inside the form.
            if (!widget->isVisibleTo(form.get()) || widget->isWindow()) continue;
            // Only buttons, edits, labels, progress bars, image views and item views are measured;
            // containers and other widgets are passed over.
            if (!qobject_cast<QAbstractButton*>(widget) && !qobject_cast<QLineEdit*>(widget) &&
                !qobject_cast<QLabel*>(widget) && !qobject_cast<QProgressBar*>(widget) &&
                !qobject_cast<TImage32*>(widget) && !qobject_cast<QAbstractItemView*>(widget))
                continue;
            // Only the widgets of the current tab are on screen.
            if (!widget->isVisible()) continue;
            // mapTo gives the control's top-left corner in form coordinates, and together with the
            // control's size that is its rectangle within the window.
            const QRect inWindow(widget->mapTo(form.get(), QPoint(0, 0)), widget->size());
            EXPECT_TRUE(window.contains(inWindow))
                << what << ": " << widget->objectName().toStdString() << " "
                << widget->metaObject()->className();
            // geometry() is relative to the parent, so it is compared with the parent's own
            // rect().
            EXPECT_TRUE(widget->parentWidget()->rect().contains(widget->geometry()))
                << what << ": " << widget->objectName().toStdString();
            // minimumSizeHint includes the caption, so a button narrower than its hint cuts off
            // its text.
            if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
                EXPECT_GE(button->width(), button->minimumSizeHint().width())
                    << what << ": " << button->text().toStdString();
            }
        }
    }
};

// Three pictures are computed and identified first so the tables, grids and match views have
// content. Each of three tabs is then checked at a small and at a large window size.
TEST_F(WindowTest, NothingIsClippedAtSmallAndLargeScreenSizes) {
    WritePictures(Path("pics"), 3);
    OpenForm();
    form->SetSearchPath(Path("pics") + "/");
    form->ComputeButtonClick();
    form->IdentifyButtonClick();
    Settle();
    // After each resize the ASSERT_LE lines fail if the layout's minimum size forced the window
    // larger than the requested size.
    for (const QSize size : {QSize(1024, 600), QSize(1920, 1080)}) {
        form->resize(size);
        Settle();
        ASSERT_LE(form->width(), size.width());
        ASSERT_LE(form->height(), size.height());
        for (QWidget* page : {form->CompSigTabSheet, form->CompMatchesTabSheet,
                              static_cast<QWidget*>(form->HelpTabSheet)}) {
            // The tab is made current and settled before the check because only the current tab's
            // widgets are visible and laid out.
            form->PageControl1->setCurrentWidget(page);
            Settle();
            ExpectNothingClipped(page->objectName().toStdString().c_str());
        }
        // The pictures get the room: at least a quarter of the window's height.
        form->SelectPage(TTabPage::CompMatchesTabSheet);
        Settle();
        // At 600 pixels of height this means at least 150 pixels for MatchImage1, and at 1080 at
        // least 270.
        EXPECT_GE(form->MatchImage1->height(), size.height() / 4);
    }
}

TEST_F(WindowTest, GeometryAndSplittersAreKeptInTheSettingsFile) {
    OpenForm();
    form->resize(1111, 666);
    form->SelectPage(TTabPage::CompMatchesTabSheet);
    Settle();
    // The splitter may adjust the requested 100/400 to its own constraints. The sizes it actually
    // took are therefore read back, and those are compared after reopening rather than the literal
    // values.
    form->MatchSplitter->setSizes({100, 400});
    Settle();
    const QList<int> sizes = form->MatchSplitter->sizes();
    // OpenForm replaces the form. The comparisons below hold only if the replaced form's size and
    // splitter sizes reached the settings file.
    OpenForm();
    EXPECT_EQ(form->size(), QSize(1111, 666));
    form->SelectPage(TTabPage::CompMatchesTabSheet);
    Settle();
    EXPECT_EQ(form->MatchSplitter->sizes(), sizes);
    // The file is read directly to confirm that a Window/Geometry entry is stored and that
    // Params/Margin is still 25 after the window wrote it.
    const TIniFile ini(programFolder + "Corvane.INI");
    EXPECT_FALSE(ini.ReadString("Window", "Geometry", "").empty());
    EXPECT_EQ(ini.ReadString("Params", "Margin", ""), "25");  // the settings stay
}

// The test runs twice, once stopping with the button and once with Esc. Each pass opens a fresh
// stopping form and clears the tables so the counts start at zero.
TEST_F(WindowTest, StopKeepsWhatWasPostedAndTheNextRunCompletesTheRest) {
    WritePictures(Path("pics"), 12);
    for (const bool escape : {false, true}) {
        OpenStoppingForm();
        Stopping().StopAt = 4;
        Stopping().UseEscape = escape;
        // The Esc pass sends a key to the form, so the form is made the active window first.
        form->activateWindow();
        form->ClearButtonClick();
        form->SetSearchPath(Path("pics") + "/");
        // Cleared just before the run so that exactly one message, the run's summary, is expected.
        messages.clear();
        form->ComputeButtonClick();
        Settle();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].find(" (stopped)"), std::string::npos) << messages[0];
        // Records posted before the stop are kept: at least the 4 reached by StopAt, and fewer
        // than all 12.
        const int kept = form->SignaturesTable().RecordCount();
        EXPECT_GE(kept, 4);
        EXPECT_LT(kept, 12);
        // The count label must match the table as it stands after the stop, not the count from
        // before the run.
        EXPECT_EQ(form->lSignaturesDB->text().toStdString(),
                  "Signatures DB (" + std::to_string(kept) + ")");
        EXPECT_FALSE(form->StopButton->isEnabled());
        EXPECT_TRUE(form->ProgressBar1->isHidden());

        // With the reset the second run is not stopped and must add only the pictures not yet
        // stored. For example, 7 are added when 5 were kept, and none are edited.
        Stopping().StopAt = 0;
        form->ComputeButtonClick();
        Settle();
        ASSERT_EQ(messages.size(), 2u);
        // rfind at position 0 is a starts-with test on the summary.
        EXPECT_EQ(
            messages[1].rfind(std::to_string(12 - kept) + " records added; 0 records edited", 0),
            0u)
            << messages[1];
        EXPECT_EQ(form->SignaturesTable().RecordCount(), 12);
    }
}

TEST_F(WindowTest, ClosingDuringARunStopsItThenCloses) {
    WritePictures(Path("pics"), 8);
    OpenForm();
    form->SetSearchPath(Path("pics") + "/");
    // Messages are collected in the list instead of being shown in boxes, so the empty check below
    // would see any that appeared.
    form->OnShowMessage = [this](const std::string& text) { messages.push_back(text); };
    // A zero-delay timer fires only when events are processed. The test relies on it firing while
    // the run started by ComputeButtonClick is going, so that the close arrives mid-run.
    QTimer::singleShot(0, form.get(), [this] { form->close(); });
    form->ComputeButtonClick();
    Settle();
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(messages.empty());  // no box holds the close
    EXPECT_NE(form->StatusText().find("(stopped)"), std::string::npos) << form->StatusText();
    // Fewer than 8 records shows the run was stopped and did not finish before the window closed.
    EXPECT_LT(form->SignaturesTable().RecordCount(), 8);
    EXPECT_TRUE(fs::exists(programFolder + "NoMatches.Txt"));  // the close steps ran
}

// SIGTERM or Ctrl+C during a run stops it as Stop does, then the window
// closes as on Quit, writing its settings; an open question is answered No
// first; with nothing running the window closes at once.
TEST_F(WindowTest, SignalStopsTheRunThenClosesTheWindow) {
    WritePictures(Path("pics"), 12);
    TSignalWatch watch;
    // The settings file is deleted before each pass, so finding the SearchPath value again proves
    // that closing the window wrote the settings.
    const auto settingsWritten = [this] {
        return TIniFile(programFolder + "Corvane.INI").ReadString("Params", "SearchPath", "") ==
               Path("pics") + "/";
    };
    // Both signals go through the same TSignalWatch, and SCOPED_TRACE labels any failure with the
    // signal number.
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        fs::remove(programFolder + "Corvane.INI");
        OpenStoppingForm();
        // Each pass opens a new form, so its CloseOnSignal slot has to be connected again.
        QObject::connect(&watch, &TSignalWatch::Received, form.get(), &TCorvaneForm::CloseOnSignal);
        form->ClearButtonClick();
        form->SetSearchPath(Path("pics") + "/");
        Stopping().StopAt = 4;
        Stopping().Signal = signal;
        form->ComputeButtonClick();
        Settle();
        EXPECT_FALSE(form->isVisible());
        EXPECT_NE(form->StatusText().find("(stopped)"), std::string::npos) << form->StatusText();
        EXPECT_GE(form->SignaturesTable().RecordCount(), 4);
        EXPECT_LT(form->SignaturesTable().RecordCount(), 12);
        EXPECT_TRUE(settingsWritten());
    }
    fs::remove(programFolder + "Corvane.INI");
    OpenForm();
    QObject::connect(&watch, &TSignalWatch::Received, form.get(), &TCorvaneForm::CloseOnSignal);
    form->SetSearchPath(Path("pics") + "/");
    // With OnConfirm cleared, the clear question is expected to come up as a dialog. AnswerDialogs
    // then raises SIGTERM while that dialog is open.
    form->OnConfirm = nullptr;
    AnswerDialogs([](QDialog*) { ::raise(SIGTERM); });
    form->ClearButtonClick();  // the question "Remove every ...?" is open
    Settle();
    EXPECT_FALSE(form->isVisible());
    // The records of the previous pass remain, which shows that the clear did not happen: the open
    // question was answered No.
    EXPECT_GE(form->SignaturesTable().RecordCount(), 4);
    EXPECT_TRUE(settingsWritten());
}

// After each command both count labels must equal the live record counts of their tables.
TEST_F(WindowTest, CountsAreRightAfterEveryCommand) {
    WritePictures(Path("pics"), 3);
    // The byte copy of p0 gives Identify at least one pair, so the Matches count is not zero.
    fs::copy_file(Path("pics/p0.jpg"), Path("pics/copy.jpg"));
    OpenForm();
    form->SetSearchPath(Path("pics") + "/");
    const auto counts = [this] {
        return form->lSignaturesDB->text().toStdString() + " " +
               form->lMatchesDB->text().toStdString();
    };
    const auto expected = [this] {
        return "Signatures DB (" + std::to_string(form->SignaturesTable().RecordCount()) +
               ") Matches DB (" + std::to_string(form->MatchTable().RecordCount()) + ")";
    };
    form->ComputeButtonClick();
    EXPECT_EQ(counts(), expected());
    form->IdentifyButtonClick();
    EXPECT_EQ(counts(), expected());
    // Selecting the first signature row makes that picture the subject of Match Single.
    form->DBGrid1->setCurrentIndex(form->DBGrid1->model()->index(0, 0));
    Settle();
    form->MatchSingleButtonClick();
    Settle();
    EXPECT_EQ(counts(), expected());
    SelectMatchRow(0);
    // A 'k' key press on the selected match row. Only the counts it leaves behind are checked
    // here.
    QTest::keyClick(form->DBGrid2, 'k');
    Settle();
    EXPECT_EQ(counts(), expected());
    // After a fresh Identify and a click on DelMatchRecButton, the match table must be empty and
    // its label must show 0.
    form->IdentifyButtonClick();
    form->DelMatchRecButton->click();
    Settle();
    EXPECT_EQ(counts(), expected());
    EXPECT_EQ(form->MatchTable().RecordCount(), 0);
}

TEST_F(WindowTest, MatchSingleShowsItsResultsAndSaysHowMany) {
    WritePictures(Path("pics"), 2);
    fs::copy_file(Path("pics/p0.jpg"), Path("pics/p0-copy.jpg"));
    OpenForm();
    form->SetSearchPath(Path("pics") + "/");
    form->ComputeButtonClick();
    Settle();
    // The rows are in name order: p0-copy.jpg, p0.jpg, p1.jpg.
    form->DBGrid1->setCurrentIndex(form->DBGrid1->model()->index(1, 0));
    Settle();
    // Row 1 is p0.jpg, and its byte copy is its only match, so the status reports 1 match and
    // LeftFile is p0.jpg.
    form->MatchSingleButton->click();
    Settle();
    EXPECT_EQ(form->PageControl1->currentWidget(), form->CompMatchesTabSheet);
    EXPECT_EQ(form->StatusText(), "Match Single Image: 1 match of " + Path("pics/p0.jpg"));
    EXPECT_EQ(form->LeftFile, Path("pics/p0.jpg"));
}

TEST_F(WindowTest, PreviewFollowsTheKeyboard) {
    WritePictures(Path("pics"), 3);
    OpenForm();
    form->SetSearchPath(Path("pics") + "/");
    form->ComputeButtonClick();
    Settle();
    // Focus goes to the grid so that the arrow keys below move its current row.
    form->DBGrid1->setFocus();
    form->DBGrid1->setCurrentIndex(form->DBGrid1->model()->index(1, 0));
    Settle();
    EXPECT_EQ(form->SigFile, Path("pics/p1.jpg"));
    // From row 1 (p1) Up goes to p0, and two Downs from there reach p2.
    QTest::keyClick(form->DBGrid1, Qt::Key_Up);
    Settle();
    EXPECT_EQ(form->SigFile, Path("pics/p0.jpg"));
    QTest::keyClick(form->DBGrid1, Qt::Key_Down);
    QTest::keyClick(form->DBGrid1, Qt::Key_Down);
    Settle();
    EXPECT_EQ(form->SigFile, Path("pics/p2.jpg"));
    EXPECT_EQ(form->SigImage->Bitmap().Width(), 50);  // p2 is 50 pixels wide
    // Match Single uses the picture shown.
    form->MatchSingleButtonClick();
    EXPECT_NE(form->StatusText().find(Path("pics/p2.jpg")), std::string::npos);
}

// With the match table empty, every PairView button is disabled, every hint label is hidden and no
// name or image is shown.
TEST_F(WindowTest, NoPairMeansEmptyDisabledControls) {
    OpenForm();
    form->SelectPage(TTabPage::CompMatchesTabSheet);
    Settle();
    for (QPushButton* button : form->PairView->findChildren<QPushButton*>())
        EXPECT_FALSE(button->isEnabled()) << button->objectName().toStdString();
    for (QLabel* hint : {form->lSameName, form->lSamePath, form->lBigger, form->lLShortPath,
                         form->lRShortPath, form->lIsBMP})
        EXPECT_TRUE(hint->isHidden()) << hint->objectName().toStdString();
    EXPECT_TRUE(form->lLName->text().isEmpty());
    EXPECT_TRUE(form->MatchImage1->Bitmap().Empty());
    // A pair enables them; emptying the table again takes them away.
    WritePictures(Path("pics"), 1);
    // The pair is a file matched with itself, so the difference text reads identical and the left
    // info starts with p0's size of 48 × 40.
    AddMatch(0, Path("pics/p0.jpg"), Path("pics/p0.jpg"));
    SelectMatchRow(0);
    EXPECT_TRUE(form->LViewButton->isEnabled());
    EXPECT_EQ(form->PairView->lDiffInfo->text().toStdString(), "identical");
    EXPECT_TRUE(
        form->PairView->lLInfo->text().startsWith(QString::fromUtf8("48 \u00D7 40 px \u00B7 ")))
        << form->PairView->lLInfo->text().toStdString();
    // Clearing the tables removes the selected pair, so the controls go back to their empty,
    // disabled state.
    form->ClearButtonClick();
    Settle();
    EXPECT_FALSE(form->LViewButton->isEnabled());
    EXPECT_TRUE(form->lSameName->isHidden());
}

// The pair names files in a folder that was never created.
TEST_F(WindowTest, ViewOfAMissingFileSaysSoInTheStatusLine) {
    OpenForm();
    AddMatch(0, Path("gone/a.jpg"), Path("gone/b.jpg"));
    SelectMatchRow(0);
    form->LViewButton->click();
    // opened stays empty: no viewer is launched for a missing file.
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(form->StatusText(),
              "Cannot open " + Path("gone/a.jpg") + ": it does not exist (any more).");
}

// Tab must move focus out of the plain-text memo and must not insert a tab character into it.
TEST_F(WindowTest, TabLeavesTheIgnoreList) {
    OpenForm();
    form->SelectPage(TTabPage::CompMatchesTabSheet);
    form->activateWindow();
    Settle();
    form->NoMatchMemo->setFocus();
    QTest::keyClick(form->NoMatchMemo, Qt::Key_Tab);
    EXPECT_TRUE(form->NoMatchMemo->toPlainText().isEmpty());
    EXPECT_NE(QApplication::focusWidget(), form->NoMatchMemo);
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// The application palette is switched to dark before the form opens, and the light one is restored
// at the end so later tests see the original colours.
TEST_F(WindowTest, HintsAndNamesReadOnADarkPalette) {
    const QPalette light = QApplication::palette();
    QPalette dark = light;
    dark.setColor(QPalette::Window, QColor(40, 40, 40));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    QApplication::setPalette(dark);
    OpenForm();
    // Both sides name the same file, which brings up the lSameName hint.
    AddMatch(0, "/a/x/y/z/photo.jpg", "/a/x/y/z/photo.jpg");
    SelectMatchRow(0);
    const QColor hint = form->lSameName->palette().color(QPalette::WindowText);
    // QColor::lightness runs from 0 to 255. The hint must be above 150 on the dark palette and
    // below 110 on the light one, so its colour follows the palette.
    EXPECT_GT(hint.lightness(), 150);  // light on dark
    EXPECT_EQ(form->lLName->palette().color(QPalette::WindowText), QColor(230, 230, 230));
    // The form is closed before the palette is restored, so the next OpenForm builds its widgets
    // under the light palette.
    CloseForm();
    QApplication::setPalette(light);
    OpenForm();
    EXPECT_LT(form->lSameName->palette().color(QPalette::WindowText).lightness(), 110);
}

}  // namespace
}  // namespace corvane
