// "Not a duplicate" marks: pairs of pictures the user declared different.
//
// Kept in the program folder in NotDuplicates.Txt, one mark a line:
//   File1 TAB Stamp1 TAB File2 TAB Stamp2
// Stamp: "SIZE:MTIME" (bytes, nanoseconds) of the file when it was marked,
// so a mark is tied to the files' content and not to how their signatures
// were computed. Marks of an earlier version hold the file's signature text
// instead (see UpgradeEarlierMarks). A mark holds while both files keep
// their stamps; one that no longer holds (a file changed or is gone) is kept
// and reported, never removed unasked. The program's moves take marks along
// (Rename). The match table is not touched by marks.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

inline constexpr const char* kNotDuplicatesFileName = "NotDuplicates.Txt";

struct TNotDuplicateMark {
    std::string File1;  // ordinal order: File1 < File2
    std::string Stamp1;
    std::string File2;
    std::string Stamp2;
    // Written by an earlier version: the stamps are signature texts.
    bool Earlier() const;
};

enum class TMarkState {
    Holds,
    Changed,  // a file's content is not the marked one
    Gone,     // a file is not there
    Earlier,  // a mark of an earlier version, to be checked by its signatures
};

// The stamp of a file's content now ("" when it is not there): its size and
// modification time; a link is followed.
std::string ContentStamp(const std::string& fileName);

class TNotDuplicateMarks {
  public:
    // Reads the marks file of the program folder (a missing file: no marks).
    // Lines that are not marks are kept and written back unchanged.
    // Throws Exception when the file exists but cannot be read.
    void Load(const std::string& programFolder);
    // Replaces the marks file as a whole (a new file renamed over the old
    // one, so a failed write leaves the old marks). Throws Exception
    // "Unable to write to %s".
    void Save(const std::string& programFolder) const;

    // Marks the pair with the files' stamps now, or renews them. Exception
    // when a name cannot be kept in the file (a tab or a line break), the two
    // are one file name, or a file is not there.
    void Mark(std::string_view file1, std::string_view file2);
    // Puts a mark back as it was (for undo).
    void Put(const TNotDuplicateMark& mark);
    // Removes the pair's mark; false when there was none.
    bool Unmark(std::string_view file1, std::string_view file2);
    // The pair's mark; null when there is none.
    const TNotDuplicateMark* Find(std::string_view file1, std::string_view file2) const;
    // Marks naming a moved file take its new name; how many changed.
    size_t Rename(const std::map<std::string, std::string>& moved);

    // The state of each mark (in the order of Marks), each file looked at once.
    std::vector<TMarkState> States() const;
    const std::vector<TNotDuplicateMark>& Marks() const { return marks_; }
    std::vector<TNotDuplicateMark>& Marks() { return marks_; }

  private:
    std::vector<TNotDuplicateMark> marks_;
    std::vector<std::string> otherLines_;
};

}  // namespace corvane
