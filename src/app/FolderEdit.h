// A text box with a folder-picker button.
#pragma once

#include <QWidget>

class QLineEdit;
class QToolButton;

namespace corvane {

class TFolderEdit : public QWidget {
    Q_OBJECT
  public:
    explicit TFolderEdit(QWidget* parent = nullptr);
    QLineEdit* Edit;
    QToolButton* BrowseButton;
};

}  // namespace corvane
