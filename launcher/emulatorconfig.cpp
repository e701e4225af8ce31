#include "emulatorconfig.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextCodec>

#include <algorithm>
#include <cstring>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#ifdef Q_OS_WIN
#include <io.h>
#include <qt_windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const char configFileName[] = "dosboxQuillmarsh_single.conf";
const char scratchFileName[] = "dosboxQuillmarsh_temp.conf";

// Few, big reads and writes; the read buffer grows only to hold a line longer than a block.
constexpr size_t blockSize = size_t(1) << 20;

const char exitWord[] = "exit";
const char startWord[] = "MORVA";
const char lineEnd[] = "\r\n";
const char endLine[] = "exit\r\n";

// The words are found through one of their rarer letters ('x' of "exit", 'V' of "MORVA"):
// memchr runs through configuration text far faster than memmem, which sets up tables on
// every call.
const char *find(const char *begin, const char *end, const char *word, size_t rareLetter)
{
    const size_t length = std::strlen(word);
    for (const char *at = begin + rareLetter; at < end; ++at) {
        at = static_cast<const char *>(std::memchr(at, word[rareLetter], size_t(end - at)));
        if (!at) {
            return nullptr;
        }
        const char *start = at - rareLetter;
        if (size_t(end - start) >= length && std::memcmp(start, word, length) == 0) {
            return start;
        }
    }
    return nullptr;
}

const char *findLast(const char *begin, const char *end, char c)
{
#ifdef __GLIBC__
    return static_cast<const char *>(memrchr(begin, c, size_t(end - begin)));
#else
    for (const char *p = end; p != begin; --p) {
        if (p[-1] == c) {
            return p - 1;
        }
    }
    return nullptr;
#endif
}

// The first line feed in [begin, end) without a carriage return before it; begin starts a line.
const char *findBareLineFeed(const char *begin, const char *end)
{
    if (begin == end) {
        return nullptr;
    }
    if (*begin == '\n') {
        return begin;
    }
    const char *at = begin + 1;
#ifdef __SSE2__
    // Sixteen bytes at a time: CRLF files have none, and most lines are shorter than that.
    const __m128i lineFeed = _mm_set1_epi8('\n');
    const __m128i carriageReturn = _mm_set1_epi8('\r');
    for (; end - at >= 16; at += 16) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
        const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at - 1));
        const int bare = _mm_movemask_epi8(_mm_cmpeq_epi8(here, lineFeed))
            & ~_mm_movemask_epi8(_mm_cmpeq_epi8(before, carriageReturn));
        if (bare != 0) {
            return at + __builtin_ctz(unsigned(bare));
        }
    }
#endif
    for (; at < end; ++at) {
        if (*at == '\n' && at[-1] != '\r') {
            return at;
        }
    }
    return nullptr;
}

// Reads until the buffer is full or the input ends.
bool fill(QIODevice &input, std::vector<char> &buffer, size_t &used, bool &atEnd)
{
    while (used < buffer.size()) {
        const qint64 got = input.read(buffer.data() + used, qint64(buffer.size() - used));
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            atEnd = true;
            break;
        }
        used += size_t(got);
    }
    return true;
}

// Collects the new text and hands it to the device in big writes; remembers any failure.
class Writer
{
public:
    Writer(QIODevice &device, size_t capacity) : m_device(device), m_buffer(capacity) { }

    void append(const char *data, size_t size)
    {
        if (size == 0) {
            return;
        }
        if (size > m_buffer.size() - m_used) {
            flush();
            if (size >= m_buffer.size()) {
                write(data, size);
                return;
            }
        }
        std::memcpy(m_buffer.data() + m_used, data, size);
        m_used += size;
    }
    void append(const QByteArray &bytes) { append(bytes.constData(), size_t(bytes.size())); }

    bool finish()
    {
        flush();
        return m_ok;
    }

private:
    void flush()
    {
        write(m_buffer.data(), m_used);
        m_used = 0;
    }
    void write(const char *data, size_t size)
    {
        if (m_ok && size > 0) {
            m_ok = m_device.write(data, qint64(size)) == qint64(size);
        }
    }

    QIODevice &m_device;
    std::vector<char> m_buffer;
    size_t m_used = 0;
    bool m_ok = true;
};

