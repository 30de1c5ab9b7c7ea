#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vy {

// The user-interface languages of the product family, and the rules that turn a stored language
// setting and the system's preferred languages into one of them. Language tags are compared
// lower-cased as ASCII.
struct AppLanguage {
    std::string legacyCode;  // what older settings stored
    std::string lproj;       // the localisation folder's name
    std::string nativeName;

    bool operator==(const AppLanguage&) const = default;
    bool isRTL() const { return lproj == "ar" || lproj == "fa"; }

    static const std::vector<AppLanguage>& all();
    // The legacy codes in the order the legacy matching tries them.
    static const std::vector<std::string>& legacySearchOrder();

    // Exact, case-sensitive look-ups.
    static std::optional<AppLanguage> byLegacy(const std::string& code);
    static std::optional<AppLanguage> byLproj(const std::string& code);

    // The entry for the system's preferred languages; English when none matches.
    static AppLanguage match(const std::vector<std::string>& preferred);
    // The stored setting's entry when it names one, else the match of the preferred languages.
    static AppLanguage resolve(const std::string& setting,
                               const std::vector<std::string>& preferred);
    // The stored setting when it is still a choice of the user's, else "" (follow the system).
    static std::string userChoice(const std::string& setting, bool explicitChoice,
                                  const std::vector<std::string>& preferred);

    // The legacy rules: the legacy code a tag maps to, and the values the automatic choice
    // would have stored for the first preferred language.
    static std::string legacyMatch(const std::string& tag);
    static std::set<std::string> legacyAutoValues(const std::vector<std::string>& preferred);
};

}  // namespace vy
