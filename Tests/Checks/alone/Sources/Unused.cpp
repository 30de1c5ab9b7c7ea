// Compiles, but not without a warning: the compile-alone check names the line.
int answer() {
    int unused = 42;
    return 0;
}
