/*
 * Gives each test a fresh temporary root whose data folder serves as the program folder, and a
 * main window on that folder whose message, error, link, pick, move-destination and confirm calls
 * land in the fixture's vectors or return its canned answers. A test opens the window, feeds the
 * engine's match and signature tables directly, and reads the match rows back. Between steps,
 * Settle lets queued events run and redraws the grids. Real modal dialogs are answered by a 10 ms
 * timer that polls for the active modal widget. TearDown stops that timer before closing the
 * window, then removes the whole root.
 */
#include "FormFixture.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QTest>
#include <fstream>
#include <random>

namespace fs = std::filesystem;

namespace corvane {

void FormFixture::SetUp() {
    std::random_device seed;
    // A random number in the name keeps tests that share the temp directory apart.
    root = fs::temp_directory_path() / ("corvane-app-" + std::to_string(seed()));
    fs::create_directories(root / "data");
    // The trailing slash lets tests form paths as programFolder + "Corvane.INI".
    programFolder = (root / "data").string() + "/";
}

void FormFixture::TearDown() {
    // The watch timer is dropped first, so it cannot fire on dialogs of a window being closed.
    dialogWatch_.reset();
    CloseForm();
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of TearDown.
    fs::remove_all(root, ec);
}

void FormFixture::OpenForm(bool batchRequested, const TMakeForm& make) {
    // Any window already open is closed before the new one replaces it.
    CloseForm();
    form = make ? make(programFolder, batchRequested)
                : std::make_unique<TCorvaneForm>(programFolder, batchRequested);
    form->OnShowMessage = [this](const std::string& text) { messages.push_back(text); };
    form->OnShowError = [this](const std::string& text) { errors.push_back(text); };
    form->OnOpenUrl = [this](const std::string& name) { opened.push_back(name); };
    // The choices and the int are ignored; each pick records only its prompt and returns
    // pickAnswer.
    form->OnPick = [this](const std::string& prompt, const std::vector<std::string>&, int) {
        pickPrompts.push_back(prompt);
        return pickAnswer;
    };
    form->OnChooseMoveDestination = [this](const std::string&, const std::string&) {
        return moveDestination;
    };
    form->OnConfirm = [this](const std::string& question) {
        questions.push_back(question);
        return confirmAnswer;
    };
    form->show();
    Settle();
}

void FormFixture::CloseForm() {
    if (!form) return;
    form->close();
    form.reset();
}

void FormFixture::Settle() {
    // Three passes let events posted while earlier ones were handled run too; then the grids are
    // redrawn from the tables.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    form->RefreshGrids();
}

void FormFixture::AddMatch(int maxDiff, const std::string& file1, const std::string& file2) {
    // The row goes straight into the engine's table, with no Identify run.
    TMatchTableObjects& m = form->Engine().Matches;
    m.MatchTable.Append();
    m.MatchTableMaxDiff.SetValue(maxDiff);
    m.MatchTableFile1.SetValue(file1);
    m.MatchTableFile2.SetValue(file2);
    m.MatchTable.Post();
}

void FormFixture::AddSignature(const std::string& fullName) {
    TSignaturesTableObjects& s = form->Engine().Signatures;
    // For "/a/b/c.jpg", slash is 4, so the name is "c.jpg" and the path "/a/b/". With no slash,
    // rfind gives npos, npos + 1 wraps to 0, and the name is the whole string with an empty path.
    const size_t slash = fullName.rfind('/');
    s.SignaturesTable.Append();
    s.SignaturesTableFileName.SetValue(fullName.substr(slash + 1));
    s.SignaturesTableFilePath.SetValue(fullName.substr(0, slash + 1));
    s.SignaturesTableSignature.SetValue(std::string(192, ' '));
    s.SignaturesTable.Post();
}

std::vector<std::string> FormFixture::MatchRows() {
    TMatchTableObjects& m = form->Engine().Matches;
    std::vector<std::string> rows;
    // The bookmark and the suspended views let the walk over every row leave the current row and
    // the grids as they were.
    TBookmark here = m.MatchTable.TakeBookmark();
    m.MatchTable.SuspendViews();
    for (m.MatchTable.First(); !m.MatchTable.AtEnd(); m.MatchTable.Next())
        rows.push_back(m.MatchTableMaxDiff.AsString() + " " + m.MatchTableFile1.AsString() + " " +
                       m.MatchTableFile2.AsString());
    m.MatchTable.MoveToBookmark(here);
    m.MatchTable.ResumeViews();
    Settle();
    return rows;
}

void FormFixture::SelectMatchRow(int row, int column) {
    Settle();
    // Settling first lets the grid's model show the latest table rows before the index is taken.
    form->DBGrid2->setCurrentIndex(form->DBGrid2->model()->index(row, column));
    Settle();
}

void FormFixture::AnswerDialogs(std::function<void(QDialog*)> answer) {
    dialogWatch_ = std::make_unique<QTimer>();
    dialogWatch_->setInterval(10);
    QObject::connect(dialogWatch_.get(), &QTimer::timeout, [answer] {
        // Only a modal QDialog is handed on; while the same dialog stays open, it is handed on
        // again at each tick.
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            answer(dialog);
    });
    dialogWatch_->start();
}

void FormFixture::PressEnterInBoxes() {
    // With OnConfirm cleared, the window asks through real boxes, which the timer then answers.
    form->OnConfirm = nullptr;
    AnswerDialogs([this](QDialog* dialog) {
        if (auto* box = qobject_cast<QMessageBox*>(dialog))
            boxes.push_back(box->text().toStdString());
        // Enter goes to every dialog, but only message box texts are recorded.
        QTest::keyClick(dialog, Qt::Key_Return);
    });
}

std::string FormFixture::Path(const std::string& relative) const {
    return (root / relative).string();
}

void FormFixture::WriteFile(const std::string& relative, const std::string& content) {
    const fs::path file = root / relative;
    // Missing parent folders are made first, so a test can write a file at any depth.
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

}  // namespace corvane