// Text into the local 8-bit encoding, refusing anything the encoding would alter.
class Encoder
{
public:
    bool encode(const QString &text, QByteArray &bytes) const
    {
        QTextCodec::ConverterState state;
        state.flags |= QTextCodec::IgnoreHeader; // no byte-order mark
        bytes = m_codec->fromUnicode(text.constData(), text.size(), &state);
        if (state.invalidChars != 0 || state.remainingChars != 0) {
            return false;
        }
        // Not every codec counts what it replaces; the way back shows it.
        QTextCodec::ConverterState back;
        back.flags |= QTextCodec::IgnoreHeader;
        return m_codec->toUnicode(bytes.constData(), bytes.size(), &back) == text;
    }

private:
    QTextCodec *m_codec = QTextCodec::codecForLocale();
};

// Copies the lines in [begin, end), start lines rewritten; end is a line start or the end of the
// input. Returns true when one of them contains "exit": the lines before it are copied, it and
// the rest are not.
bool copyLines(const char *begin, const char *end, const QByteArray &startPrefix, Writer &writer)
{
    const char *stop = end;
    bool ended = false;
    if (const char *exitAt = find(begin, end, exitWord, 1)) {
        const char *lineFeed = findLast(begin, exitAt, '\n');
        stop = lineFeed ? lineFeed + 1 : begin;
        ended = true;
    }
    // Only a start line, a line ending in a line feed alone, and a last line with no line end
    // need work; the lines between them go out as they stand, in runs.
    const char *startAt = find(begin, stop, startWord, 3);
    const char *bareAt = findBareLineFeed(begin, stop);
    const char *lastLineFeed = findLast(begin, stop, '\n');
    const char *unterminated
        = stop > begin && stop[-1] != '\n' ? (lastLineFeed ? lastLineFeed + 1 : begin) : nullptr;
    const char *run = begin;
    const char *line = begin;
    for (;;) {
        const char *next = stop;
        for (const char *at : {startAt, bareAt, unterminated}) {
            if (at && at < next) {
                next = at;
            }
        }
        if (next == stop) {
            break;
        }
        if (next != unterminated) {
            const char *lineFeed = findLast(line, next, '\n');
            line = lineFeed ? lineFeed + 1 : line;
        } else {
            line = next;
        }

        const char *lineFeed
            = static_cast<const char *>(std::memchr(line, '\n', size_t(stop - line)));
        const char *after = lineFeed ? lineFeed + 1 : stop;
        const char *textEnd = lineFeed ? lineFeed : stop;
        // A carriage return before the line feed, or at the very end of the file, is no text.
        if (textEnd > line && textEnd[-1] == '\r') {
            --textEnd;
        }
        const bool isStart = startAt && startAt < after;
        writer.append(run, size_t(line - run));
        if (isStart && !startPrefix.isEmpty()) {
            writer.append(startPrefix);
            if (textEnd - line > 10) {
                writer.append(line + 10, size_t(textEnd - line - 10));
            }
        } else {
            writer.append(line, size_t(textEnd - line));
        }
        writer.append(lineEnd, 2);
        run = after;
        line = after;
        if (startAt && startAt < after) {
            startAt = find(after, stop, startWord, 3);
        }
        if (bareAt && bareAt < after) {
            bareAt = findBareLineFeed(after, stop);
        }
        if (unterminated && unterminated < after) {
            unterminated = nullptr;
        }
    }
    writer.append(run, size_t(stop - run));
    return ended;
}

bool rewriteBytes(QIODevice &input, std::vector<char> &buffer, size_t used, bool atEnd,
                  const QByteArray &startPrefix, Writer &writer)
{
    size_t start = 0;
    for (;;) {
        const char *base = buffer.data();
        // Whole lines only: up to the last line feed, or everything once the input has ended.
        const char *regionEnd = base + used;
        if (!atEnd) {
            const char *lineFeed = findLast(base + start, base + used, '\n');
            regionEnd = lineFeed ? lineFeed + 1 : nullptr;
        }
        if (regionEnd) {
            if (copyLines(base + start, regionEnd, startPrefix, writer)) {
                return true;
            }
            start = size_t(regionEnd - base);
        }
        if (atEnd) {
            return true;
        }
        const size_t kept = used - start;
        std::memmove(buffer.data(), buffer.data() + start, kept);
        used = kept;
        start = 0;
        if (used == buffer.size()) {
            buffer.resize(buffer.size() * 2);
        }
        if (!fill(input, buffer, used, atEnd)) {
            return false;
        }
    }
}

enum class Encoding { Utf32BigEndian, Utf32LittleEndian, Utf16BigEndian, Utf16LittleEndian, Utf8 };

struct ByteOrderMark
{
    Encoding encoding;
    const char *bytes;
    size_t size;
};

