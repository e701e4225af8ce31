#ifndef EMULATORCONFIG_H
#define EMULATORCONFIG_H

#include <QString>

class QIODevice;

// The game's DOSBox configuration, "dosboxQuillmarsh_single.conf" in the installation folder.
class EmulatorConfig
{
public:
    // Puts the language code into every line that starts MORVA, ends the file at its first
    // "exit" line and writes it back with DOS line ends. Reports nothing; on any failure the
    // file stays exactly as it was.
    static void rewrite(const QString &installationFolder, const QString &languageCode);

    // The text transformation of rewrite(), from the current position of input to its end,
    // written to output. Returns false when input cannot be read, output cannot be written,
    // or the text cannot be carried into the local 8-bit encoding unaltered; output then
    // holds an unspecified part of the new text.
    static bool rewriteText(QIODevice &input, QIODevice &output, const QString &languageCode);
};

#endif // EMULATORCONFIG_H
