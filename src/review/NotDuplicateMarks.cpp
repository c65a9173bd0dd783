/*
 * Keeps the not-a-duplicate marks in memory and in the program folder's text file, and judges each
 * mark against the files on disk. Load splits the file into marks and other lines, and Save writes
 * both back through a temporary file. Mark, Put, Unmark and Rename edit the list and keep each
 * mark's two files in name order. States stats each distinct file once, grouped by folder on up to
 * four threads, and compares the stored size and nanosecond modification time with the current
 * ones.
 */
#include "review/NotDuplicateMarks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>
#include <unordered_map>

#include "util/Exception.h"

namespace corvane {

namespace {

std::string MarksPath(const std::string& programFolder) {
    return (std::filesystem::path(programFolder) / kNotDuplicatesFileName).string();
}

std::optional<TNotDuplicateMark> ParseMark(std::string_view line) {
    std::string_view fields[4];
    for (size_t i = 0; i < 4; ++i) {
        const size_t tab = line.find('\t');
        // A line needs exactly four fields: the first three must end in a tab and the last must
        // have none, so three fields or a fifth tab give no mark. Both file names must be
        // non-empty, but the stamps may be empty.
        if ((tab == std::string_view::npos) != (i == 3)) return std::nullopt;
        fields[i] = line.substr(0, tab);
        line.remove_prefix(i == 3 ? line.size() : tab + 1);
    }
    if (fields[0].empty() || fields[2].empty()) return std::nullopt;
    return TNotDuplicateMark{std::string(fields[0]), std::string(fields[1]), std::string(fields[2]),
                             std::string(fields[3])};
}

bool Fits(std::string_view text) {
    return text.find_first_of("\t\r\n") == std::string_view::npos;
}

// In name order, File1 first.
TNotDuplicateMark Ordered(TNotDuplicateMark mark) {
    if (mark.File2 < mark.File1) {
        std::swap(mark.File1, mark.File2);
        std::swap(mark.Stamp1, mark.Stamp2);
    }
    return mark;
}

}  // namespace

bool TNotDuplicateMark::Earlier() const {
    // A stamp without a colon is not a SIZE:MTIME stamp, so a mark with even one such stamp counts
    // as earlier, and so does an empty stamp.
    return Stamp1.find(':') == std::string::npos || Stamp2.find(':') == std::string::npos;
}

std::string ContentStamp(const std::string& fileName) {
    struct stat info;
    if (::stat(fileName.c_str(), &info) != 0) return "";
    // stat follows links. For example, 2048 bytes modified at 5 s plus 7 ns give
    // "2048:5000000007".
    return std::to_string(info.st_size) + ":" +
           std::to_string(int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec);
}

void TNotDuplicateMarks::Load(const std::string& programFolder) {
    marks_.clear();
    otherLines_.clear();
    const std::string path = MarksPath(programFolder);
    std::error_code error;
    // A missing file, or one whose existence cannot be checked, leaves both lists empty.
    if (!std::filesystem::exists(path, error)) return;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Exception(Format("Cannot open file %s", path.c_str()));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw Exception(Format("Cannot read file %s", path.c_str()));
    marks_.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')));
    // A last line without a newline is still read, and a carriage return before the newline is
    // dropped so that files with CRLF endings parse.
    for (std::string_view rest = text; !rest.empty();) {
        const size_t end = std::min(rest.find('\n'), rest.size());
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (std::optional<TNotDuplicateMark> mark = ParseMark(line)) {
            marks_.push_back(std::move(*mark));
        } else if (!line.empty()) {
            otherLines_.emplace_back(line);
        }
    }
}

void TNotDuplicateMarks::Save(const std::string& programFolder) const {
    const std::string path = MarksPath(programFolder);
    const std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        // Kept non-mark lines are written first, so after a save they lead the file wherever they
        // stood before.
        for (const std::string& line : otherLines_) out << line << '\n';
        for (const TNotDuplicateMark& mark : marks_)
            out << mark.File1 << '\t' << mark.Stamp1 << '\t' << mark.File2 << '\t' << mark.Stamp2
                << '\n';
        // The inner scope closes the stream before the rename. The flush and the stream check
        // catch a failed write while the temporary file still exists to be removed.
        out.flush();
        if (!out) {
            std::remove(temporary.c_str());
            throw Exception(Format("Unable to write to %s", path.c_str()));
        }
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error) {
        std::remove(temporary.c_str());
        throw Exception(Format("Unable to write to %s", path.c_str()));
    }
}

