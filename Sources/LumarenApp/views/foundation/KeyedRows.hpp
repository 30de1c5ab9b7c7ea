#pragma once

#include <QWidget>
#include <functional>
#include <map>
#include <string>
#include <vector>

class QVBoxLayout;

namespace lumaren {

// A column of row widgets that keeps each row's widget across updates by its key: a key seen
// before gets its widget back (refreshed, moved to its new place), a new key gets a new one, a
// key that went is removed. Of two rows with the same key the first counts; the second is
// logged and dropped. Main thread.
class KeyedRows final : public QWidget {
public:
    struct Row {
        std::string key;
        std::function<QWidget*()> make;
        // Brings a kept widget up to date; optional.
        std::function<void(QWidget&)> refresh;
    };

    explicit KeyedRows(QWidget* parent = nullptr);

    void setRows(std::vector<Row> rows);
    QWidget* widget(const std::string& key) const;
    const std::vector<std::string>& keys() const { return keys_; }

private:
    QVBoxLayout* layout_;
    std::vector<std::string> keys_;
    std::map<std::string, QWidget*> widgets_;
};

}  // namespace lumaren
