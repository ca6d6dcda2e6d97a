// Entry point: everything happens in the start-up code of the application core.
#include <cstdio>

int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    std::puts("Brimsel");
    return 0;
}
