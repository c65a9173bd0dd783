/*
 * Builds the main Qt window: tabs for signatures, matches, groups and help, a top panel with Quit,
 * Stop and progress, and a status line holding Use trash and Undo, then wires every button, key
 * and menu to a handler. Commands run through RunExclusive, which holds Guard so only one runs at
 * a time and afterwards refreshes the grids, marks the groups tab stale and carries out a close
 * asked for meanwhile. Deletes, moves, row drops and undo go through one lazily made TFileActions
 * bound to the tables, the trash and the undo journal. The first show runs start-up and settles
 * that journal; closing waits for a running command, then saves layout and settings. The
 * TFormControls accessors at the end are how the engine reads and sets the window's options.
 */
#include "app/CorvaneUnit.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QUrl>
#include <QVBoxLayout>
#include <cstdlib>

#include "app/GroupsTab.h"
#include "app/HelpText.h"
#include "app/MoveDialog.h"
#include "app/PickStrToIntUnit.h"
#include "app/WidgetMaking.h"
#include "platform/DesktopTrash.h"
#include "review/FileActions.h"
#include "review/PairView.h"
#include "review/WindowTexts.h"
#include "scan/TextFiles.h"
#include "util/ProgramFolder.h"

namespace corvane {

namespace {

// Passed to QToolTip::showText as the display time in eventFilter, so it applies only to widgets
// given their tip through SetHint.
constexpr int kHintHidePause = 5000;  // a hint stays 5 seconds
// ShowRunItem refreshes the progress text at most once per this many milliseconds once the first
// items are past.
constexpr int kProgressRefreshMs = 100;
// Items 1 to 10 of a run always update the progress text, so a slow run shows its first pictures
// at once.
constexpr int64_t kProgressAlwaysShown = 10;

// Keys of the window's own section of Corvane.INI.
constexpr const char* kWindowSection = "Window";
// The window's geometry is stored under this key; each splitter gets a key of its own in the same
// section, named by SplitterKey.
constexpr const char* kGeometryKey = "Geometry";

QFont BoldFont(const QFont& base) {
    QFont font = base;
    font.setBold(true);
    return font;
}

QCheckBox* MakeCheck(QWidget* parent, const char* name, const char* caption) {
    return Named(new QCheckBox(caption, parent), name);
}

QLabel* MakeLabel(QWidget* parent, const char* name, const char* caption) {
    return Named(new QLabel(caption, parent), name);
}

void SetLabelColour(QLabel* label, const QColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

// Empty text yields no lines rather than one empty line, and a final newline adds no empty last
// line: "a\nb\n" gives a and b, while "a\n\nb" keeps the empty middle line.
std::vector<std::string> LinesOf(const QPlainTextEdit* memo) {
    std::vector<std::string> lines;
    const QString text = memo->toPlainText();
    if (text.isEmpty()) return lines;
    QStringList parts = text.split('\n');
    if (text.endsWith('\n')) parts.removeLast();
    for (const QString& part : parts) lines.push_back(part.toStdString());
    return lines;
}

QHBoxLayout* NewRow(QBoxLayout* parent) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    parent->addLayout(row);
    return row;
}

// A widget holding a vertical layout without margins.
QWidget* NewColumn(QWidget* parent, QVBoxLayout*& layout) {
    auto* column = new QWidget(parent);
    layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    return column;
}

// Splitter state as INI text (base64) and back.
std::string SplitterKey(const QSplitter* splitter) {
    // The splitter's object name is its key, so renaming a splitter loses its saved state on the
    // next start.
    return splitter->objectName().toStdString();
}

}  // namespace

// ------------------------------------------------------------ construction

TCorvaneForm::TCorvaneForm(std::string programFolder, bool batchRequested, QWidget* parent)
    : QWidget(parent), programFolder_(std::move(programFolder)), batchRequested_(batchRequested) {
    setObjectName("CorvaneForm");
    setWindowTitle("Corvane");
    // An empty folder means the caller named none: one is resolved here, and its description and
    // the default search folder are kept for FormShow. With a folder given, the description stays
    // empty and FormShow titles the window with the bare path.
    if (programFolder_.empty()) {
        const TProgramFolder chosen = ResolveProgramFolder();
        programFolder_ = chosen.Path;
        folderDescription_ = DescribeProgramFolder(chosen);
        defaultSearchPath_ = DefaultSearchFolder(chosen, CurrentProgramFolderInputs());
    }
    // The engine gets the form itself as its controls, so it reads and sets options through the
    // accessors at the end of this file.
    engine_ = std::make_unique<TCorvaneEngine>(*this);
    // The form owns the trash and lends the engine a raw pointer; SetTrashCan replaces both
    // together.
    trash_ = std::make_unique<TDesktopTrash>();
    engine_->Trash = trash_.get();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 4, 6, 4);
    layout->setSpacing(4);
    // The order matters: the status line must exist before BuildActionBar puts its widgets into
    // it, BuildNonVisual binds the data sources after the grids exist, BuildTabOrder and
    // ConnectHandlers need every widget, and RestoreWindowLayout reads the splitters and the
    // groups tab.
    BuildPanel();
    layout->addWidget(Panel1);
    PageControl1 = Named(new QTabWidget(this), "PageControl1");
    layout->addWidget(PageControl1, 1);
    StatusLine = new TStatusLine(this);
    layout->addWidget(StatusLine);
    BuildActionBar();
    BuildSignaturesTab();
    BuildMatchesTab();
    BuildGroupsTab();
    BuildHelpTab();
    BuildNonVisual();
    BuildTabOrder();
    ConnectHandlers();
    setMinimumSize(760, 480);
    RestoreWindowLayout();
}

TCorvaneForm::~TCorvaneForm() {
    // The grids' models detach from the tables before the engine goes.
    delete DBGrid1;
    delete DBGrid2;
    delete SignaturesModel;
    delete MatchModel;
    // The data sources are unbound from the tables, so no change notice reaches the form while it
    // is torn down.
    SignaturesSource.SetDataSet(nullptr);
    MatchSource.SetDataSet(nullptr);
    // Pops the wait cursor that SetScreenCursor pushed, so a window closed while busy does not
    // leave the application with it.
    if (cursor_ == TCursor::crHourGlass) QApplication::restoreOverrideCursor();
}

void TCorvaneForm::BuildPanel() {
    Panel1 = Named(new QWidget(this), "Panel1");
    auto* row = new QHBoxLayout(Panel1);
    row->setContentsMargins(0, 0, 0, 0);
    QuitButton = MakeButton(Panel1, "QuitButton", "&Quit");
    QuitButton->setToolTip("Close Corvane (a running run is stopped first)");
    ProgressBar1 = Named(new QProgressBar(Panel1), "ProgressBar1");
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(100);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setFixedWidth(264);
    // Hidden until SetProgressVisible shows it; the range and value are later set through
    // ApplyProgress.
    ProgressBar1->hide();
    StopButton = MakeButton(Panel1, "StopButton", "Stop");
    StopButton->setToolTip(
        "Stop the running compute, conversion or identify run after the current picture; "
        "what is done so far is kept (Esc)");
    // Enabled only by SetRunning, for the runs IsStoppableRun names.
    StopButton->setEnabled(false);
    lProgress = MakeLabel(Panel1, "lProgress", "");
    // Ignored width policy: a long progress text takes the room it is given instead of widening
    // the panel.
    lProgress->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(QuitButton);
    row->addWidget(StopButton);
    row->addWidget(ProgressBar1);
    row->addWidget(lProgress, 1);
}

void TCorvaneForm::BuildActionBar() {
    // Beside the line that names what was just trashed or moved.
    UseTrashCBBox = MakeCheck(StatusLine, "UseTrashCB", "Use trash");
    // Checked by default; with it unchecked, DeleteImageFile asks before every delete.
    UseTrashCBBox->setChecked(true);
    UseTrashCBBox->setToolTip(
        "Deleted files go to the desktop trash, from where Undo (Ctrl+Z) brings them back");
    UndoButton = MakeButton(StatusLine, "UndoButton", "Undo");
    UndoButton->setToolTip("Undo the last delete or move (Ctrl+Z)");
    StatusLine->AddPermanentWidget(UseTrashCBBox);
    StatusLine->AddPermanentWidget(UndoButton);
    // The button and Ctrl+Z both go through UndoButtonClick, so both are refused in the same way
    // while a command runs.
    connect(UndoButton, &QPushButton::clicked, this, [this] { UndoButtonClick(); });
    auto* undoKey = new QShortcut(QKeySequence::Undo, this);
    connect(undoKey, &QShortcut::activated, this, [this] { UndoButtonClick(); });
}

