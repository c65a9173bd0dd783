/*
 * Carries out the groups and not-duplicate commands, which read their words themselves instead of
 * through CLI11 options. groups checks its options and keep rules, starts an engine on the program
 * folder, loads the matches into a TGroupReview, regroups them by margin and colour setting,
 * selects by the keep rules when given, and prints TSV or JSON. not-duplicate looks up the records
 * of two files and marks the pair as one undo step.
 */
#include "cli/GroupsCommand.h"

#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>

#include "cli/CliControls.h"
#include "cli/EngineSession.h"
#include "cli/Listing.h"
#include "review/FileActions.h"
#include "review/GroupReview.h"
#include "scan/Engine.h"
#include "util/FileNames.h"
#include "util/StrToInt.h"

namespace corvane {

namespace {

// Thrown only for bad words; RunGroupsCommand turns it into exit status 2 with the usage text.
class EGroupsUsage : public Exception {
  public:
    using Exception::Exception;
};

// Margin and Colors left unset fall back to the settings the controls hold after start-up.
struct TGroupsOptions {
    std::optional<std::string> Margin;
    std::optional<bool> Colors;
    std::string Keep;
    std::vector<std::string> Preferred;
    bool SelectedOnly = false;
    bool Json = false;
    // The separator after each record: a newline, or NUL with -0.
    char End = '\n';
};

TGroupsOptions ParseGroupsOptions(const std::vector<std::string>& words) {
    TGroupsOptions options;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        // value() consumes the next word by advancing i, so it is never read as an option itself;
        // "--keep --selected" makes "--selected" the keep text. A missing value is a usage error.
        auto value = [&]() -> const std::string& {
            if (i + 1 >= words.size()) throw EGroupsUsage("option " + word + " needs a value");
            return words[++i];
        };
        if (word == "--margin") {
            options.Margin = value();
            // The text is checked now and converted only after the engine is up.
            if (const std::string problem = MarginProblem(*options.Margin); !problem.empty())
                throw EGroupsUsage("--margin: " + problem);
        } else if (word == "--colors" || word == "--sum") {
            // --colors and --sum are one setting; the last one given wins.
            options.Colors = word == "--colors";
        } else if (word == "--keep") {
            options.Keep = value();
        } else if (word == "--prefer") {
            // The folder itself, as the records name it: resolved whole.
            options.Preferred.push_back(FullFileName(value() + "/"));
        } else if (word == "--selected") {
            options.SelectedOnly = true;
        } else if (word == "--format") {
            const std::string& format = value();
            if (format != "tsv" && format != "json")
                throw EGroupsUsage("--format takes tsv or json");
            options.Json = format == "json";
        } else if (word == "-0") {
            options.End = '\0';
        } else {
            throw EGroupsUsage("unknown option or argument " + word);
        }
    }
    // Checked after all words are read, so the order of -0 and --format json does not matter.
    if (options.Json && options.End == '\0') throw EGroupsUsage("-0 does not go with json");
    return options;
}

int UsageError(const Exception& error) {
    // Always 2, after the message and the full usage text.
    std::cerr << "corvane-cli: " << error.Message() << "\nusage:\n" << kGroupsUsage;
    return 2;
}

// One record per member, the largest groups first: group number, reference
// or member, MaxDiff to the reference, selected (Y/N), file; with --selected
// the selected files only. Names are escaped as in the other TSV listings,
// so that a newline in a name never reads as two names; with -0 they are
// written as they are.
void PrintTsv(const TGroupReview& review, const TGroupsOptions& options) {
    // Groups are numbered from 1 by their place in this largest-first list, not by their index g.
    const std::vector<size_t> listed = review.ListedGroups(TGroupReview::TOrder::Largest);
    for (size_t number = 0; number < listed.size(); ++number) {
        const size_t g = listed[number];
        const std::span<const TGroupMember> members = review.Groups().Group(g);
        for (size_t m = 0; m < members.size(); ++m) {
            const bool selected = review.Selection().Selected(g, m);
            const std::string_view name = review.Name(members[m].Picture);
            const std::string shown =
                options.End == '\0' ? std::string(name) : EscapeTsvField(name);
            if (options.SelectedOnly) {
                // With --selected only the names are written, one per End, without group columns.
                if (selected) std::cout << shown << options.End;
                continue;
            }
            // Member 0 is the reference; the second listed group's first line starts "2,
            // reference", tab-separated.
            std::cout << number + 1 << '\t' << (m == 0 ? "reference" : "member") << '\t'
                      << members[m].MaxDiff << '\t' << (selected ? 'Y' : 'N') << '\t' << shown
                      << options.End;
        }
    }
}

void PrintJson(const TGroupReview& review, const TGroupsOptions& options) {
    const std::vector<size_t> listed = review.ListedGroups(TGroupReview::TOrder::Largest);
    // With --selected the result is one flat array of names; otherwise an array of group objects.
    nlohmann::json result = nlohmann::json::array();
    for (size_t number = 0; number < listed.size(); ++number) {
        const size_t g = listed[number];
        const std::span<const TGroupMember> members = review.Groups().Group(g);
        nlohmann::json group = nlohmann::json::array();
        for (size_t m = 0; m < members.size(); ++m) {
            const bool selected = review.Selection().Selected(g, m);
            const std::string name(review.Name(members[m].Picture));
            if (options.SelectedOnly) {
                if (selected) result.push_back(name);
                continue;
            }
            nlohmann::json member = {{"file", name},
                                     {"reference", m == 0},
                                     {"maxdiff", members[m].MaxDiff},
                                     {"selected", selected}};
            // The exact bytes of a name that is not UTF-8, as the listings give them.
            if (!IsValidUtf8(name)) member["fileBase64"] = EncodeBase64(name);
            group.push_back(std::move(member));
        }
        // Group objects are added only without --selected, each with its number and one object per
        // member.
        if (!options.SelectedOnly) result.push_back({{"group", number + 1}, {"members", group}});
    }
    // File names need not be UTF-8; bytes that are not become U+FFFD.
    std::cout << result.dump(1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
}

// The signature text of a picture's record and its full name as stored;
// none without a record.
std::optional<std::string> RecordSignature(TCorvaneEngine& engine, const std::string& fileName,
                                           std::string& fullName) {
    // fullName is set only when a record was found; the signature comes from that same current
    // record.
    if (!SelectSignatureRecord(engine, fileName)) return std::nullopt;
    fullName = engine.Signatures.SignaturesTableFilePath.Value() +
               engine.Signatures.SignaturesTableFileName.Value();
    return engine.Signatures.SignaturesTableSignature.Value();
}

}  // namespace

int RunGroupsCommand(const std::string& programFolder, const std::vector<std::string>& words) {
    TGroupsOptions options;
    std::vector<TKeepRule> rules;
    try {
        options = ParseGroupsOptions(words);
        // Keep rules are parsed in the same try, so a bad --keep is also a usage error, before any
        // table is opened.
        rules = ParseKeepRules(options.Keep);
    } catch (const Exception& error) {
        return UsageError(error);
    }
    TCliControls controls(false);  // no run with progress here
    TCorvaneEngine engine(controls);
    engine.StartUp(programFolder);
    // The --margin text wins over the controls' MarginText, and the colour option over ColorsCB.
    const int32_t margin = StrToInt(options.Margin ? *options.Margin : controls.MarginText());
    const bool perChannel = options.Colors ? *options.Colors : controls.ColorsCB();

    TGroupReview review;
    review.Load(engine.Matches, engine.Signatures, engine.State.ProgramFolder);
    // The margin and per-channel choice decide the printed groups; keep rules then choose within
    // them.
    review.Regroup(margin, perChannel);
    if (!rules.empty()) review.SelectByRules(TKeepChooser(rules, options.Preferred));
    // Lapsed marks go to standard error only, so standard output holds the listing alone.
    if (review.LapsedMarks() > 0)
        std::cerr << "corvane-cli: note: " << review.LapsedMarks()
                  << " \"not a duplicate\" mark(s) no longer hold (a file changed or is gone); "
                     "they stay in "
                  << kNotDuplicatesFileName << "\n";
    if (options.Json) {
        PrintJson(review, options);
    } else {
        PrintTsv(review, options);
    }
    std::cout.flush();
    return 0;
}

int RunNotDuplicateCommand(const std::string& programFolder,
                           const std::vector<std::string>& words) {
    // Any count other than two words is a usage error, status 2, before the engine starts.
    if (words.size() != 2) return UsageError(EGroupsUsage("not-duplicate takes two files"));
    TCliControls controls(false);  // no run with progress here
    TCorvaneEngine engine(controls);
    engine.StartUp(programFolder);
    std::string names[2];
    // Both files need a record, and the full names as stored, not the words as typed, go into the
    // mark.
    for (int i = 0; i < 2; ++i)
        if (!RecordSignature(engine, words[i], names[i]))
            throw Exception("No signature record for " + FullFileName(words[i]));
    // An undo step like the file actions: corvane-cli undo takes it back.
    TFileActions actions(engine.Signatures.SignaturesTable, engine.Matches.MatchTable, nullptr,
                         engine.State.ProgramFolder + kUndoJournalFileName);
    // The pair goes as a list of one; any result other than Done is thrown with its message.
    const TActionResult result = actions.MarkNotDuplicate({{names[0], names[1]}});
    if (result.Status != TActionStatus::Done) throw Exception(result.Message);
    return 0;
}

}  // namespace corvane
