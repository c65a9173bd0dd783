/*
 * Turns numbers, file status and rasters into the display strings of the review window. The string
 * is built in order: run progress with a pace estimate, a size and date line from stat and
 * localtime_r, a byte count in 1024 steps, and a check of whether the difference picture is all
 * zero.
 */
#include "review/WindowTexts.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <ctime>

namespace corvane {

namespace {

// Hours do not wrap at 24: 90061 seconds gives "25:01:01".
std::string Clock(int64_t seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    return text;
}

}  // namespace

std::string RunProgressText(const std::string& runName, int64_t index, int64_t total,
                            double elapsedSeconds, const std::string& item) {
    std::string text = runName + ": " + std::to_string(index);
    if (total > 0) {
        text += " of " + std::to_string(total);
        // Pace is the elapsed time divided by the items done before this one, multiplied by the
        // items left including this one. With index 12, total 250 and 33 s elapsed, that is 3 s ×
        // 239 = 717 s, shown as "00:11:57".
        if (index >= 2 && index <= total && elapsedSeconds > 0) {
            // Items done so far: all before the current one.
            const double left = elapsedSeconds / static_cast<double>(index - 1) *
                                static_cast<double>(total - index + 1);
            text += " \u00B7 about " + Clock(static_cast<int64_t>(std::ceil(left))) + " left";
        }
    }
    if (!item.empty()) text += " \u00B7 " + item;
    return text;
}

std::string FileSizeText(int64_t bytes) {
    char text[32];
    if (bytes < 1024) {
        std::snprintf(text, sizeof text, "%lld bytes", static_cast<long long>(bytes));
    } else if (bytes < 1024 * 1024) {
        // Rounds to the nearest KB: 1535 bytes gives 1 KB and 1536 bytes gives 2 KB.
        std::snprintf(text, sizeof text, "%lld KB", static_cast<long long>((bytes + 512) / 1024));
    } else {
        // One decimal place: 1258291 bytes gives "1.2 MB".
        std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    }
    return text;
}

std::string PictureInfoText(const TBitmap32& raster, const std::string& fileName) {
    struct stat info;
    // stat runs only for a non-empty name, and exists is true only when stat succeeds.
    const bool exists = !fileName.empty() && ::stat(fileName.c_str(), &info) == 0;
    if (raster.Empty() && !exists) return "";
    std::string text =
        std::to_string(raster.Width()) + " \u00D7 " + std::to_string(raster.Height()) + " px";
    if (exists) {
        text += " \u00B7 " + FileSizeText(static_cast<int64_t>(info.st_size));
        struct tm local;
        char date[32];
        // The date is added only when both the local-time conversion and the formatting succeed.
        if (::localtime_r(&info.st_mtime, &local) != nullptr &&
            std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", &local) > 0)
            text += " \u00B7 " + std::string(date);
    }
    return text;
}

std::string DifferenceInfoText(const TBitmap32& left, const TBitmap32& right,
                               const TBitmap32& diff) {
    // An empty difference picture means "sizes differ" only when both pictures are present.
    if (diff.Empty()) {
        const bool bothThere = !left.Empty() && !right.Empty();
        return bothThere ? "sizes differ" : "";
    }
    // The first non-zero pixel ends the scan with "".
    for (int32_t y = 0; y < diff.Height(); ++y) {
        const TColor32* row = diff.ScanLine(y);
        for (int32_t x = 0; x < diff.Width(); ++x)
            if (row[x] != 0) return "";
    }
    return "identical";
}

std::string ForGoodQuestion(const std::string& what) {
    return "Delete " + what + " for good? (Use trash is off)";
}

}  // namespace corvane
