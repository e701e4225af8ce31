#ifndef EMULATORCONFIG_H
#define EMULATORCONFIG_H

#include "filereplacement.h"

#include <QString>

// The game's DOSBox configuration, "dosboxQuillmarsh_single.conf" in the installation folder,
// rewritten through the scratch file "dosboxQuillmarsh_temp.conf" beside it.
class EmulatorConfig
{
public:
    // The folder text is used as it stands: the file names are appended to it directly.
    explicit EmulatorConfig(const QString &installationFolder);

    // Waits for another save that writes the same scratch file, of this configuration or of
    // another one linked into the same folder, to end; false while a live process holds the lock
    // after a few seconds, however long it has held it. Kept until the object goes, so that a
    // save may write other files under it as one step.
    bool lock() { return m_file.lock(); }

    // Puts the language code into every line that starts MORVA, ends the file at its first
    // "exit" line and writes it back with DOS line ends. Returns false, with the file exactly
    // as it was, when anything fails.
    bool rewrite(const QString &languageCode);

private:
    FileReplacement m_file;
};

#endif // EMULATORCONFIG_H
