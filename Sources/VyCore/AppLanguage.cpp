/*
 * Turns a stored language setting and the system's preferred tags into one row of a fixed table.
 * Two sets of rules share that table: match() splits tags into pieces and picks the language to
 * show, while legacyMatch() does a looser substring search. The looser one serves userChoice(),
 * which drops a setting that the automatic choice could have stored, so that the system decides
 * again.
 */
#include "VyCore/AppLanguage.hpp"

#include <algorithm>

namespace vy {

namespace {

// Changes only A to Z, so the bytes of UTF-8 text pass through and the process locale has no say.
std::string asciiLower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// "_" read as "-", split at "-", empty pieces dropped.
std::vector<std::string> pieces(const std::string& tag) {
    std::vector<std::string> out;
    std::string current;
    for (const char c : tag) {
        if (c == '-' || c == '_') {
            if (!current.empty()) out.push_back(std::move(current));
            // A moved-from string has no guaranteed content; clearing it gives the next piece an
            // empty start.
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

}  // namespace

// match() dereferences its look-ups of "en", "zh-Hans" and "zh-Hant" unchecked, so those rows must
// stay.
const std::vector<AppLanguage>& AppLanguage::all() {
    static const std::vector<AppLanguage> table = {
        {"en", "en", "English"},
        {"zhCN", "zh-Hans", "简体中文"},
        {"zhTW", "zh-Hant", "繁體中文"},
        {"ja", "ja", "日本語"},
        {"ko", "ko", "한국어"},
        {"de", "de", "Deutsch"},
        {"fr", "fr", "Français"},
        {"es", "es", "Español"},
        {"it", "it", "Italiano"},
        {"pt", "pt", "Português"},
        {"ru", "ru", "Русский"},
        {"tr", "tr", "Türkçe"},
        {"ar", "ar", "العربية"},
        {"fa", "fa", "فارسی"},
        {"hi", "hi", "हिन्दी"},
        {"bn", "bn", "বাংলা"},
        {"id", "id", "Bahasa Indonesia"},
        {"vi", "vi", "Tiếng Việt"},
        {"th", "th", "ไทย"},
        {"sw", "sw", "Kiswahili"},
    };
    return table;
}

const std::vector<std::string>& AppLanguage::legacySearchOrder() {
    static const std::vector<std::string> order = {"ar", "bn", "de", "en",   "es",   "fr", "hi",
                                                   "id", "it", "ko", "pt",   "fa",   "ru", "sw",
                                                   "th", "tr", "vi", "zhCN", "zhTW", "ja"};
    return order;
}

std::optional<AppLanguage> AppLanguage::byLegacy(const std::string& code) {
    for (const auto& language : all())
        if (language.legacyCode == code) return language;
    return std::nullopt;
}

std::optional<AppLanguage> AppLanguage::byLproj(const std::string& code) {
    for (const auto& language : all())
        if (language.lproj == code) return language;
    return std::nullopt;
}

AppLanguage AppLanguage::match(const std::vector<std::string>& preferred) {
    for (const auto& tag : preferred) {
        const auto parts = pieces(tag);
        if (parts.empty()) continue;
        const std::string first = asciiLower(parts[0]);
        if (first == "zh") {
            const bool traditional = std::any_of(parts.begin() + 1, parts.end(), [](auto p) {
                p = asciiLower(p);
                return p == "hant" || p == "tw" || p == "hk" || p == "mo";
            });
            return *byLproj(traditional ? "zh-Hant" : "zh-Hans");
        }
        // Later pieces don't count here: "pt-BR" gives "pt". An unlisted language passes to the
        // next tag, so {"nl-NL", "fr-CA"} gives French.
        if (auto found = byLproj(first)) return *found;
    }
    return *byLproj("en");
}

AppLanguage AppLanguage::resolve(const std::string& setting,
                                 const std::vector<std::string>& preferred) {
    if (auto found = byLegacy(setting)) return *found;
    return match(preferred);
}

std::string AppLanguage::legacyMatch(const std::string& tag) {
    std::string text = tag;
    std::replace(text.begin(), text.end(), '_', '-');
    // Only the first hyphen goes: "zh-CN" becomes "zhcn" and matches zhCN, but "zh-Hans-CN"
    // becomes "zhhans-cn", which holds no code and ends as "en".
    if (const auto hyphen = text.find('-'); hyphen != std::string::npos) text.erase(hyphen, 1);
    text = asciiLower(text);
    // A code may match anywhere in the text, so the order decides: "es-AR" becomes "esar", where
    // "ar" is tried before "es".
    for (const auto& code : legacySearchOrder())
        if (text.find(asciiLower(code)) != std::string::npos) return code;
    return "en";
}

// For "zh-Hans-CN" the candidates are the whole tag, "zh" and "zh-CN", the last built from the
// first two-byte piece after the language. They map to "en", "en" and "zhCN", so the set is {"en",
// "zhCN"}.
std::set<std::string> AppLanguage::legacyAutoValues(const std::vector<std::string>& preferred) {
    if (preferred.empty() || preferred.front().empty()) return {"en"};
    const std::string& first = preferred.front();
    const auto parts = pieces(first);
    std::vector<std::string> candidates = {first};
    if (!parts.empty()) {
        candidates.push_back(parts[0]);
        for (std::size_t i = 1; i < parts.size(); ++i)
            if (parts[i].size() == 2) {
                candidates.push_back(parts[0] + "-" + parts[i]);
                break;
            }
    }
    std::set<std::string> out;
    for (const auto& candidate : candidates) out.insert(legacyMatch(candidate));
    return out;
}

// With "zh-Hans-CN" preferred, a non-explicit "zhCN" gives "", while "de" is kept because the
// automatic rules could not have produced it.
std::string AppLanguage::userChoice(const std::string& setting, bool explicitChoice,
                                    const std::vector<std::string>& preferred) {
    if (!byLegacy(setting)) return {};
    if (!explicitChoice && legacyAutoValues(preferred).contains(setting)) return {};
    return setting;
}

}  // namespace vy
