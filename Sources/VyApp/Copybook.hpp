#pragma once

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace vy {

struct Bundle;

// The services' string catalogue: English texts with the chosen language laid over them. Each
// language is one file "i18n/<language>.json" (an object of strings) in a resource folder; the
// bundle's Info.plist entry "VyStrings" ({language: {key: text}}) stands in when no file serves.
struct Copybook {
    using Words = std::map<std::string, std::string>;
    // Resource folders in search order; an absent one is skipped.
    using Folders = std::vector<std::optional<std::filesystem::path>>;

    std::string language = "en";
    Words words;

    // `language` is a language tag, or "system" for the user's preferred languages.
    Copybook(const std::string& language, const Folders& folders,
             const nlohmann::json& infoDictionary = nlohmann::json::object(),
             const std::vector<std::string>& systemPreferred = systemPreferredLanguages());
    // The app's catalogue: the bundle's resources, then the source tree's.
    static Copybook forBundle(const Bundle& bundle, const std::string& language);

    // The text for `key`, or the key itself when the catalogue has none.
    std::string text(const std::string& key) const;

    // The first preferred tag (or a close relative of it) that has a catalogue file; "en".
    static std::string pick(const std::vector<std::string>& preferred, const Folders& folders);
    // The user's languages from the locale environment (LANGUAGE, then LC_ALL, LC_MESSAGES,
    // LANG), as tags such as "de-CH"; empty for the "C" locale.
    static std::vector<std::string> systemPreferredLanguages();
    // "Resources" of the source tree the program was built from; usually absent elsewhere.
    static std::filesystem::path sourceResources();

private:
    static Words catalogue(const std::string& code, const Folders& folders,
                           const nlohmann::json& infoDictionary);
};

}  // namespace vy
