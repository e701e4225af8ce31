#include "savelock.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QThread>

#include <qt_windows.h>

namespace {

constexpr int pollMs = 50;

const wchar_t *native(const QString &name)
{
    return reinterpret_cast<const wchar_t *>(name.utf16());
}

// What stands at the name, seen from the folder's listing: a file the system is about to remove
// cannot be opened, yet it is listed there until its last handle closes.
bool findEntry(const QString &name, DWORD *attributes)
{
    WIN32_FIND_DATAW entry = {};
    const HANDLE search = FindFirstFileW(native(name), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    FindClose(search);
    *attributes = entry.dwFileAttributes;
    return true;
}

bool sameFile(const BY_HANDLE_FILE_INFORMATION &a, const BY_HANDLE_FILE_INFORMATION &b)
{
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh
        && a.nFileIndexLow == b.nFileIndexLow;
}

// The locked file is still the one at the name, not one that the save that held the lock has
// just removed.
bool isAtName(const BY_HANDLE_FILE_INFORMATION &locked, const QString &name)
{
    const HANDLE named = CreateFileW(native(name), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (named == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION information = {};
    const bool same
        = GetFileInformationByHandle(named, &information) && sameFile(information, locked);
    CloseHandle(named);
    return same;
}

HANDLE openLockFile(const QString &name, DWORD access)
{
    return CreateFileW(native(name), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                       nullptr);
}

} // namespace

SaveLock::Result SaveLock::lock(int timeoutMs)
{
    if (isLocked())
        return Locked;
    const QString name = QDir::toNativeSeparators(m_fileName);
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // Reading is enough for the lock, so another user's lock file serves as well; the right
        // to delete lets the save remove the file as it ends.
        HANDLE file = openLockFile(name, GENERIC_READ | DELETE);
        if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
            file = openLockFile(name, GENERIC_READ);
        if (file == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            DWORD attributes = 0;
            if (error == ERROR_ACCESS_DENIED && findEntry(name, &attributes)) {
                // A folder at the name is no lock file; a file there that cannot be opened is one
                // being removed as its save ends, and soon gone.
                if (attributes & FILE_ATTRIBUTE_DIRECTORY)
                    return Busy;
            } else if (error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND
                       || error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_NAME
                       || error == ERROR_DIRECTORY || error == ERROR_WRITE_PROTECT) {
                return Unavailable;
            } else if (error != ERROR_SHARING_VIOLATION) {
                return Busy;
            }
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
                if (isAtName(information, name)) {
                    m_handle = reinterpret_cast<qintptr>(file);
                    return Locked;
                }
                UnlockFileEx(file, 0, 1, 0, &start);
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
    // Marked for removal while still held, so that a save that opened it meanwhile sees, once
    // it has the lock, that the file has left its name. Without the right to delete (another
    // user's lock file) it stays, and serves the next save as it is.
    FILE_DISPOSITION_INFO removal = {};
    removal.DeleteFile = TRUE;
    SetFileInformationByHandle(file, FileDispositionInfo, &removal, sizeof removal);
    OVERLAPPED start = {};
    UnlockFileEx(file, 0, 1, 0, &start);
    CloseHandle(file);
    m_handle = -1;
}