void TCorvaneForm::BuildSignaturesTab() {
    CompSigTabSheet = Named(new QWidget, "CompSigTabSheet");
    PageControl1->addTab(CompSigTabSheet, "Compute Signatures");
    QWidget* page = CompSigTabSheet;
    auto* layout = new QVBoxLayout(page);

    QHBoxLayout* top = NewRow(layout);
    ComputeButton = MakeButton(page, "ComputeButton", "&Compute Signatures");
    // SetHint rather than setToolTip: the event filter then shows this tip for kHintHidePause
    // instead of Qt's default time.
    SetHint(ComputeButton, "Compute image signatures according to user specifications");
    Label1 = MakeLabel(page, "Label1", "Compute Search Path:");
    SearchPathEdit = Named(new TFolderEdit(page), "SearchPathEdit");
    Label1->setBuddy(SearchPathEdit->Edit);
    top->addWidget(ComputeButton);
    top->addWidget(Label1);
    top->addWidget(SearchPathEdit, 1);

    QHBoxLayout* options = NewRow(layout);
    ForceCBBox = MakeCheck(page, "ForceCB", "Force");
    SetHint(ForceCBBox,
            "Force re-calculation of all image signatures, even if file date has not changed");
    SubDirsCBBox = MakeCheck(page, "SubDirsCB", "Sub Dirs");
    SubDirsCBBox->setToolTip("Include the sub-folders of the search path");
    NormalizeCBBox = MakeCheck(page, "NormalizeCB", "Normalize");
    SetHint(NormalizeCBBox, "Normalize brightness before computing image signatures");
    IncrMatchCBBox = MakeCheck(page, "IncrMatchCB", "Incremental Match");
    IncrMatchCBBox->setToolTip(
        "Look for the matches of each new or changed picture during the compute run");
    ApplyOrientationCBBox = MakeCheck(page, "ApplyOrientationCB", "Orientation");
    SetHint(ApplyOrientationCBBox,
            "Turn JPEG and HEIC pictures upright by their orientation tag\n"
            "before computing image signatures");
    ClearButton = MakeButton(page, "ClearButton", "Clr");
    ClearButton->setToolTip("Empty both tables (the picture files are not touched)");
    for (QWidget* box :
         {ForceCBBox, SubDirsCBBox, NormalizeCBBox, IncrMatchCBBox, ApplyOrientationCBBox})
        options->addWidget(box);
    options->addStretch(1);
    options->addWidget(ClearButton);
    BuildFormatsRow(NewRow(layout), page);

    SigSplitter = Named(new QSplitter(Qt::Horizontal, page), "SigSplitter");
    SigSplitter->setChildrenCollapsible(false);
    layout->addWidget(SigSplitter, 1);
    QVBoxLayout* gridColumn = nullptr;
    QWidget* left = NewColumn(SigSplitter, gridColumn);
    lSignaturesDB = MakeLabel(left, "lSignaturesDB", "Signatures DB");
    lSignaturesDB->setFont(BoldFont(lSignaturesDB->font()));
    // Each column gives its caption, the field it shows and its width; the grid follows the
    // table's current record.
    SignaturesModel = new TTableModel(SignaturesTable(),
                                      {{"FileName", "SignaturesTableFileName", 200, true},
                                       {"FilePath", "SignaturesTableFilePath", 375, true, true},
                                       {"FileDate", "SignaturesTableFileDate", 150}},
                                      this);
    DBGrid1 = Named(new TDBGrid(SignaturesModel, left), "DBGrid1");
    DBGrid1->setToolTip("");
    gridColumn->addWidget(lSignaturesDB);
    gridColumn->addWidget(DBGrid1, 1);

    QVBoxLayout* previewColumn = nullptr;
    QWidget* right = NewColumn(SigSplitter, previewColumn);
    SigImage = Named(new TImage32(right), "SigImage");
    SigImage->SetBitmapAlign(TBitmapAlign::baCenter);
    SigImage->SetScale(1.0f);
    SigImage->SetScaleMode(TScaleMode::smResize);
    SigImage->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    SigImage->setMinimumSize(120, 100);
    SigImage->setToolTip("The selected picture: click to open it in its default viewer");
    MatchSingleButton = MakeButton(right, "MatchSingleButton", "&Match Single Image");
    SetHint(MatchSingleButton,
            "Locate all images in the Signature DB with matching\n"
            "image signatures to the image currently selected in \n"
            "the Signature DB");
    SortSigRG = Named(new QGroupBox("Sort By", right), "SortSigRG");
    auto* sortRow = new QHBoxLayout(SortSigRG);
    SortByName = new QRadioButton("Name", SortSigRG);
    SortByDate = new QRadioButton("Date", SortSigRG);
    sortRow->addWidget(SortByName);
    sortRow->addWidget(SortByDate);
    // Name starts checked to match the name order; SortSigRGClick turns the checked button into an
    // index name.
    SortByName->setChecked(true);
    Memo2 = Named(new QPlainTextEdit(right), "Memo2");
    Memo2->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo2->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo2->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo2->setReadOnly(true);
    Memo2->setTabChangesFocus(true);
    Memo2->setToolTip("Pictures that could not be read (kept in BadFiles.txt)");
    // Hidden until SetMemo2Visible shows it; its height is capped so the grid above keeps most of
    // the column.
    Memo2->setMaximumHeight(120);
    Memo2->hide();
    previewColumn->addWidget(SigImage, 1);
    previewColumn->addWidget(MatchSingleButton);
    previewColumn->addWidget(SortSigRG);
    previewColumn->addWidget(Memo2);
    // The stretch factors only share out later resizes; the first split is set by
    // ApplyDefaultSplits.
    SigSplitter->setStretchFactor(0, 3);
    SigSplitter->setStretchFactor(1, 1);
}

// One box per picture format the scan may take; formats the installed
// libraries cannot decode stay disabled.
void TCorvaneForm::BuildFormatsRow(QHBoxLayout* row, QWidget* page) {
    QLabel* label = MakeLabel(page, "lFormats", "Formats:");
    label->setToolTip("The picture files the compute run reads");
    row->addWidget(label);
    for (const TPictureKind kind : TPictureFormats::Kinds()) {
        // The box is named "Format", then the kind's name, then "CB".
        const std::string name = std::string("Format") + TPictureFormats::NameOf(kind) + "CB";
        QCheckBox* box = MakeCheck(page, name.c_str(), TPictureFormats::NameOf(kind));
        // A kind the libraries cannot decode gets a disabled box, which SetFormats can still check
        // or uncheck.
        box->setEnabled(TPictureFormats::Available(kind));
        // Formats and SetFormats read and write these pairs, so a box outside this list has no
        // effect on the scan.
        FormatCBBoxes.emplace_back(kind, box);
        row->addWidget(box);
    }
    row->addStretch(1);
}

