// libFuzzer target: ConfigText::rewrite of arbitrary bytes, against a reference model written
// plainly from the rules: whole strings, split and Qt's codecs. The first byte picks the
// language code and the locale's encoding, the rest is the file. Whatever the rewrite writes
// must be what the model writes, and an input the model can carry through must not be refused.

#include "configtext.h"

#include <QBuffer>
#include <QList>
#include <QTextCodec>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Text into bytes of the codec, without a byte-order mark. Some codecs replace what they cannot
// hold without counting it, so the bytes must also read back as the very same text.
bool encode(QTextCodec *codec, const QString &text, QByteArray &bytes)
{
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    bytes = codec->fromUnicode(text.constData(), text.size(), &state);
    if (state.invalidChars != 0 || state.remainingChars != 0)
        return false;
    QTextCodec::ConverterState back(QTextCodec::IgnoreHeader);
    return codec->toUnicode(bytes.constData(), bytes.size(), &back) == text;
}

// Whether the bytes are text in the codec, and that text. Not every codec says when it fails:
// ICU's (Shift-JIS) put U+FFFD for what they cannot read and drop an unfinished character at
// the end; Qt's UTF-32 takes any 32-bit value. So the text must encode back: to the same bytes
// (exactly), or at all, where a codec has two byte sequences for one character (Shift-JIS
// does) and the line's own bytes are kept.
bool decode(QTextCodec *codec, const QByteArray &bytes, QString &text, bool exactly)
{
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    text = codec->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars != 0 || state.remainingChars != 0)
        return false;
    QByteArray back;
    if (!encode(codec, text, back))
        return false;
    return !exactly || back == bytes;
}

QString decoded(QTextCodec *codec, const QByteArray &bytes)
{
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    return codec->toUnicode(bytes.constData(), bytes.size(), &state);
}

// Where the bytes of a text split into the bytes of its first units and those of the rest: the
// first place where each part reads as its part of the text on its own. -1 where none does.
int split(QTextCodec *codec, const QByteArray &bytes, const QString &text, int units)
{
    for (int at = 0; at <= bytes.size(); ++at) {
        if (decoded(codec, bytes.left(at)) == text.left(units)
            && decoded(codec, bytes.mid(at)) == text.mid(units))
            return at;
    }
    return -1;
}

