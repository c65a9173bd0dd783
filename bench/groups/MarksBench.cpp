// "Not a duplicate" marks checked at scale: 100,000 marked pairs of files on
// disk (each file in two marks), read from the marks file and checked
// against the files (one stat each) and the graph of their match rows, as
// every load of the groups does. Target: <= 0.5 s.
// Usage: bench_marks [PAIRS]
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "review/MarkSeparation.h"

using namespace corvane;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
    const size_t pairs = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100'000;
    const std::string root =
        (std::filesystem::temp_directory_path() / "corvane-bench-marks/").string();
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    const auto file = [&](size_t i) {
        return root + "folder" + std::to_string(i % 100) + "/IMG_" + std::to_string(i) + ".jpg";
    };
    for (size_t i = 0; i < 100; ++i)
        std::filesystem::create_directories(root + "folder" + std::to_string(i));
    // Each file with its next: as many files as pairs, each in two marks.
    TMatchGraph graph;
    graph.Reserve(pairs);
    for (size_t i = 0; i < pairs; ++i) ::close(::open(file(i).c_str(), O_CREAT | O_WRONLY, 0644));
    {
        std::ofstream out(root + kNotDuplicatesFileName);
        for (size_t i = 0; i < pairs; ++i) {
            const size_t next = (i + 1) % pairs;
            graph.AddRow(file(i), file(next), 3);
            out << file(i) << '\t' << ContentStamp(file(i)) << '\t' << file(next) << '\t'
                << ContentStamp(file(next)) << '\n';
        }
    }

    const auto start = Clock::now();
    TNotDuplicateMarks loaded;
    loaded.Load(root);
    const auto read = Clock::now();
    const TSeparation separation(graph, loaded);
    const auto checked = Clock::now();
    loaded.States();
    const auto statesOnly = Clock::now();
    std::printf(
        "\"not a duplicate\" marks, %zu pairs of files on disk: read %.3f s, checked "
        "against the files and the graph %.3f s, in all %.3f s (<= 0.5 s); %zu lapsed\n"
        "  (the files' stamps alone, again: %.3f s)\n",
        loaded.Marks().size(), Seconds(read - start), Seconds(checked - read),
        Seconds(checked - start), separation.Lapsed(), Seconds(statesOnly - checked));
    std::filesystem::remove_all(root);
    return 0;
}
