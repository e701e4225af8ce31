// libFuzzer target: the configuration rewrite of arbitrary bytes. The first byte picks the
// language code and the locale's encoding, the rest is the file. Whatever the rewrite agrees
// to write must be a whole configuration; input without a byte-order mark must come out as a
// plain line-by-line reading of the rules says.

#include "emulatorconfig.h"

#include <QBuffer>
#include <QList>
#include <QTextCodec>

#include <cstdint>
#include <cstdlib>

namespace {

QByteArray lineByLine(const QByteArray &input, const QByteArray &startPrefix)
{
    QList<QByteArray> lines = input.split('\n');
    if (lines.last().isEmpty()) {
        lines.removeLast();
    }
    QByteArray output;
    for (QByteArray line : lines) {
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        if (line.contains("exit")) {
            break;
        }
        if (line.contains("MORVA") && !startPrefix.isEmpty()) {
            line = startPrefix + (line.size() > 10 ? line.mid(10) : QByteArray());
        }
        output += line + "\r\n";
    }
    return output + "exit\r\n";
}

bool hasByteOrderMark(const QByteArray &bytes)
{
    return bytes.startsWith("\xEF\xBB\xBF") || bytes.startsWith("\xFE\xFF")
        || bytes.startsWith("\xFF\xFE") || bytes.startsWith(QByteArray("\x00\x00\xFE\xFF", 4));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    static const char *const codes[] = {"GER", "AMR", "", "\xE2\x82\xAC"};
    const char *code = codes[data[0] % 4];
    QTextCodec::setCodecForLocale(
        QTextCodec::codecForName(data[0] & 0x80 ? "ISO-8859-1" : "UTF-8"));
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), int(size - 1));

    QBuffer input;
    input.setData(bytes);
    input.open(QIODevice::ReadOnly);
    QBuffer output;
    output.open(QIODevice::WriteOnly);
    if (!EmulatorConfig::rewriteText(input, output, QString::fromUtf8(code))) {
        return 0; // the rewrite would leave the file as it is
    }
    const QByteArray text = output.data();
    if (!text.endsWith("exit\r\n") || text.indexOf("exit") != text.size() - 6) {
        std::abort();
    }
    for (int at = text.indexOf('\n'); at >= 0; at = text.indexOf('\n', at + 1)) {
        if (at == 0 || text.at(at - 1) != '\r') {
            std::abort();
        }
    }
    if (!hasByteOrderMark(bytes) && code[0] != '\xE2') {
        const QByteArray startPrefix = *code ? QByteArray("MORVA ") + code + ' ' : QByteArray();
        if (text != lineByLine(bytes, startPrefix)) {
            std::abort();
        }
    }
    return 0;
}