void TCorvaneForm::BuildMatchesTab() {
    CompMatchesTabSheet = Named(new QWidget, "CompMatchesTabSheet");
    PageControl1->addTab(CompMatchesTabSheet, "Compute Matches");
    QWidget* page = CompMatchesTabSheet;
    auto* layout = new QVBoxLayout(page);

    QHBoxLayout* top = NewRow(layout);
    IdentifyButton = MakeButton(page, "IdentifyButton", "&Identify all Matches");
    SetHint(IdentifyButton,
            "Identify duplicate files based on the image signatures in the database");
    Label2 = MakeLabel(page, "Label2", "Match Margin");
    MarginEdit = Named(new QLineEdit(page), "MarginEdit");
    // Wide enough for four digits plus 16 pixels of room for the frame.
    MarginEdit->setFixedWidth(MarginEdit->fontMetrics().horizontalAdvance("0000") + 16);
    Label2->setBuddy(MarginEdit);
    SetHint(MarginEdit,
            "Image signatures are considered to be equal if all values\n"
            "are within the margin value of each other. Use margin\n"
            "values of about 5-10 to find \"identical\" images; use\n"
            "margin values of >=50 to find \"similar\" images.");
    ColorsCBBox = MakeCheck(page, "ColorsCB", "Colors");
    RotationsCBBox = MakeCheck(page, "RotationsCB", "Rotations");
    SetHint(RotationsCBBox, "Also match copies turned by 90, 180 or 270 degrees or mirrored");
    SetHint(ColorsCBBox,
            "When comparing image signatures, compare each color separately;\n"
            "otherwise, compare the sum of the colors (black/white)");
    top->addWidget(IdentifyButton);
    top->addWidget(Label2);
    top->addWidget(MarginEdit);
    top->addWidget(ColorsCBBox);
    top->addWidget(RotationsCBBox);
    top->addStretch(1);

    MatchSplitter = Named(new QSplitter(Qt::Vertical, page), "MatchSplitter");
    MatchSplitter->setChildrenCollapsible(false);
    layout->addWidget(MatchSplitter, 1);
    MatchTopSplitter = Named(new QSplitter(Qt::Horizontal, MatchSplitter), "MatchTopSplitter");
    MatchTopSplitter->setChildrenCollapsible(false);

    QVBoxLayout* gridColumn = nullptr;
    QWidget* grid = NewColumn(MatchTopSplitter, gridColumn);
    lMatchesDB = MakeLabel(grid, "lMatchesDB", "Matches DB");
    lMatchesDB->setFont(BoldFont(lMatchesDB->font()));
    MatchModel = new TTableModel(MatchTable(),
                                 {{"MaxDiff", "MatchTableMaxDiff", 60},
                                  {"File1", "MatchTableFile1", 310, true, true},
                                  {"File2", "MatchTableFile2", 310, true, true}},
                                 this);
    // Shown over the grid's header; it names the keys DBGrid2KeyPress and ConnectHandlers bind.
    MatchModel->HeaderToolTip =
        "Keys: D or Delete deletes a file of the pair (asks which) \u00B7 K drops the row \u00B7 "
        "L / R views the left / right picture \u00B7 Ctrl+Z undoes \u00B7 right click: delete menu";
    DBGrid2 = Named(new TDBGrid(MatchModel, grid), "DBGrid2");
    gridColumn->addWidget(lMatchesDB);
    gridColumn->addWidget(DBGrid2, 1);

    QVBoxLayout* ignoreColumn = nullptr;
    QWidget* ignore = NewColumn(MatchTopSplitter, ignoreColumn);
    Label3 = MakeLabel(ignore, "Label3", "Ignore matches on these paths:");
    NoMatchMemo = Named(new QPlainTextEdit(ignore), "NoMatchMemo");
    NoMatchMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    NoMatchMemo->setTabChangesFocus(true);
    NoMatchMemo->setToolTip(
        "One folder per line: a pair is only compared when both pictures lie in listed "
        "folders or both lie outside them");
    Label3->setBuddy(NoMatchMemo);
    ignoreColumn->addWidget(Label3);
    ignoreColumn->addWidget(NoMatchMemo, 1);
    MatchTopSplitter->setStretchFactor(0, 3);
    MatchTopSplitter->setStretchFactor(1, 1);

    // The panel's widgets are copied into the form's own fields, so handlers and ConnectHandlers
    // reach them through the form.
    PairView = new TPairPanel(MatchSplitter);
    MatchSplitter->setStretchFactor(0, 2);
    MatchSplitter->setStretchFactor(1, 3);
    lLName = PairView->lLName;
    lRName = PairView->lRName;
    LBrowseButton = PairView->LBrowseButton;
    LMoveButton = PairView->LMoveButton;
    LViewButton = PairView->LViewButton;
    LDeleteButton = PairView->LDeleteButton;
    DelMatchRecButton = PairView->DelMatchRecButton;
    RDeleteButton = PairView->RDeleteButton;
    RViewButton = PairView->RViewButton;
    RMoveButton = PairView->RMoveButton;
    RBrowseButton = PairView->RBrowseButton;
    MatchImage1 = PairView->MatchImage1;
    MatchImage2 = PairView->MatchImage2;
    DiffImage = PairView->DiffImage;
    lIsBMP = PairView->lIsBMP;
    lSameName = PairView->lSameName;
    lSamePath = PairView->lSamePath;
    lFave = PairView->lFave;
    lLShortPath = PairView->lLShortPath;
    lRShortPath = PairView->lRShortPath;
    lBigger = PairView->lBigger;
    lAnimation = PairView->lAnimation;
}

void TCorvaneForm::BuildHelpTab() {
    HelpTabSheet = Named(new QWidget, "HelpTabSheet");
    PageControl1->addTab(HelpTabSheet, "Help");
    auto* layout = new QVBoxLayout(HelpTabSheet);
    Memo1 = Named(new QTextBrowser(HelpTabSheet), "Memo1");
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Clicked links are not followed inside the help browser, so the help page stays shown.
    Memo1->setOpenLinks(false);
    Memo1->setHtml(HelpHtml());
    layout->addWidget(Memo1);
}

void TCorvaneForm::BuildTabOrder() {
    // Natural order: top row, options, then the grid and the controls
    // beside and below it; Tab leaves the memos instead of typing a tab.
    const QList<QWidget*> signatures = {ComputeButton,
                                        SearchPathEdit->Edit,
                                        SearchPathEdit->BrowseButton,
                                        ForceCBBox,
                                        SubDirsCBBox,
                                        NormalizeCBBox,
                                        IncrMatchCBBox,
                                        ClearButton,
                                        DBGrid1,
                                        MatchSingleButton,
                                        SortByName,
                                        SortByDate,
                                        Memo2};
    const QList<QWidget*> matches = {IdentifyButton,    MarginEdit,    ColorsCBBox, DBGrid2,
                                     LBrowseButton,     LMoveButton,   LViewButton, LDeleteButton,
                                     DelMatchRecButton, RDeleteButton, RViewButton, RMoveButton,
                                     RBrowseButton,     NoMatchMemo};
    // setTabOrder is chained pairwise, each widget to the next; the two tabs' chains are kept
    // apart.
    for (const QList<QWidget*>* chain : {&signatures, &matches})
        for (qsizetype i = 1; i < chain->size(); ++i)
            QWidget::setTabOrder((*chain)[i - 1], (*chain)[i]);
}

void TCorvaneForm::BuildNonVisual() {
    PopupMenu1 = Named(new QMenu(this), "PopupMenu1");
    DeleteLeft1 = PopupMenu1->addAction("Delete Left");
    DeleteLeft1->setObjectName("DeleteLeft1");
    DeleteRight1 = PopupMenu1->addAction("Delete Right");
    DeleteRight1->setObjectName("DeleteRight1");
    Close1 = PopupMenu1->addAction("Close");
    Close1->setObjectName("Close1");
    // Its timeout closes the popup menu and stops the timer, so each start gives one close after
    // 100 ms.
    Timer1 = Named(new QTimer(this), "Timer1");
    Timer1->setInterval(100);
    SignaturesSource.SetDataSet(&SignaturesTable());
    MatchSource.SetDataSet(&MatchTable());
    // Every change of the match table's current record reaches MatchSourceDataChange, which shows
    // the new pair unless the grid is walking.
    MatchSource.OnDataChange = [this] { MatchSourceDataChange(); };
}