void TNotDuplicateMarks::Mark(std::string_view file1, std::string_view file2) {
    if (!Fits(file1) || !Fits(file2))
        throw Exception("A file name with a tab or line break cannot be marked");
    if (file1 == file2) throw Exception("A picture cannot be marked against itself");
    TNotDuplicateMark mark{std::string(file1), ContentStamp(std::string(file1)), std::string(file2),
                           ContentStamp(std::string(file2))};
    // An empty stamp means stat failed, so the named file is reported missing before anything
    // changes.
    for (const std::string* file : {&mark.File1, &mark.File2})
        if ((file == &mark.File1 ? mark.Stamp1 : mark.Stamp2).empty())
            throw Exception("Cannot mark " + *file + ": there is no such file");
    Put(mark);
}

void TNotDuplicateMarks::Put(const TNotDuplicateMark& mark) {
    const TNotDuplicateMark ordered = Ordered(mark);
    // Removing any existing mark of the pair first keeps one mark per pair, so marking a pair
    // again renews its stamps.
    Unmark(ordered.File1, ordered.File2);
    marks_.push_back(ordered);
}

bool TNotDuplicateMarks::Unmark(std::string_view file1, std::string_view file2) {
    // The names are put in the same order as stored marks, so the pair matches whichever way it is
    // given; every matching mark is removed.
    if (file2 < file1) std::swap(file1, file2);
    const auto end = std::remove_if(marks_.begin(), marks_.end(), [&](const auto& mark) {
        return mark.File1 == file1 && mark.File2 == file2;
    });
    const bool found = end != marks_.end();
    marks_.erase(end, marks_.end());
    return found;
}

const TNotDuplicateMark* TNotDuplicateMarks::Find(std::string_view file1,
                                                  std::string_view file2) const {
    if (file2 < file1) std::swap(file1, file2);
    for (const TNotDuplicateMark& mark : marks_)
        if (mark.File1 == file1 && mark.File2 == file2) return &mark;
    return nullptr;
}

size_t TNotDuplicateMarks::Rename(const std::map<std::string, std::string>& moved) {
    size_t changed = 0;
    for (TNotDuplicateMark& mark : marks_) {
        bool renamed = false;
        // Each name is mapped once and not chained: with a to b and b to c, a becomes b. A mark
        // counts once even when both of its files moved, and it is reordered because the new names
        // may compare the other way round.
        for (std::string* file : {&mark.File1, &mark.File2}) {
            const auto move = moved.find(*file);
            if (move == moved.end()) continue;
            *file = move->second;
            renamed = true;
        }
        if (!renamed) continue;
        mark = Ordered(mark);
        ++changed;
    }
    return changed;
}

namespace {

// A file's content stamp as numbers; none when absent.
struct TStampNumbers {
    // A Size of -1 marks a file that could not be stat'ed or a stamp that does not parse; it never
    // equals a real size.
    int64_t Size = -1;
    int64_t ModifiedNs = 0;
    bool operator==(const TStampNumbers&) const = default;
};

TStampNumbers ParseStamp(std::string_view text) {
    TStampNumbers stamp;
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) return stamp;
    const auto number = [](std::string_view digits, int64_t& value) {
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), value);
        return error == std::errc() && end == digits.data() + digits.size();
    };
    int64_t size = 0;
    // Both parts must be whole integers: "2048:5000000007" gives 2048 and 5000000007, while
    // "2048:5x" gives the absent value and so compares as changed.
    if (!number(text.substr(0, colon), size) || !number(text.substr(colon + 1), stamp.ModifiedNs))
        return {};
    stamp.Size = size;
    return stamp;
}

TStampNumbers StampNow(int folder, const char* name) {
    struct stat info;
    if (::fstatat(folder, name, &info, 0) != 0) return {};
    return {info.st_size, int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec};
}

