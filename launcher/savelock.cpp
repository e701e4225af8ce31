/*
 * Members both platforms share: a handle of -1 means unlocked, and destruction releases any held
 * lock.
 */
#include "savelock.h"

SaveLock::SaveLock(const QString &fileName, const QString &guardedFileName)
    : m_fileName(fileName), m_guardedFileName(guardedFileName)
{
}

SaveLock::~SaveLock()
{
    unlock();
}

bool SaveLock::isLocked() const
{
    return m_handle != -1;
}
