#pragma once

// How a test lets what is due run: settle() runs the manual loop's jobs due now, the background
// work they wait for and, in a binary with a Qt application, Qt's posted events, over and over
// until a pass finds nothing to do, without moving the virtual clock. OnManualLoop gives a
// fixture its loop with settle() and advance().

#include <gtest/gtest.h>

#include "Platform/Runtime/ManualMainLoop.hpp"

// Qt only where the binary links it: the simulated machine's tests build without.
#if defined(QT_CORE_LIB)
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#endif

namespace lumaren::testing {

#if defined(QT_CORE_LIB)
// Sends Qt's posted events once, deferred deletes among them (outside an event loop the toolkit
// sends those only when asked by name); what the events post in turn waits for the next pass.
// True when there was anything to send.
inline bool sendPostedEventsOnce() {
    auto* app = QCoreApplication::instance();
    if (!app) return false;
    // Every event the pass delivers goes through the application's filters first.
    struct Counter final : QObject {
        int delivered = 0;
        bool eventFilter(QObject*, QEvent*) override {
            ++delivered;
            return false;
        }
    } counter;
    app->installEventFilter(&counter);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    app->removeEventFilter(&counter);
    return counter.delivered > 0;
}
#else
inline bool sendPostedEventsOnce() {
    return false;
}
#endif

// Runs what is due now until nothing is: the loop's jobs due at the current virtual time and
// those they post (a repeating timer's next turn is later, so it runs once), the background
// work the loop waits for, and Qt's posted events and what those post. The clock stays where it
// is. Work that keeps posting more fails the test rather than hanging it.
inline void settle(platform::ManualMainLoop& loop) {
    constexpr int kPasses = 1000;  // the deepest widget tree takes a pass per level
    int passes = 0;
    for (;;) {
        loop.runUntilIdle();
        // Qt's events to the last before the loop's jobs again: in the app a job an event posts
        // waits behind the events posted before it, so it meets the widgets laid out.
        bool sent = false;
        while (sendPostedEventsOnce()) {
            sent = true;
            if (++passes == kPasses) {
                ADD_FAILURE() << "settle: still work to do after " << kPasses
                              << " passes; something posts for ever";
                return;
            }
        }
        if (!sent) return;
    }
}

// The manual loop, and the two ways a test moves it on.
struct OnManualLoop {
    platform::ManualMainLoop loop;

    void settle() { testing::settle(loop); }
    void advance(double seconds) {
        loop.advance(seconds);
        settle();
    }
};

}  // namespace lumaren::testing
