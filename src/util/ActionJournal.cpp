/*
 * Keeps a journal of file actions as a text file of tab-separated lines, each starting with a tag
 * and the id of the step it belongs to. A step is begun by one synced append of its "batch",
 * "item" and "rec" lines closed by "ready"; later appends add "did", "back", "end", "undo",
 * "undone" or "drop" lines. Load reads the whole file and Parse folds the lines into one entry per
 * step, which Newest, Unsettled and WouldForget filter. Begin first clears out the file, rewriting
 * it with only the live steps, then appends the new step with the next id. TJournalRun drives one
 * step: its first Add begins it, Done records each outcome, and End closes the step or drops it.
 */
#include "util/ActionJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string_view>
#include <unordered_map>

#include "util/SafeFiles.h"

namespace corvane {

namespace {

// Item numbers beyond this are damage, not a step of the program's.
constexpr size_t kMaxItems = size_t{1} << 24;

// Only the percent sign and the three line or field separators are escaped, so a field never holds
// a tab or line break, and Unescape can undo it: "a\tb%" becomes "a%09b%25".
std::string Escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '%':
                out += "%25";
                break;
            case '\t':
                out += "%09";
                break;
            case '\n':
                out += "%0A";
                break;
            case '\r':
                out += "%0D";
                break;
            default:
                out += c;
        }
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Only a percent sign followed by two hex digits is decoded; any other percent is kept as it is,
// so "50%" and "%zz" come back unchanged.
std::string Unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const int high = text[i] == '%' && i + 2 < text.size() ? HexDigit(text[i + 1]) : -1;
        const int low = high >= 0 ? HexDigit(text[i + 2]) : -1;
        if (low >= 0) {
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Each field is unescaped on its own; an empty line yields one empty field, and a trailing tab
// yields a trailing empty field.
std::vector<std::string> SplitFields(std::string_view line) {
    std::vector<std::string> fields;
    for (;;) {
        const size_t tab = line.find('\t');
        fields.push_back(Unescape(line.substr(0, tab)));
        if (tab == std::string_view::npos) return fields;
        line.remove_prefix(tab + 1);
    }
}

std::string Line(const std::vector<std::string>& fields) {
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) line += '\t';
        line += Escape(fields[i]);
    }
    return line + '\n';
}