void TCorvaneForm::ConnectHandlers() {
    // Binds a member-function pointer to a button's clicked signal, so each line below wires one
    // button to one handler.
    const auto on = [this](QPushButton* button, void (TCorvaneForm::*handler)()) {
        connect(button, &QPushButton::clicked, this, [this, handler] { (this->*handler)(); });
    };
    on(QuitButton, &TCorvaneForm::QuitButtonClick);
    on(ComputeButton, &TCorvaneForm::ComputeButtonClick);
    on(ClearButton, &TCorvaneForm::ClearButtonClick);
    on(MatchSingleButton, &TCorvaneForm::MatchSingleButtonClick);
    on(IdentifyButton, &TCorvaneForm::IdentifyButtonClick);
    on(LBrowseButton, &TCorvaneForm::LBrowseButtonClick);
    on(LDeleteButton, &TCorvaneForm::LDeleteButtonClick);
    on(LMoveButton, &TCorvaneForm::LMoveButtonClick);
    on(DelMatchRecButton, &TCorvaneForm::DelMatchRecButtonClick);
    on(RDeleteButton, &TCorvaneForm::RDeleteButtonClick);
    on(RBrowseButton, &TCorvaneForm::RBrowseButtonClick);
    on(RMoveButton, &TCorvaneForm::RMoveButtonClick);
    on(LViewButton, &TCorvaneForm::LViewButtonClick);
    on(RViewButton, &TCorvaneForm::RViewButtonClick);
    connect(SortByName, &QRadioButton::clicked, this, [this] { SortSigRGClick(); });
    connect(SortByDate, &QRadioButton::clicked, this, [this] { SortSigRGClick(); });
    connect(SigImage, &TImage32::clicked, this, [this] { SigImageClick(); });
    connect(MatchImage1, &TImage32::clicked, this, [this] { MatchImage1Click(); });
    connect(MatchImage2, &TImage32::clicked, this, [this] { MatchImage2Click(); });
    connect(DBGrid1, &TDBGrid::cellClicked, this, [this](int) { DBGrid1CellClick(); });
    connect(DBGrid1, &TDBGrid::recordMoved, this, [this] { ShowSignaturePreview(); });
    connect(StopButton, &QPushButton::clicked, this, [this] { RequestStop(); });
    // Queued with a zero delay: the newly shown page is laid out first, so its splitters have
    // their real sizes when the split is applied.
    connect(PageControl1, &QTabWidget::currentChanged, this,
            [this] { QTimer::singleShot(0, this, [this] { ApplyDefaultSplits(); }); });
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, [this] { RequestStop(); });
    connect(DBGrid2, &TDBGrid::cellClicked, this, [this](int) { DBGrid2CellClick(); });
    DBGrid2->OnKeyPress = [this](char key, bool& consumed) {
        // Delete takes the same path as the D key, so it asks which side to delete instead of
        // deleting at once.
        if (key == TDBGrid::kDeleteKey) key = 'D';  // Delete asks as D does
        DBGrid2KeyPress(key);
        // DBGrid2KeyPress sets the key to 0 when it handled a command, which tells the grid to do
        // nothing more with it.
        consumed = key == 0;
    };
    connect(DBGrid2, &TDBGrid::popupRequested, this, [this](const QPoint& at) {
        PopupMenu1Popup();
        PopupMenu1->popup(at);
    });
    connect(DeleteLeft1, &QAction::triggered, this, [this] { DeleteLeft1Click(); });
    connect(DeleteRight1, &QAction::triggered, this, [this] { DeleteRight1Click(); });
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    for (TTableModel* model : {SignaturesModel, MatchModel}) {
        // The grids may write to the tables only while no command holds Guard; otherwise a grid
        // edit could run inside a running command.
        model->CanTouchTable = [this] { return !Guard.Busy(); };
        model->OnError = [this](const std::string& text) { ShowError(text); };
    }
    // A walk of the match grid ends on the record it started from: the pair
    // shown stays right, so its notice does not reload the pictures.
    MatchModel->BeforeWalk = [this] { walking_ = true; };
    MatchModel->AfterWalk = [this] { walking_ = false; };
}

void TCorvaneForm::SetHint(QWidget* widget, const std::string& text) {
    widget->setToolTip(Q(text));
    widget->installEventFilter(this);
}

// Widgets without a tip, and all other events, go on to the base filter.
bool TCorvaneForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget != nullptr && !widget->toolTip().isEmpty()) {
            const auto* help = static_cast<QHelpEvent*>(event);
            // The empty rectangle keeps the tip until the time runs out instead of hiding it when
            // the mouse moves within the widget.
            QToolTip::showText(help->globalPos(), widget->toolTip(), widget, QRect(),
                               kHintHidePause);
            // Handled: returning true stops Qt from also showing its own tip with the default
            // time.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ------------------------------------------------------------ running handlers

void TCorvaneForm::ShowError(const std::string& text) {
    // A set OnShowError replaces the message box, for running with no user to answer it.
    if (OnShowError) {
        OnShowError(text);
        return;
    }
    QMessageBox::critical(this, "Corvane", Q(text));
}

// Only exceptions derived from std::exception become an error message; any other exception leaves
// Run uncaught.
void TCorvaneForm::Run(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        ShowError(e.what());
    }
}

void TCorvaneForm::RunExclusive(const std::string& name, const std::function<void()>& command) {
    if (Guard.Busy()) {
        // A box here would hold the running command until it is answered.
        ShowStatus(Guard.RefusalMessage(name));
        return;
    }
    {
        // The scope holds Guard for the command; SetRunning("") runs inside it, so the Stop button
        // and progress text are cleared before another command can start.
        TCommandScope scope(Guard, name);
        SetRunning(name);
        Run(command);
        SetRunning("");
    }
    // After every command, refused ones excepted, the grids reload if their tables changed and the
    // groups tab will regroup when next used.
    RefreshGrids();
    if (GroupsTab != nullptr) GroupsTab->MarkStale();
    // Record counts are only shown once start-up has succeeded, so a failed start-up does not
    // touch tables that never opened.
    if (started_) Run([this] { engine_->Matcher.ShowRecordCounts(); });
    // A close asked for while the command ran (closeEvent) is carried out now, queued so that
    // RunExclusive returns first.
    if (closeAfterRun_) QTimer::singleShot(0, this, [this] { close(); });
}

bool TCorvaneForm::IsStoppableRun(const std::string& name) const {
    // These names must match, letter for letter, those given to RunExclusive; a run named
    // otherwise never enables Stop.
    return name == "Compute Signatures" || name == "Identify all Matches" || name == "Batch run";
}

void TCorvaneForm::SetRunning(const std::string& name) {
    // Each command starts with no stop asked and no progress counted, so a Stop asked for an
    // earlier run does not end this one.
    stopRequested_ = false;
    runName_ = name;
    runIndex_ = 0;
    runTotal_ = 0;
    StopButton->setEnabled(IsStoppableRun(name));
    lProgress->setText("");
}

void TCorvaneForm::RequestStop() {
    // Asked only once per run and only for a stoppable one; StopRequested reports the flag to the
    // running code.
    if (!IsStoppableRun(Guard.Running()) || stopRequested_) return;
    stopRequested_ = true;
    StopButton->setEnabled(false);
    ShowStatus("Stopping " + Guard.Running() + " after the current picture\u2026");
}

void TCorvaneForm::CloseOnSignal() {
    // The commands waiting on a dialog carry on with its Esc answer.
    for (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr;) {
        // Each open dialog is closed in turn; when the active modal widget is still the same after
        // its close, the loop ends rather than spinning on it.
        modal->close();
        QWidget* next = QApplication::activeModalWidget();
        modal = next != modal ? next : nullptr;
    }
    close();
}

// Read by the running command; set only by RequestStop and cleared by SetRunning.
bool TCorvaneForm::StopRequested() const {
    return stopRequested_;
}

void TCorvaneForm::ShowRunItem(const std::string& name, int64_t index, int64_t total) {
    using Clock = std::chrono::steady_clock;
    // A new phase starts its clock when the index is 1 or less, falls below the last one, or the
    // total changes: a batch going from 500 of 500 to 1 of 300 restarts the elapsed time.
    const Clock::time_point now = Clock::now();
    // A new phase (the next run of a batch) starts its own pace.
    if (index <= 1 || index < runIndex_ || total != runTotal_) runItemsStart_ = now;
    // An index of 0 or less means the caller gives none, so the count goes up by one.
    runIndex_ = index > 0 ? index : runIndex_ + 1;
    runTotal_ = total;
    // The first items always show; then a fast run refreshes the line at a
    // pace the eye can follow without slowing the run.
    if (index > kProgressAlwaysShown &&
        now - progressShown_ < std::chrono::milliseconds(kProgressRefreshMs))
        return;
    // Items after the tenth that arrive within 100 ms of the last shown text return early, yet the
    // index above is already stored, so the next text shown is current.
    progressShown_ = now;
    // The elapsed time counts from the start of the current phase, not of the whole command.
    const double elapsed = std::chrono::duration<double>(now - runItemsStart_).count();
    const std::string text = RunProgressText(runName_, runIndex_, total, elapsed, name);
    lProgress->setText(Q(text));
    lProgress->setToolTip(Q(text));
}

void TCorvaneForm::ShowStatus(const std::string& text) {
    StatusLine->ShowText(Q(text));
}

std::string TCorvaneForm::StatusText() const {
    return StatusLine->Text().toStdString();
}

