#ifndef CONFIGTEXT_H
#define CONFIGTEXT_H

#include <QString>
#include <QtGlobal>

class QIODevice;

// The text of the game's DOSBox configuration as a save leaves it: every line that starts the
// game's program MORVA carries the language code, the text ends at its first "exit" line and
// every line ends with CRLF. Bytes in, bytes out: no files.
class ConfigText
{
public:
    // Writes the new text for the input, read from its current position to its end, to output.
    // Without a byte-order mark the input is read in the locale's 8-bit encoding and the lines
    // the rewrite leaves alone keep their bytes; behind a mark the text is decoded and written
    // in the locale's encoding without one. Returns false, with part of the text written, when
    // the input cannot be read, holds a line longer than maxLineLength, does not decode, needs
    // characters the locale's encoding lacks, or when the output fails.
    static bool rewrite(QIODevice &input, QIODevice &output, const QString &languageCode);

    // The longest line, line end included, in bytes (characters behind a byte-order mark).
    // Lines are handled whole; this bounds the memory a save takes whatever the file holds.
    static constexpr qint64 maxLineLength = qint64(4) << 20;
};

#endif // CONFIGTEXT_H
