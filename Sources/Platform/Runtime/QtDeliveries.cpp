/*
 * Counts event deliveries by keeping a temporary filter object on the application while the
 * callback runs, then reading its tally.
 */
#include "Platform/Runtime/QtDeliveries.hpp"

#include <QCoreApplication>
#include <QObject>

namespace lumaren::platform {

namespace {

class Deliveries final : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent*) override {
        ++count;
        // False passes the event on to its receiver; true would swallow it.
        return false;
    }
};

}  // namespace

int qtDeliveriesDuring(const std::function<void()>& send) {
    auto* app = QCoreApplication::instance();
    if (!app) return 0;
    Deliveries deliveries;
    app->installEventFilter(&deliveries);
    send();
    app->removeEventFilter(&deliveries);
    return deliveries.count;
}

}  // namespace lumaren::platform