void TCorvaneForm::RefreshGrids() {
    // Only models whose tables changed reload, so refreshing after each command costs nothing when
    // the tables are as they were.
    SignaturesModel->RefreshIfStale();
    MatchModel->RefreshIfStale();
}

// ------------------------------------------------------------ start-up and close

void TCorvaneForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The splits are tried on every show, queued until after the layout pass; start-up itself runs
    // only on the first show.
    QTimer::singleShot(0, this, [this] { ApplyDefaultSplits(); });
    if (shown_) return;
    shown_ = true;
    FormShow();
}

void TCorvaneForm::FormShow() {
    // Start-up runs as a command, so the user's commands are refused meanwhile and its errors
    // reach ShowError.
    SelectPage(TTabPage::CompSigTabSheet);
    RunExclusive("Start-up", [this] {
        // The title says which program folder is in use, and why.
        std::string description = folderDescription_;
        if (description.empty()) {
            description = programFolder_;
            // With no description, the program folder itself, with a trailing slash added when it
            // has none.
            if (!description.empty() && description.back() != '/') description += '/';
        }
        if (!engine_->RunSearchPath.empty())
            description += " - search folder of this run: " + engine_->RunSearchPath;
        setWindowTitle(QString::fromStdString("Corvane - " + description));
        engine_->DefaultSearchPath = defaultSearchPath_;
        try {
            engine_->StartUp(programFolder_);
        } catch (const EStoreEngineError& e) {
            // Access denied on start-up marks the folder as in use; the exception is rethrown so
            // Run shows it, and OwnsProgramFolder then keeps close from writing into that folder.
            folderInUse_ = e.ErrorCode() == seAccessDenied;
            throw;
        }
        // Set only when StartUp returned, so record counts and a batch run only follow a start-up
        // that succeeded.
        started_ = true;
        // Undo steps a crash or a full disk cut short are settled first.
        const std::vector<std::string> settled = Actions().Reconcile();
        // Every line of the settling report goes to the log; the status line shows only the last
        // one.
        for (const std::string& line : settled) engine_->AppendToLog(line);
        if (!settled.empty()) ShowStatus(settled.back() + " (see log.txt)");
    });
    // The other Corvane keeps the folder: this one has said why and ends.
    if (folderInUse_) QTimer::singleShot(0, this, [this] { close(); });
    // The batch run is queued, so the window is up and start-up has ended before it begins.
    if (started_ && batchRequested_) QTimer::singleShot(0, this, [this] { BatchRun(); });
}

void TCorvaneForm::closeEvent(QCloseEvent* event) {
    if (Guard.Busy()) {
        // Closing under a running command would free the tables it uses:
        // the run is stopped and the window closes when it has ended.
        closeAfterRun_ = true;
        // A run that is not stoppable ignores this and still ends in time, after which
        // RunExclusive closes the window through closeAfterRun_.
        RequestStop();
        ShowStatus("Closing when " + Guard.Running() + " has stopped\u2026");
        event->ignore();
        return;
    }
    // The layout is saved before FormClose writes the settings, so a failing settings file is
    // reported once, by the later write.
    SaveWindowLayout();
    FormClose();
    event->accept();
}

bool TCorvaneForm::OwnsProgramFolder() const {
    // True only after StartUp set a program folder that another instance did not hold.
    return !engine_->State.ProgramFolder.empty() && !folderInUse_;
}

void TCorvaneForm::FormClose() {
    // closed_ keeps a second close from writing the files again.
    if (closed_ || !OwnsProgramFolder()) return;
    closed_ = true;
    // Each file is written even when an earlier one fails; the window closes
    // after the failures are shown.
    std::vector<std::string> failures;
    const auto attempt = [&failures](const std::function<void()>& step) {
        try {
            step();
        } catch (const std::exception& e) {
            failures.push_back(e.what());
        }
    };
    attempt([this] { engine_->WriteSettings(); });
    attempt([this] { engine_->SaveIgnoreList(); });
    attempt([this] { engine_->SaveBadFiles(); });
    // Failures are shown only after all three writes were tried.
    for (const std::string& failure : failures) ShowError(failure);
}

void TCorvaneForm::RestoreWindowLayout() {
    const TIniFile ini(programFolder_ + kSettingsFileName);
    const auto restore = [&ini](const std::string& key) {
        // A missing key gives an empty string and so an empty array, which restoreGeometry turns
        // down: a first start falls through to the default place.
        return QByteArray::fromBase64(
            QByteArray::fromStdString(ini.ReadString(kWindowSection, key, "")));
    };
    bool placed = false;
    try {
        placed = restoreGeometry(restore(kGeometryKey));
        for (QSplitter* splitter : {SigSplitter, MatchSplitter, MatchTopSplitter})
            splitter->restoreState(restore(SplitterKey(splitter)));
        GroupsTab->ReadSettings(ini);
    } catch (const std::exception&) {
        // Any exception while reading means the default place, even when the geometry had already
        // been restored.
        placed = false;  // an unreadable settings file: the default place
    }
    if (placed) return;
    // First start: a comfortable size that still fits the screen, centred.
    const QScreen* screen = QApplication::primaryScreen();
    const QRect area = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    // 1180 by 760, capped by the screen, raised to the minimum size but never past the screen: on
    // a 1024 by 700 area the window gets 1024 by 700.
    const QSize size(std::min(1180, area.width()), std::min(760, area.height()));
    resize(size.expandedTo(minimumSize()).boundedTo(area.size()));
    move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
    // Only a window not placed from saved settings queues all three splitters for their default
    // split.
    unsplit_ = {SigSplitter, MatchSplitter, MatchTopSplitter};
}

void TCorvaneForm::ApplyDefaultSplits() {
    // Once a splitter is on screen with its real size: the grid gets most of
    // the width, the pair view most of the height.
    const auto percentOf = [this](QSplitter* splitter) {
        // The first pane's share in percent: 40 for MatchSplitter, 78 for MatchTopSplitter and 75
        // for SigSplitter.
        return splitter == MatchSplitter ? 40 : splitter == MatchTopSplitter ? 78 : 75;
    };
    for (auto it = unsplit_.begin(); it != unsplit_.end();) {
        QSplitter* splitter = *it;
        // A splitter on a hidden tab stays queued until its tab is shown and it has a real size.
        if (!splitter->isVisible()) {
            ++it;
            continue;
        }
        const int total =
            splitter->orientation() == Qt::Horizontal ? splitter->width() : splitter->height();
        // MatchSplitter 1000 pixels high gets 400 for the grid row and 600 for the pair view.
        const int first = total * percentOf(splitter) / 100;
        splitter->setSizes({first, total - first});
        // Removed once split, so the user's later moves of the divider are kept.
        it = unsplit_.erase(it);
    }
}

void TCorvaneForm::SaveWindowLayout() {
    // A window that never owned its folder writes nothing into it.
    if (!OwnsProgramFolder()) return;
    try {
        TIniFile ini(programFolder_ + kSettingsFileName);
        ini.WriteString(kWindowSection, kGeometryKey, saveGeometry().toBase64().toStdString());
        for (QSplitter* splitter : {SigSplitter, MatchSplitter, MatchTopSplitter})
            ini.WriteString(kWindowSection, SplitterKey(splitter),
                            splitter->saveState().toBase64().toStdString());
        // The groups tab writes its own keys into the same file.
        GroupsTab->WriteSettings(ini);
    } catch (const std::exception&) {
        // The settings write that follows reports an unwritable file.
    }
}

void TCorvaneForm::QuitButtonClick() {
    close();
}

void TCorvaneForm::ShowRecordCounts() {
    Run([this] { engine_->Matcher.ShowRecordCounts(); });
}

// ------------------------------------------------------------ commands

void TCorvaneForm::ComputeButtonClick() {
    RunExclusive("Compute Signatures", [this] { engine_->ComputeButtonClick(); });
}

void TCorvaneForm::IdentifyButtonClick() {
    RunExclusive("Identify all Matches", [this] { engine_->Matcher.IdentifyButtonClick(); });
}

