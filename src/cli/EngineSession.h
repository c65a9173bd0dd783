// The engine on the program folder's files, with the terminal for a window.
#pragma once

#include <string>

#include "cli/CliControls.h"
#include "cli/CommandLine.h"
#include "platform/DesktopTrash.h"
#include "scan/Engine.h"

namespace corvane {

class TEngineSession {
  public:
    explicit TEngineSession(const TCommandLine& commandLine);
    // Opens the tables and reads the settings of the program folder.
    void Start();

    TCliControls Controls;
    TDesktopTrash Trash;  // where deletes and converted bitmaps go
    TCorvaneEngine Engine;

  private:
    const TCommandLine& commandLine_;
};

// Makes the record of the picture FileName current, trying the name as
// given and in full (FullFileName); false when there is none.
bool SelectSignatureRecord(TCorvaneEngine& engine, const std::string& fileName);

// Why a --margin text cannot be used (not a whole number by the program's
// rules, or below 0); "" when it can.
std::string MarginProblem(const std::string& text);

// A flag and its negation (--subdirs/--no-subdirs), which exclude each
// other; neither (or a switch never added) leaves the setting alone.
struct TSwitchOption {
    CLI::Option* On = nullptr;
    CLI::Option* Off = nullptr;

    void Add(CLI::App& command, const std::string& on, const std::string& onText,
             const std::string& off, const std::string& offText);
    void ApplyTo(bool& setting) const;
};

}  // namespace corvane
