/* The interpreter's entry points for the tests of a run whose process dies:
   "-die=N" among the arguments raises signal N, "-quit=N" exits with status N
   before answering, "-lock" waits for the lock stub_hold takes, anything else
   initialises and runs as a quiet success. */
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static pthread_mutex_t held = PTHREAD_MUTEX_INITIALIZER;

/* Takes (1) or gives back (0) the lock "-lock" waits for, in the caller's process. */
void stub_hold(int take) {
    if (take)
        pthread_mutex_lock(&held);
    else
        pthread_mutex_unlock(&held);
}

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
        if (strcmp(argv[i], "-lock") == 0) {
            pthread_mutex_lock(&held);
            pthread_mutex_unlock(&held);
        }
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
