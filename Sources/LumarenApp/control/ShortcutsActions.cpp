/*
 * Turns shortcut actions and entity lookups into requests to the app's running control server, and
 * publishes the actions to the platform's shortcuts host. A run request is looked up in a static
 * table, whose start function reads the host's slots into an intent; the intent builds a control
 * request and sends it as a coroutine. Entity requests take the same road with a list command, and
 * their rows are filtered and converted for the host. Failures travel as error values and become
 * text just before the host's answer callback is called. Running tasks belong to the publishing
 * object, which withdraws from the host before letting them go.
 */
#include "LumarenApp/control/ShortcutsActions.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include "LumarenApp/control/LumarenControlServer.hpp"
#include "LumarenApp/hidpi/VirtualDisplayConfig.hpp"

namespace lumaren {

using control::LumarenControlRequest;
using control::LumarenControlResponse;
using platform::ShortcutsOutcome;
using platform::ShortcutsRequest;
using platform::ShortcutsValueKind;
using platform::Task;
using Command = LumarenControlRequest::Command;

namespace {

// Both texts are also the keys handed to the translation function, so changing the wording here
// changes what is looked up.
constexpr const char* kNotReady = "Lumaren is still starting. Try again.";
constexpr const char* kRefused = "Lumaren refused: %s";

// Only the first "%s" is replaced, and the inserted text is not scanned again, so a server message
// that itself contains "%s" comes out as written. A format without the placeholder is returned
// unchanged and the argument is dropped.
std::string fill(std::string format, const std::string& argument) {
    if (const auto at = format.find("%s"); at != std::string::npos) format.replace(at, 2, argument);
    return format;
}

// One table serves both directions of the raw value conversion and the published enumeration. The
// middle column is the identifier exchanged with the host, the last one the English title that is
// looked up for display. A new setting needs a row here, and the array size has to follow.
constexpr std::array<ImageSettingCase, 11> kImageSettings = {{
    {ImageSettingEntity::contrast, "contrast", "Contrast"},
    {ImageSettingEntity::gamma, "gamma", "Gamma"},
    {ImageSettingEntity::gain, "gain", "Gain"},
    {ImageSettingEntity::temperature, "temperature", "Color Temp"},
    {ImageSettingEntity::redGamma, "red-gamma", "Gamma R"},
    {ImageSettingEntity::greenGamma, "green-gamma", "Gamma G"},
    {ImageSettingEntity::blueGamma, "blue-gamma", "Gamma B"},
    {ImageSettingEntity::redGain, "red-gain", "Gain R"},
    {ImageSettingEntity::greenGain, "green-gain", "Gain G"},
    {ImageSettingEntity::blueGain, "blue-gain", "Gain B"},
    {ImageSettingEntity::quantization, "quantization", "Quantization"},
}};

using Reply = tl::expected<LumarenControlResponse, ShortcutsActionError>;

// The one road of every action and query: the running server's in-process entry.
Task<Reply> send(LumarenControlRequest request) {
    // No running server is an ordinary outcome and is reported as "not ready", apart from a
    // request the server turned down.
    auto server = LumarenControlServer::running();
    if (!server) co_return tl::unexpected(ShortcutsActionError::notReady());
    // The server is held for the length of the request.
    auto handled = server->handle(std::move(request));
    LumarenControlResponse reply = co_await std::move(handled);
    if (reply.ok) co_return reply;
    // A refusal without a message still becomes an error, with an empty text in place of the
    // reason.
    co_return tl::unexpected(ShortcutsActionError::refused(reply.error.value_or(std::string())));
}

// For actions that yield no value: success is an expected that holds an empty optional, which
// answerRun copies into the outcome as "no number". Only the error side carries information.
Task<ShortcutsActionResult> sendDroppingReply(LumarenControlRequest request) {
    auto sent = send(std::move(request));
    auto reply = co_await std::move(sent);
    if (!reply) co_return tl::unexpected(reply.error());
    co_return std::optional<double>();
}

// The brightness of the reply's display record on the server's scale; 0 without one.
Task<ShortcutsActionResult> sendReadingBrightness(LumarenControlRequest request) {
    auto sent = send(std::move(request));
    auto reply = co_await std::move(sent);
    if (!reply) co_return tl::unexpected(reply.error());
    // The outer expected says whether the request succeeded, the inner optional that there is a
    // number. A reply without a display record therefore counts as success with 0, not as an
    // error.
    co_return std::optional<double>(reply->display ? reply->display->brightness : 0.0);
}

LumarenControlRequest commandOnly(Command command) {
    LumarenControlRequest request;
    request.command = command;
    return request;
}

// The display is addressed by its id alone; the entity's name never reaches the request. That is
// why displaySlot can leave the name empty.
LumarenControlRequest onDisplay(Command command, const DisplayEntity& display) {
    auto request = commandOnly(command);
    request.selector = display.id;
    return request;
}

}  // namespace

// ---- Errors and value types ----

std::string ShortcutsActionError::description() const {
    // An identity function stands in for the translation, so this gives the English text through
    // the same path as the localized one.
    return localizedDescription([](const std::string& english) { return english; });
}

// The format is translated first and filled afterwards, so the lookup key stays constant whatever
// the server said. A translation must keep "%s", or the server's message is lost. With the message
// "no such display" the English result is "Lumaren refused: no such display".
std::string ShortcutsActionError::localizedDescription(const ShortcutsTexts& texts) const {
    if (kind == Kind::notReady) return texts(kNotReady);
    return fill(texts(kRefused), message);
}

std::span<const ImageSettingCase> ImageSettings::allCases() {
    return kImageSettings;
}

// The comparison is exact and case-sensitive: "red-gamma" is found, "Red-Gamma" gives none.
std::optional<ImageSettingEntity> ImageSettings::fromRawValue(std::string_view rawValue) {
    for (const auto& c : kImageSettings)
        if (c.rawValue == rawValue) return c.value;
    return std::nullopt;
}

std::string_view ImageSettings::rawValue(ImageSettingEntity setting) {
    for (const auto& c : kImageSettings)
        if (c.value == setting) return c.rawValue;
    // Reached only for a value that has no row in the table; the caller then gets an empty view.
    return {};
}

// ---- Queries ----

Task<tl::expected<std::vector<DisplayEntity>, ShortcutsActionError>>
DisplayQuery::suggestedEntities() {
    auto sent = send(commandOnly(Command::list));
    auto reply = co_await std::move(sent);
    if (!reply) co_return tl::unexpected(reply.error());
    std::vector<DisplayEntity> entities;
    // A reply without a display list is treated as an empty list. Rows without a UUID are left
    // out, since the UUID is the id by which later requests select the display.
    for (const auto& row : reply->displays.value_or(std::vector<control::LumarenControlDisplay>{}))
        if (row.uuid) entities.push_back({*row.uuid, row.name});
    co_return entities;
}

// Resolves ids by fetching the whole list and filtering it. The result keeps the server's order,
// not the order asked for; ids that are not listed are dropped without an error, and a repeated id
// yields one entity. The identifiers are taken by value so that they live in the coroutine across
// the wait.
Task<tl::expected<std::vector<DisplayEntity>, ShortcutsActionError>> DisplayQuery::entities(
    std::vector<std::string> identifiers) {
    auto suggested = suggestedEntities();
    auto all = co_await std::move(suggested);
    if (!all) co_return tl::unexpected(all.error());
    const std::set<std::string> wanted(identifiers.begin(), identifiers.end());
    std::vector<DisplayEntity> found;
    for (auto& entity : *all)
        if (wanted.contains(entity.id)) found.push_back(std::move(entity));
    co_return found;
}

Task<tl::expected<std::vector<PresetEntity>, ShortcutsActionError>>
PresetQuery::suggestedEntities() {
    auto sent = send(commandOnly(Command::listPresets));
    auto reply = co_await std::move(sent);
    if (!reply) co_return tl::unexpected(reply.error());
    std::vector<PresetEntity> entities;
    // A row whose id does not parse as a UUID is skipped, and the remaining presets are still
    // offered.
    for (const auto& row : reply->presets.value_or(std::vector<control::LumarenControlPreset>{}))
        if (auto id = VirtualDisplayConfig::parseID(row.id)) entities.push_back({*id, row.name});
    co_return entities;
}

// Follows the same rules as the display lookup: server order, unknown ids dropped, duplicates
// answered once. An empty identifier list still asks the server, so a "not ready" error can come
// back even then.
Task<tl::expected<std::vector<PresetEntity>, ShortcutsActionError>> PresetQuery::entities(
    std::vector<platform::Uuid> identifiers) {
    auto suggested = suggestedEntities();
    auto all = co_await std::move(suggested);
    if (!all) co_return tl::unexpected(all.error());
    std::vector<PresetEntity> found;
    for (auto& entity : *all)
        if (std::find(identifiers.begin(), identifiers.end(), entity.id) != identifiers.end())
            found.push_back(std::move(entity));
    co_return found;
}

// ---- The actions ----

LumarenControlRequest ApplyPresetIntent::request() const {
    LumarenControlRequest r;
    r.command = Command::applyPreset;
    // The preset is selected by its UUID in text form; its name is not sent, so an entity with an
    // empty name works here.
    r.selector = preset.id.toString();
    return r;
}
Task<ShortcutsActionResult> ApplyPresetIntent::perform() const {
    // The request is built before the coroutine is created and is moved into it, so the returned
    // task holds no reference to this intent. The start functions rely on this: they call
    // perform() on a temporary that is gone when they return. A perform() turned into a coroutine
    // itself would read a destroyed object.
    return sendDroppingReply(request());
}

LumarenControlRequest SetBrightnessIntent::request() const {
    auto r = onDisplay(Command::setBrightness, display);
    // The number is passed on as the host supplied it, with no clamping or scaling on this side.
    r.brightness = brightness;
    return r;
}
Task<ShortcutsActionResult> SetBrightnessIntent::perform() const {
    return sendDroppingReply(request());
}

LumarenControlRequest GetBrightnessIntent::request() const {
    return onDisplay(Command::getBrightness, display);
}
Task<ShortcutsActionResult> GetBrightnessIntent::perform() const {
    // The one action here that reads a value from the reply; its table entry sets returnsNumber to
    // match.
    return sendReadingBrightness(request());
}

LumarenControlRequest SetExtraBrightnessIntent::request() const {
    auto r = onDisplay(Command::setBrightnessBoost, display);
    r.enabled = enabled;
    return r;
}
Task<ShortcutsActionResult> SetExtraBrightnessIntent::perform() const {
    return sendDroppingReply(request());
}

LumarenControlRequest SetHDRIntent::request() const {
    auto r = onDisplay(Command::setHDR, display);
    r.enabled = enabled;
    return r;
}
Task<ShortcutsActionResult> SetHDRIntent::perform() const {
    return sendDroppingReply(request());
}

LumarenControlRequest DisconnectDisplayIntent::request() const {
    return onDisplay(Command::disconnectDisplay, display);
}
Task<ShortcutsActionResult> DisconnectDisplayIntent::perform() const {
    return sendDroppingReply(request());
}

LumarenControlRequest ReconnectDisplayIntent::request() const {
    return onDisplay(Command::connectDisplay, display);
}
Task<ShortcutsActionResult> ReconnectDisplayIntent::perform() const {
    return sendDroppingReply(request());
}

LumarenControlRequest SetDisplayInputIntent::request() const {
    auto r = onDisplay(Command::setInput, display);
    // The input is forwarded as plain text; no list of names is checked here.
    r.input = input;
    return r;
}
Task<ShortcutsActionResult> SetDisplayInputIntent::perform() const {
    return sendDroppingReply(request());
}

LumarenControlRequest SetImageAdjustmentIntent::request() const {
    auto r = onDisplay(Command::setImage, display);
    r.setting = setting;
    r.value = value;
    return r;
}
Task<ShortcutsActionResult> SetImageAdjustmentIntent::perform() const {
    return sendDroppingReply(request());
}

LumarenControlRequest ResetImageAdjustmentIntent::request() const {
    return onDisplay(Command::resetImage, display);
}
Task<ShortcutsActionResult> ResetImageAdjustmentIntent::perform() const {
    return sendDroppingReply(request());
}

// ---- Publishing ----

namespace {

using Parameters = std::map<std::string, platform::ShortcutsValue>;

// A slot's value as the host filled it; none when it is missing or of another kind.
template <class T>
std::optional<T> slot(const Parameters& parameters, const std::string& name) {
    const auto it = parameters.find(name);
    // The kind is tested before std::get, which would throw on a mismatch. A number sent where
    // text is expected therefore looks the same to the caller as a missing slot.
    if (it == parameters.end() || !std::holds_alternative<T>(it->second)) return std::nullopt;
    return std::get<T>(it->second);
}

std::optional<DisplayEntity> displaySlot(const Parameters& parameters) {
    auto id = slot<std::string>(parameters, "display");
    if (!id) return std::nullopt;
    // The host supplies only the id, so the name stays empty; the requests built from this entity
    // don't use it.
    return DisplayEntity{std::move(*id), {}};
}

using Started = std::optional<Task<ShortcutsActionResult>>;

// The name must equal the key that the entry's start function reads, because the host's values are
// found by it. The type is filled for entity and enumeration slots and names the published type
// they draw from; for other kinds it stays empty.
struct ParameterSlot {
    const char* name;
    const char* title;
    ShortcutsValueKind kind;
    std::string_view type = {};
};

// One row describes an action to the host and also starts it, so the published slots and the ones
// read back have to be kept in step. A name in braces in the summary should be one of the row's
// parameter names; nothing here checks it. The start member is a plain function pointer, so its
// lambdas cannot capture.
struct ActionEntry {
    std::string_view name;
    const char* title;
    std::vector<ParameterSlot> parameters;
    // Literal phrases and, in braces, the parameters' slots.
    std::vector<const char*> summary;
    bool returnsNumber = false;
    // The action filled from the host's slots, running; none when a slot is missing.
    Started (*start)(const Parameters&);
};

const ParameterSlot kDisplay{"display", "Display", ShortcutsValueKind::entity,
                             DisplayEntity::typeName};
const ParameterSlot kEnabled{"enabled", "On", ShortcutsValueKind::onOff};

// Serves intents whose only field to fill is the display. The intent must be an aggregate with a
// member called display for the designated initializer to compile.
template <class Intent>
Started startWithDisplay(const Parameters& p) {
    auto display = displaySlot(p);
    if (!display) return std::nullopt;
    return Intent{.display = std::move(*display)}.perform();
}

// The switch must arrive as a bool; any other kind counts as missing, and nothing is started.
// Designated initializers follow declaration order, so the intent has to declare display before
// enabled.
template <class Intent>
Started startWithSwitch(const Parameters& p) {
    auto display = displaySlot(p);
    auto enabled = slot<bool>(p, "enabled");
    if (!display || !enabled) return std::nullopt;
    return Intent{.display = std::move(*display), .enabled = *enabled}.perform();
}

// Built on first use and kept for the life of the program, so references to its entries stay
// valid. The order of rows is the order in which the actions are published.
const std::vector<ActionEntry>& actionTable() {
    static const std::vector<ActionEntry> table = {
        {ApplyPresetIntent::name,
         "Apply Lumaren Preset",
         {{"preset", "Preset", ShortcutsValueKind::entity, PresetEntity::typeName}},
         {"Apply ", "{preset}"},
         false,
         [](const Parameters& p) -> Started {
             auto text = slot<std::string>(p, "preset");
             // Text that is not a valid preset id ends like a missing slot: no request goes out,
             // and handle answers that a parameter is missing.
             auto id = text ? VirtualDisplayConfig::parseID(*text) : std::nullopt;
             if (!id) return std::nullopt;
             return ApplyPresetIntent{.preset = {*id, {}}}.perform();
         }},
        {SetBrightnessIntent::name,
         "Set Display Brightness",
         {kDisplay, {"brightness", "Brightness", ShortcutsValueKind::number}},
         {"Set ", "{display}", " to ", "{brightness}", " %"},
         false,
         [](const Parameters& p) -> Started {
             auto display = displaySlot(p);
             auto brightness = slot<double>(p, "brightness");
             if (!display || !brightness) return std::nullopt;
             return SetBrightnessIntent{.display = std::move(*display), .brightness = *brightness}
                 .perform();
         }},
        {GetBrightnessIntent::name,
         "Get Display Brightness",
         {kDisplay},
         {"Get the brightness of ", "{display}"},
         true,
         startWithDisplay<GetBrightnessIntent>},
        {SetExtraBrightnessIntent::name,
         "Set Extra Brightness",
         {kDisplay, kEnabled},
         {"Set Extra Brightness of ", "{display}", " to ", "{enabled}"},
         false,
         startWithSwitch<SetExtraBrightnessIntent>},
        {SetHDRIntent::name,
         "Set Display HDR",
         {kDisplay, kEnabled},
         {"Set HDR of ", "{display}", " to ", "{enabled}"},
         false,
         startWithSwitch<SetHDRIntent>},
        {DisconnectDisplayIntent::name,
         "Disconnect Display",
         {kDisplay},
         {"Disconnect ", "{display}"},
         false,
         startWithDisplay<DisconnectDisplayIntent>},
        {ReconnectDisplayIntent::name,
         "Reconnect Display",
         {kDisplay},
         {"Reconnect ", "{display}"},
         false,
         startWithDisplay<ReconnectDisplayIntent>},
        {SetDisplayInputIntent::name,
         "Set Display Input",
         {kDisplay, {"input", "Input", ShortcutsValueKind::text}},
         {"Switch ", "{display}", " to ", "{input}"},
         false,
         [](const Parameters& p) -> Started {
             auto display = displaySlot(p);
             auto input = slot<std::string>(p, "input");
             if (!display || !input) return std::nullopt;
             return SetDisplayInputIntent{.display = std::move(*display), .input = *input}
                 .perform();
         }},
        {SetImageAdjustmentIntent::name,
         "Set Image Adjustment",
         {kDisplay,
          {"setting", "Setting", ShortcutsValueKind::enumeration, ImageSettings::typeName},
          {"value", "Value", ShortcutsValueKind::number}},
         {"Set ", "{setting}", " of ", "{display}", " to ", "{value}"},
         false,
         [](const Parameters& p) -> Started {
             auto display = displaySlot(p);
             auto raw = slot<std::string>(p, "setting");
             // An unknown setting name gives none just as an absent slot does, so the check below
             // covers both cases.
             auto setting = raw ? ImageSettings::fromRawValue(*raw) : std::nullopt;
             auto value = slot<double>(p, "value");
             if (!display || !setting || !value) return std::nullopt;
             return SetImageAdjustmentIntent{
                 .display = std::move(*display), .setting = *setting, .value = *value}
                 .perform();
         }},
        {ResetImageAdjustmentIntent::name,
         "Reset Image Adjustment",
         {kDisplay},
         {"Reset Image Adjustment of ", "{display}"},
         false,
         startWithDisplay<ResetImageAdjustmentIntent>},
    };
    return table;
}

// Awaits one action and passes its outcome to the host. The parameters are taken by value because
// the task outlives the handle call that started it. An action without a result leaves both number
// and error empty, which is how plain success looks.
Task<> answerRun(Task<ShortcutsActionResult> action, platform::ShortcutsHost::Answer answer,
                 ShortcutsTexts texts) {
    auto result = co_await std::move(action);
    ShortcutsOutcome outcome;
    if (result)
        outcome.number = *result;
    else
        outcome.error = result.error().localizedDescription(texts);
    answer(std::move(outcome));
}

// The shared ending of display and preset queries; the row function turns one entity into the
// host's form. An empty result is answered with no entities and no error, so "nothing found" stays
// distinct from a failed query.
template <class Entities, class Row>
Task<> answerEntities(Task<tl::expected<Entities, ShortcutsActionError>> query,
                      platform::ShortcutsHost::Answer answer, ShortcutsTexts texts, Row row) {
    auto result = co_await std::move(query);
    ShortcutsOutcome outcome;
    if (!result)
        outcome.error = result.error().localizedDescription(texts);
    else
        for (const auto& entity : *result) outcome.entities.push_back(row(entity));
    answer(std::move(outcome));
}

platform::ShortcutsEntityValue displayRow(const DisplayEntity& e) {
    return {e.id, e.name};
}
platform::ShortcutsEntityValue presetRow(const PresetEntity& e) {
    return {e.id.toString(), e.name};
}

}  // namespace

// Holds the tasks in flight. The type has to be complete where the owning pointer is destroyed, so
// the destructor is defined below it in this file.
struct ShortcutsActions::Runs {
    platform::TaskSet tasks;
};

ShortcutsActions::ShortcutsActions(platform::ShortcutsHost& host, platform::MainLoop& loop,
                                   ShortcutsTexts texts)
    : host_(host), loop_(loop), texts_(std::move(texts)), runs_(std::make_unique<Runs>()) {
    // Publishing comes last, once the members that the handler uses exist. The titles go through
    // the translation here, once, while error texts are translated when an answer is made. The
    // handler captures this object, so it must not be called after the destructor has withdrawn
    // it.
    host_.publish(catalogue(texts_), loop_,
                  [this](ShortcutsRequest request, platform::ShortcutsHost::Answer answer) {
                      handle(std::move(request), std::move(answer));
                  });
}

ShortcutsActions::~ShortcutsActions() {
    // Withdrawing goes before the tasks are released: the handler starts tasks in runs_, and a
    // request arriving after the reset would go through a null pointer.
    host_.withdraw();
    runs_.reset();
}

platform::ShortcutsCatalogue ShortcutsActions::catalogue(const ShortcutsTexts& texts) {
    platform::ShortcutsCatalogue c;
    for (const auto& entry : actionTable()) {
        platform::ShortcutsAction action;
        action.name = std::string(entry.name);
        action.title = texts(entry.title);
        for (const auto& p : entry.parameters)
            action.parameters.push_back({p.name, texts(p.title), p.kind, std::string(p.type)});
        for (const std::string phrase : entry.summary) {
            // A phrase wholly in braces becomes a slot reference and is not translated:
            // "{display}" has 9 characters, so substr(1, 7) gives "display". Any other phrase is
            // looked up with its spaces, so " to " is a different key from "to".
            if (phrase.starts_with("{") && phrase.ends_with("}"))
                action.summary.push_back({phrase.substr(1, phrase.size() - 2), true});
            else
                action.summary.push_back({texts(phrase), false});
        }
        action.returnsNumber = entry.returnsNumber;
        c.actions.push_back(std::move(action));
    }
    c.entities = {
        {std::string(DisplayEntity::typeName), texts(std::string(DisplayEntity::typeDisplayName))},
        {std::string(PresetEntity::typeName), texts(std::string(PresetEntity::typeDisplayName))},
    };
    // The cases come from the same table that parses the host's choice, so each published raw
    // value can be turned back into a setting when the action runs.
    platform::ShortcutsEnumeration settings{std::string(ImageSettings::typeName),
                                            texts(std::string(ImageSettings::typeDisplayName)),
                                            {}};
    for (const auto& c2 : ImageSettings::allCases())
        settings.cases.push_back({std::string(c2.rawValue), texts(std::string(c2.title))});
    c.enumerations = {std::move(settings)};
    return c;
}

// Answers at once when the request cannot be started, otherwise hands the answer to a task that
// calls it later. Once the answer has been moved into a task, fail must not be used, which is why
// those branches return straight away.
void ShortcutsActions::handle(ShortcutsRequest request, platform::ShortcutsHost::Answer answer) {
    auto fail = [&](std::string why) {
        ShortcutsOutcome outcome;
        outcome.error = std::move(why);
        answer(std::move(outcome));
    };
    switch (request.kind) {
        case ShortcutsRequest::Kind::run: {
            const auto& table = actionTable();
            const auto entry = std::find_if(table.begin(), table.end(),
                                            [&](const auto& s) { return s.name == request.name; });
            if (entry == table.end()) return fail("Lumaren has no action " + request.name);
            // A missing slot is found here, before any task exists, so such a request never
            // reaches the control server.
            auto started = entry->start(request.parameters);
            if (!started) return fail(request.name + " is missing a parameter");
            runs_->tasks.start(loop_, answerRun(std::move(*started), std::move(answer), texts_));
            return;
        }
        case ShortcutsRequest::Kind::suggest:
        case ShortcutsRequest::Kind::resolve: {
            const bool suggest = request.kind == ShortcutsRequest::Kind::suggest;
            if (request.name == DisplayEntity::typeName) {
                // The identifiers matter only for a resolve request; a suggest request ignores
                // them and returns the full list.
                auto query = suggest ? DisplayQuery::suggestedEntities()
                                     : DisplayQuery::entities(std::move(request.identifiers));
                runs_->tasks.start(
                    loop_, answerEntities(std::move(query), std::move(answer), texts_, displayRow));
                return;
            }
            if (request.name == PresetEntity::typeName) {
                std::vector<platform::Uuid> ids;
                // Ids that don't parse are dropped, not reported. If none is left, the query still
                // runs and a working server yields an empty list.
                for (const auto& text : request.identifiers)
                    if (auto id = VirtualDisplayConfig::parseID(text)) ids.push_back(*id);
                auto query = suggest ? PresetQuery::suggestedEntities()
                                     : PresetQuery::entities(std::move(ids));
                runs_->tasks.start(
                    loop_, answerEntities(std::move(query), std::move(answer), texts_, presetRow));
                return;
            }
            return fail("Lumaren has no entity type " + request.name);
        }
    }
}

}  // namespace lumaren