// In this order: the UTF-16 little-endian mark is a prefix of the UTF-32 one.
const ByteOrderMark byteOrderMarks[] = {
    {Encoding::Utf32BigEndian, "\x00\x00\xFE\xFF", 4},
    {Encoding::Utf32LittleEndian, "\xFF\xFE\x00\x00", 4},
    {Encoding::Utf16BigEndian, "\xFE\xFF", 2},
    {Encoding::Utf16LittleEndian, "\xFF\xFE", 2},
    {Encoding::Utf8, "\xEF\xBB\xBF", 3},
};

// Unicode input to text, in pieces of any size; fails on anything that is not valid input.
class Decoder
{
public:
    explicit Decoder(Encoding encoding) : m_encoding(encoding)
    {
        m_utf8State.flags |= QTextCodec::IgnoreHeader; // the mark is already taken off
    }

    bool decode(const char *data, size_t size, QString &text)
    {
        if (m_encoding == Encoding::Utf8) {
            text += m_utf8->toUnicode(data, int(size), &m_utf8State);
            return m_utf8State.invalidChars == 0;
        }
        m_carry.append(data, int(size));
        const bool utf32
            = m_encoding == Encoding::Utf32BigEndian || m_encoding == Encoding::Utf32LittleEndian;
        const bool bigEndian
            = m_encoding == Encoding::Utf32BigEndian || m_encoding == Encoding::Utf16BigEndian;
        const int unit = utf32 ? 4 : 2;
        const int whole = m_carry.size() - m_carry.size() % unit;
        const auto *bytes = reinterpret_cast<const uchar *>(m_carry.constData());
        text.reserve(text.size() + whole / unit);
        for (int i = 0; i < whole; i += unit) {
            uint code = 0;
            for (int k = 0; k < unit; ++k) {
                code = (code << 8) | bytes[i + (bigEndian ? k : unit - 1 - k)];
            }
            if (!utf32) {
                text.append(QChar(ushort(code)));
            } else if (code > 0x10FFFF || QChar::isSurrogate(code)) {
                return false;
            } else if (QChar::requiresSurrogates(code)) {
                text.append(QChar(QChar::highSurrogate(code)));
                text.append(QChar(QChar::lowSurrogate(code)));
            } else {
                text.append(QChar(ushort(code)));
            }
        }
        m_carry.remove(0, whole);
        return true;
    }

    // At the end of the input: false when it stopped inside a character.
    bool finish() const { return m_carry.isEmpty() && m_utf8State.remainingChars == 0; }

private:
    Encoding m_encoding;
    QTextCodec *m_utf8 = QTextCodec::codecForName("UTF-8");
    QTextCodec::ConverterState m_utf8State;
    QByteArray m_carry;
};

bool rewriteUnicode(QIODevice &input, std::vector<char> &buffer, size_t used, bool atEnd,
                    const ByteOrderMark &mark, const QString &languageCode, Writer &writer)
{
    Decoder decoder(mark.encoding);
    const Encoder encoder;
    QString text;
    QByteArray bytes;
    size_t from = mark.size;
    for (;;) {
        if (!decoder.decode(buffer.data() + from, used - from, text)
            || (atEnd && !decoder.finish())) {
            return false;
        }
        int start = 0;
        for (;;) {
            const int lineFeed = text.indexOf(QLatin1Char('\n'), start);
            if (lineFeed < 0 && (!atEnd || start == text.size())) {
                break;
            }
            int textEnd = lineFeed < 0 ? text.size() : lineFeed;
            if (textEnd > start && text.at(textEnd - 1) == QLatin1Char('\r')) {
                --textEnd;
            }
            const QStringRef line = text.midRef(start, textEnd - start);
            if (line.contains(QLatin1String(exitWord))) {
                return true;
            }
            QString out;
            if (line.contains(QLatin1String(startWord)) && !languageCode.isEmpty()) {
                out = QLatin1String("MORVA ") + languageCode + QLatin1Char(' ');
                if (line.size() > 10) {
                    out += line.mid(10);
                }
            } else {
                out = line.toString();
            }
            out += QLatin1String(lineEnd);
            if (!encoder.encode(out, bytes)) {
                return false;
            }
            writer.append(bytes);
            if (lineFeed < 0) {
                return true;
            }
            start = lineFeed + 1;
        }
        text.remove(0, start);
        if (atEnd) {
            return true;
        }
        used = 0;
        from = 0;
        if (!fill(input, buffer, used, atEnd)) {
            return false;
        }
    }
}

#ifndef Q_OS_WIN
// Makes the rename itself survive a power cut; where the folder cannot be opened, the rename
// stands all the same.
void syncFolder(const QString &fileName)
{
    const int folder = ::open(QFile::encodeName(QFileInfo(fileName).absolutePath()).constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}
#endif

} // namespace

