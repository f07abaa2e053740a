/* Preloaded into quorvel by last_flush_test.py: the first flush (fsync) of a
 * file in the folder QVEL_STOP_IN ("file", the locked program being written)
 * or of that folder itself ("folder", once the program has its name), as
 * QVEL_STOP_AT says, sends the process the signal QVEL_STOP_SIGNAL as it
 * begins: a stop that arrives during that flush. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int Sent;

static int Wanted(int Fd) {
    const char* In = getenv("QVEL_STOP_IN");
    const char* At = getenv("QVEL_STOP_AT");
    char Link[64];
    char Target[4096];
    struct stat St;
    if (In == NULL || At == NULL || fstat(Fd, &St) != 0) {
        return 0;
    }
    snprintf(Link, sizeof Link, "/proc/self/fd/%d", Fd);
    const ssize_t N = readlink(Link, Target, sizeof Target - 1);
    if (N <= 0) {
        return 0;
    }
    Target[N] = 0;
    const size_t Len = strlen(In);
    if (strncmp(Target, In, Len) != 0) {
        return 0;
    }
    if (strcmp(At, "folder") == 0) {
        return S_ISDIR(St.st_mode) && Target[Len] == 0;
    }
    return S_ISREG(St.st_mode) && Target[Len] == '/';
}

int fsync(int Fd) {
    int (*Real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    if (!__atomic_load_n(&Sent, __ATOMIC_SEQ_CST) && Wanted(Fd) &&
        !__atomic_exchange_n(&Sent, 1, __ATOMIC_SEQ_CST)) {
        kill(getpid(), atoi(getenv("QVEL_STOP_SIGNAL")));
    }
    return Real(Fd);
}
