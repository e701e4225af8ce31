#include "filereplacement.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVector>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// A link lets whoever made it choose the file a save writes, so a link is followed only where
// its owner could have written that file anyway: every link met on the way, in the file's name
// and in the names of the folders above it, must belong to the owner of the file finally
// reached (for a missing file, to the owner of the folder that would hold it). Links of root's
// in the folders' names are followed too: only root can make them, and systems lay out their
// folders with them (/home -> /var/home). The name is walked one part at a time, as the kernel
// does, so that no link goes unseen.
//
// Returns the name as given when it holds no link, the path reached when every link may be
// followed, and nothing when one may not or cannot be (a loop, a dangling link, a folder we may
// not enter).
QString followLinks(const QString &fileName)
{
    QStringList pending = fileName.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString reached = fileName.startsWith(QLatin1Char('/')) ? QString() : QDir::currentPath();
    if (reached == QLatin1String("/"))
        reached.clear();
    QVector<uid_t> fileLinkOwners;
    QVector<uid_t> folderLinkOwners;
    bool throughFileLink = false;
    int links = 0;
    while (!pending.isEmpty()) {
        const QString part = pending.takeFirst();
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            reached.truncate(qMax(0, reached.lastIndexOf(QLatin1Char('/'))));
            continue;
        }
        const QString next = reached + QLatin1Char('/') + part;
        const QByteArray name = QFile::encodeName(next);
        struct stat status = {};
        if (::lstat(name.constData(), &status) != 0) {
            // Only the file itself may be missing, and not as the target of a link.
            if (errno != ENOENT || !pending.isEmpty() || throughFileLink)
                return QString();
            reached = next;
            break;
        }
        if (!S_ISLNK(status.st_mode)) {
            reached = next;
            continue;
        }
        // The kernel's own limit; past it the links are taken for a loop.
        if (++links > 40)
            return QString();
        const bool inFileName = pending.isEmpty();
        (inFileName ? fileLinkOwners : folderLinkOwners).append(status.st_uid);
        throughFileLink = throughFileLink || inFileName;
        QByteArray target(PATH_MAX, Qt::Uninitialized);
        const ssize_t size = ::readlink(name.constData(), target.data(), size_t(target.size()));
        if (size <= 0 || size >= target.size())
            return QString();
        target.truncate(int(size));
        if (target.startsWith('/'))
            reached.clear();
        pending = QFile::decodeName(target).split(QLatin1Char('/'), Qt::SkipEmptyParts) + pending;
    }
    if (links == 0)
        return fileName;

    struct stat status = {};
    if (::lstat(QFile::encodeName(reached).constData(), &status) != 0
        && (errno != ENOENT
            || ::stat(QFile::encodeName(QFileInfo(reached).path()).constData(), &status) != 0))
        return QString();
    for (const uid_t owner : fileLinkOwners) {
        if (owner != status.st_uid)
            return QString();
    }
    for (const uid_t owner : folderLinkOwners) {
        if (owner != status.st_uid && owner != 0)
            return QString();
    }
    return reached;
}

// Extended attributes carry the file's ACL among others; those we may not set are left out.
void copyAttributes(int from, int to)
{
    const ssize_t size = ::flistxattr(from, nullptr, 0);
    if (size <= 0)
        return;
    QByteArray names(int(size), '\0');
    const ssize_t listed = ::flistxattr(from, names.data(), size_t(names.size()));
    if (listed <= 0)
        return;
    names.truncate(int(listed));
    for (const QByteArray &name : names.split('\0')) {
        if (name.isEmpty())
            continue;
        const ssize_t valueSize = ::fgetxattr(from, name.constData(), nullptr, 0);
        if (valueSize < 0)
            continue;
        QByteArray value(int(valueSize), '\0');
        const ssize_t got = ::fgetxattr(from, name.constData(), value.data(), size_t(value.size()));
        if (got >= 0)
            ::fsetxattr(to, name.constData(), value.constData(), size_t(got), 0);
    }
}

