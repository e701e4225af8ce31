#ifndef EMULATORCONFIG_H
#define EMULATORCONFIG_H

#include <QString>

// The game's DOSBox configuration, "dosboxQuillmarsh_single.conf" in the installation folder.
class EmulatorConfig
{
public:
    // Puts the language code into every line that starts MORVA, ends the file at its first
    // "exit" line and writes it back with DOS line ends. Reports nothing; on any failure the
    // file stays exactly as it was.
    static void rewrite(const QString &installationFolder, const QString &languageCode);
};

#endif // EMULATORCONFIG_H
