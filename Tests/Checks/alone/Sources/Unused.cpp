// Compiles, but not without a warning: the compile-alone check names the line.
[[maybe_unused]] static int answer() {
    int unused = 42;
    return 0;
}
