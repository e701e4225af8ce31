#ifndef INSTALLATIONRECORD_H
#define INSTALLATIONRECORD_H

#include "filereplacement.h"

#include <QString>

#include <memory>

// The record the game's installer leaves behind: "LANGUAGE", "PATH" and "LAUNCHCOMMAND".
// On Windows it is the registry key HKEY_LOCAL_MACHINE\SOFTWARE\VARNOK\VARNOKQUILLMARSH.
// Elsewhere it is the text file VARNOK/VARNOKQUILLMARSH.conf in the system settings folder
// (/etc/xdg, or $QUILLMARSH_REGISTRY_DIR), one NAME=text line per value, which a save edits
// in place of a single value and leaves otherwise byte for byte as it was.
//
// Each operation that needs the record makes an object of its own; every read looks afresh.
class InstallationRecord
{
public:
    // Creates a missing record, empty, where that is allowed.
    InstallationRecord();
    ~InstallationRecord();

    // The value of that name, matched without regard to case, or "ERROR" when it cannot be
    // read.
    QString value(const QString &name) const;
    // "LANGUAGE", upper-cased.
    QString language() const;
    // Keeps every other save from writing the record until this object goes, waiting a few
    // seconds at most for one that is writing it now; false when that one does not end in time.
    bool lock();
    // Stores "LANGUAGE" at once; a record that may not be written is left as it was.
    void setLanguage(const QString &language) const;

    static QString fileName();

    // The start-up check: a language read as "ERROR" means the game is not installed.
    static bool isInstalled(const QString &language);
    // Shows the warning and ends the process with status 1 when the game is not installed.
    static void requireInstallation(const QString &language);

private:
    // The record's file and its lock, where the record is a file.
    std::unique_ptr<FileReplacement> m_file;
};

#endif // INSTALLATIONRECORD_H
