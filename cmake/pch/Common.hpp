// Headers nearly every file of a module includes, parsed once per target. Which of them a target
// gets follows its include path: Qt only where the target links Qt.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#if __has_include(<QtCore/QObject>)
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QTimer>
#endif
#if __has_include(<QtGui/QPainter>) && defined(QT_GUI_LIB)
#include <QtGui/QImage>
#include <QtGui/QPainter>
#endif
#if __has_include(<QtWidgets/QWidget>) && defined(QT_WIDGETS_LIB)
#include <QtWidgets/QWidget>
#endif
