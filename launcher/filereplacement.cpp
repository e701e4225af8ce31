#include "filereplacement.h"

#include <QFileInfo>
#include <QLockFile>

FileReplacement::~FileReplacement() = default;

bool FileReplacement::lock()
{
    if (m_lock)
        return m_lock->isLocked() || m_lock->error() != QLockFile::LockFailedError;
    if (m_fileName.isEmpty())
        return true;
    const QString lockName = m_fileName + QStringLiteral(".lock");
    // Whatever stands in the lock file's place and is not a plain file is never waited on:
    // reading a FIFO there to check for a stale lock would hang.
    const QFileInfo existing(lockName);
    if (existing.isSymLink() || (existing.exists() && !existing.isFile()))
        return false;
    m_lock.reset(new QLockFile(lockName));
    // A lock left by a process that has died is taken over at once. One that names no process,
    // as after a power cut, or whose process hangs, is taken over once it is a minute old: far
    // longer than any save takes.
    m_lock->setStaleLockTime(60 * 1000);
    return m_lock->tryLock(5000) || m_lock->error() != QLockFile::LockFailedError;
}

bool FileReplacement::replace(const Transform &transform)
{
    // Where no lock file can be made, no scratch file can be made either: only a write in place,
    // which locks the file itself, can then go on.
    return lock() && replaceLocked(transform);
}
