#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include "Platform/WindowList.hpp"

namespace lumaren {

// A window's drawn content as the window list hands it out: its size and its PNG bytes.
inline platform::WindowImage windowImageOf(const QImage& image) {
    platform::WindowImage out;
    out.width = image.width();
    out.height = image.height();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    out.png.assign(bytes.begin(), bytes.end());
    return out;
}

}  // namespace lumaren