// Makes the rename itself survive a power cut; where the folder cannot be opened, the rename
// stands all the same.
void syncFolder(const QString &fileName)
{
    const int folder = ::open(QFile::encodeName(QFileInfo(fileName).absolutePath()).constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}

// The whole new text in one write over the old, then the file cut to its length and forced to
// disk, as QSaveFile's direct-write fallback does. Room for the text is claimed first, so that a
// full disk stops the save before a byte has changed. The kernel lock on the file itself keeps
// two such writes apart where no lock file can be made; a save finding it held saves nothing
// rather than wait on whoever holds it.
bool writeInPlace(QFile &file, off_t oldSize, const FileReplacement::Transform &transform)
{
    const int fd = file.handle();
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return false;
    QBuffer text;
    text.open(QIODevice::WriteOnly);
    if (!transform(file, text))
        return false;
    const QByteArray &bytes = text.data();
    if (bytes.size() > oldSize && ::posix_fallocate(fd, 0, bytes.size()) != 0) {
        file.resize(oldSize);
        return false;
    }
    return file.seek(0) && file.write(bytes) == bytes.size() && file.flush()
        && file.resize(bytes.size()) && ::fsync(fd) == 0;
}

mode_t newFileMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

FileReplacement::FileReplacement(const QString &fileName, const QString &scratchName)
    : m_fileName(followLinks(fileName)), m_scratchName(scratchName)
{
    if (m_fileName != fileName && !m_fileName.isEmpty())
        m_scratchName
            = QFileInfo(m_fileName).path() + QLatin1Char('/') + QFileInfo(scratchName).fileName();
}

bool FileReplacement::replaceLocked(const Transform &transform)
{
    if (m_fileName.isEmpty())
        return false;
    const QByteArray fileName = QFile::encodeName(m_fileName);
    const QByteArray scratchName = QFile::encodeName(m_scratchName);

    // Only a regular file is ever opened: a FIFO would wait for a writer, and opening a device
    // does whatever its driver does. It must open for writing too: a file made read-only, or
    // one this user may not write, is left alone rather than replaced behind its back.
    QFile file;
    QBuffer missing;
    QIODevice *input = &file;
    struct stat status = {};
    if (::lstat(fileName.constData(), &status) == 0) {
        if (!S_ISREG(status.st_mode))
            return false;
        const int fd = ::open(fileName.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
            ::close(fd);
            return false;
        }
        file.open(fd, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle);
    } else if (errno == ENOENT) {
        // A missing file counts as empty and comes out as a new file would.
        missing.open(QIODevice::ReadOnly);
        input = &missing;
        status.st_mode = newFileMode();
        status.st_uid = ::geteuid();
        status.st_gid = ::getegid();
    } else {
        return false;
    }

    // Whatever an earlier run left under the scratch name goes; a link planted there is removed,
    // never followed. The new text stays private until it has the file's own mode.
    ::unlink(scratchName.constData());
    const int scratchFd = ::open(scratchName.constData(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (scratchFd < 0) {
        // A file we may write, in a folder we may not.
        if ((errno == EACCES || errno == EPERM) && m_directWriteFallback && file.isOpen())
            return writeInPlace(file, status.st_size, transform);
        return false;
    }
    QFile scratch;
    scratch.open(scratchFd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle);

    bool ok = transform(*input, scratch) && scratch.flush();
    if (ok) {
        // Only root may give a file away. A member of the file's group may still give it that
        // group, so that in a shared installation the other members may go on saving.
        if (::fchown(scratchFd, status.st_uid, status.st_gid) != 0
            && ::fchown(scratchFd, uid_t(-1), status.st_gid) != 0) {
            // Neither: the scratch file keeps our owner and group.
        }
        // After fchown, which may clear the set-id bits; before the attributes, whose ACL
        // must have the last word on the permission bits.
        ok = ::fchmod(scratchFd, status.st_mode & 07777) == 0;
        if (file.isOpen())
            copyAttributes(file.handle(), scratchFd);
        ok = ok && ::fsync(scratchFd) == 0;
    }
    file.close();
    scratch.close();
    ok = ok && scratch.error() == QFileDevice::NoError;

    // One atomic step: the file holds either its old content or all of the new.
    ok = ok && ::rename(scratchName.constData(), fileName.constData()) == 0;
    if (!ok) {
        ::unlink(scratchName.constData());
        return false;
    }
    syncFolder(m_fileName);
    return true;
}
