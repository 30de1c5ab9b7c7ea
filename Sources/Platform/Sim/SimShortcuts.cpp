/*
 * Carries lumaren-sim's shortcuts commands to the app and brings its answers back. The app
 * publishes a catalogue with a loop and a handler; shortcutsCommand() checks the words against a
 * copy of that catalogue, and ask() posts the request to the loop and blocks until it is answered,
 * failed or timed out. The host and the posted tasks meet in one State guarded by its mutex. A
 * generation number ties each request to the publication it was made for, so a task left over from
 * an earlier one does nothing.
 */
#include "Platform/Sim/SimShortcuts.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <set>
#include <sstream>

#include "Platform/Sim/CommandWords.hpp"

namespace lumaren::sim {

using platform::ShortcutsCatalogue;
using platform::ShortcutsOutcome;
using platform::ShortcutsRequest;

// Shared with the tasks posted to the app's loop, which may run after the host is gone.
struct SimShortcutsHost::State {
    // The handler is shared so that a posted task can take its own reference under the lock and
    // call it after letting go, even if the app withdraws meanwhile.
    struct Published {
        ShortcutsCatalogue catalogue;
        platform::MainLoop* loop = nullptr;
        std::shared_ptr<Handler> handler;
        std::uint64_t generation = 0;
    };
    // Held by both the waiting ask() and the map. Dropping it from the map only stops further
    // answers; the waiter still reads what was put here.
    struct Pending {
        std::optional<ShortcutsOutcome> outcome;
        std::optional<std::string> failure;
        bool done() const { return outcome || failure; }
    };

    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Published> published;
    // Grows with every accepted publish and every withdraw or close. Published as 1, withdrawn (2)
    // and published again as 3, the host drops a task that still carries 1.
    std::uint64_t generation = 0;
    std::uint64_t nextRequest = 0;
    bool closed = false;
    std::map<std::uint64_t, std::shared_ptr<Pending>> pending;

    // Every request still waiting fails with `why`. Called with the lock held.
    void failPending(const std::string& why) {
        for (auto& [id, p] : pending)
            if (!p->done()) p->failure = why;
        pending.clear();
    }

    void complete(std::uint64_t id, ShortcutsOutcome outcome) {
        {
            std::lock_guard lock(mutex);
            auto it = pending.find(id);
            if (it == pending.end()) return;  // answered twice, or given up on
            it->second->outcome = std::move(outcome);
            pending.erase(it);
        }
        // All waiters share this condition variable, so all are woken and each looks at its own
        // Pending.
        changed.notify_all();
    }
};

namespace {

constexpr const char* kWithdrawn = "Lumaren withdrew its Shortcuts actions before answering";
constexpr const char* kNoApp = "no app offers Shortcuts actions (is Lumaren running?)";

}  // namespace

SimShortcutsHost::SimShortcutsHost() : state_(std::make_shared<State>()) {}

SimShortcutsHost::~SimShortcutsHost() {
    close();
}

void SimShortcutsHost::publish(ShortcutsCatalogue catalogue, platform::MainLoop& loop,
                               Handler handler) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->closed) return;
        // A second publish replaces the first, so requests made to the earlier handler fail before
        // the new one is in place.
        state_->failPending(kWithdrawn);
        state_->published =
            State::Published{std::move(catalogue), &loop,
                             std::make_shared<Handler>(std::move(handler)), ++state_->generation};
    }
    state_->changed.notify_all();
}

void SimShortcutsHost::withdraw() {
    {
        std::lock_guard lock(state_->mutex);
        state_->published.reset();
        ++state_->generation;
        state_->failPending(kWithdrawn);
    }
    state_->changed.notify_all();
}

void SimShortcutsHost::close() {
    {
        std::lock_guard lock(state_->mutex);
        // Set under the lock that publish() checks it under, so no catalogue can appear after
        // this.
        state_->closed = true;
        state_->published.reset();
        ++state_->generation;
        state_->failPending(kWithdrawn);
    }
    state_->changed.notify_all();
}

