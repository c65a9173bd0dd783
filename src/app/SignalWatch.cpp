#include "app/SignalWatch.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>

namespace corvane {

namespace {

int pipeEnds[2] = {-1, -1};  // read, write

extern "C" void WriteSignalToPipe(int signal) {
    const int saved = errno;
    const char number = static_cast<char>(signal);
    // A full pipe drops the byte: the ones in it are still to be read.
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &number, 1);
    errno = saved;
}

}  // namespace

TSignalWatch::TSignalWatch(QObject* parent) : QObject(parent) {
    if (pipeEnds[0] >= 0 || ::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    notifier_ = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { Drain(); });
    struct sigaction action {};
    action.sa_handler = WriteSignalToPipe;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, &previousTerm_);
    ::sigaction(SIGINT, &action, &previousInt_);
}

TSignalWatch::~TSignalWatch() {
    if (notifier_ == nullptr) return;
    ::sigaction(SIGTERM, &previousTerm_, nullptr);
    ::sigaction(SIGINT, &previousInt_, nullptr);
    delete notifier_;
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    pipeEnds[0] = pipeEnds[1] = -1;
}

void TSignalWatch::Drain() {
    // Signals that came together are told once, as the last of them.
    char numbers[16];
    int last = 0;
    for (ssize_t count; (count = ::read(pipeEnds[0], numbers, sizeof numbers)) > 0;)
        last = numbers[count - 1];
    if (last != 0) emit Received(last);
}

}  // namespace corvane
