// Any bytes as the undo journal: read, asked for its steps, and written to,
// without a crash; the step written is found again.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "util/ActionJournal.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string name = "/tmp/corvane-journal-fuzz-" + std::to_string(::getpid());
    std::ofstream(name, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    TActionJournal journal(name, 4096, 2);
    journal.Newest();
    journal.Unsettled();
    journal.WouldForget(1000);
    TJournalStep step;
    step.Label = "fuzz";
    step.Items.resize(1);
    step.Items[0].File = "/f";
    journal.Begin(step);
    step.Items[0].State = TItemState::Done;
    journal.Settle(step, {0}, true);
    const std::optional<TJournalStep> newest = journal.Newest();
    if (!newest || newest->Id != step.Id) __builtin_trap();
    std::remove(name.c_str());
    return 0;
}