std::optional<ShortcutsCatalogue> SimShortcutsHost::catalogue() const {
    std::lock_guard lock(state_->mutex);
    if (!state_->published) return std::nullopt;
    // A copy, so the caller can go on reading it without the lock while the app withdraws or
    // publishes again.
    return state_->published->catalogue;
}

tl::expected<ShortcutsOutcome, std::string> SimShortcutsHost::ask(ShortcutsRequest request,
                                                                  double seconds) {
    auto pending = std::make_shared<State::Pending>();
    std::uint64_t id = 0;
    std::uint64_t generation = 0;
    platform::MainLoop* loop = nullptr;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->published) return tl::unexpected(std::string(kNoApp));
        id = ++state_->nextRequest;
        generation = state_->published->generation;
        loop = state_->published->loop;
        // Registered before the post: an answer that came first would find no entry in complete()
        // and be dropped.
        state_->pending.emplace(id, pending);
    }
    std::weak_ptr<State> weak = state_;
    // Posted while the app's registration lives: withdraw() runs on this same loop, so the loop
    // is there to take it.
    loop->post([weak, id, generation, request = std::move(request)]() mutable {
        auto state = weak.lock();
        if (!state) return;
        // Called below without the lock, because a handler that answers at once runs complete(),
        // which takes the same mutex.
        std::shared_ptr<Handler> handler;
        {
            std::lock_guard lock(state->mutex);
            // The app may have withdrawn or published anew between the post and this run. Nobody
            // waits for the answer then: failPending() has settled the request, unless it timed
            // out first.
            if (!state->published || state->published->generation != generation) return;
            handler = state->published->handler;
        }
        (*handler)(std::move(request), [weak, id](ShortcutsOutcome outcome) {
            if (auto s = weak.lock()) s->complete(id, std::move(outcome));
        });
    });

    // The answer may come before this lock is taken; wait_until tests the condition before it
    // sleeps, so it isn't missed.
    std::unique_lock lock(state_->mutex);
    // The upper bound keeps the conversion to clock ticks from overflowing; a negative wait
    // becomes none.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(std::clamp(seconds, 0.0, 3600.0)));
    if (!state_->changed.wait_until(lock, deadline, [&] { return pending->done(); })) {
        // With the entry gone, a late answer is dropped by complete().
        state_->pending.erase(id);
        return tl::unexpected("Lumaren did not answer within " +
                              std::to_string(static_cast<int>(kShortcutsAnswerSeconds)) + " s");
    }
    if (pending->failure) return tl::unexpected(*pending->failure);
    return std::move(*pending->outcome);
}