void TCorvaneForm::MatchSingleButtonClick() {
    // Set only when the matching ran to its end; a refused or failed command stays on the current
    // tab.
    bool done = false;
    RunExclusive("Match Single Image", [this, &done] {
        engine_->Matcher.MatchSingleButtonClick();
        done = true;
    });
    if (!done) return;
    // Its results are on the other tab: go there and say what was found.
    const int32_t found = MatchTable().RecordCount();
    SelectPage(TTabPage::CompMatchesTabSheet);
    const std::string of = engine_->Signatures.SignaturesTableFilePath.AsString() +
                           engine_->Signatures.SignaturesTableFileName.AsString();
    ShowStatus("Match Single Image: " + std::to_string(found) +
               (found == 1 ? " match" : " matches") + " of " + of);
}

void TCorvaneForm::BatchRun() {
    std::string summary;
    // The summary stays empty when the run was refused or failed, and the status line is then left
    // alone.
    RunExclusive("Batch run", [this, &summary] { summary = engine_->BatchRun(); });
    if (!summary.empty()) ShowStatus(summary);
}

void TCorvaneForm::ClearButtonClick() {
    // Checked before the question, so the user is not asked about a command that would then be
    // refused; RunExclusive checks again.
    if (Guard.Busy()) {
        ShowStatus(Guard.RefusalMessage("Clr"));
        return;
    }
    if (!Confirm("Remove every signature record and every match row?")) return;
    RunExclusive("Clr", [this] {
        SignaturesTable().EmptyTable();
        MatchTable().EmptyTable();
        lSamePath->hide();
        lSameName->hide();
        engine_->Matcher.ShowRecordCounts();
    });
}

void TCorvaneForm::SortSigRGClick() {
    // Name gives 0, Date 1, and neither checked gives -1; SortIndexNameOf decides which of these
    // has an index name.
    const int item = SortByName->isChecked() ? 0 : (SortByDate->isChecked() ? 1 : -1);
    const std::optional<std::string> name = SortIndexNameOf(item);
    if (!name) return;
    RunExclusive("Sort By", [this, &name] {
        try {
            SignaturesTable().SetIndexName(*name);
        } catch (const EStoreEngineError& e) {
            // Any other error goes on to Run and is shown as an error.
            if (e.ErrorCode() != seInvalidIndexName) throw;
            // A table made before the date order existed: say so plainly.
            SortByName->setChecked(true);
            ShowStatus(
                "Sort by Date needs a date index, which this signature table does not "
                "have; it stays sorted by Name.");
        }
    });
}

void TCorvaneForm::ShowSignaturePreview() {
    const std::string current = engine_->Signatures.SignaturesTableFilePath.AsString() +
                                engine_->Signatures.SignaturesTableFileName.AsString();
    // The picture is not reloaded when the same file is already shown; AfterFileAction empties the
    // bitmap, which forces a reload.
    if (current == SigFile && !SigImage->Bitmap().Empty()) return;
    DBGrid1CellClick();
}

void TCorvaneForm::DBGrid1CellClick() {
    Run([this] {
        SigFile = engine_->Signatures.SignaturesTableFilePath.AsString() +
                  engine_->Signatures.SignaturesTableFileName.AsString();
        bool loaded = false;
        // Whether it loaded is not used: the preview simply shows what LoadPictureFile left in the
        // bitmap.
        LoadPictureFile(*this, SigFile, false, loaded, SigImage->Bitmap(), ViewLoadOptions());
    });
}

void TCorvaneForm::SigImageClick() {
    ShellOpenFile(SigFile);
}

// ------------------------------------------------------------ pair view

void TCorvaneForm::DBGrid2CellClick() {
    ShowMatchTableImages();
}

void TCorvaneForm::MatchSourceDataChange() {
    // Notices during a walk of the grid are ignored, since the walk ends on the record whose pair
    // is already shown.
    if (walking_) return;
    ShowMatchTableImages();
}

void TCorvaneForm::ShowMatchTableImages() {
    // Loading processes messages; a change meanwhile is shown once the
    // current pair is done instead of loading into the same views twice.
    if (showingPair_) {
        // A call during a load only leaves a note; the loop below then shows the pair once more,
        // so several moves during one load cost one more load.
        reshowPending_ = true;
        return;
    }
    showingPair_ = true;
    try {
        do {
            reshowPending_ = false;
            ShowPairOnce();
        } while (reshowPending_);
    } catch (const std::exception& e) {
        // The flag is cleared before the error is shown, so the next change can show a pair again.
        showingPair_ = false;
        ShowError(e.what());
        return;
    }
    showingPair_ = false;
}

std::string TCorvaneForm::CurrentMatchFile(int side) const {
    const TMatchTableObjects& m = engine_->Matches;
    // Side 1 is File1; any other side is File2.
    return side == 1 ? m.MatchTableFile1.AsString() : m.MatchTableFile2.AsString();
}

void TCorvaneForm::ShowPairOnce() {
    LeftFile = CurrentMatchFile(1);
    RightFile = CurrentMatchFile(2);
    bool loaded = false;
    LoadPictureFile(*this, LeftFile, false, loaded, MatchImage1->Bitmap(), ViewLoadOptions());
    LoadPictureFile(*this, RightFile, false, loaded, MatchImage2->Bitmap(), ViewLoadOptions());
    // The difference picture is built from whatever the two loads left, even when one of them
    // failed.
    ComputeDifferencePicture(MatchImage1->Bitmap(), MatchImage2->Bitmap(), DiffImage->Bitmap());
    DiffImage->Invalidate();
    // No current row: nothing to compare, so no hint and no button.
    const bool present = !LeftFile.empty() || !RightFile.empty();
    // Both names empty means there is no current row.
    PairView->SetPairPresent(present);
    if (!present) return;
    const TPairLabels labels =
        ComputePairLabels(LeftFile, RightFile, engine_->State.ShowExtraHints);
    lSamePath->setVisible(labels.SamePath);
    lSameName->setVisible(labels.SameName);
    lLName->SetPath(Q(labels.LeftName));
    lRName->SetPath(Q(labels.RightName));
    // A name is red when the labels say so, otherwise it gets the panel's own name colour.
    SetLabelColour(lLName, labels.LeftNameRed ? QColor(Qt::red) : PairView->NameColour());
    SetLabelColour(lRName, labels.RightNameRed ? QColor(Qt::red) : PairView->NameColour());
    const auto apply = [](QLabel* label, const THintLabel& hint) {
        label->setText(Q(hint.Caption));
        // A hint is shown only when it is wanted and has text.
        label->setVisible(hint.Visible && !hint.Caption.empty());
    };
    apply(lIsBMP, labels.IsBMP);
    apply(lFave, labels.Fave);
    apply(lLShortPath, labels.LShortPath);
    apply(lRShortPath, labels.RShortPath);
    lBigger->setText(Q(labels.Bigger));
    lBigger->setVisible(!labels.Bigger.empty());
    apply(lAnimation, labels.Animation);
    ShowPictureInfo();
}

void TCorvaneForm::ShowPictureInfo() {
    PairView->lLInfo->setText(Q(PictureInfoText(MatchImage1->Bitmap(), LeftFile)));
    PairView->lRInfo->setText(Q(PictureInfoText(MatchImage2->Bitmap(), RightFile)));
    PairView->lDiffInfo->setText(
        Q(DifferenceInfoText(MatchImage1->Bitmap(), MatchImage2->Bitmap(), DiffImage->Bitmap())));
}

// ------------------------------------------------------------ file actions

TFileActions& TCorvaneForm::Actions() {
    // Made once and kept; SetTrashCan drops it so the next call binds to the new trash.
    if (!actions_)
        actions_ =
            std::make_unique<TFileActions>(SignaturesTable(), MatchTable(), trash_.get(),
                                           engine_->State.ProgramFolder + kUndoJournalFileName);
    // Refreshed on every call, so each action uses the current state of the Use trash box.
    actions_->UseTrash = UseTrashCB();
    // Each note of what the journal would forget is asked as a question that defaults to Yes.
    actions_->OnForget = [this](const std::string& note) { return Confirm(note + "\n\nGo on?"); };
    // Long actions show their file and keep the window answering.
    actions_->OnProgress = [this](size_t done, size_t total, const std::string& file) {
        // Actions of fewer than 16 items show no progress; larger ones let the window handle
        // events at items 16, 32, 48 and so on.
        if (total < 16) return;
        ShowRunItem(file, static_cast<int64_t>(done), static_cast<int64_t>(total));
        if (done % 16 == 0) ProcessMessages();
    };
    return *actions_;
}

