#include "filereplacement.h"

FileReplacement::~FileReplacement() = default;

bool FileReplacement::lock()
{
    if (m_lock || m_fileName.isEmpty())
        return !m_lockRefused;
    m_lock.reset(new SaveLock(m_scratchName + QStringLiteral(".lock"), m_fileName));
    m_lockRefused = m_lock->lock(5000) == SaveLock::Busy;
    return !m_lockRefused;
}

bool FileReplacement::replace(const Transform &transform)
{
    // Where no lock file can be made, no scratch file can be made either: only a write in place,
    // which locks the file itself, can then go on.
    return lock() && replaceLocked(transform);
}
