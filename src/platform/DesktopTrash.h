// The freedesktop trash through Qt: the home trash, or the volume's
// .Trash/$uid or .Trash-$uid for files on another volume, each file with
// its .trashinfo.
#pragma once

#include "util/SafeFiles.h"

namespace corvane {

class TDesktopTrash : public TTrashCan {
  public:
    std::string MoveToTrash(const std::string& fileName) override;
    // The home trash, and the trashes at the top of FileName's volume.
    std::vector<std::string> FoldersFor(const std::string& fileName) const override;
};

}  // namespace corvane
