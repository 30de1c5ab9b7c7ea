// Takes the lens from its library's precompiled header, as its build lets it; and keeps the
// address of a local past its end, which only g++'s code generation names, in a function it
// generates code for.
namespace {
const int* kept = nullptr;
}

int focus(const Lens& lens);
int focus(const Lens& lens) {
    int depth = lens.focus;
    kept = &depth;
    return depth;
}
