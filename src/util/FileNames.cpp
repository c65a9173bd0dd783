#include "util/FileNames.h"

#include <filesystem>

namespace corvane {

std::string FullFileName(const std::string& name) {
    if (name.empty()) return name;
    namespace fs = std::filesystem;
    std::error_code error;
    std::string text = fs::absolute(name, error).string();
    if (error) return name;
    const size_t slash = text.rfind('/');
    std::string last = text.substr(slash + 1);
    if (last == "." || last == "..") {
        text += '/';
        last.clear();
    }
    // Lexical rules would take "link/.." for the folder holding the link,
    // the system takes the folder holding its target.
    const std::string folder = text.substr(0, text.rfind('/') + 1);
    std::string real = fs::weakly_canonical(folder, error).string();
    if (error) real = fs::path(folder).lexically_normal().string();
    if (real.empty() || real.back() != '/') real += '/';
    return real + last;
}

}  // namespace corvane
