#include "installationrecord.h"

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QMessageBox>

#include <cerrno>
#include <cstdlib>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace {

const char languageName[] = "LANGUAGE";
const char missing[] = "ERROR";

#ifdef Q_OS_WIN

QString openRecord()
{
    return QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\VARNOK\\VARNOKQUILLMARSH");
}

QSettings::Format recordFormat()
{
    // The installer writes the 32-bit view; a 64-bit build has to ask for it.
    return QT_POINTER_SIZE == 8 ? QSettings::Registry32Format : QSettings::NativeFormat;
}

#else

// NAME=text, one value a line, stored verbatim. The read never fails: QSettings would drop on
// its next save every value a failed read did not deliver.
bool readRecord(QIODevice &device, QSettings::SettingsMap &map)
{
    const QByteArray text = device.readAll();
    for (QByteArray line : text.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        const int equals = line.indexOf('=');
        if (equals <= 0)
            continue;
        const QByteArray bytes = line.mid(equals + 1);
        const QString decoded = QString::fromUtf8(bytes);
        // Bytes that are not UTF-8, or a NUL, would not survive the trip through QString; such a
        // value is kept as it is, so that saving the language never alters another value.
        map.insert(QString::fromUtf8(line.left(equals)),
                   decoded.toUtf8() == bytes ? QVariant(decoded) : QVariant(bytes));
    }
    return true;
}

// QSettings commits its scratch file even when the last flush fails, and ignores a failed
// fsync; both are checked here, so a full disk can never leave a shortened record behind.
bool writeRecord(QIODevice &device, const QSettings::SettingsMap &map)
{
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        const QVariant &value = it.value();
        const QByteArray line = it.key().toUtf8() + '='
            + (value.type() == QVariant::ByteArray ? value.toByteArray()
                                                   : value.toString().toUtf8())
            + '\n';
        if (device.write(line) != line.size())
            return false;
    }
    auto *file = qobject_cast<QFileDevice *>(&device);
    // A file system that cannot sync at all (EINVAL) is no reason to refuse the write.
    return file && file->flush() && (::fsync(file->handle()) == 0 || errno == EINVAL);
}

QSettings::Format recordFormat()
{
    // Qt ignores the case sensitivity given here on this platform; storedName() does the job.
    static const QSettings::Format format
        = QSettings::registerFormat(QStringLiteral("conf"), readRecord, writeRecord);
    return format;
}

QString openRecord()
{
    // Like a registry key, a missing record is created empty wherever that is allowed.
    const QString name = InstallationRecord::fileName();
    QDir().mkpath(QFileInfo(name).absolutePath());
    QFile file(name);
    if (!file.exists())
        file.open(QIODevice::WriteOnly | QIODevice::NewOnly);
    return name;
}

#endif

} // namespace

InstallationRecord::InstallationRecord() : m_settings(openRecord(), recordFormat()) { }

QString InstallationRecord::fileName()
{
#ifdef Q_OS_WIN
    return openRecord();
#else
    QString folder = qEnvironmentVariable("QUILLMARSH_REGISTRY_DIR");
    if (folder.isEmpty())
        folder = QStringLiteral("/etc/xdg");
    return folder + QStringLiteral("/VARNOK/VARNOKQUILLMARSH.conf");
#endif
}

QString InstallationRecord::storedName(const QString &name) const
{
#ifndef Q_OS_WIN
    // Value names match without regard to case, as they do in the registry.
    const QStringList names = m_settings.allKeys();
    for (const QString &stored : names) {
        if (stored.compare(name, Qt::CaseInsensitive) == 0)
            return stored;
    }
#endif
    return name;
}

QString InstallationRecord::value(const QString &name) const
{
    // Another program may have changed the record since this object last looked.
    m_settings.sync();
    return m_settings.value(storedName(name), QString::fromLatin1(missing)).toString();
}

QString InstallationRecord::language() const
{
    return value(QString::fromLatin1(languageName)).toUpper();
}

void InstallationRecord::setLanguage(const QString &language)
{
    m_settings.setValue(storedName(QString::fromLatin1(languageName)), language);
    m_settings.sync();
}

bool InstallationRecord::isInstalled(const QString &language)
{
    return language != QLatin1String(missing);
}

void InstallationRecord::requireInstallation(const QString &language)
{
    if (isInstalled(language))
        return;
    QMessageBox::warning(nullptr, QStringLiteral("Error"),
                         QStringLiteral("Game installation not found"), QMessageBox::Ok,
                         QMessageBox::NoButton);
    std::exit(1);
}
