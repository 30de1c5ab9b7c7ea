// The tests' one settle: what is due now runs until nothing is, Qt's posted events and what
// they post among it, without moving the virtual clock, and work that never ends fails the test
// instead of hanging it.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>

#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Support/Settle.hpp"

using namespace lumaren;

namespace {

// Takes a hop on each event it is sent and hands the next one to the loop, which posts it back
// as an event: each hop waits for a pass of the loop and a pass of Qt's events after the one
// before. The last hop deletes `last` later.
class Relay final : public QObject {
public:
    Relay(platform::ManualMainLoop& loop, int hops, QObject* last)
        : loop_(loop), hops_(hops), last_(last) {}
    int taken = 0;

    void next() {
        loop_.post([this] { QCoreApplication::postEvent(this, new QEvent(QEvent::User)); });
    }

protected:
    bool event(QEvent* e) override {
        if (e->type() != QEvent::User) return QObject::event(e);
        if (++taken < hops_)
            next();
        else
            last_->deleteLater();
        return true;
    }

private:
    platform::ManualMainLoop& loop_;
    const int hops_;
    QObject* last_;
};

// Posts itself one more event for each it takes.
struct Echo final : QObject {
    bool event(QEvent* e) override {
        if (e->type() != QEvent::User) return QObject::event(e);
        QCoreApplication::postEvent(this, new QEvent(QEvent::User));
        return true;
    }
};

struct Settle : ::testing::Test {
    int argc = 1;
    char name[7] = "settle";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    platform::ManualMainLoop loop;
};

}  // namespace

// Forty hops between the loop and Qt's events, more than any fixed count of passes, then a
// deferred delete posted outside any event loop: all of it runs, and the clock stays.
TEST_F(Settle, RunsWhatTheLoopAndQtPostInTurnToItsEnd) {
    QPointer<QObject> last = new QObject;
    Relay relay(loop, 40, last);
    loop.advance(2);
    const double before = loop.clock().monotonic();
    relay.next();
    lumaren::testing::settle(loop);
    EXPECT_EQ(relay.taken, 40);
    EXPECT_TRUE(last.isNull()) << "the deferred delete was left";
    EXPECT_EQ(loop.clock().monotonic(), before);
    EXPECT_EQ(loop.pendingCount(), 0u);
}

// A repeating timer due now runs once: its next turn is later, and a settle does not go there.
TEST_F(Settle, RunsARepeatingTimerDueNowOnce) {
    int turns = 0;
    const auto timer = loop.repeating(1, [&] { ++turns; });
    loop.manualClock().advanceTo(1);
    lumaren::testing::settle(loop);
    EXPECT_EQ(turns, 1);
    EXPECT_EQ(loop.clock().monotonic(), 1);
    loop.cancel(timer);
}

// Work that posts more for ever fails the test, loudly, and the settle returns.
TEST_F(Settle, FailsATestWhoseWorkPostsForEver) {
    auto* echo = new Echo;
    QCoreApplication::postEvent(echo, new QEvent(QEvent::User));
    EXPECT_NONFATAL_FAILURE(lumaren::testing::settle(loop), "something posts for ever");
    delete echo;  // its posted event goes with it
}
