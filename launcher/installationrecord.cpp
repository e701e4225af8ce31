/*
 * Holds the part of the record shared by every platform: the language, read upper-cased, and the
 * start-up check that warns and exits with status 1 when it reads as "ERROR".
 */
#include "installationrecord.h"

#include <QMessageBox>

#include <cstdlib>

InstallationRecord::~InstallationRecord() = default;

QString InstallationRecord::language() const
{
    return value(QStringLiteral("LANGUAGE")).toUpper();
}

bool InstallationRecord::isInstalled(const QString &language)
{
    // Because language() upper-cases, a stored "error" also counts as not installed.
    return language != QLatin1String("ERROR");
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
