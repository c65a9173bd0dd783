// SIGTERM and SIGINT (Ctrl+C) delivered on the event loop: the handler only
// writes the signal's number to a pipe, the one thing it may safely do; a
// socket notifier on the pipe's other end emits Received. One watch at a
// time; the handlers it replaced come back when it goes.
#pragma once

#include <QObject>
#include <csignal>

class QSocketNotifier;

namespace corvane {

class TSignalWatch : public QObject {
    Q_OBJECT
  public:
    explicit TSignalWatch(QObject* parent = nullptr);
    ~TSignalWatch() override;

  signals:
    void Received(int signal);

  private:
    void Drain();

    QSocketNotifier* notifier_ = nullptr;
    struct sigaction previousTerm_ {};
    struct sigaction previousInt_ {};
};

}  // namespace corvane
