// Preloaded into a save to make one system call fail on the files it works on:
// QUILLMARSH_FAIL=write|fsync|close names the call on a scratch file, =rename the rename
// onto the configuration file. With QUILLMARSH_FAIL_AFTER=N, write lets N bytes through first
// (the last of them as a short write), like a disk that fills up midway.
//
// QUILLMARSH_DELAY=fsync:MS makes each fsync of a scratch file sleep MS milliseconds first,
// =write:MS each write to one sleep halfway through its bytes, so that a test can hold a save
// at that point while it looks at the files or starts another save. QUILLMARSH_TRACE=FILE appends
// "fsync PATH" to FILE for each fsync that succeeds, whatever it syncs, and "rename FROM TO" for
// each rename that succeeds: the order in which a save makes its work durable.
//
// QUILLMARSH_PAUSE=STEP holds a save at one step of replacing the configuration, =STEP:record at
// one step of replacing the installation record, until the test kills it; on arrival it creates
// the file QUILLMARSH_PAUSED names, so that the kill lands exactly there. The steps:
//   created   the scratch file has just been made, still empty
//   written   the first write to the scratch file has put in half of its bytes
//   fsync     the scratch file is about to be forced to disk
//   rename    the scratch file is about to be renamed over the file
//   renamed   the rename is done, the folder not yet forced to disk
//   synced    the folder is forced to disk too: the file is replaced (in a whole save, the
//             configuration is done and the record not yet begun)
//
// QUILLMARSH_FAIL=flock makes every flock fail with ENOLCK, as on a network folder without
// locks; QUILLMARSH_TRACE then also gets "flock PATH" for each flock tried, so that a test can
// tell when a save has begun to wait for a lock.

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool failing(const char *call)
{
    const char *wanted = std::getenv("QUILLMARSH_FAIL");
    return wanted && std::strcmp(wanted, call) == 0;
}

bool endsWith(const char *text, const char *end)
{
    const size_t length = std::strlen(text);
    const size_t endLength = std::strlen(end);
    return length >= endLength && std::strcmp(text + length - endLength, end) == 0;
}

// The path the descriptor was opened under, as the kernel names it now.
bool pathOf(int fd, char (&target)[PATH_MAX])
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, target, sizeof target - 1);
    if (length < 0) {
        return false;
    }
    target[length] = '\0';
    return true;
}

// The configuration's scratch file and the installation record's.
bool isScratchFile(int fd)
{
    char target[PATH_MAX];
    return pathOf(fd, target)
        && (endsWith(target, "dosboxQuillmarsh_temp.conf")
            || endsWith(target, "/VARNOKQUILLMARSH.conf.new"));
}

template<typename Function> Function next(const char *name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// Looked up on first use: the sanitizers' runtime may write before this library is initialised.
ssize_t realWrite(int fd, const void *data, size_t size)
{
    static const auto function = next<ssize_t (*)(int, const void *, size_t)>("write");
    return function(fd, data, size);
}

int realClose(int fd)
{
    static const auto function = next<int (*)(int)>("close");
    return function(fd);
}

// Milliseconds that call sleeps on a scratch file; 0 when it does not.
long delayOf(const char *call)
{
    const char *wanted = std::getenv("QUILLMARSH_DELAY");
    const size_t length = std::strlen(call);
    if (!wanted || std::strncmp(wanted, call, length) != 0 || wanted[length] != ':') {
        return 0;
    }
    return std::strtol(wanted + length + 1, nullptr, 10);
}

void sleepFor(long milliseconds)
{
    if (milliseconds <= 0) {
        return;
    }
    timespec pause = {milliseconds / 1000, (milliseconds % 1000) * 1000000};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

// One write per line: lines of processes tracing into the same file do not mix.
void trace(const char *call, const char *first, const char *second = nullptr)
{
    const char *file = std::getenv("QUILLMARSH_TRACE");
    if (!file) {
        return;
    }
    const int savedErrno = errno;
    char line[2 * PATH_MAX + 32];
    const int length = second ? std::snprintf(line, sizeof line, "%s %s %s\n", call, first, second)
                              : std::snprintf(line, sizeof line, "%s %s\n", call, first);
    const int fd = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        if (length > 0 && size_t(length) < sizeof line) {
            realWrite(fd, line, size_t(length));
        }
        realClose(fd);
    }
    errno = savedErrno;
}

size_t allowance()
{
    static size_t left = [] {
        const char *after = std::getenv("QUILLMARSH_FAIL_AFTER");
        return after ? size_t(std::strtoull(after, nullptr, 10)) : size_t(0);
    }();
    return left;
}

size_t written = 0;

} // namespace

