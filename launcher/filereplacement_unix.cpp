#include "filereplacement.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// A link in a folder that others may write could point a save run by root at any file, so a
// link is followed only to a file of its own owner, as the kernel's protected_symlinks does.
// Empty when the link may not or cannot be followed (dangling, a loop, a folder we may not
// enter).
QString followLink(const QString &fileName)
{
    struct stat link = {};
    if (::lstat(QFile::encodeName(fileName).constData(), &link) != 0 || !S_ISLNK(link.st_mode))
        return fileName;
    const QString target = QFileInfo(fileName).canonicalFilePath();
    struct stat file = {};
    if (target.isEmpty() || ::stat(QFile::encodeName(target).constData(), &file) != 0
        || file.st_uid != link.st_uid)
        return QString();
    return target;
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

mode_t newFileMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

FileReplacement::FileReplacement(const QString &fileName, const QString &scratchName)
    : m_fileName(followLink(fileName)), m_scratchName(scratchName)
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
        file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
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
    if (scratchFd < 0)
        return false;
    QFile scratch;
    scratch.open(scratchFd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle);

    bool ok = transform(*input, scratch) && scratch.flush();
    if (ok) {
        if (::fchown(scratchFd, status.st_uid, status.st_gid) != 0) {
            // Only a privileged process may give a file away; the scratch file keeps ours.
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