namespace {

// The three helpers fix the exit statuses: 0 for success, 1 for a well-formed command that the app
// or the host couldn't fulfil, 2 for a command worded wrongly. Empty text stays empty, without a
// newline.
CommandResult printed(std::string text) {
    return {0, text.empty() ? std::string() : std::move(text) + "\n", {}};
}

CommandResult refusedWith(const std::string& message) {
    return {1, {}, message + "\n"};
}

CommandResult misused(const std::string& message) {
    return {2, {}, message + "\n"};
}

std::string lowercase(std::string text) {
    // tolower is undefined for most negative values, which a plain char can hold for bytes outside
    // ASCII.
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The shortest text that reads back as the same number.
std::string numberText(double value) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : std::to_string(value);
}

std::string kindText(const platform::ShortcutsParameter& p) {
    switch (p.kind) {
        case platform::ShortcutsValueKind::entity:
        case platform::ShortcutsValueKind::enumeration:
            return p.type;
        case platform::ShortcutsValueKind::number:
            return "number";
        case platform::ShortcutsValueKind::onOff:
            return "on|off";
        case platform::ShortcutsValueKind::text:
            return "text";
    }
    return "?";
}

std::string listing(const ShortcutsCatalogue& catalogue) {
    std::ostringstream out;
    for (const auto& action : catalogue.actions) {
        out << action.name << " \"" << action.title << "\": ";
        for (const auto& phrase : action.summary)
            out << (phrase.isParameter ? "<" + phrase.text + ">" : phrase.text);
        if (action.returnsNumber) out << " -> number";
        out << "\n";
        for (const auto& p : action.parameters)
            out << "  " << p.name << ": " << kindText(p) << " \"" << p.title << "\"\n";
    }
    for (const auto& entity : catalogue.entities)
        out << "entity " << entity.name << " \"" << entity.displayName << "\"\n";
    for (const auto& e : catalogue.enumerations) {
        out << "enumeration " << e.name << " \"" << e.displayName << "\":";
        for (std::size_t i = 0; i < e.cases.size(); ++i)
            out << (i ? ", " : " ") << e.cases[i].rawValue << " \"" << e.cases[i].title << "\"";
        out << "\n";
    }
    auto text = out.str();
    // printed() puts the last newline back.
    if (!text.empty()) text.pop_back();
    return text;
}

// "display" names "DisplayEntity"; the full name works too, in any case.
const platform::ShortcutsEntityType* findEntity(const ShortcutsCatalogue& catalogue,
                                                const std::string& word) {
    // The result points into the catalogue and lives no longer than it. "Display" is lowered to
    // "display" and matches "displayentity" through the added suffix.
    const auto wanted = lowercase(word);
    for (const auto& entity : catalogue.entities) {
        const auto name = lowercase(entity.name);
        if (name == wanted || name == wanted + "entity") return &entity;
    }
    return nullptr;
}

std::optional<bool> onOff(const std::string& text) {
    const auto t = lowercase(text);
    if (t == "on" || t == "true" || t == "yes" || t == "1") return true;
    if (t == "off" || t == "false" || t == "no" || t == "0") return false;
    return std::nullopt;
}

// Checks the action, the given names and then the values, and asks the app nothing until all of
// that has passed. Entity identifiers are then resolved one at a time and the action is run last,
// so a failed resolution means it isn't run. The caller must have made sure that args[2] exists.
CommandResult run(SimShortcutsHost& host, const ShortcutsCatalogue& catalogue,
                  const std::vector<std::string>& args) {
    const auto& actionName = args[2];
    const auto action = std::find_if(catalogue.actions.begin(), catalogue.actions.end(),
                                     [&](const auto& a) { return a.name == actionName; });
    if (action == catalogue.actions.end())
        return misused("no Shortcuts action " + actionName + " (see: lumaren-sim shortcuts list)");

    std::map<std::string, std::string> given;
    for (std::size_t i = 3; i < args.size(); ++i) {
        // Split at the first equals sign: "title=a=b" gives the value "a=b", and "title=" an empty
        // one.
        const auto at = args[i].find('=');
        if (at == std::string::npos) return misused("not <name>=<value>: " + args[i]);
        const auto name = args[i].substr(0, at);
        const bool known = std::any_of(action->parameters.begin(), action->parameters.end(),
                                       [&](const auto& p) { return p.name == name; });
        if (!known) return misused(actionName + " has no parameter " + name);
        if (!given.emplace(name, args[i].substr(at + 1)).second)
            return misused(name + " is given twice");
    }

    // One bound for the resolutions and the run together.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(kShortcutsAnswerSeconds);
    // Each ask gets what the earlier ones left of the 25 s: if resolving took 10 s, the run may
    // wait 15.
    auto left = [&] {
        return std::max(
            0.0,
            std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count());
    };
    ShortcutsRequest request;
    request.kind = ShortcutsRequest::Kind::run;
    request.name = actionName;
    std::vector<const platform::ShortcutsParameter*> entities;
    // Every declared parameter is required; the first unusable one in the action's order is
    // reported.
    for (const auto& p : action->parameters) {
        const auto it = given.find(p.name);
        if (it == given.end()) return misused(actionName + " needs " + p.name + "=<value>");
        const auto& text = it->second;
        switch (p.kind) {
            case platform::ShortcutsValueKind::number: {
                auto v = commandNumber(text);
                if (!v) return misused(p.name + " needs a number, not \"" + text + "\"");
                request.parameters[p.name] = *v;
                break;
            }
            case platform::ShortcutsValueKind::onOff: {
                auto v = onOff(text);
                if (!v) return misused(p.name + " needs on or off, not \"" + text + "\"");
                request.parameters[p.name] = *v;
                break;
            }
            case platform::ShortcutsValueKind::text:
                request.parameters[p.name] = text;
                break;
            case platform::ShortcutsValueKind::enumeration: {
                const auto e =
                    std::find_if(catalogue.enumerations.begin(), catalogue.enumerations.end(),
                                 [&](const auto& x) { return x.name == p.type; });
                // Compares raw values exactly, case included, and not titles. A type with no
                // enumeration in the catalogue counts as not listed.
                const bool listed = e != catalogue.enumerations.end() &&
                                    std::any_of(e->cases.begin(), e->cases.end(),
                                                [&](const auto& c) { return c.rawValue == text; });
                if (!listed) return misused(p.name + " has no value \"" + text + "\"");
                request.parameters[p.name] = text;
                break;
            }
            case platform::ShortcutsValueKind::entity:
                // Put aside for the loop below, which needs the app; a bad value in a later
                // parameter is thus still reported without asking it.
                entities.push_back(&p);
                break;
        }
    }
    // Only once every value is usable: as a saved shortcut does, each stored identifier is
    // resolved through the app before the action runs.
    for (const auto* p : entities) {
        const auto& text = given.at(p->name);
        ShortcutsRequest resolve;
        resolve.kind = ShortcutsRequest::Kind::resolve;
        resolve.name = p->type;
        resolve.identifiers = {text};
        // A failed ask() means no answer came, while an error inside the outcome came with the
        // answer; both end the command with status 1.
        auto found = host.ask(std::move(resolve), left());
        if (!found) return refusedWith(found.error());
        if (found->error) return refusedWith(*found->error);
        if (found->entities.empty()) {
            const auto* type = findEntity(catalogue, p->type);
            return refusedWith("no " + (type ? type->displayName : p->type) + " \"" + text + "\"");
        }
        // The action gets the identifier the app gave back, not the text typed; if several
        // entities came back, the first counts.
        request.parameters[p->name] = found->entities.front().id;
    }
    auto outcome = host.ask(std::move(request), left());
    if (!outcome) return refusedWith(outcome.error());
    if (outcome->error) return refusedWith(*outcome->error);
    if (outcome->number) return printed(numberText(*outcome->number));
    return printed("done");
}

}  // namespace

