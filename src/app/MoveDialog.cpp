/*
 * Asks for a move destination with a folder field and, only when a name was proposed, a name
 * field; each text change disables Move while a required field is empty. Destination joins folder
 * and name with one slash, and an unedited field yields the proposal's exact bytes rather than
 * their re-encoding. AskMoveDestination runs the dialog modally and returns nothing on cancel.
 */
#include "app/MoveDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>

#include "app/FolderEdit.h"
#include "app/WidgetMaking.h"

namespace corvane {

namespace {

// What a field holds as bytes: the proposed bytes while it shows them.
std::string Taken(const QLineEdit* edit, const std::string& proposed) {
    // Untouched text matches the converted proposal, so the original bytes come back unchanged;
    // edited text is taken as UTF-8.
    return edit->text() == Q(proposed) ? proposed : edit->text().toStdString();
}

}  // namespace

TMoveDialog::TMoveDialog(QWidget* parent, const std::string& title, std::string folder,
                         std::optional<std::string> name)
    : QDialog(parent), folder_(std::move(folder)), name_(std::move(name)) {
    setWindowTitle(Q(title));
    auto* form = new QFormLayout(this);
    FolderEdit = new TFolderEdit(this);
    FolderEdit->Edit->setObjectName("MoveFolderEdit");
    FolderEdit->Edit->setText(Q(folder_));
    FolderEdit->Edit->setMinimumWidth(FolderEdit->fontMetrics().averageCharWidth() * 60);
    form->addRow("&Folder:", FolderEdit);
    // NameEdit stays null without a proposal, which EnableMove checks.
    if (name_) {
        NameEdit = Named(new QLineEdit(Q(*name_), this), "MoveNameEdit");
        form->addRow("&Name:", NameEdit);
        connect(NameEdit, &QLineEdit::textChanged, this, [this] { EnableMove(); });
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    moveButton_ = buttons->addButton("&Move", QDialogButtonBox::AcceptRole);
    moveButton_->setDefault(true);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(FolderEdit->Edit, &QLineEdit::textChanged, this, [this] { EnableMove(); });
    FolderEdit->setFocus();
}

void TMoveDialog::EnableMove() {
    moveButton_->setEnabled(!FolderEdit->Edit->text().isEmpty() &&
                            (NameEdit == nullptr || !NameEdit->text().isEmpty()));
}

std::string TMoveDialog::Destination() const {
    std::string destination = Taken(FolderEdit->Edit, folder_);
    // Folder "/pics" with name "a.jpg" gives "/pics/a.jpg"; "/pics/" gets no second slash.
    if (!destination.empty() && destination.back() != '/') destination += '/';
    return name_ ? destination + Taken(NameEdit, *name_) : destination;
}

std::optional<std::string> AskMoveDestination(QWidget* parent, const std::string& title,
                                              const std::string& folder,
                                              const std::optional<std::string>& name) {
    TMoveDialog dialog(parent, title, folder, name);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.Destination();
}

}  // namespace corvane
