#ifndef FILEREPLACEMENT_H
#define FILEREPLACEMENT_H

#include "savelock.h"

#include <QString>

#include <functional>
#include <memory>

class QIODevice;

// Puts new content in a file's place so that the file holds either all of its old content or
// all of the new, whatever happens on the way: a crash, a full disk, another copy of the
// program saving at the same moment. The new content goes to a private scratch file beside the
// file, is forced to disk, takes the file's mode, owner (or, where only root could give it that
// owner, its group) and extended attributes, and is then renamed over the file.
//
// Symbolic links, in the file's name and in its folders' names, are followed and keep pointing
// where they did only when each belongs to the owner of the file finally reached (root's links
// in folders' names as well); a link that may not or cannot be followed leaves nothing to
// replace. Only a regular file that this process may write is replaced; a missing one counts
// as empty.
class FileReplacement
{
public:
    // The scratch file is made under scratchName, in the file's folder; when a link is
    // followed, a file of the same name goes beside the file it points to.
    FileReplacement(const QString &fileName, const QString &scratchName);
    ~FileReplacement();

    // Takes the lock named after the scratch file (its name followed by ".lock", in its
    // folder), so that saves that share a scratch file take turns, whichever file each one
    // replaces. Waits five seconds at most while another live process holds it, and returns
    // false when it still does, or when something that is no lock file stands at its name. A
    // folder that cannot hold the lock file cannot hold the scratch file either, so there is
    // nothing to keep apart: lock() returns true and replace() writes in place where allowed,
    // or fails.
    bool lock();

    using Transform = std::function<bool(QIODevice &input, QIODevice &output)>;
    // Writes transform(old content, scratch file) and puts it in the file's place, under the
    // lock (taken here when lock() was not called). Returns false, with the file as it was and
    // no scratch file left, when transform() or any step fails.
    bool replace(const Transform &transform);

    // When no scratch file can be made because this user may not write the file's folder, but
    // may write the file, replace() writes the file over in place instead. Such a write keeps
    // the file's inode, but a crash midway leaves the file part old and part new: only for
    // small files that must not go unsaved. Windows has no such write.
    void setDirectWriteFallback(bool enabled) { m_directWriteFallback = enabled; }

private:
    bool replaceLocked(const Transform &transform);

    QString m_fileName;
    QString m_scratchName;
    std::unique_ptr<SaveLock> m_lock;
    bool m_lockRefused = false;
    bool m_directWriteFallback = false;
};

#endif // FILEREPLACEMENT_H
