/*
 * Parses an icon group resource into IconGroupEntry records and checks each entry, with the image
 * it names, against the table addIconRows lays out; it also reads a manifest as XML to check one
 * statement per row of addManifestRows. The add functions build QtTest data tables, so a test's
 * data function calls them and its body passes each row's values to the matching check function.
 * Icon group and bitmap fields are read little-endian through le16 and le32, while the PNG
 * header's fields are big-endian.
 */
#include "iconresources.h"

#include <QImage>
#include <QStringList>
#include <QXmlStreamReader>
#include <QtEndian>
#include <QtTest>

namespace {

// Reads at pos without a bounds check, so the caller must have checked that pos + 2 (or pos + 4
// for le32) lies within bytes.
quint16 le16(const QByteArray &bytes, int pos)
{
    return qFromLittleEndian<quint16>(bytes.constData() + pos);
}

quint32 le32(const QByteArray &bytes, int pos)
{
    return qFromLittleEndian<quint32>(bytes.constData() + pos);
}

int maskStride(int width)
{
    // Each mask row has one bit per pixel, rounded up to whole 4-byte words: width 48 gives (48 +
    // 31) / 32 * 4 = 8 bytes, and width 16 gives 4 bytes, though 2 would hold its bits.
    return (width + 31) / 32 * 4;
}

// True where the AND mask of a bitmap icon marks (x, y) (from the top left) transparent.
bool masked(const QByteArray &icon, int maskOffset, int size, int x, int y)
{
    const int row = size - 1 - y; // bitmaps are stored bottom row first
    // Bit x % 8 is counted from the high bit of byte x / 8: x = 10 reads byte 1 against 0x80 >> 2
    // = 0x20.
    const auto byte = uchar(icon.at(maskOffset + row * maskStride(size) + x / 8));
    return byte & (0x80 >> (x % 8));
}

} // namespace

QVector<IconGroupEntry> readIconGroup(const QByteArray &group)
{
    // The six-byte header must hold a reserved 0, type 1 and the entry count.
    if (group.size() < 6 || le16(group, 0) != 0 || le16(group, 2) != 1) {
        return {};
    }
    const int count = le16(group, 4);
    // Each entry takes 14 bytes after the header, so 7 entries need 104 bytes; a short group
    // yields no entries at all rather than a partial list.
    if (group.size() < 6 + 14 * count) {
        return {};
    }
    QVector<IconGroupEntry> entries;
    for (int i = 0; i < count; ++i) {
        // Byte at + 3 is reserved and is skipped.
        const int at = 6 + 14 * i;
        IconGroupEntry entry;
        entry.width = uchar(group.at(at));
        entry.height = uchar(group.at(at + 1));
        entry.colourCount = uchar(group.at(at + 2));
        entry.planes = le16(group, at + 4);
        entry.bitCount = le16(group, at + 6);
        entry.bytesInResource = le32(group, at + 8);
        entry.iconId = le16(group, at + 12);
        entries.append(entry);
    }
    return entries;
}

void addIconRows()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("bits");
    QTest::addColumn<bool>("png");

    QTest::newRow("48 px, 256 colours") << 0 << 48 << 8 << false;
    QTest::newRow("32 px, 256 colours") << 1 << 32 << 8 << false;
    QTest::newRow("16 px, 256 colours") << 2 << 16 << 8 << false;
    QTest::newRow("256 px, alpha, PNG") << 3 << 256 << 32 << true;
    QTest::newRow("48 px, alpha") << 4 << 48 << 32 << false;
    QTest::newRow("32 px, alpha") << 5 << 32 << 32 << false;
    QTest::newRow("16 px, alpha") << 6 << 16 << 32 << false;
}

