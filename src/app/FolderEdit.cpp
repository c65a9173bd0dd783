/*
 * Lays a line edit and a "..." button side by side; the button opens the folder dialog at the
 * edit's text and writes the chosen folder back into the edit.
 */
#include "app/FolderEdit.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QToolButton>

namespace corvane {

TFolderEdit::TFolderEdit(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    Edit = new QLineEdit(this);
    BrowseButton = new QToolButton(this);
    BrowseButton->setText("...");
    BrowseButton->setToolTip("Choose the folder");
    layout->addWidget(Edit);
    layout->addWidget(BrowseButton);
    setFocusProxy(Edit);
    connect(BrowseButton, &QToolButton::clicked, this, [this] {
        const QString folder =
            QFileDialog::getExistingDirectory(this, "Select folder", Edit->text());
        // A cancelled dialog returns an empty string and leaves the text alone; a chosen folder
        // always ends with a slash, so "/pics" becomes "/pics/".
        if (!folder.isEmpty()) Edit->setText(folder.endsWith('/') ? folder : folder + '/');
    });
}

}  // namespace corvane
