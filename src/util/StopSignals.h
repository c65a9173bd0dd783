// Ctrl+C (SIGINT) and SIGTERM during a long run stop it as the window's Stop
// button does, after the current picture or record, so that the tables are
// closed clean instead of being left for a repair at the next start.
#pragma once

#include <atomic>

namespace corvane {

// While it lives, the first SIGINT or SIGTERM sets Flag (the flag a run's
// StopRequested reads) instead of ending the process, and gives both signals
// back their default action, so that a second one ends the process at once.
// The signals' earlier handling comes back when it ends. One at a time.
class TStopOnSignals {
  public:
    explicit TStopOnSignals(std::atomic<bool>& flag);
    ~TStopOnSignals();
    TStopOnSignals(const TStopOnSignals&) = delete;
    TStopOnSignals& operator=(const TStopOnSignals&) = delete;

    // The signal that set the flag; 0 when none came.
    int Signal() const;
};

}  // namespace corvane