void TCorvaneForm::SetTrashCan(std::unique_ptr<TTrashCan> trash) {
    // The actions are dropped before the trash is replaced, so none keeps a pointer to the old
    // one.
    actions_.reset();
    trash_ = std::move(trash);
    engine_->Trash = trash_.get();
}

bool TCorvaneForm::Confirm(const std::string& question) {
    return Ask(question, true);
}

bool TCorvaneForm::ConfirmForGood(const std::string& question) {
    // Defaults to No, unlike Confirm: used before a file goes away for good.
    return Ask(question, false);
}

bool TCorvaneForm::Ask(const std::string& question, bool yesByDefault) {
    // A set OnConfirm answers instead of a box, for running with no user.
    if (OnConfirm) return OnConfirm(question);
    return QMessageBox::question(this, "Corvane", Q(question), QMessageBox::Yes | QMessageBox::No,
                                 yesByDefault ? QMessageBox::Yes : QMessageBox::No) ==
           QMessageBox::Yes;
}

void TCorvaneForm::ShowActionResult(const TActionResult& result) {
    // Routine outcomes go to the status line, SameFile gets a message box, and every other status
    // clears the line and is shown as an error.
    switch (result.Status) {
        case TActionStatus::Done:
        case TActionStatus::NoSuchFile:
        case TActionStatus::NothingToUndo:
        case TActionStatus::Declined:
            ShowStatus(result.Message);
            break;
        case TActionStatus::SameFile:
            ShowMessage(result.Message);
            break;
        default:
            ShowStatus("");
            ShowError(result.Message);
            break;
    }
}

void TCorvaneForm::AfterFileAction() {
    // The bitmaps are emptied so no view keeps showing a file that has gone and the signature
    // preview reloads.
    SigImage->Bitmap().SetSize(0, 0);
    MatchImage1->Bitmap().SetSize(0, 0);
    MatchImage2->Bitmap().SetSize(0, 0);
    ShowMatchTableImages();
    engine_->Matcher.ShowRecordCounts();
}

void TCorvaneForm::DeleteImageFile(std::string fileName) {
    if (fileName.empty()) return;
    // Without the trash the user must agree first; with it the file can come back through Undo, so
    // no question is asked.
    if (!UseTrashCB() && !ConfirmForGood(ForGoodQuestion(fileName))) {
        ShowStatus("Kept " + fileName);
        return;
    }
    TActionResult result = Actions().Delete(fileName);
    // The trash could not take the file: its message is shown with a question whose default is No,
    // and only a yes deletes the file for good.
    if (result.Status == TActionStatus::NoTrash) {
        if (!ConfirmForGood(result.Message + "\n\nDelete " + fileName + " for good?")) {
            ShowStatus("Kept " + fileName);
            return;
        }
        result = Actions().Delete(fileName, true);
    }
    ShowActionResult(result);
    // A file already gone also refreshes the views, since the pair shown may have changed.
    if (result.Status == TActionStatus::Done || result.Status == TActionStatus::NoSuchFile)
        AfterFileAction();
}

void TCorvaneForm::UndoButtonClick() {
    RunExclusive("Undo", [this] {
        TActionResult result = Actions().Undo();
        // A step whose files cannot come back would block every step before it.
        if (result.Status == TActionStatus::CannotUndo &&
            Confirm(result.Message +
                    "\n\nPass over this step (its files stay where they are) and undo the one "
                    "before it?"))
            result = Actions().Undo(true);
        // Still unable after a no, or after passing over failed too: the status line says that
        // another Undo offers to pass over the step.
        if (result.Status == TActionStatus::CannotUndo) {
            ShowStatus(result.Message + " (Undo again to pass over it)");
            return;
        }
        ShowActionResult(result);
        if (result.Status == TActionStatus::Done) AfterFileAction();
    });
}

void TCorvaneForm::ShellOpenFile(const std::string& fileName) {
    // The desktop says nothing when it cannot open a file: the status line does.
    if (fileName.empty()) {
        ShowStatus("No picture is shown, so there is nothing to open.");
        return;
    }
    // Checked before opening, so a file gone since it was listed gets a message on the status
    // line.
    if (!QFileInfo::exists(Q(fileName))) {
        ShowStatus("Cannot open " + fileName + ": it does not exist (any more).");
        return;
    }
    // A set OnOpenUrl is called instead of the desktop.
    if (OnOpenUrl) {
        OnOpenUrl(fileName);
        return;
    }
    // openUrl returning false means the desktop found no program for the file.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(Q(fileName))))
        ShowStatus("Cannot open " + fileName +
                   ": no program is set up to open it (see your desktop's default "
                   "applications).");
}

void TCorvaneForm::BrowseFolderOf(const std::string& fileName) {
    // Opening the folder part shows the folder in the desktop's file manager.
    ShellOpenFile(FolderPart(fileName));
}

void TCorvaneForm::LDeleteButtonClick() {
    RunExclusive("Delete", [this] { DeleteImageFile(CurrentMatchFile(1)); });
}

void TCorvaneForm::RDeleteButtonClick() {
    RunExclusive("Delete", [this] { DeleteImageFile(CurrentMatchFile(2)); });
}

void TCorvaneForm::DelMatchRecButtonClick() {
    RunExclusive("Delete Match Record", [this] {
        // The grid drops the one row instead of reading the table again.
        if (MatchModel->CurrentRow() >= 0 && !MatchModel->Stale())
            MatchModel->ExpectCurrentRowDeleted();
        TActionResult result;
        try {
            result = Actions().DropMatchRow();  // an undo step, like the file actions
        } catch (...) {
            // The grid's expectation is cleared on both paths, so a failed drop does not leave the
            // grid waiting for a deletion that never came.
            MatchModel->ClearExpectation();
            throw;
        }
        MatchModel->ClearExpectation();
        // Done stays silent: the grid has already dropped the row.
        if (result.Status != TActionStatus::Done) ShowActionResult(result);
    });
}

void TCorvaneForm::MoveSide(std::string fileName, TImage32* view) {
    std::optional<std::string> destination;
    // A set hook chooses the destination instead of the dialog.
    if (OnChooseMoveDestination) {
        destination = OnChooseMoveDestination(FolderPart(fileName), NamePart(fileName));
    } else {
        destination =
            AskMoveDestination(this, "Move file where?", FolderPart(fileName), NamePart(fileName));
    }
    // No destination means the user cancelled, and nothing moves.
    if (!destination) return;
    TActionResult result = Actions().Move(fileName, *destination);
    // The destination is taken: the question says where the file already there goes, and the
    // confirm defaults to Yes only when it goes to the trash.
    if (result.Status == TActionStatus::DestinationTaken) {
        const std::string question = result.Message + " Replace it? The file there goes " +
                                     (UseTrashCB() ? "to the trash." : "away for good.");
        if (!(UseTrashCB() ? Confirm(question) : ConfirmForGood(question))) return;
        // The third argument replaces the file at the destination.
        result = Actions().Move(fileName, *destination, true);
    }
    ShowActionResult(result);
    if (result.Status != TActionStatus::Done) return;
    // The moved side's bitmap is emptied, so ShowMatchTableImages loads it again.
    view->Bitmap().SetSize(0, 0);
    // The records follow the file: the pair view shows where it is now.
    ShowMatchTableImages();
    engine_->Matcher.ShowRecordCounts();
}

void TCorvaneForm::LMoveButtonClick() {
    RunExclusive("Move", [this] { MoveSide(LeftFile, MatchImage1); });
}

void TCorvaneForm::RMoveButtonClick() {
    RunExclusive("Move", [this] { MoveSide(RightFile, MatchImage2); });
}

void TCorvaneForm::LBrowseButtonClick() {
    BrowseFolderOf(LeftFile);
}
void TCorvaneForm::RBrowseButtonClick() {
    BrowseFolderOf(RightFile);
}
void TCorvaneForm::LViewButtonClick() {
    ShellOpenFile(LeftFile);
}
void TCorvaneForm::RViewButtonClick() {
    ShellOpenFile(RightFile);
}
void TCorvaneForm::MatchImage1Click() {
    ShellOpenFile(LeftFile);
}
void TCorvaneForm::MatchImage2Click() {
    ShellOpenFile(RightFile);
}

// ------------------------------------------------------------ grid commands

