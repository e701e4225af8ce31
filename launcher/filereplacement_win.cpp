#include "filereplacement.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <io.h>
#include <qt_windows.h>

namespace {

// Moves the finished scratch file into the file's place in one step.
bool putInPlace(const QString &scratchName, const QString &fileName, bool replacing)
{
    const auto scratch = QDir::toNativeSeparators(scratchName).toStdWString();
    const auto target = QDir::toNativeSeparators(fileName).toStdWString();
    // ReplaceFileW gives the new file the old one's attributes, access list and creation
    // time, which a rename would lose. When it fails, the old file is still there under its
    // name (Windows moves nothing aside, as no backup is asked for).
    if (replacing)
        return ReplaceFileW(target.c_str(), scratch.c_str(), nullptr, 0, nullptr, nullptr);
    return MoveFileExW(scratch.c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

} // namespace

FileReplacement::FileReplacement(const QString &fileName, const QString &scratchName)
    : m_fileName(fileName), m_scratchName(scratchName)
{
    const QFileInfo info(fileName);
    if (info.isSymLink()) {
        // The link stays; the file it points to gets the new content, from a scratch file
        // beside it so that the rename stays within one folder.
        m_fileName = info.canonicalFilePath();
        if (!m_fileName.isEmpty())
            m_scratchName = QFileInfo(m_fileName).path() + QLatin1Char('/')
                + QFileInfo(scratchName).fileName();
    }
}

bool FileReplacement::replaceLocked(const Transform &transform)
{
    if (m_fileName.isEmpty())
        return false;
    const QFileInfo info(m_fileName);
    QFile file(m_fileName);
    QBuffer missing;
    QIODevice *input = &file;
    if (info.exists()) {
        // A file made read-only is left alone rather than replaced behind its back.
        if (!info.isFile() || !file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly))
            return false;
    } else {
        missing.open(QIODevice::ReadOnly);
        input = &missing;
    }

    QFile::remove(m_scratchName);
    QFile scratch(m_scratchName);
    if (!scratch.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    bool ok = transform(*input, scratch) && scratch.flush()
        && FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(scratch.handle())));
    // The file must be closed before another can take its name.
    file.close();
    scratch.close();
    ok = ok && scratch.error() == QFileDevice::NoError
        && putInPlace(m_scratchName, m_fileName, info.exists());
    if (!ok)
        QFile::remove(m_scratchName);
    return ok;
}
