/*
 * Builds the table of interface words for one language. The constructor turns the requested
 * language into a list of preferences, `pick` matches that list against the catalogue files
 * present in the folders, and `catalogue` loads the words. English goes in first and the chosen
 * language is laid over it, so a key without a translation shows the English text, and a key
 * unknown to both shows itself through `text`.
 */
#include "VyApp/Copybook.hpp"

#include <cstdlib>
#include <set>

#include "Platform/Runtime/FileIO.hpp"
#include "Platform/Runtime/JsonText.hpp"
#include "VyApp/Bundle.hpp"

namespace vy {

namespace {

// One value that isn't a string refuses the whole catalogue, so no half-filled one gets through.
std::optional<Copybook::Words> decodeWords(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    Copybook::Words words;
    for (const auto& [key, text] : value.items()) {
        if (!text.is_string()) return std::nullopt;
        words[key] = text.get<std::string>();
    }
    return words;
}

std::optional<Copybook::Words> readCatalogueFile(const std::filesystem::path& file) {
    const auto bytes = lumaren::platform::FileIO::read(file);
    if (!bytes) return std::nullopt;
    // A JSON exception ends here as nullopt, which lets `catalogue` go on to the next folder.
    try {
        return decodeWords(lumaren::platform::JsonText::parseBounded(*bytes));
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

// Splits a tag at its dashes and drops empty parts: "zh-Hant-TW" gives zh, Hant and TW, and "de-"
// gives just de.
std::vector<std::string> pieces(const std::string& tag) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= tag.size()) {
        const auto dash = tag.find('-', start);
        const auto end = dash == std::string::npos ? tag.size() : dash;
        if (end > start) out.push_back(tag.substr(start, end - start));
        if (dash == std::string::npos) break;
        start = dash + 1;
    }
    return out;
}

// "de_CH.UTF-8@euro" → "de-CH"; the C locale names no language.
std::optional<std::string> localeTag(std::string name) {
    // With neither character present, `find_first_of` gives npos and `substr` keeps the whole
    // name.
    name = name.substr(0, name.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX") return std::nullopt;
    for (auto& c : name)
        if (c == '_') c = '-';
    return name;
}

}  // namespace

Copybook::Copybook(const std::string& lang, const Folders& folders,
                   const nlohmann::json& infoDictionary,
                   const std::vector<std::string>& systemPreferred) {
    const std::vector<std::string> preferred =
        lang == "system" ? systemPreferred : std::vector<std::string>{lang};
    language = pick(preferred, folders);
    words = catalogue("en", folders, infoDictionary);
    // English is the base already: its file is read once.
    if (language != "en")
        for (auto& [key, text] : catalogue(language, folders, infoDictionary)) words[key] = text;
}

Copybook Copybook::forBundle(const Bundle& bundle, const std::string& language) {
    return Copybook(language, {bundle.resourcesDir, sourceResources()}, bundle.info);
}

std::string Copybook::text(const std::string& key) const {
    const auto it = words.find(key);
    return it == words.end() ? key : it->second;
}

Copybook::Words Copybook::catalogue(const std::string& code, const Folders& folders,
                                    const nlohmann::json& infoDictionary) {
    // The first folder with a readable file wins outright; files for the same language are not
    // merged across folders. The order set in `forBundle` therefore puts the bundle's own
    // resources ahead of the source ones.
    for (const auto& folder : folders) {
        if (!folder) continue;
        if (auto words = readCatalogueFile(*folder / "i18n" / (code + ".json"))) return *words;
    }
    const auto strings = infoDictionary.find("VyStrings");
    if (strings != infoDictionary.end() && strings->is_object()) {
        std::map<std::string, Words> byLanguage;
        for (const auto& [languageCode, entry] : strings->items()) {
            auto decoded = decodeWords(entry);
            // Every language is decoded before the lookup, so an entry that fails gives an empty
            // result whichever code was asked for.
            if (!decoded) return {};
            byLanguage[languageCode] = std::move(*decoded);
        }
        if (auto it = byLanguage.find(code); it != byLanguage.end()) return it->second;
    }
    return {};
}

std::string Copybook::pick(const std::vector<std::string>& preferred, const Folders& folders) {
    std::set<std::string> available;
    for (const auto& folder : folders) {
        if (!folder) continue;
        std::error_code ec;
        std::filesystem::directory_iterator it(*folder / "i18n", ec), end;
        // A folder that can't be opened sets `ec` and is skipped without throwing; an error midway
        // ends the listing but keeps the names found so far.
        for (; !ec && it != end; it.increment(ec)) {
            const auto name = it->path().filename().string();
            if (name.size() >= 5 && name.ends_with(".json"))
                available.insert(name.substr(0, name.size() - 5));
        }
    }
    for (const auto& tag : preferred) {
        // Candidates run from the exact tag to looser ones, and all of them are tried before the
        // next preference. With "de-CH" then "fr" preferred and only de and fr available, the
        // result is "de".
        std::vector<std::string> candidates = {tag};
        // Region tags are mapped to a script: "zh-TW" finds a "zh-Hant" catalogue and "zh-SG" a
        // "zh-Hans" one.
        if (tag.starts_with("zh")) {
            const bool traditional = tag.find("Hant") != std::string::npos || tag.ends_with("TW") ||
                                     tag.ends_with("HK") || tag.ends_with("MO");
            if (traditional)
                candidates.insert(candidates.end(), {"zh-Hant", "zh-TW"});
            else
                candidates.insert(candidates.end(), {"zh-Hans", "zh-CN"});
        }
        // "zh-Hant-TW" adds "zh-Hant" and then "zh". A tag of one piece is already its own
        // candidate.
        if (const auto parts = pieces(tag); parts.size() >= 2) {
            candidates.push_back(parts[0] + "-" + parts[1]);
            candidates.push_back(parts[0]);
        }
        for (const auto& candidate : candidates)
            if (available.count(candidate)) return candidate;
    }
    return "en";
}

std::vector<std::string> Copybook::systemPreferredLanguages() {
    auto env = [](const char* name) -> std::string {
        const char* v = std::getenv(name);
        return v ? v : "";
    };
    // An empty variable counts as unset, so the next one is asked; LC_ALL overrides the other two.
    std::string locale = env("LC_ALL");
    if (locale.empty()) locale = env("LC_MESSAGES");
    if (locale.empty()) locale = env("LANG");
    const auto primary = localeTag(locale);
    // As gettext does: the LANGUAGE list counts unless the locale itself is C.
    std::vector<std::string> out;
    // Without a usable locale the list stays empty, and `pick` then settles on English.
    if (primary) {
        const std::string list = env("LANGUAGE");
        std::size_t start = 0;
        while (start <= list.size()) {
            const auto colon = list.find(':', start);
            const auto end = colon == std::string::npos ? list.size() : colon;
            // With LANGUAGE "fr:de_AT" and LANG "de_CH.UTF-8" the result is fr, de-AT, de-CH.
            // Empty items and "C" are dropped by `localeTag`.
            if (auto tag = localeTag(list.substr(start, end - start))) out.push_back(*tag);
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
        // Comes last so that the LANGUAGE entries take precedence; a repeat does no harm, as
        // `pick` stops at the first match.
        out.push_back(*primary);
    }
    return out;
}

std::filesystem::path Copybook::sourceResources() {
    return VY_SOURCE_RESOURCES;
}

}  // namespace vy