// The stamps of many files now, looked at on a few threads (the look-ups
// wait on the file system, not on the processor), each folder opened once
// so that only the last part of each name is looked up.
std::vector<TStampNumbers> StampsNow(const std::vector<const std::string*>& files) {
    std::vector<uint32_t> order(files.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    const auto folderOf = [&](uint32_t i) {
        const std::string& file = *files[i];
        return std::string_view(file).substr(0, file.rfind('/') + 1);
    };
    // Sorting by the part up to the last slash puts each folder's files side by side, so a thread
    // opens a folder only once for each run of its files.
    std::sort(order.begin(), order.end(),
              [&](uint32_t a, uint32_t b) { return folderOf(a) < folderOf(b); });
    std::vector<TStampNumbers> stamps(files.size());
    // The count is one thread per 4096 files, kept between 1 and 4, so 10000 files use 2 threads.
    // Each thread takes a contiguous slice of the sorted order and writes only its own entries of
    // stamps, so no lock is needed.
    const size_t threads = std::clamp<size_t>(files.size() / 4096, 1, 4);
    const auto work = [&](size_t part) {
        const size_t begin = order.size() * part / threads;
        const size_t end = order.size() * (part + 1) / threads;
        std::string_view open;
        int folder = -1;
        for (size_t k = begin; k < end; ++k) {
            const uint32_t i = order[k];
            // A failed open leaves folder negative, so the next file tries the open again, and the
            // files of that folder keep the absent stamp.
            if (folderOf(i) != open || folder < 0) {
                if (folder >= 0) ::close(folder);
                open = folderOf(i);
                // A name with no slash is looked up in the current folder. The name passed on is
                // what follows the folder part: "/a/x.jpg" is opened as "/a/" and then "x.jpg".
                folder = ::open(open.empty() ? "." : std::string(open).c_str(),
                                O_PATH | O_DIRECTORY | O_CLOEXEC);
            }
            if (folder >= 0) stamps[i] = StampNow(folder, files[i]->c_str() + open.size());
        }
        if (folder >= 0) ::close(folder);
    };
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < threads; ++t) helpers.emplace_back(work, t);
    work(0);
    for (std::thread& helper : helpers) helper.join();
    return stamps;
}

}  // namespace

std::vector<TMarkState> TNotDuplicateMarks::States() const {
    // Each file once, however many marks name it.
    std::unordered_map<std::string_view, uint32_t> index;
    std::vector<const std::string*> files;
    std::vector<std::pair<uint32_t, uint32_t>> filesOf;
    filesOf.reserve(marks_.size());
    // The map's views and the stored pointers refer to the marks' own strings, which stay in place
    // because marks_ is not changed during this call.
    const auto indexOf = [&](const std::string& file) {
        const auto [known, fresh] = index.try_emplace(file, static_cast<uint32_t>(files.size()));
        if (fresh) files.push_back(&file);
        return known->second;
    };
    for (const TNotDuplicateMark& mark : marks_)
        filesOf.emplace_back(indexOf(mark.File1), indexOf(mark.File2));
    const std::vector<TStampNumbers> now = StampsNow(files);
    std::vector<TMarkState> states;
    states.reserve(marks_.size());
    for (size_t i = 0; i < marks_.size(); ++i) {
        const TNotDuplicateMark& mark = marks_[i];
        const TStampNumbers& now1 = now[filesOf[i].first];
        const TStampNumbers& now2 = now[filesOf[i].second];
        // Gone is checked first, so an earlier mark with a missing file is Gone rather than
        // Earlier, and a stamp that does not parse compares unequal and gives Changed.
        if (now1.Size < 0 || now2.Size < 0)
            states.push_back(TMarkState::Gone);
        else if (mark.Earlier())
            states.push_back(TMarkState::Earlier);
        else if (!(now1 == ParseStamp(mark.Stamp1)) || !(now2 == ParseStamp(mark.Stamp2)))
            states.push_back(TMarkState::Changed);
        else
            states.push_back(TMarkState::Holds);
    }
    return states;
}

}  // namespace corvane
