// The window's "where to?" question for moving pictures: a folder, typed or
// picked, and for a single file its name. Names are bytes: a field left as
// proposed gives back the proposed bytes exactly, whatever they hold (quotes,
// '#', '%', a leading '-', bytes that are not UTF-8); an edited field is
// taken as typed. Nothing typed is read as a list of files or a pattern.
#pragma once

#include <QDialog>
#include <optional>
#include <string>

class QLineEdit;
class QPushButton;

namespace corvane {

class TFolderEdit;

class TMoveDialog : public QDialog {
    Q_OBJECT
  public:
    // Name: none to ask for a folder only.
    TMoveDialog(QWidget* parent, const std::string& title, std::string folder,
                std::optional<std::string> name);
    // The folder (ending in "/"), followed by the name when one is asked.
    std::string Destination() const;

    TFolderEdit* FolderEdit;
    QLineEdit* NameEdit = nullptr;

  private:
    void EnableMove();

    std::string folder_;
    std::optional<std::string> name_;
    QPushButton* moveButton_;
};

// Shows the dialog; none when it is cancelled.
std::optional<std::string> AskMoveDestination(QWidget* parent, const std::string& title,
                                              const std::string& folder,
                                              const std::optional<std::string>& name);

}  // namespace corvane
