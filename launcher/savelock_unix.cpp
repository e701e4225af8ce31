#include "savelock.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QSysInfo>
#include <QThread>

#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int pollMs = 50;
// A save writes its name into a lock file it made right away: one that names nobody this long
// was left by a save killed in between, or is no lock file of ours.
constexpr qint64 unnamedStaleSeconds = 3;
// Far longer than a save takes; a process on another machine cannot be asked whether it lives.
constexpr qint64 otherHostStaleSeconds = 60;
// "PID\nHOST\n" fits in this many bytes; nothing more of the file is ever read.
constexpr int maxOwnerSize = 320;

// One try at the lock.
enum class Attempt { Taken, Again, Wait, Refused, NoFolder };

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The file open on fd is still the one at the name, not one removed by the save that held it.
bool isAtName(int fd, const QByteArray &name)
{
    struct stat opened = {};
    struct stat named = {};
    return ::fstat(fd, &opened) == 0 && ::lstat(name.constData(), &named) == 0
        && sameFile(opened, named);
}

int createExclusive(const QByteArray &name)
{
    return ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                  0666);
}

// Whoever may write the guarded file may use its lock: a lock file in a folder shared by a
// group gets the file's group and read and write bits, whatever this user's umask.
void shareLike(int fd, const QString &guardedFileName)
{
    struct stat guarded = {};
    if (::stat(QFile::encodeName(guardedFileName).constData(), &guarded) != 0)
        return;
    if (::fchown(fd, uid_t(-1), guarded.st_gid) != 0) {
        // Only a member of the group may give it the group; the folder's stays.
    }
    if (::fchmod(fd, guarded.st_mode & 0666) != 0) {
        // The umask's bits stay.
    }
}

QByteArray ownerText()
{
    return QByteArray::number(qint64(::getpid())) + '\n' + QSysInfo::machineHostName().toUtf8()
        + '\n';
}

bool writeOwner(int fd)
{
    const QByteArray owner = ownerText();
    return ::ftruncate(fd, 0) == 0
        && ::pwrite(fd, owner.constData(), size_t(owner.size()), 0) == owner.size();
}

// Opens the regular file at the name, for writing where allowed: the kernel's lock needs only
// reading, so that another user's lock file serves as well. Never opens anything else.
Attempt openExisting(const QByteArray &name, int *fd)
{
    struct stat named = {};
    if (::lstat(name.constData(), &named) != 0)
        return errno == ENOENT ? Attempt::Again : Attempt::Refused;
    if (!S_ISREG(named.st_mode))
        return Attempt::Refused;
    *fd = ::open(name.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (*fd < 0 && errno == EACCES)
        *fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (*fd < 0) {
        // One this user may not even read is waited on: its save removes it as it ends.
        return errno == ENOENT ? Attempt::Again
            : errno == EACCES  ? Attempt::Wait
                               : Attempt::Refused;
    }
    struct stat opened = {};
    if (::fstat(*fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(*fd);
        *fd = -1;
        return Attempt::Refused;
    }
    return Attempt::Taken;
}

bool isStale(const QByteArray &owner, const struct stat &file)
{
    const qint64 age = QDateTime::currentSecsSinceEpoch() - qint64(file.st_mtime);
    const QList<QByteArray> lines = owner.split('\n');
    bool named = false;
    const qint64 pid = lines.value(0).toLongLong(&named);
    const QByteArray host = lines.value(1);
    if (!named || pid <= 0 || pid > INT_MAX || host.isEmpty() || lines.size() < 3)
        return age > unnamedStaleSeconds;
    if (host != QSysInfo::machineHostName().toUtf8())
        return age > otherHostStaleSeconds;
    // A live process keeps its lock, however old: it may be a save stuck in a slow disk.
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

// Where the file system has no kernel locks: looks at the lock file that stands at the name and
// removes it when its save is gone.
Attempt takeOverStale(const QByteArray &name)
{
    struct stat named = {};
    if (::lstat(name.constData(), &named) != 0)
        return errno == ENOENT ? Attempt::Again : Attempt::Refused;
    if (!S_ISREG(named.st_mode))
        return Attempt::Refused;
    QByteArray owner;
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        struct stat opened = {};
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || !sameFile(opened, named)) {
            ::close(fd);
            return Attempt::Again;
        }
        char buffer[maxOwnerSize];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0)
            owner = QByteArray(buffer, int(got));
        ::close(fd);
    } else if (errno == ENOENT) {
        return Attempt::Again;
    }
    if (!isStale(owner, named))
        return Attempt::Wait;
    struct stat now = {};
    if (::lstat(name.constData(), &now) != 0 || !sameFile(now, named))
        return Attempt::Again;
    if (::unlink(name.constData()) == 0 || errno == ENOENT)
        return Attempt::Again;
    return errno == EACCES ? Attempt::NoFolder : Attempt::Wait;
}

} // namespace

SaveLock::Result SaveLock::lock(int timeoutMs)
{
    if (isLocked())
        return Locked;
    const QByteArray name = QFile::encodeName(m_fileName);
    const QDeadlineTimer deadline(timeoutMs);
    bool kernelLocks = true;
    for (;;) {
        Attempt attempt = Attempt::Refused;
        int fd = createExclusive(name);
        const bool created = fd >= 0;
        if (!created && errno != EEXIST) {
            attempt = Attempt::NoFolder;
        } else if (created && !kernelLocks) {
            attempt = Attempt::Taken;
        } else if (!kernelLocks) {
            attempt = takeOverStale(name);
        } else if (created || (attempt = openExisting(name, &fd)) == Attempt::Taken) {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                // A save that held it removed it from its name as it ended; the next save
                // makes a new one there.
                attempt = isAtName(fd, name) ? Attempt::Taken : Attempt::Again;
            } else if (errno == EWOULDBLOCK || errno == EINTR) {
                attempt = Attempt::Wait;
            } else {
                // ENOLCK, EOPNOTSUPP, ENOSYS: a network folder without locks. A file made here
                // just now is ours all the same.
                kernelLocks = false;
                attempt = created ? Attempt::Taken : Attempt::Again;
            }
        }

        if (attempt == Attempt::Taken) {
            if (created)
                shareLike(fd, m_guardedFileName);
            if (!writeOwner(fd) && !kernelLocks) {
                // Without its owner's name the lock would soon count as stale.
                ::unlink(name.constData());
                ::close(fd);
                return Unavailable;
            }
            m_handle = fd;
            return Locked;
        }
        if (fd >= 0)
            ::close(fd);
        switch (attempt) {
        case Attempt::Refused:
            return Busy;
        case Attempt::NoFolder:
            return Unavailable;
        case Attempt::Wait:
            if (deadline.hasExpired())
                return Busy;
            QThread::msleep(pollMs);
            break;
        default:
            if (deadline.hasExpired())
                return Busy;
            break;
        }
    }
}

void SaveLock::unlock()
{
    if (!isLocked())
        return;
    const int fd = int(m_handle);
    const QByteArray name = QFile::encodeName(m_fileName);
    // Removed while still held, so that no save can lock it after it has left its name without
    // seeing that it has; whatever took its name meanwhile stays.
    if (isAtName(fd, name))
        ::unlink(name.constData());
    ::close(fd);
    m_handle = -1;
}