CommandResult shortcutsCommand(SimShortcutsHost& host, const std::vector<std::string>& args) {
    const std::string usage =
        "shortcuts needs list, suggest <display|preset> or run <action> [<name>=<value>]...";
    if (args.size() < 2) return misused(usage);
    // One copy serves the whole command, so its checks agree even if the app publishes anew
    // meanwhile. It is tested only after the word count, so a command with the wrong number of
    // words gives status 2 even with no app running.
    const auto catalogue = host.catalogue();
    const auto& verb = args[1];
    if (verb == "list") {
        if (args.size() != 2) return misused("shortcuts list takes no arguments");
        if (!catalogue) return refusedWith(kNoApp);
        return printed(listing(*catalogue));
    }
    if (verb == "suggest") {
        if (args.size() != 3) return misused("shortcuts suggest needs one entity type");
        if (!catalogue) return refusedWith(kNoApp);
        const auto* type = findEntity(*catalogue, args[2]);
        if (!type) return misused("no Shortcuts entity type " + args[2]);
        ShortcutsRequest request;
        request.kind = ShortcutsRequest::Kind::suggest;
        // The app is asked by the full name, so "display" is sent as "DisplayEntity".
        request.name = type->name;
        auto outcome = host.ask(std::move(request), kShortcutsAnswerSeconds);
        if (!outcome) return refusedWith(outcome.error());
        if (outcome->error) return refusedWith(*outcome->error);
        // One line per entity, with a tab between identifier and title. Without suggestions the
        // command prints nothing and still succeeds.
        std::string text;
        for (const auto& entity : outcome->entities)
            text += (text.empty() ? "" : "\n") + entity.id + "\t" + entity.title;
        return printed(text);
    }
    if (verb == "run") {
        if (args.size() < 3) return misused("shortcuts run needs an action");
        if (!catalogue) return refusedWith(kNoApp);
        return run(host, *catalogue, args);
    }
    return misused(usage);
}

}  // namespace lumaren::sim
