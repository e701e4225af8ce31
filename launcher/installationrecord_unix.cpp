#include "installationrecord.h"

#include "filereplacement.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Longer lines are kept byte for byte but are no value of ours: reading them whole would let
// any file cost any amount of memory.
constexpr int maxLineLength = 1 << 20;

// Reads a line of at most maxLineLength bytes with its line end, or a piece of a longer one.
// A line ends at a carriage return, a line feed or the two together, as in Qt's own INI files.
class LineReader
{
public:
    explicit LineReader(QIODevice &device) : m_device(device) { }

    // False at the end of the input or when it cannot be read.
    bool next()
    {
        m_atLineStart = m_piece.isEmpty() || endsLine();
        m_start += m_piece.size();
        int end = pieceEnd();
        if (end < 0) {
            m_buffer.remove(0, m_start);
            m_start = 0;
            while ((end = pieceEnd()) < 0) {
                const QByteArray more = m_device.read(64 * 1024);
                m_inputEnded = more.isEmpty();
                m_buffer += more;
            }
        }
        m_piece = QByteArray::fromRawData(m_buffer.constData() + m_start, end - m_start);
        return !m_piece.isEmpty();
    }
    const QByteArray &piece() const { return m_piece; }
    // The piece is a whole line, not part of a longer one.
    bool isLine() const
    {
        return m_atLineStart
            && (endsLine() || (m_inputEnded && m_start + m_piece.size() == m_buffer.size()));
    }
    bool endsLine() const { return m_piece.endsWith('\n') || m_piece.endsWith('\r'); }

private:
    // Where the piece at m_start ends, or -1 when more of the input must be read to tell: the
    // line does not end in the buffer, or ends with a carriage return that may be followed by
    // the line feed of a CRLF.
    int pieceEnd() const
    {
        const char *const begin = m_buffer.constData() + m_start;
        const char *const end = m_buffer.constData() + m_buffer.size();
        const char *const at
            = std::find_if(begin, end, [](char c) { return c == '\r' || c == '\n'; });
        if (at - begin > maxLineLength)
            return m_start + maxLineLength;
        if (at == end || (*at == '\r' && at + 1 == end))
            return m_inputEnded ? m_buffer.size() : -1;
        return int(at - m_buffer.constData()) + (*at == '\r' && at[1] == '\n' ? 2 : 1);
    }

    QIODevice &m_device;
    QByteArray m_buffer; // the piece at m_start, and what follows it
    int m_start = 0;
    bool m_inputEnded = false;
    QByteArray m_piece;
    bool m_atLineStart = true;
};

// Where the value of a NAME=text line starts, when the line names that value: names match
// without regard to case and blanks around them, as in the registry's own editor.
int valueStart(const QByteArray &line, const QString &name)
{
    const int equals = line.indexOf('=');
    if (equals < 0
        || QString::fromUtf8(line.left(equals).trimmed()).compare(name, Qt::CaseInsensitive) != 0)
        return -1;
    return equals + 1;
}

QByteArray withoutLineEnd(const QByteArray &line)
{
    QByteArray text = line;
    if (text.endsWith('\n'))
        text.chop(1);
    if (text.endsWith('\r'))
        text.chop(1);
    return text;
}

// A record that is not a regular file reads as missing: opening a FIFO would wait forever.
bool openForReading(QFile &file)
{
    const int fd
        = ::open(QFile::encodeName(file.fileName()).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status = {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return false;
    }
    return file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
}

// Puts the value into the first line that names it, or into a new last line, and copies
// every other byte as it stands.
bool replaceValue(QIODevice &input, QIODevice &output, const QString &name, const QString &value)
{
    LineReader reader(input);
    bool replaced = false;
    bool endsLine = true;
    QByteArray lineEnd = "\n"; // the record's last line end, for a new line
    while (reader.next()) {
        QByteArray piece = reader.piece();
        const int start = reader.isLine() && !replaced ? valueStart(piece, name) : -1;
        if (start >= 0) {
            piece = piece.left(start) + value.toUtf8() + piece.mid(withoutLineEnd(piece).size());
            replaced = true;
        }
        if (output.write(piece) != piece.size())
            return false;
        endsLine = reader.endsLine();
        if (endsLine)
            lineEnd = piece.mid(withoutLineEnd(piece).size());
    }
    if (!input.atEnd())
        return false;
    if (!replaced) {
        // A new last line, with the line ends the record already has.
        const QByteArray line
            = (endsLine ? QByteArray() : lineEnd) + name.toUtf8() + '=' + value.toUtf8() + lineEnd;
        return output.write(line) == line.size();
    }
    return true;
}

} // namespace

InstallationRecord::InstallationRecord()
{
    // Like a registry key, a missing record is created empty wherever that is allowed.
    const QString name = fileName();
    QDir().mkpath(QFileInfo(name).absolutePath());
    QFile file(name);
    file.open(QIODevice::WriteOnly | QIODevice::NewOnly);
}

QString InstallationRecord::fileName()
{
    QString folder = qEnvironmentVariable("QUILLMARSH_REGISTRY_DIR");
    if (folder.isEmpty())
        folder = QStringLiteral("/etc/xdg");
    return folder + QStringLiteral("/VARNOK/VARNOKQUILLMARSH.conf");
}

QString InstallationRecord::value(const QString &name) const
{
    QFile file(fileName());
    if (openForReading(file)) {
        LineReader reader(file);
        while (reader.next()) {
            const QByteArray line = withoutLineEnd(reader.piece());
            const int start = reader.isLine() ? valueStart(line, name) : -1;
            if (start >= 0)
                return QString::fromUtf8(line.mid(start));
        }
    }
    return QStringLiteral("ERROR");
}

bool InstallationRecord::lock()
{
    const QString name = fileName();
    m_file.reset(new FileReplacement(name, name + QStringLiteral(".new")));
    return m_file->lock();
}

void InstallationRecord::setLanguage(const QString &language) const
{
    const QString name = fileName();
    // Under the lock that lock() took, when it did.
    std::unique_ptr<FileReplacement> own;
    if (!m_file)
        own.reset(new FileReplacement(name, name + QStringLiteral(".new")));
    FileReplacement &record = m_file ? *m_file : *own;
    // A record the player may write, in a folder the player may not, is still saved, so that it
    // agrees with the configuration; it is a few hundred bytes, written in one go.
    record.setDirectWriteFallback(true);
    record.replace([&language](QIODevice &input, QIODevice &output) {
        return replaceValue(input, output, QStringLiteral("LANGUAGE"), language);
    });
}
