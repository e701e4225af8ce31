#include "configtext.h"

#include <QIODevice>
#include <QTextCodec>
#include <QtEndian>

#include <algorithm>
#include <string_view>

namespace {

const char exitWord[] = "exit";
const char startWord[] = "MORVA";
const char lineEnd[] = "\r\n";

// Text into the local 8-bit encoding, refusing anything the encoding would alter.
bool encode(const QString &text, QByteArray &bytes)
{
    QTextCodec *codec = QTextCodec::codecForLocale();
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader); // no byte-order mark
    bytes = codec->fromUnicode(text.constData(), text.size(), &state);
    if (state.invalidChars != 0 || state.remainingChars != 0)
        return false;
    // Not every codec counts what it replaces; the way back shows it.
    QTextCodec::ConverterState back(QTextCodec::IgnoreHeader);
    return codec->toUnicode(bytes.constData(), bytes.size(), &back) == text;
}

// How many UTF-16 units of a start line the new prefix replaces: ten, or nine when the tenth
// and eleventh are the two halves of one character, which then stays whole.
int cutUnits(const QString &line)
{
    return line.size() > 10 && line.at(10).isLowSurrogate() ? 9 : 10;
}

// A start line keeps what follows its first ten characters behind the new prefix. With no
// code the line stays as it is: a shorter prefix would cost the command characters at every
// later save.
QString startLine(const QString &line, const QString &languageCode)
{
    if (languageCode.isEmpty())
        return line;
    return QLatin1String("MORVA ") + languageCode + QLatin1Char(' ') + line.mid(cutUnits(line));
}

// The same on bytes: prefix is the new prefix in the local encoding, cut where the first ten
// characters end.
QByteArray startLine(const QByteArray &line, const QByteArray &prefix, int cut)
{
    if (prefix.isEmpty())
        return line;
    return prefix + line.mid(cut);
}

bool writeLine(QIODevice &output, const QByteArray &line)
{
    return output.write(line) == line.size() && output.write(lineEnd, 2) == 2;
}

bool isAscii(const QByteArray &line)
{
    return std::all_of(line.begin(), line.end(), [](char c) { return uchar(c) < 0x80; });
}

// The line's characters in the local encoding; false when its bytes are no text there. Some
// codecs replace what they cannot read without counting it (ICU's put U+FFFD), so the
// characters must also be text the encoding can write. They need not give back the same bytes:
// some encodings have two byte sequences for one character (Shift-JIS has).
bool decode(const QByteArray &line, QString &text)
{
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    text = QTextCodec::codecForLocale()->toUnicode(line.constData(), line.size(), &state);
    QByteArray back;
    return state.invalidChars == 0 && state.remainingChars == 0 && encode(text, back);
}

// Where the first ten characters of a line that is text in the local encoding end, in bytes.
// Characters are taken one at a time, so a character of two UTF-16 units that straddles the
// cut stays after it, whole, as do bytes at the end that make no whole character.
int characterCut(const QByteArray &line)
{
    QTextCodec *codec = QTextCodec::codecForLocale();
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    int units = 0;
    int characterStart = 0;
    for (int i = 0; i < line.size(); ++i) {
        const int more = codec->toUnicode(line.constData() + i, 1, &state).size();
        if (more == 0)
            continue;
        units += more;
        if (units > 10)
            break;
        characterStart = i + 1;
        if (units == 10)
            break;
    }
    return characterStart;
}

// Puts the new text of a line that may be a start or end line in its place, or sets ended at
// the end line. A line that is text in the local encoding is read on its characters, any other
// on its bytes, one for one character; either way a start line keeps the bytes of all that
// follows its first ten characters. In an ASCII line, as in most, characters and bytes are the
// same in every encoding that keeps ASCII.
void rewriteLine(QByteArray &line, const QByteArray &bytePrefix, bool &ended)
{
    QString text;
    if (isAscii(line) || !decode(line, text)) {
        ended = line.contains(exitWord);
        if (!ended && line.contains(startWord))
            line = startLine(line, bytePrefix, 10);
        return;
    }
    ended = text.contains(QLatin1String(exitWord));
    if (!ended && text.contains(QLatin1String(startWord)))
        line = startLine(line, bytePrefix, characterCut(line));
}

