#ifndef CONFIGTEXT_H
#define CONFIGTEXT_H

#include <QString>
#include <QtGlobal>

class QIODevice;

// The text of the game's DOSBox configuration as a save leaves it: every line that starts the
// game's program MORVA carries the language code, the text ends at its first "exit" line and
// every line ends with CRLF. Bytes in, bytes out: no files.
//
// A start line becomes "MORVA ", the code, a blank and what follows the line's first ten
// characters. Characters are counted in UTF-16 units, as QString holds them, except that a
// character of two units that straddles the cut (its units are the tenth and eleventh) is kept
// whole. Without a byte-order mark a line counts as characters when its bytes are text in the
// locale's encoding: they decode without error, and the text encodes back without error to
// bytes that decode to the same text (not necessarily the same bytes: Shift-JIS has two byte
// pairs for some characters). Any other line counts one character per byte. Either way the
// line keeps its own bytes after the cut; only the prefix is written anew.
class ConfigText
{
public:
    // Writes the new text for the input, read from its current position to its end, to output.
    // Without a byte-order mark the input is read in the locale's 8-bit encoding and the lines
    // the rewrite leaves alone keep their bytes; behind a mark the text is decoded and written
    // in the locale's encoding without one. Returns false, with part of the text written, when
    // the input cannot be read, holds a line longer than maxLineLength, does not decode behind
    // its mark, needs characters the locale's encoding lacks (behind a mark, or in the code), or
    // when the output takes less than it is given.
    static bool rewrite(QIODevice &input, QIODevice &output, const QString &languageCode);

    // The longest line, line end included, in bytes (characters behind a byte-order mark).
    // Lines are handled whole; this bounds the memory a save takes whatever the file holds.
    static constexpr qint64 maxLineLength = qint64(4) << 20;
};

#endif // CONFIGTEXT_H