// Lines end at a line feed; a carriage return just before it, or as the input's very last
// character, is no part of the line. Nothing after the last line feed is no line.
template<typename Lines> Lines withoutLineEnds(Lines lines)
{
    if (lines.last().isEmpty())
        lines.removeLast();
    for (auto &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    return lines;
}

[[noreturn]] void fail(const char *what, const QByteArray &expected, const QByteArray &written)
{
    std::fprintf(stderr, "%s\nmodel:   %s\nrewrite: %s\n", what,
                 expected.toPercentEncoding().constData(), written.toPercentEncoding().constData());
    std::abort();
}

enum class Model { Written, CannotDecode, CannotEncode, LineTooLong };

const char exitWord[] = "exit";
const char startWord[] = "MORVA";

// The start line loses its first ten UTF-16 units, but a character whose two units are the
// tenth and eleventh is not cut: it stays whole.
int cutUnits(const QString &line)
{
    if (line.size() > 10 && QChar::isHighSurrogate(line.at(9).unicode())
        && QChar::isLowSurrogate(line.at(10).unicode()))
        return 9;
    return 10;
}

QString startLine(const QString &line, const QString &code)
{
    return QStringLiteral("MORVA ") + code + QLatin1Char(' ') + line.mid(cutUnits(line));
}

// No byte-order mark: each line in the locale's codec. A line that is not text there is taken
// byte by byte. A start line keeps the bytes of what follows its cut; every other line but the
// end line keeps all of its bytes.
Model withoutMark(const QByteArray &input, const QString &code, QByteArray &output)
{
    QTextCodec *codec = QTextCodec::codecForLocale();
    QByteArray prefix;
    if (!code.isEmpty() && !encode(codec, startLine(QString(), code), prefix))
        return Model::CannotEncode;
    for (QByteArray line : withoutLineEnds(input.split('\n'))) {
        if (line.size() > ConfigText::maxLineLength)
            return Model::LineTooLong;
        QString text;
        const bool isText = decode(codec, line, text, false);
        if (isText ? text.contains(QLatin1String(exitWord)) : line.contains(exitWord))
            break;
        if (!code.isEmpty()
            && (isText ? text.contains(QLatin1String(startWord)) : line.contains(startWord))) {
            const int cut = isText ? split(codec, line, text, cutUnits(text)) : 10;
            if (cut < 0)
                fail("The model found no place to cut a start line.", line, QByteArray());
            line = prefix + line.mid(cut);
        }
        output += line + "\r\n";
    }
    output += "exit\r\n";
    return Model::Written;
}

// Behind a byte-order mark: the whole input is decoded, the new text made and encoded in the
// locale's codec.
Model withMark(const QByteArray &input, const char *codecName, const QString &code,
               QByteArray &output)
{
    QString text;
    if (!decode(QTextCodec::codecForName(codecName), input, text, true))
        return Model::CannotDecode;
    QString written;
    for (const QString &line : withoutLineEnds(text.split(QLatin1Char('\n')))) {
        if (line.size() > ConfigText::maxLineLength)
            return Model::LineTooLong;
        if (line.contains(QLatin1String(exitWord)))
            break;
        if (line.contains(QLatin1String(startWord)) && !code.isEmpty())
            written += startLine(line, code);
        else
            written += line;
        written += QLatin1String("\r\n");
    }
    written += QLatin1String("exit\r\n");
    return encode(QTextCodec::codecForLocale(), written, output) ? Model::Written
                                                                 : Model::CannotEncode;
}

Model model(const QByteArray &input, const QString &code, QByteArray &output)
{
    // In this order: the UTF-16 little-endian mark begins the UTF-32 one.
    const struct
    {
        QByteArray mark;
        const char *codec;
    } marks[] = {
        {QByteArray("\x00\x00\xFE\xFF", 4), "UTF-32BE"},
        {QByteArray("\xFF\xFE\x00\x00", 4), "UTF-32LE"},
        {QByteArray("\xFE\xFF"), "UTF-16BE"},
        {QByteArray("\xFF\xFE"), "UTF-16LE"},
        {QByteArray("\xEF\xBB\xBF"), "UTF-8"},
    };
    for (const auto &mark : marks) {
        if (input.startsWith(mark.mark))
            return withMark(input.mid(mark.mark.size()), mark.codec, code, output);
    }
    return withoutMark(input, code, output);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // Real codes are three ASCII letters; the others try what the locale's codec cannot hold.
    static const char *const codes[] = {"GER", "", "FRS", "\xC3\x89T\xC3\x89", "\xE2\x82\xAC"};
    static const char *const codecs[] = {"UTF-8", "ISO-8859-1", "Shift-JIS"};
    const QString code = QString::fromUtf8(codes[data[0] % 5]);
    QTextCodec::setCodecForLocale(QTextCodec::codecForName(codecs[data[0] / 5 % 3]));
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), int(size - 1));

    QBuffer input;
    input.setData(bytes);
    input.open(QIODevice::ReadOnly);
    QBuffer output;
    output.open(QIODevice::WriteOnly);
    const bool written = ConfigText::rewrite(input, output, code);

    QByteArray expected;
    const Model result = model(bytes, code, expected);
    if (written && result == Model::Written && output.data() != expected)
        fail("The rewrite wrote other bytes than the model.", expected, output.data());
    // A code the locale's codec cannot hold may be refused before any line is read.
    const bool codeFits = QTextCodec::codecForLocale()->canEncode(code);
    if (!written && result == Model::Written && codeFits)
        fail("The rewrite refused an input the model writes.", expected, output.data());
    if (written && !output.data().endsWith("exit\r\n"))
        fail("The rewrite wrote no end line.", expected, output.data());
    return 0;
}
