/*
 * Installs a handler for SIGINT and SIGTERM. On the first signal it stores true into the caller's
 * flag, records which signal came, and resets both signals to their default action. The
 * constructor saves the earlier actions in `earlier`, and the destructor puts them back and clears
 * the flag pointer. The state lives in file-level globals, so only one instance can be in use at a
 * time.
 */
#include "util/StopSignals.h"

#include <signal.h>

#include <iterator>

namespace corvane {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM};
constexpr size_t kCount = std::size(kStopSignals);

std::atomic<std::atomic<bool>*> stopFlag{nullptr};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
static_assert(decltype(stopFlag)::is_always_lock_free, "read in a signal handler");
volatile sig_atomic_t stopSignal = 0;
struct sigaction earlier[kCount];

void SetDefaultAction(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
}

void RequestStop(int signal) {
    if (std::atomic<bool>* flag = stopFlag.load()) flag->store(true);
    stopSignal = signal;
    // With both signals back at SIG_DFL, a second Ctrl+C or SIGTERM ends the process instead of
    // setting the flag again.
    for (const int each : kStopSignals) SetDefaultAction(each);
}

}  // namespace

TStopOnSignals::TStopOnSignals(std::atomic<bool>& flag) {
    stopSignal = 0;
    stopFlag.store(&flag);
    struct sigaction action {};
    action.sa_handler = RequestStop;
    action.sa_flags = SA_RESTART;  // reads and writes of the run carry on
    ::sigemptyset(&action.sa_mask);
    // Both signals are blocked while the handler runs, so a second one cannot enter it before the
    // defaults are set.
    for (const int each : kStopSignals) ::sigaddset(&action.sa_mask, each);
    for (size_t i = 0; i < kCount; ++i) ::sigaction(kStopSignals[i], &action, &earlier[i]);
}

TStopOnSignals::~TStopOnSignals() {
    for (size_t i = 0; i < kCount; ++i) ::sigaction(kStopSignals[i], &earlier[i], nullptr);
    stopFlag.store(nullptr);
}

int TStopOnSignals::Signal() const {
    return stopSignal;
}

}  // namespace corvane
