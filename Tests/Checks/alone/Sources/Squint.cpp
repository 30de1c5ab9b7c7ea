// Takes the lens from a precompiled header, which its library's lacks.
[[maybe_unused]] static int squint(const Lens& lens) {
    return lens.focus / 2;
}
