/* SPDX-License-Identifier: GPL-3.0-or-later */
/* The Wi-Fi Direct library's exports, called as a foreign caller does: dlopen and dlsym only. */

/*
 * No wpa_supplicant takes part: the machine-wide store of each case names a control
 * directory made here (or none), which holds no P2P device, or a socket that takes
 * commands and never answers (a hung daemon). What that leaves to check: the codes of
 * calls in the wrong state and of failing start steps, what a failed init leaves and
 * close releases, and the status reports a start without a radio and a stop give: on which
 * thread they come, that unset callbacks drop them, and that the library's lock is held
 * while a callback runs.
 */
#define _GNU_SOURCE
#include "wyndlink/wyndlinkapi.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

static struct {
    WyndlinkInitFunction init;
    WyndlinkSetStatusChangedCallbackFunction setStatus;
    WyndlinkSetConnectionRequestedCallbackFunction setConnection;
    WyndlinkStartFunction start;
    WyndlinkStopFunction stop;
    WyndlinkCloseFunction close;
} lib;

static int failures;
static char scratch[256];

#define CHECK(condition, ...)                                                                                    \
    do {                                                                                                         \
        if (!(condition)) {                                                                                      \
            ++failures;                                                                                          \
            fprintf(stderr, "FAIL %s:%d: %s: ", __FILE__, __LINE__, #condition);                                 \
            fprintf(stderr, __VA_ARGS__);                                                                        \
            fputc('\n', stderr);                                                                                 \
        }                                                                                                        \
    } while (0)

/* --- helpers --------------------------------------------------------------------------------- */

static uint32_t failure(int step, int result)
{
    return ((uint32_t)result << 8) + (uint32_t)step;
}

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static int openDescriptors(void)
{
    int count = 0;
    DIR *dir = opendir("/proc/self/fd");
    for (struct dirent *entry; dir && (entry = readdir(dir));)
        if (entry->d_name[0] != '.')
            ++count;
    if (dir)
        closedir(dir);
    return count - 1; /* the directory's own descriptor */
}

/* Writes the machine-wide store, naming `directory` as wpa_supplicant's control directory. */
static void useControlDirectory(const char *directory)
{
    char path[512];
    snprintf(path, sizeof path, "%s/system/Orrinsby", scratch);
    mkdir(path, 0700);
    strcat(path, "/TarnwickSystem.conf");
    FILE *file = fopen(path, "w");
    fprintf(file, "[wlan]\ncontrolDirectory=%s\n", directory);
    fclose(file);
}

static const char *scratchPath(const char *name)
{
    static char path[512];
    snprintf(path, sizeof path, "%s/%s", scratch, name);
    return path;
}

/* UTF-16 from ASCII, in the next of 32 buffers that are used in turn. */
static const WyndlinkChar *u16(const char *text)
{
    static WyndlinkChar buffers[32][128];
    static int next;
    WyndlinkChar *buffer = buffers[next++ % 32];
    size_t i = 0;
    for (; text[i] && i + 1 < 128; ++i)
        buffer[i] = (WyndlinkChar)(unsigned char)text[i];
    buffer[i] = 0;
    return buffer;
}

/* --- status reports -------------------------------------------------------------------------- */

struct Seen {
    pthread_mutex_t lock;
    pthread_cond_t changed;
    int count;
    uint8_t status[16];
    int32_t detail[16];
    pthread_t thread[16];
    atomic_int inside;
    atomic_int mostInside;
    int holdFirstMs;    /* the first call sleeps this long */
    int firstEntered;
    double firstLeft;
};

static struct Seen seen;

static void resetSeen(int holdFirstMs)
{
    pthread_mutex_lock(&seen.lock);
    seen.count = 0;
    seen.holdFirstMs = holdFirstMs;
    seen.firstEntered = 0;
    seen.firstLeft = 0;
    atomic_store(&seen.inside, 0);
    atomic_store(&seen.mostInside, 0);
    pthread_mutex_unlock(&seen.lock);
}

static void statusChanged(uint8_t status, int32_t detail, void *context)
{
    struct Seen *s = context;
    const int inside = atomic_fetch_add(&s->inside, 1) + 1;
    if (inside > atomic_load(&s->mostInside))
        atomic_store(&s->mostInside, inside);
    pthread_mutex_lock(&s->lock);
    const int index = s->count;
    if (index < 16) {
        s->status[index] = status;
        s->detail[index] = detail;
        s->thread[index] = pthread_self();
    }
    const int hold = index == 0 ? s->holdFirstMs : 0;
    if (index == 0)
        s->firstEntered = 1;
    pthread_cond_broadcast(&s->changed);
    pthread_mutex_unlock(&s->lock);
    if (hold)
        usleep((useconds_t)hold * 1000);
    pthread_mutex_lock(&s->lock);
    if (index == 0)
        s->firstLeft = now();
    ++s->count;
    pthread_cond_broadcast(&s->changed);
    pthread_mutex_unlock(&s->lock);
    atomic_fetch_sub(&s->inside, 1);
}

/* Waits until `count` reports came (or the time is up); how many came. */
static int waitForReports(int count, int timeoutMs)
{
    const double end = now() + timeoutMs / 1000.0;
    pthread_mutex_lock(&seen.lock);
    while (seen.count < count && now() < end) {
        struct timespec until;
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_nsec += 20 * 1000 * 1000;
        if (until.tv_nsec >= 1000000000) {
            until.tv_sec += 1;
            until.tv_nsec -= 1000000000;
        }
        pthread_cond_timedwait(&seen.changed, &seen.lock, &until);
    }
    const int got = seen.count;
    pthread_mutex_unlock(&seen.lock);
    return got;
}

static void connectionRequested(const WyndlinkChar *id, void *context)
{
    (void)id;
    (void)context;
}

/* --- cases ----------------------------------------------------------------------------------- */

/* Start, stop and close before init: exactly 25 each, and nothing changes. */
static void callsBeforeInit(void)
{
    static const struct {
        const char *name;
        int which;
    } rows[] = {{"start", 0}, {"stop", 1}, {"close", 2}, {"start again", 0}};
    for (size_t i = 0; i < sizeof rows / sizeof *rows; ++i) {
        uint32_t code = rows[i].which == 0 ? lib.start(u16("Hotspot"), u16("a passphrase"))
            : rows[i].which == 1           ? lib.stop()
                                           : lib.close();
        CHECK(code == 25, "%s before init returned %u", rows[i].name, code);
    }
}

/* No control directory: init fails at step 3 with -ENOENT, after it made its wake-up
   descriptor; close releases that and returns 0, a second close says "not initialised". */
static void closeAfterFailedInit(void)
{
    useControlDirectory(scratchPath("no-such-directory"));
    const int before = openDescriptors();
    const uint32_t code = lib.init();
    CHECK(code == failure(WYNDLINK_STEP_CREATE, -ENOENT), "init returned %#x", code);
    CHECK(WYNDLINK_STEP(code) == WYNDLINK_STEP_CREATE, "step %u", WYNDLINK_STEP(code));
    CHECK(openDescriptors() == before + 1, "%d descriptors after the failed init, %d before", openDescriptors(),
          before);
    CHECK(lib.start(u16("Hotspot"), u16("a passphrase")) == 25, "start after a failed init");
    CHECK(lib.close() == 0, "close after a failed init");
    CHECK(openDescriptors() == before, "%d descriptors after close, %d before", openDescriptors(), before);
    CHECK(lib.close() == 25, "second close");

    /* A later init that fails again starts from nothing: still one descriptor. */
    CHECK(lib.init() != 0, "init without a directory");
    CHECK(lib.init() != 0, "init again");
    CHECK(openDescriptors() == before + 1, "%d descriptors after two failed inits", openDescriptors());
    CHECK(lib.close() == 0, "close");
}

/* A socket in the place of a P2P device that takes datagrams and never answers. */
static int hungDevice(const char *directory)
{
    struct sockaddr_un address = {.sun_family = AF_UNIX};
    const int length = snprintf(address.sun_path, sizeof address.sun_path, "%s/%s", directory, "p2p-dev-wls9");
    if (length < 0 || (size_t)length >= sizeof address.sun_path)
        return -1;
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    unlink(address.sun_path);
    if (bind(fd, (struct sockaddr *)&address, sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

/* Each failing step names itself in the low byte, with the failing call's result above. */
static void failingStartSteps(void)
{
    static WyndlinkChar highAlone[] = {'H', 0xD83D, 'i', 0};
    static WyndlinkChar lowAlone[] = {'p', 'a', 's', 's', 'w', 'o', 'r', 'd', 0xDE00, 0};
    static WyndlinkChar cutPair[] = {'H', 'o', 't', 0xD83D, 0};
    static WyndlinkChar sixteenE[17], seventeenE[18];
    for (int i = 0; i < 16; ++i)
        sixteenE[i] = 0xE9;
    for (int i = 0; i < 17; ++i)
        seventeenE[i] = 0xE9;
    static const char long33[] = "abcdefghijklmnopqrstuvwxyz0123456";
    static const char pass64[] = "0123456789012345678901234567890123456789012345678901234567890123";
    const struct {
        const char *name;
        const WyndlinkChar *ssid;
        const WyndlinkChar *passphrase;
        uint32_t expected;
    } rows[] = {
        {"33-byte name", u16(long33), u16("a passphrase"), failure(WYNDLINK_STEP_NETWORK_NAME, -EINVAL)},
        {"empty name", u16(""), u16("a passphrase"), failure(WYNDLINK_STEP_NETWORK_NAME, -EINVAL)},
        {"null name", NULL, u16("a passphrase"), failure(WYNDLINK_STEP_NETWORK_NAME, -EINVAL)},
        {"17 two-byte characters", seventeenE, u16("a passphrase"), failure(WYNDLINK_STEP_NETWORK_NAME, -EINVAL)},
        {"7-byte passphrase", u16("Hotspot"), u16("seven c"), failure(WYNDLINK_STEP_PASSPHRASE, -EINVAL)},
        {"64-byte passphrase", u16("Hotspot"), u16(pass64), failure(WYNDLINK_STEP_PASSPHRASE, -EINVAL)},
        {"control character", u16("Hotspot"), u16("pass\tword"), failure(WYNDLINK_STEP_PASSPHRASE, -EINVAL)},
        {"null passphrase", u16("Hotspot"), NULL, failure(WYNDLINK_STEP_PASSPHRASE, -EINVAL)},
        {"lone high surrogate", highAlone, u16("a passphrase"), failure(WYNDLINK_STEP_TEXT, -EILSEQ)},
        {"lone low surrogate", u16("Hotspot"), lowAlone, failure(WYNDLINK_STEP_TEXT, -EILSEQ)},
        {"pair cut by the end", cutPair, u16("a passphrase"), failure(WYNDLINK_STEP_TEXT, -EILSEQ)},
        {"16 two-byte characters", sixteenE, u16("a passphrase"), 0},
    };
    const char *directory = scratchPath("ctrl-empty");
    mkdir(directory, 0700);
    useControlDirectory(directory);
    CHECK(lib.init() == 0, "init with an empty control directory");
    for (size_t i = 0; i < sizeof rows / sizeof *rows; ++i) {
        const uint32_t code = lib.start(rows[i].ssid, rows[i].passphrase);
        CHECK(code == rows[i].expected, "%s: %#x, expected %#x", rows[i].name, code, rows[i].expected);
    }
    CHECK(lib.close() == 0, "close");

    /* The P2P device takes the request but never answers: the start step fails. */
    const char *hung = scratchPath("ctrl-hung");
    mkdir(hung, 0700);
    const int fd = hungDevice(hung);
    CHECK(fd >= 0, "cannot make the hung device");
    useControlDirectory(hung);
    CHECK(lib.init() == 0, "init");
    const double began = now();
    const uint32_t code = lib.start(u16("Hotspot"), u16("a passphrase"));
    CHECK(code == failure(WYNDLINK_STEP_START, -ETIMEDOUT), "hung device: %#x", code);
    CHECK(WYNDLINK_STEP(code) == 8, "low byte %u", WYNDLINK_STEP(code));
    CHECK(now() - began < 5.0, "the start waited %.1f s", now() - began);
    CHECK(lib.close() == 0, "close");
    close(fd);
}

/* Reports come on a thread of the library: a start without a P2P device aborts with
   "radio not available", a stop of what was never started reports stopped. */
static void reportsComeOnALibraryThread(void)
{
    const char *directory = scratchPath("ctrl-empty");
    useControlDirectory(directory);
    resetSeen(0);
    lib.setStatus(statusChanged, &seen);
    CHECK(lib.init() == 0, "init");
    CHECK(lib.stop() == 0, "stop after init");
    CHECK(waitForReports(1, 3000) == 1, "no report of the stop");
    CHECK(seen.status[0] == WYNDLINK_STATUS_STOPPED && seen.detail[0] == 0, "stop reported (%u, %d)", seen.status[0],
          seen.detail[0]);
    CHECK(lib.start(u16("Hotspot"), u16("a passphrase")) == 0, "start without a radio");
    CHECK(waitForReports(2, 3000) == 2, "no report of the start");
    CHECK(seen.status[1] == WYNDLINK_STATUS_ABORTED && seen.detail[1] == WYNDLINK_ABORT_RADIO_NOT_AVAILABLE,
          "start reported (%u, %d)", seen.status[1], seen.detail[1]);
    CHECK(lib.stop() == 0, "stop after the abort");
    usleep(200 * 1000);
    CHECK(waitForReports(3, 0) == 2, "a stop after an abort reported something");
    /* A start refused in a step leaves it asked for: the stop that follows reports. */
    CHECK(WYNDLINK_STEP(lib.start(u16("Hotspot"), u16("short"))) == WYNDLINK_STEP_PASSPHRASE, "short passphrase");
    CHECK(lib.stop() == 0, "stop after a refused start");
    CHECK(waitForReports(3, 3000) == 3 && seen.status[2] == WYNDLINK_STATUS_STOPPED, "no stop reported");
    for (int i = 0; i < 3; ++i)
        CHECK(!pthread_equal(seen.thread[i], pthread_self()), "report %d came on the caller's thread", i);
    CHECK(pthread_equal(seen.thread[0], seen.thread[1]) && pthread_equal(seen.thread[1], seen.thread[2]),
          "reports came on several threads");
    CHECK(lib.close() == 0, "close");
}

/* Null or never-set callbacks: the events are dropped, not kept for later. */
static void unsetCallbacksDropEvents(void)
{
    useControlDirectory(scratchPath("ctrl-empty"));
    resetSeen(0);
    lib.setStatus(NULL, NULL);
    lib.setConnection(NULL, NULL);
    CHECK(lib.init() == 0, "init");
    for (int i = 0; i < 3; ++i)
        CHECK(lib.start(u16("Hotspot"), u16("a passphrase")) == 0, "start %d", i);
    usleep(300 * 1000);
    lib.setStatus(statusChanged, &seen);
    usleep(300 * 1000);
    CHECK(waitForReports(1, 0) == 0, "%d dropped events were delivered late", seen.count);
    CHECK(lib.start(u16("Hotspot"), u16("a passphrase")) == 0, "start");
    CHECK(waitForReports(1, 3000) == 1 && seen.status[0] == WYNDLINK_STATUS_ABORTED, "the next event is delivered");
    CHECK(lib.close() == 0, "close");
    /* close forgets the callbacks: a new run without setting them reports nothing. */
    resetSeen(0);
    CHECK(lib.init() == 0, "init");
    CHECK(lib.start(u16("Hotspot"), u16("a passphrase")) == 0, "start");
    usleep(300 * 1000);
    CHECK(waitForReports(1, 0) == 0, "a callback survived close");
    CHECK(lib.close() == 0, "close");
}

static double helperReturned;

static void *callExport(void *unused)
{
    (void)unused;
    lib.setConnection(connectionRequested, NULL);
    helperReturned = now();
    return NULL;
}

/* While a callback runs, the library's lock is held: an export called from another thread
   returns only after the callback; and callbacks never overlap. */
static void callbacksHoldTheLock(void)
{
    useControlDirectory(scratchPath("ctrl-empty"));
    resetSeen(400);
    lib.setStatus(statusChanged, &seen);
    CHECK(lib.init() == 0, "init");
    for (int i = 0; i < 4; ++i)
        CHECK(lib.start(u16("Hotspot"), u16("a passphrase")) == 0, "start %d", i);
    pthread_mutex_lock(&seen.lock);
    while (!seen.firstEntered)
        pthread_cond_wait(&seen.changed, &seen.lock);
    pthread_mutex_unlock(&seen.lock);
    pthread_t helper;
    pthread_create(&helper, NULL, callExport, NULL);
    pthread_join(helper, NULL);
    CHECK(waitForReports(4, 3000) == 4, "%d of 4 reports", seen.count);
    CHECK(helperReturned >= seen.firstLeft, "an export returned %.3f s before the callback ended",
          seen.firstLeft - helperReturned);
    CHECK(atomic_load(&seen.mostInside) == 1, "%d callbacks at once", atomic_load(&seen.mostInside));
    CHECK(lib.close() == 0, "close");
}

/* A second init changes nothing: no second thread or descriptor. */
static void secondInitMakesNothing(void)
{
    useControlDirectory(scratchPath("ctrl-empty"));
    CHECK(lib.init() == 0, "init");
    const int after = openDescriptors();
    CHECK(lib.init() == 0, "second init");
    CHECK(openDescriptors() == after, "%d descriptors, %d before", openDescriptors(), after);
    CHECK(lib.close() == 0, "close");
}

int main(void)
{
    void *handle = dlopen(TARNWICK_WYNDLINK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        fprintf(stderr, "cannot load %s: %s\n", TARNWICK_WYNDLINK_LIBRARY, dlerror());
        return 1;
    }
    *(void **)&lib.init = dlsym(handle, "WyndlinkInit");
    *(void **)&lib.setStatus = dlsym(handle, "WyndlinkSetStatusChangedCallback");
    *(void **)&lib.setConnection = dlsym(handle, "WyndlinkSetConnectionRequestedCallback");
    *(void **)&lib.start = dlsym(handle, "WyndlinkStart");
    *(void **)&lib.stop = dlsym(handle, "WyndlinkStop");
    *(void **)&lib.close = dlsym(handle, "WyndlinkClose");
    if (!lib.init || !lib.setStatus || !lib.setConnection || !lib.start || !lib.stop || !lib.close) {
        fprintf(stderr, "an export is missing\n");
        return 1;
    }
    strcpy(scratch, "/tmp/tst_wyndlinkexports-XXXXXX");
    if (!mkdtemp(scratch))
        return 1;
    char systemFolder[300];
    snprintf(systemFolder, sizeof systemFolder, "%s/system", scratch);
    mkdir(systemFolder, 0700);
    setenv("XDG_CONFIG_DIRS", systemFolder, 1);
    pthread_mutex_init(&seen.lock, NULL);
    pthread_cond_init(&seen.changed, NULL);

    static const struct {
        const char *name;
        void (*run)(void);
    } cases[] = {{"callsBeforeInit", callsBeforeInit},
                 {"closeAfterFailedInit", closeAfterFailedInit},
                 {"failingStartSteps", failingStartSteps},
                 {"reportsComeOnALibraryThread", reportsComeOnALibraryThread},
                 {"unsetCallbacksDropEvents", unsetCallbacksDropEvents},
                 {"callbacksHoldTheLock", callbacksHoldTheLock},
                 {"secondInitMakesNothing", secondInitMakesNothing}};
    for (size_t i = 0; i < sizeof cases / sizeof *cases; ++i) {
        const int before = failures;
        cases[i].run();
        printf("%s %s\n", failures == before ? "PASS" : "FAIL", cases[i].name);
    }
    char command[400];
    snprintf(command, sizeof command, "rm -rf '%s'", scratch);
    if (strncmp(scratch, "/tmp/tst_wyndlinkexports-", 25) == 0 && system(command) != 0)
        fprintf(stderr, "cannot remove %s\n", scratch);
    printf("%d failure(s)\n", failures);
    return failures == 0 ? 0 : 1;
}
