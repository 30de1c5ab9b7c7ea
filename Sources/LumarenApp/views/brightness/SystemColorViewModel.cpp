/*
 * Runs one colour sampling at a time and turns its result into published texts. startSampling()
 * raises the busy flag and opens the sampler; the answer is posted from the sampler's thread to
 * the main loop, where finishSampling() lowers the flag, publishes the colour and its texts, and
 * passes the hex text to the history. The static conversions work in both directions, from
 * components to texts and from a history text back to a colour, and touch no state of the model.
 */
#include "LumarenApp/views/brightness/SystemColorViewModel.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <QColor>
#include <cmath>
#include <cstdio>

namespace lumaren {

namespace {

// Out-of-range components are clamped first, so the result stays within 0 to 255: 0.5 gives 127
// (from 127.5) and 1.2 gives 255.
int byteOf(double component) {
    return static_cast<int>(std::trunc(std::clamp(component, 0.0, 1.0) * 255));
}

// Code point boundaries of the text's letters and digits at its two ends.
std::string trimmedToAlphanumerics(const std::string& text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    int32_t first = -1, end = 0;
    for (int32_t i = 0; i < length;) {
        // U8_NEXT moves `i` past the code point, so its start is kept here, and `i` afterwards is
        // the exclusive end. For "#7F7F7F" this gives first = 1 and end = 7, hence "7F7F7F".
        const int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        // Ill-formed UTF-8 yields a negative code point and is treated like punctuation.
        if (c >= 0 && u_isalnum(c)) {
            if (first < 0) first = start;
            end = i;
        }
    }
    if (first < 0) return {};
    return text.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(end - first));
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// The constructor is private, so std::make_shared cannot reach it. The model has to be owned by a
// shared_ptr for weak_from_this() in startSampling() to work.
std::shared_ptr<SystemColorViewModel> SystemColorViewModel::make(Dependencies dependencies) {
    return std::shared_ptr<SystemColorViewModel>(new SystemColorViewModel(std::move(dependencies)));
}

void SystemColorViewModel::startSampling() {
    if (isSampling.get()) return;
    isSampling.set(true);
    // The sampler answers once on its own thread: the model may be gone by then, and is only
    // touched on the main loop.
    std::weak_ptr<SystemColorViewModel> weak = weak_from_this();
    // Captured by itself because the callback may run after the model, and d_ with it, is gone;
    // the loop has to outlive a pending answer.
    platform::MainLoop* loop = &d_.loop;
    const bool opened = d_.sampler && d_.sampler->openSampler(
                                          [weak, loop](std::optional<platform::SampledColor> c) {
                                              // Only spares a useless post. It does not lock, as a
                                              // lock on this thread could end up releasing the
                                              // last reference here; the lock on the main loop
                                              // decides.
                                              if (weak.expired()) return;
                                              loop->post([weak, c] {
                                                  if (auto self = weak.lock())
                                                      self->finishSampling(c);
                                              });
                                          });
    // No sampler came up (another is open, or there is none): nothing would ever end this one.
    if (!opened) isSampling.set(false);
}

void SystemColorViewModel::finishSampling(const std::optional<platform::SampledColor>& color) {
    // Cleared before the early return, so that a sampling that ends without a colour also frees
    // the button. The previous colour, texts and history then stay as they were.
    isSampling.set(false);
    if (!color || !color->deviceRGB) return;
    const auto rgb = *color->deviceRGB;
    sampledColor.set(rgb);
    const auto v = values(rgb);
    hexValue.set(v.hex);
    rgbValue.set(v.rgb);
    hsbValue.set(v.hsb);
    if (d_.addToHistory) d_.addToHistory(v.hex);
}

void SystemColorViewModel::copy(const std::string& text) {
    if (!d_.pasteboard) return;
    d_.pasteboard->clear();
    d_.pasteboard->setText(text);
}

SystemColorViewModel::Values SystemColorViewModel::values(const platform::DeviceRGB& color) {
    const int r = byteOf(color.red), g = byteOf(color.green), b = byteOf(color.blue);
    // Room for "#", six digits and the terminating zero; byteOf() keeps each component to two
    // digits.
    char hex[8];
    std::snprintf(hex, sizeof hex, "#%02X%02X%02X", r, g, b);
    float h = 0, s = 0, v = 0;
    QColor::fromRgbF(static_cast<float>(std::clamp(color.red, 0.0, 1.0)),
                     static_cast<float>(std::clamp(color.green, 0.0, 1.0)),
                     static_cast<float>(std::clamp(color.blue, 0.0, 1.0)))
        .getHsvF(&h, &s, &v);
    // Qt gives an achromatic colour the hue −1; the system reads it as 0.
    if (h < 0) h = 0;
    // Truncates as byteOf() does, so 99.9 reads 99. Pure green comes out as "H:120° S:100%
    // B:100%".
    const auto whole = [](double x) { return std::to_string(static_cast<int>(std::trunc(x))); };
    return {
        hex, "R:" + std::to_string(r) + " G:" + std::to_string(g) + " B:" + std::to_string(b),
        "H:" + whole(h * 360.0) + "\u00B0 S:" + whole(s * 100.0) + "% B:" + whole(v * 100.0) + "%"};
}

std::optional<platform::DeviceRGB> SystemColorViewModel::colorFromHex(const std::string& text) {
    const auto digits = trimmedToAlphanumerics(text);
    // Counts bytes, not characters: "ééé" also has six and passes, but hexDigit() then rejects its
    // bytes.
    if (digits.size() != 6) return std::nullopt;
    unsigned value = 0;
    for (char c : digits) {
        const int d = hexDigit(c);
        if (d < 0) return std::nullopt;
        // The first digit ends up highest, so "FF7F00" becomes 0xFF7F00, and the shifts below take
        // out 255, 127 and 0.
        value = value * 16 + static_cast<unsigned>(d);
    }
    return platform::DeviceRGB{((value >> 16) & 0xFF) / 255.0, ((value >> 8) & 0xFF) / 255.0,
                               (value & 0xFF) / 255.0};
}

}  // namespace lumaren
