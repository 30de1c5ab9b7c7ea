#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/Pasteboard.hpp"
#include "Platform/Sim/Facets.hpp"

namespace lumaren::sim {

// The largest text the pasteboard takes: a diagnostic report with two full log generations
// is far below it.
inline constexpr std::size_t kPasteboardLimit = 32u << 20;

// The pasteboard of the machine. It outlives the app: a machine that was opened keeps the text
// in its own file beside the world (pasteboard.txt, 0600), since a copied report may be several
// MiB and the world is written whole on every change; a machine in memory keeps it in memory.
// Each set is logged as pasteboard.set with the text's length and its start.
class SimPasteboard final : public platform::Pasteboard {
public:
    // The file, or none to keep the text in memory.
    SimPasteboard(const std::shared_ptr<Core>& core, std::optional<std::filesystem::path> file);

    void clear() override;
    // Refuses a text over kPasteboardLimit or one that is not UTF-8.
    bool setText(const std::string& text) override;
    std::optional<std::string> text() override;

    // What a pasteboard.set record keeps of the text: at most this many bytes.
    static constexpr std::size_t kLoggedBytes = 4096;

private:
    CoreRef core_;
    const std::optional<std::filesystem::path> file_;
    std::mutex mutex_;
    std::optional<std::string> memory_;
};

}  // namespace lumaren::sim