// A whole positive number of digits only; 0 for anything else.
uint64_t NumberOf(std::string_view text) {
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars takes no sign, so "+5", "-5", "" and "12a" all give 0, as does "0" itself;
    // callers that accept item 0 must test for "0" separately.
    return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

const char* KindName(TItemKind kind) {
    switch (kind) {
        case TItemKind::Trash:
            return "trash";
        case TItemKind::Erase:
            return "erase";
        case TItemKind::Move:
            return "move";
        case TItemKind::Convert:
            return "convert";
        case TItemKind::Mark:
            return "mark";
        case TItemKind::DropRow:
            return "droprow";
    }
    // Reached only for a value outside the enumerators.
    return "trash";
}

// The reverse of KindName; an unknown name gives nullopt, and the caller then skips the line.
std::optional<TItemKind> KindOf(const std::string& name) {
    for (TItemKind kind : {TItemKind::Trash, TItemKind::Erase, TItemKind::Move, TItemKind::Convert,
                           TItemKind::Mark, TItemKind::DropRow})
        if (name == KindName(kind)) return kind;
    return std::nullopt;
}

// A null field is written as its name alone; a value follows after "=".
std::string RecordLine(int64_t id, const char* table, const TRecordCopy& record) {
    // Since AddRecord splits at the first "=", a value may itself hold "=" and still read back
    // whole.
    std::vector<std::string> fields = {"rec", std::to_string(id), table};
    for (const auto& [name, value] : record.Fields)
        fields.push_back(value ? name + "=" + *value : name);
    return Line(fields);
}

// fields[2] is the table: "sig" goes to Signatures, any other table to Matches.
void AddRecord(TJournalStep& step, const std::vector<std::string>& fields) {
    if (fields.size() < 3) return;
    TRecordCopy record;
    for (size_t i = 3; i < fields.size(); ++i) {
        const size_t equals = fields[i].find('=');
        if (equals == std::string::npos)
            record.Fields.emplace_back(fields[i], std::nullopt);
        else
            record.Fields.emplace_back(fields[i].substr(0, equals), fields[i].substr(equals + 1));
    }
    (fields[2] == "sig" ? step.Signatures : step.Matches).push_back(std::move(record));
}

// The order of these fields is the one Read expects in f[3] to f[9] of an "item" line.
std::string ItemLine(int64_t id, size_t n, const TJournalItem& item) {
    return Line({"item", std::to_string(id), std::to_string(n), KindName(item.Kind), item.File,
                 item.Destination, item.Before, item.ReplacedBefore, item.Stage,
                 item.ReplacedForGood ? "erase" : "trash"});
}

// Read's outcome takes these four values from f[3] to f[6].
std::string DidLine(int64_t id, size_t n, const TJournalItem& item) {
    return Line({"did", std::to_string(id), std::to_string(n), item.TrashPath, item.Stamp,
                 item.ReplacedTrashPath, item.ReplacedStamp});
}

std::string TagLine(const char* tag, int64_t id) {
    return Line({tag, std::to_string(id)});
}

// The lines that begin a step: what it is, its items and records.
std::string BeginText(const TJournalStep& step) {
    // "ready" comes last, so a begin cut short by a crash leaves the step without it, and Live and
    // Unsettled then ignore it.
    std::string text = Line({"batch", std::to_string(step.Id), step.Label});
    for (size_t n = 0; n < step.Items.size(); ++n) text += ItemLine(step.Id, n, step.Items[n]);
    for (const TRecordCopy& record : step.Signatures) text += RecordLine(step.Id, "sig", record);
    for (const TRecordCopy& record : step.Matches) text += RecordLine(step.Id, "row", record);
    return text + TagLine("ready", step.Id);
}

// The whole step with its state, for a journal written anew.
std::string FullText(const TJournalStep& step) {
    std::string text = BeginText(step);
    // The "did" lines must come before the "back" lines: reading "did" sets an item to Done, and
    // "back" only turns Done into Back.
    for (size_t n = 0; n < step.Items.size(); ++n)
        if (step.Items[n].State != TItemState::Pending) text += DidLine(step.Id, n, step.Items[n]);
    for (size_t n = 0; n < step.Items.size(); ++n)
        if (step.Items[n].State == TItemState::Back)
            text += Line({"back", std::to_string(step.Id), std::to_string(n)});
    if (step.Ended) text += TagLine("end", step.Id);
    if (step.Undoing) text += TagLine("undo", step.Id);
    return text;
}

// Items without a file name do not count as done.
bool HasDone(const TJournalStep& step) {
    for (const TJournalItem& item : step.Items)
        if (item.State == TItemState::Done && !item.File.empty()) return true;
    return false;
}

// Used by EndUndo to decide whether the step can still be undone.
bool HasRestorable(const TJournalStep& step) {
    for (const TJournalItem& item : step.Items)
        if (Restorable(item)) return true;
    return false;
}

// The descriptor is always closed, also on failure; errno is taken first so that close cannot
// replace the reason.
void WriteAndSync(int fd, const std::string& text, bool sync, const std::string& fileName) {
    const bool written = WriteAllBytes(fd, text.data(), text.size()) && (!sync || ::fsync(fd) == 0);
    const int error = errno;
    ::close(fd);
    if (!written)
        throw EFileAction("Unable to write to " + fileName + ": " + SystemReason(error) +
                          WriteFailureDetail(error));
}

// A missing or unreadable file gives an empty text, which parses to no steps.
std::string ReadText(const std::string& fileName) {
    std::ifstream in(fileName, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// A done Erase is restorable only when its Before is empty; a done Convert needs a trash path; any
// other done kind with a file is restorable.
bool Restorable(const TJournalItem& item) {
    if (item.State != TItemState::Done || item.File.empty()) return false;
    if (item.Kind == TItemKind::Erase) return item.Before.empty();
    return item.Kind != TItemKind::Convert || !item.TrashPath.empty();
}

// The journal as read: its steps in the order they began, each without its
// records until asked for.
struct TActionJournal::TContents {
    struct TEntry {
        TJournalStep Step;
        // Views into TContents::Text, parsed into records only by WithRecords.
        std::vector<std::string_view> RecordLines;
        bool Ready = false;
        bool Dropped = false;
        // The length of every line of this step, line breaks included; ForgottenCount and ClearOut
        // weigh steps by it.
        size_t Bytes = 0;

        // Not dropped, whole, and either cut short or undoable.
        bool Live() const { return Ready && !Dropped && (!Step.Ended || HasDone(Step)); }
        // Ready and not dropped, and either never ended or an undo that began without an "undone"
        // line.
        bool Unsettled() const { return Ready && !Dropped && (!Step.Ended || Step.Undoing); }
        TJournalStep WithRecords() const {
            TJournalStep step = Step;
            for (std::string_view line : RecordLines) AddRecord(step, SplitFields(line));
            return step;
        }
    };

    std::string Text;
    std::vector<TEntry> Steps;
    int64_t LastId = 0;

    void Parse();
    void Read(std::string_view line);
    // The live steps that a new step of Bytes would push over the budget.
    size_t ForgottenCount(size_t bytes, size_t budget, size_t minKept) const;

  private:
    std::unordered_map<int64_t, size_t> index_;
};

void TActionJournal::TContents::Parse() {
    std::string_view rest = Text;
    // A last line without its line break was cut short by a crash.
    for (size_t end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
        Read(rest.substr(0, end));
        rest.remove_prefix(end + 1);
    }
}

// A line without a tab, or whose id is not a positive number within int64_t, is ignored.
void TActionJournal::TContents::Read(std::string_view line) {
    const size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return;
    const std::string_view tag = line.substr(0, tab);
    // When there is no second tab, find gives npos, the length wraps and substr stops at the
    // line's end: "ready\t7" gives "7".
    const std::string_view idText = line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1);
    const uint64_t number = NumberOf(idText);
    if (number == 0 || number > uint64_t{INT64_MAX}) return;
    const auto id = static_cast<int64_t>(number);
    const auto known = index_.find(id);
    if (tag == "batch" || tag == "step") {
        // The first line that opens an id wins; a repeated "batch" is ignored, and later lines for
        // that id go to the first entry.
        if (known != index_.end()) return;
        const std::vector<std::string> f = SplitFields(line);
        TEntry entry;
        entry.Step.Id = id;
        if (tag == "batch") {
            entry.Step.Label = f.size() > 2 ? f[2] : "";
        } else {
            // A step of an earlier version: one item, of a file that was
            // there (its stamp unknown); counted only once "done" follows.
            const std::optional<TItemKind> kind = f.size() >= 5 ? KindOf(f[2]) : std::nullopt;
            if (!kind) return;
            TJournalItem item;
            item.Kind = *kind;
            item.File = f[3];
            item.Destination = f[4];
            // A non-empty Before makes such an item not restorable if its kind is Erase.
            item.Before = "?";
            entry.Step.Items.push_back(std::move(item));
        }
        // A "step" line has no "ready" line after it; only its "done" line marks it ready.
        entry.Bytes = line.size() + 1;
        index_[id] = Steps.size();
        Steps.push_back(std::move(entry));
        LastId = std::max(LastId, id);
        return;
    }
    // Lines for an id that no "batch" or "step" opened are dropped.
    if (known == index_.end()) return;
    TEntry& entry = Steps[known->second];
    TJournalStep& step = entry.Step;
    entry.Bytes += line.size() + 1;
    if (tag == "rec") {
        entry.RecordLines.push_back(line);
        return;
    }
    const std::vector<std::string> f = SplitFields(line);
    // n defaults to kMaxItems, so a line without a third field is never numbered; "0" is accepted
    // by name because NumberOf also returns 0 for text that is not a number. "3" gives n = 3; "x"
    // gives n = 0 and is not numbered.
    const size_t n = f.size() > 2 ? NumberOf(f[2]) : kMaxItems;
    const bool numbered = f.size() > 2 && (f[2] == "0" || n != 0) && n < kMaxItems;
    // Callers have checked the size: "did" needs 7 fields (f[3] to f[6]), "done" needs 6 (f[2] to
    // f[5]).
    const auto outcome = [&](TJournalItem& item, size_t first) {
        item.State = TItemState::Done;
        item.TrashPath = f[first];
        item.Stamp = f[first + 1];
        item.ReplacedTrashPath = f[first + 2];
        item.ReplacedStamp = f[first + 3];
    };
    if (tag == "item" && numbered && f.size() >= 9) {
        const std::optional<TItemKind> kind = KindOf(f[3]);
        if (!kind) return;
        // Item lines may skip numbers; the gap is filled with default items.
        if (step.Items.size() <= n) step.Items.resize(n + 1);
        TJournalItem& item = step.Items[n];
        // A repeated item line replaces the earlier one, including any state it had.
        item = TJournalItem();
        item.Kind = *kind;
        item.File = f[4];
        item.Destination = f[5];
        item.Before = f[6];
        item.ReplacedBefore = f[7];
        item.Stage = f[8];
        item.ReplacedForGood = f.size() > 9 && f[9] == "erase";
    } else if (tag == "ready") {
        entry.Ready = true;
    } else if (tag == "done" && f.size() >= 6 && !step.Items.empty()) {
        outcome(step.Items[0], 2);
        step.Ended = true;
        entry.Ready = true;
    } else if (tag == "did" && numbered && f.size() >= 7 && n < step.Items.size()) {
        outcome(step.Items[n], 3);
    } else if (tag == "back" && numbered && n < step.Items.size()) {
        if (step.Items[n].State == TItemState::Done) step.Items[n].State = TItemState::Back;
    } else if (tag == "end") {
        step.Ended = true;
    } else if (tag == "undo") {
        step.Undoing = true;
    } else if (tag == "undone") {
        step.Undoing = false;
    } else if (tag == "drop") {
        entry.Dropped = true;
    }
}

// Live steps are taken oldest first, and the new step's bytes count toward the total. With budget
// 100, new 30, live 50, 40, 20 and minKept 1: 140 > 100, the first step is forgotten, 90 fits, and
// the result is 1. An unsettled step stops the loop, so no step after it is forgotten either.
size_t TActionJournal::TContents::ForgottenCount(size_t bytes, size_t budget,
                                                 size_t minKept) const {
    std::vector<const TEntry*> live;
    size_t total = bytes;
    for (const TEntry& entry : Steps)
        if (entry.Live()) {
            live.push_back(&entry);
            total += entry.Bytes;
        }
    size_t forgotten = 0;
    // Steps cut short are settled before a new one begins; they are never forgotten.
    while (total > budget && live.size() - forgotten > minKept && !live[forgotten]->Unsettled()) {
        total -= live[forgotten]->Bytes;
        ++forgotten;
    }
    return forgotten;
}

TActionJournal::TActionJournal(std::string fileName, size_t budgetBytes, size_t minKeptSteps)
    : fileName_(std::move(fileName)), budgetBytes_(budgetBytes), minKeptSteps_(minKeptSteps) {}

// The file is read again on every call, so each query sees its current state.
TActionJournal::TContents TActionJournal::Load() const {
    TContents contents;
    contents.Text = ReadText(fileName_);
    contents.Parse();
    return contents;
}

void TActionJournal::Append(const std::string& text, bool sync) {
    // O_APPEND puts every write at the end of the file.
    const int fd = ::open(fileName_.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        throw EFileAction("Unable to write to " + fileName_ + ": " + SystemReason(errno) +
                          WriteFailureDetail(errno));
    // A line a crash cut short is ended first, so that it stays apart.
    char lastByte = '\n';
    const off_t size = ::lseek(fd, 0, SEEK_END);
    // If the last byte cannot be read, the text is written without the leading line break.
    if (size > 0 && ::pread(fd, &lastByte, 1, size - 1) == 1 && lastByte != '\n')
        WriteAndSync(fd, "\n" + text, sync, fileName_);
    else
        WriteAndSync(fd, text, sync, fileName_);
}

void TActionJournal::Rewrite(const std::string& text) {
    const std::string temporary = fileName_ + ".new";
    ::unlink(temporary.c_str());
    try {
        WriteNewFile(temporary,
                     [&text](int fd) { return WriteAllBytes(fd, text.data(), text.size()); });
    } catch (const EFileAction&) {
        return;  // the long journal still works
    }
    if (::rename(temporary.c_str(), fileName_.c_str()) != 0) ::unlink(temporary.c_str());
}

// Steps that are not live (dropped, never ready, or ended with nothing done) are never written
// back. The file is rewritten only when steps must be forgotten, or when the dead bytes reach 64
// KiB and also at least equal the live bytes: 70 KiB dead against 50 KiB live rewrites, 70 KiB
// dead against 90 KiB live does not.
void TActionJournal::ClearOut(size_t newStepBytes) {
    const TContents contents = Load();
    size_t liveBytes = 0;
    for (const TContents::TEntry& entry : contents.Steps)
        if (entry.Live()) liveBytes += entry.Bytes;
    size_t forgotten = contents.ForgottenCount(newStepBytes, budgetBytes_, minKeptSteps_);
    // Written anew when mostly made of steps no undo reaches, or to forget.
    const size_t deadBytes = contents.Text.size() - liveBytes;
    if (forgotten == 0 && (deadBytes < (size_t{64} << 10) || deadBytes < liveBytes)) return;
    std::string text;
    for (const TContents::TEntry& entry : contents.Steps) {
        if (!entry.Live()) continue;
        // The live steps are skipped in the same oldest-first order in which ForgottenCount
        // counted them.
        if (forgotten > 0) {
            --forgotten;
            continue;
        }
        text += FullText(entry.WithRecords());
    }
    Rewrite(text);
}

void TActionJournal::Begin(TJournalStep& step) {
    // ClearOut may have rewritten the file, so the id is taken from a fresh Load.
    ClearOut(SizeOf(step));
    // A new id past every id the journal has held, also when it was cleared out.
    step.Id = Load().LastId + 1;
    step.Ended = false;
    step.Undoing = false;
    Append(BeginText(step), true);
}

void TActionJournal::AddItems(const TJournalStep& step, size_t from) {
    std::string text;
    // Only the items from index `from` on are written; a synced append.
    for (size_t n = from; n < step.Items.size(); ++n) text += ItemLine(step.Id, n, step.Items[n]);
    Append(text, true);
}

void TActionJournal::Settle(const TJournalStep& step, const std::vector<size_t>& items,
                            bool ended) {
    std::string text;
    for (size_t n : items) text += DidLine(step.Id, n, step.Items[n]);
    if (ended) text += TagLine("end", step.Id);
    // "did" lines are synced only when the step ends with them.
    Append(text, ended);
}

void TActionJournal::BeginUndo(int64_t id) {
    Append(TagLine("undo", id), true);
}

void TActionJournal::EndUndo(const TJournalStep& step, const std::vector<size_t>& back) {
    std::string text;
    for (size_t n : back) text += Line({"back", std::to_string(step.Id), std::to_string(n)});
    TJournalStep after = step;
    for (size_t n : back) after.Items[n].State = TItemState::Back;
    // The "back" lines are applied to a copy to see what remains. With nothing left to restore the
    // step is dropped; otherwise "undone" makes it settled and still undoable.
    text += TagLine(HasRestorable(after) ? "undone" : "drop", step.Id);
    Append(text, true);
}

void TActionJournal::Drop(int64_t id) {
    Append(TagLine("drop", id), true);
}

// Walks from the newest entry back to find the latest ended step with a done item that is not
// dropped.
std::optional<TJournalStep> TActionJournal::Newest() const {
    const TContents contents = Load();
    for (auto it = contents.Steps.rbegin(); it != contents.Steps.rend(); ++it)
        if (it->Ready && !it->Dropped && it->Step.Ended && HasDone(it->Step))
            return it->WithRecords();
    return std::nullopt;
}

std::vector<TJournalStep> TActionJournal::Unsettled() const {
    std::vector<TJournalStep> steps;
    const TContents contents = Load();
    for (const TContents::TEntry& entry : contents.Steps)
        if (entry.Unsettled()) steps.push_back(entry.WithRecords());
    return steps;
}

// Gives the labels of the oldest live steps that ClearOut would forget for a new step of `bytes`,
// without writing anything.
std::vector<std::string> TActionJournal::WouldForget(size_t bytes) const {
    const TContents contents = Load();
    size_t count = contents.ForgottenCount(bytes, budgetBytes_, minKeptSteps_);
    std::vector<std::string> labels;
    for (const TContents::TEntry& entry : contents.Steps)
        if (count > 0 && entry.Live()) {
            labels.push_back(entry.Step.Label);
            --count;
        }
    return labels;
}

// The size a step would take in a rewritten journal, from its full text with its state.
size_t TActionJournal::SizeOf(const TJournalStep& step) {
    return FullText(step).size();
}

}  // namespace corvane

namespace corvane {

// Nothing is written until the first Add.
TJournalRun::TJournalRun(TActionJournal& journal, std::string label) : journal_(journal) {
    step_.Label = std::move(label);
}

// The first item begins the step (its batch line carries that item); later items are appended. If
// writing fails, the item is taken back so step_ matches the file, and the error is passed on.
size_t TJournalRun::Add(const TJournalItem& item) {
    step_.Items.push_back(item);
    try {
        if (begun_) {
            journal_.AddItems(step_, step_.Items.size() - 1);
        } else {
            journal_.Begin(step_);
            begun_ = true;
        }
    } catch (...) {
        step_.Items.pop_back();
        throw;
    }
    return step_.Items.size() - 1;
}

// The outcome replaces the whole item and its state is forced to Done; it is written without a
// sync.
void TJournalRun::Done(size_t n, const TJournalItem& outcome) {
    step_.Items[n] = outcome;
    step_.Items[n].State = TItemState::Done;
    anyDone_ = true;
    journal_.Settle(step_, {n}, false);
}

// A run that never began writes nothing. begun_ is cleared before writing, so a throw does not
// lead to a second End. A step with nothing done is dropped instead of ended.
void TJournalRun::End() {
    if (!begun_) return;
    begun_ = false;
    if (anyDone_)
        journal_.Settle(step_, {}, true);
    else
        journal_.Drop(step_.Id);
}

}  // namespace corvane