void checkIcon(const IconGroupEntry &entry, const QByteArray &image, int size, int bits, bool png)
{
    QCOMPARE(entry.width, size % 256); // 256 is written as 0
    QCOMPARE(entry.height, size % 256);
    QCOMPARE(entry.colourCount, 0); // 0 for 256 colours or more
    QCOMPARE(entry.planes, 1);
    QCOMPARE(entry.bitCount, bits);
    // Windows reads this many bytes for the image.
    QCOMPARE(entry.bytesInResource, quint32(image.size()));

    const int centre = size / 2;
    if (png) {
        QVERIFY2(image.startsWith("\x89PNG\r\n\x1a\n"), "not stored as PNG");
        // Needs 29 bytes: the 8-byte signature, the IHDR chunk's length and type, then its 13 data
        // bytes, where width and height sit at 16 and 20.
        QVERIFY(image.size() >= 8 + 8 + 13);
        QCOMPARE(image.mid(12, 4), QByteArray("IHDR"));
        QCOMPARE(qFromBigEndian<quint32>(image.constData() + 16), quint32(size));
        QCOMPARE(qFromBigEndian<quint32>(image.constData() + 20), quint32(size));
        QCOMPARE(int(image.at(24)), 8); // bits per sample
        QCOMPARE(int(image.at(25)), 6); // colour with alpha
        const QImage decoded = QImage::fromData(image, "PNG");
        QCOMPARE(decoded.size(), QSize(size, size));
        QCOMPARE(qAlpha(decoded.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(decoded.pixel(centre, centre)), 255);
        return;
    }

    QVERIFY2(!image.startsWith("\x89PNG"), "stored as PNG, expected a bitmap");
    QVERIFY(image.size() >= 40);
    QCOMPARE(le32(image, 0), quint32(40)); // BITMAPINFOHEADER
    QCOMPARE(qint32(le32(image, 4)), size);
    QCOMPARE(qint32(le32(image, 8)), 2 * size); // the colour image and the mask
    QCOMPARE(int(le16(image, 12)), 1);
    QCOMPARE(int(le16(image, 14)), bits);
    QCOMPARE(le32(image, 16), quint32(0)); // BI_RGB: uncompressed

    const quint32 coloursUsed = le32(image, 32);
    int maskOffset = 0;
    if (bits == 8) {
        QVERIFY2(coloursUsed == 0 || coloursUsed == 256, "palette is not of 256 colours");
        // An 8-bit row is padded to 4 bytes, so size 48 keeps 48 bytes per row. The mask then
        // follows the 40-byte header, the 1024-byte palette and the pixels: 40 + 1024 + 48 * 48 =
        // 3368.
        const int stride = (size + 3) / 4 * 4;
        maskOffset = 40 + 256 * 4 + stride * size;
    } else {
        QCOMPARE(coloursUsed, quint32(0));
        // Rows of 4-byte pixels need no padding, so for size 48 the mask starts at 40 + 9216 =
        // 9256.
        maskOffset = 40 + 4 * size * size;
        // Alpha (from the top left): clear in the rounded-off corner, full in the middle,
        // and in between along the edges.
        auto alpha = [&](int x, int y) {
            // Byte 3 of each 4-byte pixel is taken as alpha, and the row index is flipped because
            // bitmap rows are stored bottom first.
            return uchar(image.at(40 + ((size - 1 - y) * size + x) * 4 + 3));
        };
        QVERIFY(alpha(0, 0) < 128);
        QCOMPARE(int(alpha(centre, centre)), 255);
        bool partial = false;
        for (int y = 0; y < size && !partial; ++y) {
            for (int x = 0; x < size && !partial; ++x) {
                partial = alpha(x, y) > 0 && alpha(x, y) < 255;
            }
        }
        QVERIFY2(partial, "no partly transparent pixel: the alpha channel is not used");
    }
    // The image must end exactly where the mask ends: for an 8-bit image of size 48 that is 3368 +
    // 8 * 48 = 3752 bytes.
    QCOMPARE(image.size(), maskOffset + maskStride(size) * size);
    QVERIFY2(masked(image, maskOffset, size, 0, 0), "the corner is not transparent in the mask");
    QVERIFY2(!masked(image, maskOffset, size, centre, centre),
             "the middle is transparent in the mask");
}

void addManifestRows()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("attribute");
    QTest::addColumn<QString>("value");

    const QString level
        = QStringLiteral("assembly/trustInfo/security/requestedPrivileges/requestedExecutionLevel");
    const QString identity
        = QStringLiteral("assembly/dependency/dependentAssembly/assemblyIdentity");
    auto row = [](const char *tag, const QString &path, const char *attribute, const char *value) {
        QTest::newRow(tag) << path << QString::fromLatin1(attribute) << QString::fromLatin1(value);
    };
    row("manifest version", QStringLiteral("assembly"), "manifestVersion", "1.0");
    row("execution level", level, "level", "asInvoker");
    row("no UI access", level, "uiAccess", "false");
    row("assembly type", identity, "type", "win32");
    row("assembly name", identity, "name", "Microsoft.Windows.Common-Controls");
    row("assembly version", identity, "version", "6.0.0.0");
    row("any processor", identity, "processorArchitecture", "*");
    row("any language", identity, "language", "*");
    row("public key token", identity, "publicKeyToken", "6595b64144ccf1df");
}

void checkManifestStatement(const QByteArray &manifest, const QString &path,
                            const QString &attribute, const QString &value)
{
    // Windows refuses to start a program whose manifest is malformed or in the wrong
    // namespace, so the whole document is read, not searched for strings.
    QXmlStreamReader xml(manifest);
    // open is the stack of element names from the root to the current element.
    QStringList open;
    // Collects the attribute at every element whose path matches, so a missing statement, a
    // repeated one or a different value all fail the final comparison; a matching element without
    // the attribute adds an empty string.
    QStringList found;
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement) {
            open.append(xml.name().toString());
            if (open.size() == 1) {
                // Only the root is checked against asm.v1, while trustInfo must be in asm.v3
                // wherever it stands.
                QCOMPARE(xml.namespaceUri().toString(),
                         QStringLiteral("urn:schemas-microsoft-com:asm.v1"));
            }
            if (xml.name() == QLatin1String("trustInfo")) {
                QCOMPARE(xml.namespaceUri().toString(),
                         QStringLiteral("urn:schemas-microsoft-com:asm.v3"));
            }
            // The path joins local names only, so namespace prefixes make no difference to the
            // match.
            if (open.join('/') == path) {
                found.append(xml.attributes().value(attribute).toString());
            }
        } else if (xml.isEndElement()) {
            open.removeLast();
        }
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(found, QStringList {value});
}
