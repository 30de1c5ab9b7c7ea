// Builds in a batch whose files on both sides include the clock's header, not on its own.
[[maybe_unused]] static std::string lent(const Clock& clock) {
    return clock.name;
}
