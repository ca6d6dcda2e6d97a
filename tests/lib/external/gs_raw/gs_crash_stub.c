/* The interpreter's entry points for the tests of a run whose process dies:
   "-die=N" among the arguments raises signal N, "-quit=N" exits with status N
   before answering, anything else initialises and runs as a quiet success. */
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int gsapi_new_instance(void** instance, void* caller) {
    (void)caller;
    *instance = (void*)1;
    return 0;
}

int gsapi_set_stdio(void* instance, void* in, void* out, void* err) {
    (void)instance, (void)in, (void)out, (void)err;
    return 0;
}

int gsapi_init_with_args(void* instance, int argc, char** argv) {
    (void)instance;
    for (int i = 0; i < argc; ++i) {
        if (strncmp(argv[i], "-die=", 5) == 0) raise(atoi(argv[i] + 5));
        if (strncmp(argv[i], "-quit=", 6) == 0) _exit(atoi(argv[i] + 6));
    }
    return 0;
}

int gsapi_run_string(void* instance, const char* text, int user, int* exitCode) {
    (void)instance, (void)text, (void)user;
    *exitCode = 0;
    return 0;
}

int gsapi_exit(void* instance) {
    (void)instance;
    return 0;
}

void gsapi_delete_instance(void* instance) { (void)instance; }