// Pausing at a chosen step.
namespace {

// The file QUILLMARSH_PAUSE chose, or its scratch file.
bool isChosen(const char *path, bool scratch)
{
    const char *wanted = std::getenv("QUILLMARSH_PAUSE");
    if (!wanted || !path) {
        return false;
    }
    const bool ofRecord = endsWith(wanted, ":record");
    const char *name = ofRecord
        ? (scratch ? "/VARNOKQUILLMARSH.conf.new" : "/VARNOKQUILLMARSH.conf")
        : (scratch ? "dosboxQuillmarsh_temp.conf" : "dosboxQuillmarsh_single.conf");
    return endsWith(path, name);
}

bool pausesAt(const char *step)
{
    const char *wanted = std::getenv("QUILLMARSH_PAUSE");
    const size_t length = std::strlen(step);
    return wanted && std::strncmp(wanted, step, length) == 0
        && (wanted[length] == '\0' || wanted[length] == ':');
}

// The step is the chosen one, on the chosen file's scratch file.
bool pausesAt(const char *step, int scratchFd)
{
    char path[PATH_MAX];
    return pausesAt(step) && pathOf(scratchFd, path) && isChosen(path, true);
}

// Tells the test that the save has arrived, and waits there for its kill. A test that died
// first would leave the save waiting for good: after ten minutes it ends all the same, without
// going on with the save.
[[noreturn]] void holdForKill()
{
    static const auto realOpen = next<int (*)(const char *, int, ...)>("open");
    const char *marker = std::getenv("QUILLMARSH_PAUSED");
    if (marker) {
        const int fd = realOpen(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            realClose(fd);
        }
    }
    sleepFor(10 * 60 * 1000);
    _exit(125);
}

// A rename onto the chosen file has been made; the next folder fsync completes the replacement.
bool renamedChosen = false;

int afterOpen(int fd, const char *path, int flags)
{
    if (fd >= 0 && (flags & O_CREAT) && pausesAt("created") && isChosen(path, true)) {
        holdForKill();
    }
    return fd;
}

// Only O_CREAT and O_TMPFILE take a mode.
mode_t modeOf(int flags, va_list arguments)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(arguments, int))
                                                                 : 0;
}

} // namespace

extern "C" int open(const char *path, int flags, ...)
{
    static const auto realOpen = next<int (*)(const char *, int, ...)>("open");
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    return afterOpen(realOpen(path, flags, mode), path, flags);
}

extern "C" int open64(const char *path, int flags, ...)
{
    static const auto realOpen = next<int (*)(const char *, int, ...)>("open64");
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    return afterOpen(realOpen(path, flags, mode), path, flags);
}

extern "C" int openat(int folder, const char *path, int flags, ...)
{
    static const auto realOpenat = next<int (*)(int, const char *, int, ...)>("openat");
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    return afterOpen(realOpenat(folder, path, flags, mode), path, flags);
}

extern "C" int openat64(int folder, const char *path, int flags, ...)
{
    static const auto realOpenat = next<int (*)(int, const char *, int, ...)>("openat64");
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    return afterOpen(realOpenat(folder, path, flags, mode), path, flags);
}

extern "C" ssize_t write(int fd, const void *data, size_t size)
{
    if (size > 0 && pausesAt("written", fd)) {
        realWrite(fd, data, size > 1 ? size / 2 : size);
        holdForKill();
    }
    const long pause = delayOf("write");
    const bool fail = failing("write");
    if ((pause == 0 && !fail) || !isScratchFile(fd)) {
        return realWrite(fd, data, size);
    }
    if (fail) {
        const size_t left = allowance() - written;
        if (left == 0) {
            errno = ENOSPC;
            return -1;
        }
        const ssize_t done = realWrite(fd, data, size < left ? size : left);
        if (done > 0) {
            written += size_t(done);
        }
        return done;
    }
    // Half before the pause and half after: however few writes a save makes, its scratch file
    // holds part of their bytes for a while.
    const size_t half = size / 2;
    const ssize_t done = realWrite(fd, data, half);
    if (done < 0 || size_t(done) < half) {
        return done;
    }
    sleepFor(pause);
    const ssize_t rest = realWrite(fd, static_cast<const char *>(data) + half, size - half);
    return rest >= 0 ? done + rest : done > 0 ? done : rest;
}

extern "C" int fsync(int fd)
{
    static const auto realFsync = next<int (*)(int)>("fsync");
    if (pausesAt("fsync", fd)) {
        holdForKill();
    }
    if (isScratchFile(fd)) {
        sleepFor(delayOf("fsync"));
        if (failing("fsync")) {
            errno = EIO;
            return -1;
        }
    }
    const int result = realFsync(fd);
    char path[PATH_MAX];
    if (result == 0 && pathOf(fd, path)) {
        trace("fsync", path);
    }
    struct stat status = {};
    if (result == 0 && renamedChosen && pausesAt("synced") && fstat(fd, &status) == 0
        && S_ISDIR(status.st_mode)) {
        holdForKill();
    }
    return result;
}

extern "C" int close(int fd)
{
    if (failing("close") && isScratchFile(fd)) {
        realClose(fd);
        errno = EIO;
        return -1;
    }
    return realClose(fd);
}

extern "C" int rename(const char *from, const char *to)
{
    static const auto realRename = next<int (*)(const char *, const char *)>("rename");
    if (failing("rename") && endsWith(to, "dosboxQuillmarsh_single.conf")) {
        errno = EIO;
        return -1;
    }
    if (pausesAt("rename") && isChosen(to, false)) {
        holdForKill();
    }
    const int result = realRename(from, to);
    if (result == 0) {
        trace("rename", from, to);
        renamedChosen = renamedChosen || isChosen(to, false);
        if (pausesAt("renamed") && isChosen(to, false)) {
            holdForKill();
        }
    }
    return result;
}

extern "C" int flock(int fd, int operation)
{
    static const auto realFlock = next<int (*)(int, int)>("flock");
    char path[PATH_MAX];
    if (pathOf(fd, path)) {
        trace("flock", path);
    }
    if (failing("flock")) {
        errno = ENOLCK;
        return -1;
    }
    return realFlock(fd, operation);
}
