// Writes the seed corpus of the table-files fuzzer: small signature tables
// (empty; a few records; records with deletions; a damaged header; another
// format version's, cut short) in the fuzzer's input form.
// Usage: tablestore_make_seeds OUTPUT_FOLDER
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tablestore/SignatureTables.h"

using namespace corvane;

namespace {

// Reads the whole file as bytes; a file that cannot be opened gives an empty vector.
std::vector<char> Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

// Changes a data file's bytes before it becomes a seed.
using TDamage = void (*)(std::vector<char>& dat);

void MakeSeed(const std::string& out, int records, int deleteEvery, TDamage damage = nullptr) {
    // The process id keeps runs of the tool out of each other's folder; it is emptied first so no
    // leftover table is reopened.
    const std::string folder = "/tmp/corvane-seeds-" + std::to_string(getpid()) + "/";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    {
        // The table objects live only in this block, so they are gone before their files are read
        // below.
        TSignaturesTableObjects sigs;
        TMatchTableObjects matches;
        OpenProgramTables(sigs.SignaturesTable, matches.MatchTable, folder);
        for (int i = 0; i < records; ++i) {
            sigs.SignaturesTable.Append();
            sigs.SignaturesTableFileName.SetAsString("p" + std::to_string(i) + ".jpg");
            // Paths alternate between two folders and date and signature follow i: record 3 gets
            // /a/ and a signature of 40 spaces then 3.
            sigs.SignaturesTableFilePath.SetAsString(i % 2 ? "/a/" : "/B/");
            sigs.SignaturesTableFileDate.SetAsDateTime(40000 + i);
            sigs.SignaturesTableSignature.SetAsString(std::string(40, ' ') + std::to_string(i % 5));
            sigs.SignaturesTable.Post();
        }
        if (deleteEvery > 0) {
            int n = 0;
            // Only kept records call Next, leaving the cursor to Delete on a deleted one; n counts
            // records visited, so deleting every 3rd of 12 removes the 3rd, 6th, 9th and 12th.
            for (sigs.SignaturesTable.First(); !sigs.SignaturesTable.AtEnd();)
                if (++n % deleteEvery == 0)
                    sigs.SignaturesTable.Delete();
                else
                    sigs.SignaturesTable.Next();
        }
    }
    auto dat = Read(folder + "Signatures.DAT");
    if (damage) damage(dat);
    const auto idx = Read(folder + "Signatures.IDX");
    std::ofstream seed(out, std::ios::binary);
    // The seed is a 4-byte length of the data file in host byte order, then the data bytes after
    // any damage, then the index bytes, so the length tells where the first file ends.
    const uint32_t length = static_cast<uint32_t>(dat.size());
    seed.write(reinterpret_cast<const char*>(&length), 4);
    seed.write(dat.data(), static_cast<std::streamsize>(dat.size()));
    seed.write(idx.data(), static_cast<std::streamsize>(idx.size()));
    std::filesystem::remove_all(folder);
}

}  // namespace

int main(int argc, char** argv) {
    // Without an output folder nothing is written and the exit status is 2.
    if (argc < 2) return 2;
    const std::string out = std::string(argv[1]) + "/";
    std::filesystem::create_directories(out);
    MakeSeed(out + "empty", 0, 0);
    MakeSeed(out + "three", 3, 0);
    MakeSeed(out + "deleted", 12, 3);
    MakeSeed(out + "two-levels", 60, 7);
    MakeSeed(out + "damaged-header", 3, 0, [](std::vector<char>& dat) {
        // Overwrites the first 127 bytes with i*37+11 for each position i, truncated to a char.
        for (size_t i = 0; i < 127; ++i) dat[i] = static_cast<char>(i * 37 + 11);
    });
    MakeSeed(out + "other-version-cut", 3, 0, [](std::vector<char>& dat) {
        // Sets the byte at offset 8 to 5, then cuts the file to 127 + 2*768 bytes, padding with
        // zero bytes if it was shorter.
        dat[8] = 5;
        dat.resize(127 + 2 * 768);
    });
    return 0;
}
