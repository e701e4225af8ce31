#ifndef INSTALLATIONRECORD_H
#define INSTALLATIONRECORD_H

#include <QSettings>
#include <QString>

// The record the game's installer leaves behind: "LANGUAGE", "PATH" and "LAUNCHCOMMAND".
// On Windows it is the registry key HKEY_LOCAL_MACHINE\SOFTWARE\VARNOK\VARNOKQUILLMARSH.
// Elsewhere it is the text file VARNOK/VARNOKQUILLMARSH.conf in the system settings folder
// (/etc/xdg, or $QUILLMARSH_REGISTRY_DIR), one NAME=text line per value.
//
// Each operation that needs the record makes an object of its own; nothing is cached.
class InstallationRecord
{
public:
    InstallationRecord();

    // The value of that name, or "ERROR" when it cannot be read.
    QString value(const QString &name) const;
    // "LANGUAGE", upper-cased.
    QString language() const;
    // Stores "LANGUAGE" at once; a record that may not be written is left as it was.
    void setLanguage(const QString &language);

    static QString fileName();

    // The start-up check: a language read as "ERROR" means the game is not installed.
    static bool isInstalled(const QString &language);
    // Shows the warning and ends the process with status 1 when the game is not installed.
    static void requireInstallation(const QString &language);

private:
    QString storedName(const QString &name) const;

    mutable QSettings m_settings;
};

#endif // INSTALLATIONRECORD_H