// Where word next occurs in text from position from on, or -1. The standard library's search,
// which runs on memchr, is several times as fast as Qt's on configuration text.
int find(const QByteArray &text, std::string_view word, int from = 0)
{
    const size_t at
        = std::string_view(text.constData(), size_t(text.size())).find(word, size_t(from));
    return at == std::string_view::npos ? -1 : int(at);
}

// Without a byte-order mark. The bytes of a line only hold "exit" or "MORVA" where its
// characters do in any encoding that keeps ASCII, so only such lines are decoded: every other
// line goes out with its bytes, whatever they mean. The input is taken in blocks; lines that
// already end with CRLF and hold neither word, most of a configuration, go out together.
bool rewriteLocal(QIODevice &input, QIODevice &output, const QString &languageCode)
{
    QByteArray bytePrefix;
    if (!languageCode.isEmpty()
        && !encode(QLatin1String("MORVA ") + languageCode + QLatin1Char(' '), bytePrefix))
        return false;

    // Blocks of 1 MiB, or for a smaller file its size rounded up to whole pages.
    const qint64 available = input.bytesAvailable();
    const int blockSize = !input.isSequential() && available < (1 << 20)
        ? int(available / 4096 + 1) * 4096
        : 1 << 20;
    QByteArray text; // whole lines from here on, and the start of the next one
    // The new text goes out in whole blocks: writes that end inside a page make forcing the
    // file to disk take half as long again.
    QByteArray out;
    // Room set aside: a QByteArray that shrinks below half its room would otherwise move to a
    // smaller block, and back to a larger one at the next read, copying itself each time.
    text.reserve(blockSize);
    out.reserve(2 * blockSize);
    const auto writeOut = [&output, &out](int size) {
        if (output.write(out.constData(), size) != size)
            return false;
        out.remove(0, size);
        return true;
    };
    bool atEnd = false;
    while (!atEnd) {
        const int kept = text.size();
        text.resize(kept + blockSize);
        const qint64 read = input.read(text.data() + kept, blockSize);
        if (read < 0)
            return false;
        text.resize(kept + int(read));
        atEnd = read == 0;

        // Where the next words are, so that each line is not searched on its own.
        int exitAt = find(text, exitWord);
        int startAt = find(text, startWord);
        int start = 0;
        int unchanged = 0; // the lines from here to start go out as they are
        while (start < text.size()) {
            const int lineFeed = text.indexOf('\n', start);
            if (lineFeed < 0 && !atEnd)
                break;
            const int next = lineFeed < 0 ? text.size() : lineFeed + 1;
            if (next - start > ConfigText::maxLineLength)
                return false;
            int end = next - (lineFeed < 0 ? 0 : 1);
            // A carriage return before the line feed, or at the very end of the file, is no text.
            if (end > start && text.at(end - 1) == '\r')
                --end;
            const bool mayEnd = exitAt >= 0 && exitAt < end;
            const bool mayStart = startAt >= 0 && startAt < end;
            if (!mayEnd && !mayStart && next == end + 2) {
                start = next;
                continue;
            }

            out.append(text.constData() + unchanged, start - unchanged);
            QByteArray line = QByteArray::fromRawData(text.constData() + start, end - start);
            if (mayEnd || mayStart) {
                bool ended = false;
                rewriteLine(line, bytePrefix, ended);
                if (ended)
                    return writeOut(out.size());
                if (mayEnd)
                    exitAt = find(text, exitWord, next);
                if (mayStart)
                    startAt = find(text, startWord, next);
            }
            out.append(line).append(lineEnd, 2);
            unchanged = start = next;
        }
        out.append(text.constData() + unchanged, start - unchanged);
        if (!writeOut(out.size() - out.size() % blockSize))
            return false;
        text.remove(0, start);
        if (text.size() > ConfigText::maxLineLength)
            return false;
    }
    return writeOut(out.size());
}

