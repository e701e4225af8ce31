// Preloaded into a rewrite to make one system call fail on the files it works on:
// QUILLMARSH_FAIL=write|fsync|close names the call on the scratch file, =rename the rename
// onto the configuration file. With QUILLMARSH_FAIL_AFTER=N, write lets N bytes through first
// (the last of them as a short write), like a disk that fills up midway.

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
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

bool isScratchFile(int fd)
{
    char link[64];
    char target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, target, sizeof target - 1);
    if (length < 0) {
        return false;
    }
    target[length] = '\0';
    return endsWith(target, "dosboxQuillmarsh_temp.conf");
}

template<typename Function> Function next(const char *name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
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

extern "C" ssize_t write(int fd, const void *data, size_t size)
{
    static const auto realWrite = next<ssize_t (*)(int, const void *, size_t)>("write");
    if (failing("write") && isScratchFile(fd)) {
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
    return realWrite(fd, data, size);
}

extern "C" int fsync(int fd)
{
    static const auto realFsync = next<int (*)(int)>("fsync");
    if (failing("fsync") && isScratchFile(fd)) {
        errno = EIO;
        return -1;
    }
    return realFsync(fd);
}

extern "C" int close(int fd)
{
    static const auto realClose = next<int (*)(int)>("close");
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
    return realRename(from, to);
}
