#ifndef SAVELOCK_H
#define SAVELOCK_H

#include <QString>

// Lets one save at a time write the files a lock file guards. The lock is the system's own lock
// on the lock file, which the system frees when its holder ends in any way, killed included: a
// lock that a killed save left is free at once, whatever the file at its name holds. A lock
// held by a live process is never taken over, however long it is held, since two saves writing
// at once would tear the files; the waiting save gives up instead.
//
// Where the folder's file system has no such locks (some network folders), the lock file is
// made exclusively and names its process, "PID\nHOST\n". It is taken over when that process is
// gone from this machine, when it names none (empty, unreadable, not ours) and is older than a
// few seconds, or when it names another machine, which cannot be asked, and is over a minute
// old.
//
// Nothing at the lock's name is ever read beyond a few hundred bytes, and nothing but a regular
// file is opened: whatever else stands there ends the wait at once.
class SaveLock
{
public:
    enum Result {
        Locked,
        // Another process holds it, or something that is no lock file stands at its name.
        Busy,
        // The folder cannot hold the lock file: missing, no folder, or not to be written by this
        // user. Nothing can be saved there anyway, so there is nothing to keep apart.
        Unavailable
    };

    // guardedFileName lends its group and read and write bits to a lock file made here, so that
    // whoever may write that file may use the lock as well.
    SaveLock(const QString &fileName, const QString &guardedFileName);
    ~SaveLock();
    SaveLock(const SaveLock &) = delete;
    SaveLock &operator=(const SaveLock &) = delete;

    // Waits at most timeoutMs while a live process holds the lock.
    Result lock(int timeoutMs);
    // Removes the lock file, then frees the lock.
    void unlock();
    bool isLocked() const;

private:
    QString m_fileName;
    QString m_guardedFileName;
    qintptr m_handle = -1;
};

#endif // SAVELOCK_H
