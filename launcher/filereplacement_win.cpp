#include "filereplacement.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <io.h>
#include <qt_windows.h>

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
        && MoveFileExW(
             reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(m_scratchName).utf16()),
             reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(m_fileName).utf16()),
             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!ok)
        QFile::remove(m_scratchName);
    return ok;
}
