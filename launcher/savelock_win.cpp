#include "savelock.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QThread>

#include <qt_windows.h>

namespace {

constexpr int pollMs = 50;

} // namespace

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

SaveLock::Result SaveLock::lock(int timeoutMs)
{
    if (isLocked())
        return Locked;
    const QString name = QDir::toNativeSeparators(m_fileName);
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // Reading is enough for the lock, so another user's lock file serves as well. The file
        // stays when the save ends: the lock is on the open file, which the system frees when
        // its process ends in any way, and an old file at the name holds nobody up.
        const HANDLE file = CreateFileW(
            reinterpret_cast<const wchar_t *>(name.utf16()), GENERIC_READ,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            // A folder at the name is refused like this too, yet it is no folder we may not write.
            const DWORD attributes
                = GetFileAttributesW(reinterpret_cast<const wchar_t *>(name.utf16()));
            if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES
                && (attributes & FILE_ATTRIBUTE_DIRECTORY))
                return Busy;
            if (error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND
                || error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_NAME
                || error == ERROR_DIRECTORY || error == ERROR_WRITE_PROTECT)
                return Unavailable;
            if (error != ERROR_SHARING_VIOLATION)
                return Busy;
        } else {
            BY_HANDLE_FILE_INFORMATION information = {};
            if (!GetFileInformationByHandle(file, &information)
                || (information.dwFileAttributes
                    & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
                || GetFileType(file) != FILE_TYPE_DISK) {
                CloseHandle(file);
                return Busy;
            }
            OVERLAPPED start = {};
            if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                           &start)) {
                m_handle = reinterpret_cast<qintptr>(file);
                return Locked;
            }
            CloseHandle(file);
        }
        if (deadline.hasExpired())
            return Busy;
        QThread::msleep(pollMs);
    }
}

void SaveLock::unlock()
{
    if (!isLocked())
        return;
    const HANDLE file = reinterpret_cast<HANDLE>(m_handle);
    OVERLAPPED start = {};
    UnlockFileEx(file, 0, 1, 0, &start);
    CloseHandle(file);
    m_handle = -1;
}
