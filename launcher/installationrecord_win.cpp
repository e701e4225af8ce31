#include "installationrecord.h"

#include <QSettings>

namespace {

// The installer writes the 32-bit view of the registry; a 64-bit build has to ask for it.
QSettings::Format registryFormat()
{
    return QT_POINTER_SIZE == 8 ? QSettings::Registry32Format : QSettings::NativeFormat;
}

const char registryKey[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\VARNOK\\VARNOKQUILLMARSH";

} // namespace

InstallationRecord::InstallationRecord()
{
    // Opening the key creates it where the process may.
    const QSettings registry(fileName(), registryFormat());
}

QString InstallationRecord::fileName()
{
    return QString::fromLatin1(registryKey);
}

QString InstallationRecord::value(const QString &name) const
{
    // The registry matches value names without regard to case by itself.
    return QSettings(fileName(), registryFormat()).value(name, QStringLiteral("ERROR")).toString();
}

void InstallationRecord::setLanguage(const QString &language) const
{
    QSettings registry(fileName(), registryFormat());
    registry.setValue(QStringLiteral("LANGUAGE"), language);
    registry.sync();
}

bool InstallationRecord::lock()
{
    // The registry writes one value in one step and keeps no scratch copy to share.
    return true;
}
