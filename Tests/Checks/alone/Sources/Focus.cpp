// Takes the lens from its library's precompiled header, as its build lets it; and keeps the
// address of a local past its end, which only g++'s code generation names.
namespace {
const int* kept = nullptr;
}

[[maybe_unused]] static int focus(const Lens& lens) {
    int depth = lens.focus;
    kept = &depth;
    return depth;
}