// Copies the whole lines at the start of text and removes them from it; the last line is
// taken only at the end of the input. Sets ended at the end line.
bool takeLines(QString &text, bool atEnd, const QString &languageCode, QIODevice &output,
               bool &ended)
{
    int start = 0;
    while (start < text.size()) {
        const int lineFeed = text.indexOf(QLatin1Char('\n'), start);
        if (lineFeed < 0 && !atEnd)
            break;
        const int next = lineFeed < 0 ? text.size() : lineFeed + 1;
        if (next - start > ConfigText::maxLineLength)
            return false;
        int end = lineFeed < 0 ? text.size() : lineFeed;
        if (end > start && text.at(end - 1) == QLatin1Char('\r'))
            --end;
        const QString line = text.mid(start, end - start);
        if (line.contains(QLatin1String(exitWord))) {
            ended = true;
            return true;
        }
        QByteArray bytes;
        if (!encode(line.contains(QLatin1String(startWord)) ? startLine(line, languageCode) : line,
                    bytes)
            || !writeLine(output, bytes))
            return false;
        start = next;
    }
    text.remove(0, start);
    return text.size() <= ConfigText::maxLineLength;
}

// Qt's UTF-32 decoder takes any 32-bit value; a text may only hold code points.
bool holdsCodePoints(const QByteArray &units, bool bigEndian)
{
    for (int i = 0; i + 4 <= units.size(); i += 4) {
        const uchar *unit = reinterpret_cast<const uchar *>(units.constData()) + i;
        const quint32 value
            = bigEndian ? qFromBigEndian<quint32>(unit) : qFromLittleEndian<quint32>(unit);
        if (value > 0x10FFFF)
            return false;
    }
    return true;
}

struct ByteOrderMark
{
    const char *bytes;
    int size;
    const char *codec;
};

// In this order: the UTF-16 little-endian mark is a prefix of the UTF-32 one.
const ByteOrderMark byteOrderMarks[] = {
    {"\x00\x00\xFE\xFF", 4, "UTF-32BE"}, {"\xFF\xFE\x00\x00", 4, "UTF-32LE"},
    {"\xFE\xFF", 2, "UTF-16BE"},         {"\xFF\xFE", 2, "UTF-16LE"},
    {"\xEF\xBB\xBF", 3, "UTF-8"},
};

// Behind a byte-order mark: the whole text is decoded, in blocks, and written in the local
// encoding.
bool rewriteUnicode(QIODevice &input, QIODevice &output, const ByteOrderMark &mark,
                    const QString &languageCode)
{
    QTextCodec *codec = QTextCodec::codecForName(mark.codec);
    const int unitSize = mark.size == 4 ? 4 : 1;
    // The mark is already taken off; another one further on is a character of the text.
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    QString text;
    bool ended = false;
    for (;;) {
        QByteArray block = input.read(64 * 1024);
        while (block.size() % unitSize != 0 && !input.atEnd())
            block += input.read(unitSize - block.size() % unitSize);
        if (block.isEmpty() && !input.atEnd())
            return false;
        if (unitSize == 4 && !holdsCodePoints(block, mark.bytes[0] == 0))
            return false;
        text += codec->toUnicode(block.constData(), block.size(), &state);
        const bool atEnd = input.atEnd();
        if (state.invalidChars != 0 || (atEnd && state.remainingChars != 0))
            return false;
        if (!takeLines(text, atEnd, languageCode, output, ended))
            return false;
        if (ended || atEnd)
            return true;
    }
}

} // namespace

bool ConfigText::rewrite(QIODevice &input, QIODevice &output, const QString &languageCode)
{
    const QByteArray head = input.peek(4);
    const auto mark = std::find_if(
        std::begin(byteOrderMarks), std::end(byteOrderMarks), [&head](const ByteOrderMark &mark) {
            return head.startsWith(QByteArray::fromRawData(mark.bytes, mark.size));
        });
    const bool ok = mark != std::end(byteOrderMarks)
        ? input.skip(mark->size) == mark->size && rewriteUnicode(input, output, *mark, languageCode)
        : rewriteLocal(input, output, languageCode);
    return ok && output.write("exit\r\n", 6) == 6;
}
