#pragma once

#include <functional>
#include <memory>
#include <vector>

class QSocketNotifier;

namespace lumaren {

// Interrupt, terminate and hang-up, read on the main loop: the three signals are blocked in
// every thread and taken from a signalfd, so whatever answers them runs as ordinary main-loop
// work. Hooks run first, in the order they were added (this is where anything that must be put
// back before the process goes hooks in); then the handler ends the app.
class TerminationSignals {
public:
    using Handler = std::function<void(int signal)>;

    // Blocks the three signals for this thread and every thread started after it: call it
    // first thing in main.
    static void block();

    // Needs the Qt application object.
    explicit TerminationSignals(Handler handler);
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    void addHook(Handler hook);

private:
    void readSignal();

    Handler handler_;
    std::vector<Handler> hooks_;
    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    bool handled_ = false;
};

}  // namespace lumaren
