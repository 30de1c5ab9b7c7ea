/*
 * Turns termination signals into Qt event-loop callbacks: a blocked signal stays pending in the
 * kernel until the notifier sees the descriptor readable and the reader drains it. The mask and
 * the descriptor are built from the same set, so they cannot drift apart. Blocking has to come
 * before construction, since an unblocked signal takes its default action instead of waiting for
 * the descriptor.
 */
#include "LumarenApp/shell/TerminationSignals.hpp"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <utility>

#include "Platform/Runtime/Log.hpp"

namespace lumaren {

namespace {

sigset_t terminationSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

const platform::Log& terminationSignalsLog() {
    static const platform::Log l("app");
    return l;
}

}  // namespace

void TerminationSignals::block() {
    const sigset_t set = terminationSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

TerminationSignals::TerminationSignals(Handler handler) : handler_(std::move(handler)) {
    const sigset_t set = terminationSet();
    fd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd_ < 0) {
        terminationSignalsLog().error("Cannot read termination signals: ", std::strerror(errno));
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { readSignal(); });
}

TerminationSignals::~TerminationSignals() {
    // The notifier goes first, so that it never watches a closed descriptor.
    notifier_.reset();
    if (fd_ >= 0) close(fd_);
}

void TerminationSignals::addHook(Handler hook) {
    hooks_.push_back(std::move(hook));
}

void TerminationSignals::readSignal() {
    signalfd_siginfo info{};
    // The descriptor is non-blocking: once nothing is pending the read fails and the loop ends.
    while (read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        const int signal = static_cast<int>(info.ssi_signo);
        // The first one ends the app; later ones find it already on its way out.
        if (std::exchange(handled_, true)) continue;
        terminationSignalsLog().notice("Received signal ", signal, ", quitting");
        for (const auto& hook : hooks_) hook(signal);
        if (handler_) handler_(signal);
    }
}

}  // namespace lumaren