bool EmulatorConfig::rewriteText(QIODevice &input, QIODevice &output, const QString &languageCode)
{
    // A small file gets small buffers; the byte-order mark needs its four bytes at least.
    const qint64 left = input.isSequential() ? qint64(blockSize) : input.size() - input.pos() + 1;
    const size_t capacity = size_t(qBound(qint64(64), left, qint64(blockSize)));
    std::vector<char> buffer(capacity);
    size_t used = 0;
    bool atEnd = false;
    if (!fill(input, buffer, used, atEnd)) {
        return false;
    }
    Writer writer(output, capacity);
    bool ok = true;
    const auto mark = std::find_if(
        std::begin(byteOrderMarks), std::end(byteOrderMarks), [&](const ByteOrderMark &m) {
            return used >= m.size && std::memcmp(buffer.data(), m.bytes, m.size) == 0;
        });
    if (mark != std::end(byteOrderMarks)) {
        ok = rewriteUnicode(input, buffer, used, atEnd, *mark, languageCode, writer);
    } else {
        // Without a mark every byte is one character, as in an 8-bit code page, so bytes that
        // mean nothing in the locale's encoding still come out as they went in.
        QByteArray startPrefix;
        if (!languageCode.isEmpty()) {
            ok = Encoder().encode(QLatin1String("MORVA ") + languageCode + QLatin1Char(' '),
                                  startPrefix);
        }
        ok = ok && rewriteBytes(input, buffer, used, atEnd, startPrefix, writer);
    }
    writer.append(endLine, sizeof endLine - 1);
    return writer.finish() && ok;
}

void EmulatorConfig::rewrite(const QString &installationFolder, const QString &languageCode)
{
    QString configName = installationFolder + QLatin1String(configFileName);
    QString scratchName = installationFolder + QLatin1String(scratchFileName);

    const QFileInfo configInfo(configName);
    if (configInfo.isSymLink()) {
        // The link stays; the file it points to gets the new text, from a scratch file beside it
        // so that the final rename stays within one folder.
        configName = configInfo.canonicalFilePath();
        if (configName.isEmpty()) {
            return; // a dangling link
        }
        scratchName = QFileInfo(configName).absolutePath() + QLatin1Char('/')
            + QLatin1String(scratchFileName);
    }

    // A missing file reads as empty. An existing one must open for writing too, as the game's
    // own tools would need: a file the player made read-only is left alone.
    QFile config(configName);
    QBuffer missing;
    QIODevice *input = &missing;
    const bool exists = configInfo.exists();
    if (exists) {
        if (!config.open(QIODevice::ReadWrite | QIODevice::ExistingOnly | QIODevice::Unbuffered)) {
            return;
        }
        input = &config;
    } else {
        missing.open(QIODevice::ReadOnly);
    }
#ifndef Q_OS_WIN
    struct stat configStatus = {};
    if (exists
        && (::fstat(config.handle(), &configStatus) != 0 || !S_ISREG(configStatus.st_mode))) {
        return;
    }
#endif

    // Whatever stands under the scratch name goes; a link planted there is removed, not
    // followed, and the exclusive create never follows one either.
    QFile::remove(scratchName);
    QFile scratch(scratchName);
    if (!scratch.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        return;
    }
    bool ok = rewriteText(*input, scratch, languageCode);
    config.close();
#ifdef Q_OS_WIN
    ok = ok && FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(scratch.handle())));
#else
    if (ok && exists) {
        if (::fchown(scratch.handle(), configStatus.st_uid, configStatus.st_gid) != 0) {
            // Only a privileged process may give a file away; the scratch file keeps ours.
        }
        // After fchown, which may clear the set-id bits.
        ok = ::fchmod(scratch.handle(), configStatus.st_mode & 07777) == 0;
    }
    ok = ok && ::fsync(scratch.handle()) == 0;
#endif
    scratch.close();
    ok = ok && scratch.error() == QFileDevice::NoError;

    // One atomic step: the configuration file holds either its old text or all of the new.
#ifdef Q_OS_WIN
    ok = ok
        && MoveFileExW(
             reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(scratchName).utf16()),
             reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(configName).utf16()),
             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
#else
    ok = ok
        && ::rename(QFile::encodeName(scratchName).constData(),
                    QFile::encodeName(configName).constData())
            == 0;
#endif
    if (!ok) {
        QFile::remove(scratchName);
        return;
    }
#ifndef Q_OS_WIN
    syncFolder(configName);
#endif
}
