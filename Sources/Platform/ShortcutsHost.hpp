#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Platform/Runtime/MainLoop.hpp"

namespace lumaren::platform {

// What a parameter slot of an action holds.
enum class ShortcutsValueKind {
    entity,       // one of the app's entities, by identifier (`type` names the entity type)
    enumeration,  // one case of an enumeration, by raw value (`type` names the enumeration)
    number,       // a double, entered with a stepper
    onOff,        // a boolean
    text,
};

struct ShortcutsParameter {
    std::string name;  // the action's field
    std::string title;
    ShortcutsValueKind kind = ShortcutsValueKind::text;
    std::string type;  // entity and enumeration slots: the type's name
};

// One phrase of the sentence the host shows for an action: literal text, or a parameter's slot.
struct ShortcutsPhrase {
    std::string text;  // the literal, or the parameter's name
    bool isParameter = false;
};

struct ShortcutsAction {
    std::string name;  // "ApplyPresetIntent"
    std::string title;
    std::vector<ShortcutsParameter> parameters;
    std::vector<ShortcutsPhrase> summary;
    bool returnsNumber = false;
};

struct ShortcutsEntityType {
    std::string name;  // "DisplayEntity"
    std::string displayName;
};

struct ShortcutsEnumCase {
    std::string rawValue;
    std::string title;
};

struct ShortcutsEnumeration {
    std::string name;
    std::string displayName;
    std::vector<ShortcutsEnumCase> cases;
};

// Everything the app offers to the system's Shortcuts, with the texts in the user's language.
struct ShortcutsCatalogue {
    std::vector<ShortcutsAction> actions;
    std::vector<ShortcutsEntityType> entities;
    std::vector<ShortcutsEnumeration> enumerations;
};

// A filled slot: an entity's identifier and an enumeration's raw value come as text.
using ShortcutsValue = std::variant<double, bool, std::string>;

// One value of an entity type as the host lists it.
struct ShortcutsEntityValue {
    std::string id;
    std::string title;
    bool operator==(const ShortcutsEntityValue&) const = default;
};

// What the host asks of the app.
struct ShortcutsRequest {
    enum class Kind {
        run,      // run the action `name` with `parameters`
        suggest,  // the values of the entity type `name` to offer in a picker
        resolve,  // the values of the entity type `name` that still exist among `identifiers`
    };
    Kind kind = Kind::run;
    std::string name;
    std::map<std::string, ShortcutsValue> parameters;
    std::vector<std::string> identifiers;
};

// The app's answer: an error message the host shows, or the result.
struct ShortcutsOutcome {
    std::optional<std::string> error;
    std::optional<double> number;                // run: an action's number result
    std::vector<ShortcutsEntityValue> entities;  // suggest, resolve
};

// The system's Shortcuts host. The app publishes its actions once; from then on the host may ask
// at any time, and every request reaches the app's handler on the loop it named. The handler
// answers each request exactly once, at once or later, from any thread.
class ShortcutsHost {
public:
    using Answer = std::function<void(ShortcutsOutcome)>;
    using Handler = std::function<void(ShortcutsRequest, Answer)>;

    virtual ~ShortcutsHost() = default;
    // Replaces what was published before.
    virtual void publish(ShortcutsCatalogue catalogue, MainLoop& loop, Handler handler) = 0;
    // The actions go; requests not yet answered fail on the host's side, and the handler is not
    // called again. Call it on the loop the handler runs on.
    virtual void withdraw() = 0;
};

}  // namespace lumaren::platform