void TCorvaneForm::DBGrid2KeyPress(char& key) {
    // Keys that are not commands keep their value, so the grid handles them as usual.
    const TGridKeyCommand command = GridKeyCommandOf(key);
    if (command == TGridKeyCommand::None) return;
    key = 0;
    switch (command) {
        case TGridKeyCommand::DeleteAsk:
            RunExclusive("Delete", [this] {
                // A set OnPick is asked instead of the box; answer 1 deletes the left file, 2 the
                // right, and any other answer deletes nothing.
                const auto pick = OnPick ? OnPick : PickStrToInt;
                const int answer =
                    pick(kDeleteQuestion, {kDeleteLeftCaption, kDeleteRightCaption}, 0);
                if (answer == 1) DeleteImageFile(CurrentMatchFile(1));
                if (answer == 2) DeleteImageFile(CurrentMatchFile(2));
            });
            break;
        case TGridKeyCommand::DropRow:
            // Dropping the row runs its own RunExclusive.
            DelMatchRecButtonClick();
            break;
        case TGridKeyCommand::ViewLeft:
            ShellOpenFile(LeftFile);
            break;
        case TGridKeyCommand::ViewRight:
            ShellOpenFile(RightFile);
            break;
        case TGridKeyCommand::None:
            break;
    }
}

// The menu only offers: a right click must never delete at once.
void TCorvaneForm::PopupMenu1Popup() {}

void TCorvaneForm::DeleteLeft1Click() {
    RunExclusive("Delete", [this] { DeleteImageFile(CurrentMatchFile(1)); });
}

void TCorvaneForm::DeleteRight1Click() {
    RunExclusive("Delete", [this] { DeleteImageFile(CurrentMatchFile(2)); });
}

void TCorvaneForm::Timer1Timer() {
    // Closes the popup once, since the timer stops itself.
    PopupMenu1->close();
    Timer1->stop();
}

// ------------------------------------------------------------ TFormControls

bool TCorvaneForm::ForceCB() const {
    return ForceCBBox->isChecked();
}
bool TCorvaneForm::NormalizeCB() const {
    return NormalizeCBBox->isChecked();
}
bool TCorvaneForm::ColorsCB() const {
    return ColorsCBBox->isChecked();
}
bool TCorvaneForm::SubDirsCB() const {
    return SubDirsCBBox->isChecked();
}
bool TCorvaneForm::IncrMatchCB() const {
    return IncrMatchCBBox->isChecked();
}
TLoadOptions TCorvaneForm::ViewLoadOptions() const {
    // The views show pictures as their signatures were computed.
    TLoadOptions options;
    options.ApplyOrientation = ApplyOrientationCB();
    return options;
}
bool TCorvaneForm::ApplyOrientationCB() const {
    return ApplyOrientationCBBox->isChecked();
}
void TCorvaneForm::SetApplyOrientationCB(bool value) {
    ApplyOrientationCBBox->setChecked(value);
}
bool TCorvaneForm::RotationsCB() const {
    return RotationsCBBox->isChecked();
}
void TCorvaneForm::SetRotationsCB(bool value) {
    RotationsCBBox->setChecked(value);
}
TPictureFormats TCorvaneForm::Formats() const {
    TPictureFormats formats;
    // Each format is on exactly when its box is checked, disabled boxes included.
    for (const auto& [kind, box] : FormatCBBoxes) formats.Set(kind, box->isChecked());
    return formats;
}
void TCorvaneForm::SetFormats(const TPictureFormats& value) {
    for (const auto& [kind, box] : FormatCBBoxes) box->setChecked(value.Has(kind));
}
bool TCorvaneForm::UseTrashCB() const {
    return UseTrashCBBox->isChecked();
}
void TCorvaneForm::SetUseTrashCB(bool value) {
    UseTrashCBBox->setChecked(value);
}
void TCorvaneForm::SetNormalizeCB(bool value) {
    NormalizeCBBox->setChecked(value);
}
void TCorvaneForm::SetColorsCB(bool value) {
    ColorsCBBox->setChecked(value);
}
void TCorvaneForm::SetSubDirsCB(bool value) {
    SubDirsCBBox->setChecked(value);
}
void TCorvaneForm::SetIncrMatchCB(bool value) {
    IncrMatchCBBox->setChecked(value);
}

std::string TCorvaneForm::MarginText() const {
    return MarginEdit->text().toStdString();
}
void TCorvaneForm::SetMarginText(const std::string& text) {
    MarginEdit->setText(Q(text));
}
std::string TCorvaneForm::SearchPath() const {
    return SearchPathEdit->Edit->text().toStdString();
}
void TCorvaneForm::SetSearchPath(const std::string& text) {
    SearchPathEdit->Edit->setText(Q(text));
}

std::vector<std::string> TCorvaneForm::IgnoreLines() const {
    return LinesOf(NoMatchMemo);
}

void TCorvaneForm::SetIgnoreLines(const std::vector<std::string>& lines) {
    QStringList parts;
    for (const std::string& line : lines) parts << Q(line);
    NoMatchMemo->setPlainText(parts.join('\n'));
}

void TCorvaneForm::ApplyProgress() {
    // The bar shows the position clamped into its range; the stored values
    // are what the commands read back.
    ProgressBar1->setRange(progressMin_, std::max(progressMin_, progressMax_));
    // The bar's maximum is never below its minimum: min 0 and max -1 give a range of 0 to 0, and a
    // position of 150 with max 100 shows 100 while ProgressPosition still returns 150.
    ProgressBar1->setValue(
        std::clamp(progressPosition_, progressMin_, std::max(progressMin_, progressMax_)));
}

void TCorvaneForm::SetProgressMin(int32_t value) {
    progressMin_ = value;
    ApplyProgress();
}
void TCorvaneForm::SetProgressMax(int32_t value) {
    progressMax_ = value;
    ApplyProgress();
}
int32_t TCorvaneForm::ProgressMax() const {
    return progressMax_;
}
void TCorvaneForm::SetProgressPosition(int32_t value) {
    progressPosition_ = value;
    ApplyProgress();
}
int32_t TCorvaneForm::ProgressPosition() const {
    return progressPosition_;
}
void TCorvaneForm::SetProgressVisible(bool value) {
    ProgressBar1->setVisible(value);
}

void TCorvaneForm::AddMemo2Line(const std::string& line) {
    Memo2->appendPlainText(Q(line));
    // The beginning of a line says what failed; the end is the file's name.
    Memo2->horizontalScrollBar()->setValue(0);
}
std::vector<std::string> TCorvaneForm::Memo2Lines() const {
    return LinesOf(Memo2);
}
bool TCorvaneForm::Memo2Visible() const {
    return !Memo2->isHidden();
}
void TCorvaneForm::SetMemo2Visible(bool value) {
    Memo2->setVisible(value);
}

void TCorvaneForm::SetSignaturesLabel(const std::string& caption) {
    lSignaturesDB->setText(Q(caption));
}
void TCorvaneForm::SetMatchesLabel(const std::string& caption) {
    lMatchesDB->setText(Q(caption));
}

TCursor TCorvaneForm::ScreenCursor() const {
    return cursor_;
}

void TCorvaneForm::SetScreenCursor(TCursor cursor) {
    // The wait cursor is pushed only when the cursor turns to the hourglass and popped only when
    // it turns away, so repeated calls never stack it.
    const bool busy = cursor == TCursor::crHourGlass;
    const bool wasBusy = cursor_ == TCursor::crHourGlass;
    cursor_ = cursor;
    if (busy && !wasBusy) QApplication::setOverrideCursor(Qt::WaitCursor);
    if (!busy && wasBusy) QApplication::restoreOverrideCursor();
}

void TCorvaneForm::ProcessMessages() {
    QCoreApplication::processEvents();
}

void TCorvaneForm::ShowMessage(const std::string& text) {
    ShowStatus(text);
    // Closing: the summary stays in the status line; no box holds the close.
    if (closeAfterRun_) return;
    // A set OnShowMessage replaces the box, for running with no user.
    if (OnShowMessage) {
        OnShowMessage(text);
        return;
    }
    QMessageBox::information(this, "Corvane", Q(text));
}

void TCorvaneForm::SelectPage(TTabPage page) {
    // Any page other than CompSigTabSheet selects the matches tab.
    PageControl1->setCurrentWidget(page == TTabPage::CompSigTabSheet ? CompSigTabSheet
                                                                     : CompMatchesTabSheet);
}

}  // namespace corvane
