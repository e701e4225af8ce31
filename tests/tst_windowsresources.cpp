#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtEndian>
#include <QtTest>

#include <optional>

// Compiles the program's Windows resource script with mingw's windres and reads the
// compiled resources back: the icon group that Windows and Qt show, and the manifest that
// decides how Windows runs the program.

namespace {

enum ResourceType : quint16 {
    Icon = 3, // RT_ICON
    GroupIcon = 14, // RT_GROUP_ICON
    Manifest = 24, // RT_MANIFEST
};

// A resource's type or name: a number, or a string.
struct ResourceId
{
    bool isName = false;
    quint16 number = 0;
    QString name;

    QString toString() const { return isName ? '"' + name + '"' : QString::number(number); }
};

struct Resource
{
    ResourceId type;
    ResourceId name;
    QByteArray data;
};

quint16 le16(const QByteArray &bytes, int pos)
{
    return qFromLittleEndian<quint16>(bytes.constData() + pos);
}

quint32 le32(const QByteArray &bytes, int pos)
{
    return qFromLittleEndian<quint32>(bytes.constData() + pos);
}

// Reads a type or name field at pos, moving pos past it; false when it runs past end.
bool readId(const QByteArray &bytes, int &pos, int end, ResourceId &id)
{
    if (pos + 2 > end) {
        return false;
    }
    if (le16(bytes, pos) == 0xFFFF) {
        if (pos + 4 > end) {
            return false;
        }
        id.number = le16(bytes, pos + 2);
        pos += 4;
        return true;
    }
    id.isName = true;
    for (; pos + 2 <= end; pos += 2) {
        const quint16 unit = le16(bytes, pos);
        if (unit == 0) {
            pos += 2;
            return true;
        }
        id.name.append(QChar(unit));
    }
    return false;
}

// A 32-bit .res file: a list of entries, each a header (sizes, type, name, flags) and the
// resource's bytes, both aligned on four bytes. The first entry is an empty marker.
std::optional<QVector<Resource>> parseRes(const QByteArray &bytes, QString *error)
{
    QVector<Resource> resources;
    int pos = 0;
    bool first = true;
    while (pos < bytes.size()) {
        if (pos + 8 > bytes.size()) {
            *error = QStringLiteral("truncated entry at %1").arg(pos);
            return std::nullopt;
        }
        const quint32 dataSize = le32(bytes, pos);
        const quint32 headerSize = le32(bytes, pos + 4);
        const qint64 end = qint64(pos) + headerSize + dataSize;
        if (headerSize < 8 || end > bytes.size()) {
            *error = QStringLiteral("entry at %1 overruns the file").arg(pos);
            return std::nullopt;
        }
        const int headerEnd = pos + int(headerSize);
        Resource resource;
        int field = pos + 8;
        if (!readId(bytes, field, headerEnd, resource.type)
            || !readId(bytes, field, headerEnd, resource.name)) {
            *error = QStringLiteral("bad type or name at %1").arg(pos);
            return std::nullopt;
        }
        resource.data = bytes.mid(headerEnd, int(dataSize));
        const bool marker
            = first && dataSize == 0 && !resource.type.isName && resource.type.number == 0;
        if (!marker) {
            resources.append(resource);
        }
        first = false;
        pos = int((end + 3) & ~qint64(3));
    }
    return resources;
}

struct GroupEntry
{
    int width = 0;
    int height = 0;
    int colourCount = 0;
    int planes = 0;
    int bitCount = 0;
    quint32 bytesInResource = 0;
    quint16 iconId = 0;
};

int maskStride(int width)
{
    return (width + 31) / 32 * 4;
}

// True where the AND mask of a bitmap icon marks (x, y) (from the top left) transparent.
bool masked(const QByteArray &icon, int maskOffset, int size, int x, int y)
{
    const int row = size - 1 - y; // bitmaps are stored bottom row first
    const auto byte = uchar(icon.at(maskOffset + row * maskStride(size) + x / 8));
    return byte & (0x80 >> (x % 8));
}

} // namespace

class TestWindowsResources : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void onlyTheIconGroupAndTheManifest();
    void iconGroupEntry_data();
    void iconGroupEntry();
    void manifestStatement_data();
    void manifestStatement();

private:
    const Resource *find(quint16 type, const ResourceId &name) const;
    QVector<GroupEntry> groupEntries() const;

    QTemporaryDir m_dir;
    QVector<Resource> m_resources;
};

void TestWindowsResources::initTestCase()
{
    const QString windres = QStringLiteral(QUILLMARSH_WINDRES);
    if (windres.isEmpty() || windres.endsWith(QLatin1String("NOTFOUND"))
        || !QFileInfo(windres).isExecutable()) {
        QFAIL("i686-w64-mingw32-windres is not installed (Debian: binutils-mingw-w64-i686); "
              "run scripts/setup.sh and configure again");
    }
    QVERIFY(m_dir.isValid());

    const QString resourceDir = QStringLiteral(QUILLMARSH_RESOURCE_DIR);
    const QString output = m_dir.filePath(QStringLiteral("quillmarsh.res"));
    QProcess process;
    process.setWorkingDirectory(m_dir.path());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(windres,
                  {QStringLiteral("--preprocessor=" QUILLMARSH_RC_PREPROCESSOR),
                   QStringLiteral("--preprocessor-arg=-E"),
                   QStringLiteral("--preprocessor-arg=-xc"),
                   QStringLiteral("--preprocessor-arg=-DRC_INVOKED"),
                   QStringLiteral("--include-dir=") + resourceDir,
                   QStringLiteral("--input-format=rc"), QStringLiteral("--output-format=res"),
                   QStringLiteral("--input=") + resourceDir + QStringLiteral("/quillmarsh.rc"),
                   QStringLiteral("--output=") + output});
    QVERIFY2(process.waitForFinished(60000), "windres did not finish");
    const QByteArray log = process.readAll();
    QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
             log.constData());

    QFile res(output);
    QVERIFY(res.open(QIODevice::ReadOnly));
    QString error;
    const auto parsed = parseRes(res.readAll(), &error);
    QVERIFY2(parsed, qPrintable(error));
    m_resources = *parsed;
}

const Resource *TestWindowsResources::find(quint16 type, const ResourceId &name) const
{
    for (const Resource &resource : m_resources) {
        if (!resource.type.isName && resource.type.number == type
            && resource.name.isName == name.isName && resource.name.number == name.number
            && resource.name.name == name.name) {
            return &resource;
        }
    }
    return nullptr;
}

QVector<GroupEntry> TestWindowsResources::groupEntries() const
{
    ResourceId name;
    name.isName = true;
    name.name = QStringLiteral("IDI_ICON1");
    const Resource *group = find(GroupIcon, name);
    if (!group || group->data.size() < 6 || le16(group->data, 0) != 0
        || le16(group->data, 2) != 1) {
        return {};
    }
    const int count = le16(group->data, 4);
    if (group->data.size() < 6 + 14 * count) {
        return {};
    }
    QVector<GroupEntry> entries;
    for (int i = 0; i < count; ++i) {
        const int at = 6 + 14 * i;
        GroupEntry entry;
        entry.width = uchar(group->data.at(at));
        entry.height = uchar(group->data.at(at + 1));
        entry.colourCount = uchar(group->data.at(at + 2));
        entry.planes = le16(group->data, at + 4);
        entry.bitCount = le16(group->data, at + 6);
        entry.bytesInResource = le32(group->data, at + 8);
        entry.iconId = le16(group->data, at + 12);
        entries.append(entry);
    }
    return entries;
}

void TestWindowsResources::onlyTheIconGroupAndTheManifest()
{
    const QVector<GroupEntry> entries = groupEntries();
    QVERIFY2(!entries.isEmpty(), "no icon group named \"IDI_ICON1\"");

    QSet<quint16> referencedIcons;
    for (const GroupEntry &entry : entries) {
        referencedIcons.insert(entry.iconId);
    }
    QSet<quint16> icons;
    int groups = 0;
    int manifests = 0;
    for (const Resource &resource : m_resources) {
        const QString what = resource.type.toString() + ' ' + resource.name.toString();
        QVERIFY2(!resource.type.isName, qPrintable("unexpected resource " + what));
        switch (resource.type.number) {
        case Icon:
            QVERIFY2(!resource.name.isName, qPrintable("icon image with a name: " + what));
            icons.insert(resource.name.number);
            break;
        case GroupIcon:
            QVERIFY2(resource.name.isName && resource.name.name == QLatin1String("IDI_ICON1"),
                     qPrintable("icon group other than \"IDI_ICON1\": " + what));
            ++groups;
            break;
        case Manifest:
            QVERIFY2(!resource.name.isName && resource.name.number == 1,
                     qPrintable("manifest other than number 1: " + what));
            ++manifests;
            break;
        default:
            QFAIL(qPrintable("unexpected resource " + what));
        }
    }
    QCOMPARE(groups, 1);
    QCOMPARE(manifests, 1);
    // Every image belongs to the group and every image of the group is there.
    QCOMPARE(icons, referencedIcons);
}

void TestWindowsResources::iconGroupEntry_data()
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

void TestWindowsResources::iconGroupEntry()
{
    QFETCH(int, index);
    QFETCH(int, size);
    QFETCH(int, bits);
    QFETCH(bool, png);

    const QVector<GroupEntry> entries = groupEntries();
    QCOMPARE(entries.size(), 7);
    const GroupEntry &entry = entries.at(index);
    QCOMPARE(entry.width, size % 256); // 256 is written as 0
    QCOMPARE(entry.height, size % 256);
    QCOMPARE(entry.colourCount, 0); // 0 for 256 colours or more
    QCOMPARE(entry.planes, 1);
    QCOMPARE(entry.bitCount, bits);

    ResourceId id;
    id.number = entry.iconId;
    const Resource *image = find(Icon, id);
    QVERIFY2(image, qPrintable(QStringLiteral("icon image %1 is missing").arg(entry.iconId)));
    const QByteArray &data = image->data;
    // Windows reads this many bytes for the image.
    QCOMPARE(entry.bytesInResource, quint32(data.size()));

    const int centre = size / 2;
    if (png) {
        QVERIFY2(data.startsWith("\x89PNG\r\n\x1a\n"), "not stored as PNG");
        QVERIFY(data.size() >= 8 + 8 + 13);
        QCOMPARE(data.mid(12, 4), QByteArray("IHDR"));
        QCOMPARE(qFromBigEndian<quint32>(data.constData() + 16), quint32(size));
        QCOMPARE(qFromBigEndian<quint32>(data.constData() + 20), quint32(size));
        QCOMPARE(int(data.at(24)), 8); // bits per sample
        QCOMPARE(int(data.at(25)), 6); // colour with alpha
        const QImage decoded = QImage::fromData(data, "PNG");
        QCOMPARE(decoded.size(), QSize(size, size));
        QCOMPARE(qAlpha(decoded.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(decoded.pixel(centre, centre)), 255);
        return;
    }

    QVERIFY2(!data.startsWith("\x89PNG"), "stored as PNG, expected a bitmap");
    QVERIFY(data.size() >= 40);
    QCOMPARE(le32(data, 0), quint32(40)); // BITMAPINFOHEADER
    QCOMPARE(qint32(le32(data, 4)), size);
    QCOMPARE(qint32(le32(data, 8)), 2 * size); // the colour image and the mask
    QCOMPARE(int(le16(data, 12)), 1);
    QCOMPARE(int(le16(data, 14)), bits);
    QCOMPARE(le32(data, 16), quint32(0)); // BI_RGB: uncompressed

    const quint32 coloursUsed = le32(data, 32);
    int maskOffset = 0;
    if (bits == 8) {
        QVERIFY2(coloursUsed == 0 || coloursUsed == 256, "palette is not of 256 colours");
        const int stride = (size + 3) / 4 * 4;
        maskOffset = 40 + 256 * 4 + stride * size;
    } else {
        QCOMPARE(coloursUsed, quint32(0));
        maskOffset = 40 + 4 * size * size;
        // Alpha (from the top left): clear in the rounded-off corner, full in the middle,
        // and in between along the edges.
        auto alpha = [&](int x, int y) {
            return uchar(data.at(40 + ((size - 1 - y) * size + x) * 4 + 3));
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
    QCOMPARE(data.size(), maskOffset + maskStride(size) * size);
    QVERIFY2(masked(data, maskOffset, size, 0, 0), "the corner is not transparent in the mask");
    QVERIFY2(!masked(data, maskOffset, size, centre, centre),
             "the middle is transparent in the mask");
}

void TestWindowsResources::manifestStatement_data()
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

void TestWindowsResources::manifestStatement()
{
    QFETCH(QString, path);
    QFETCH(QString, attribute);
    QFETCH(QString, value);

    ResourceId one;
    one.number = 1;
    const Resource *manifest = find(Manifest, one);
    QVERIFY2(manifest, "no manifest resource 1");

    // Windows refuses to start a program whose manifest is malformed or in the wrong
    // namespace, so the whole document is read, not searched for strings.
    QXmlStreamReader xml(manifest->data);
    QStringList open;
    QStringList found;
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement) {
            open.append(xml.name().toString());
            if (open.size() == 1) {
                QCOMPARE(xml.namespaceUri().toString(),
                         QStringLiteral("urn:schemas-microsoft-com:asm.v1"));
            }
            if (xml.name() == QLatin1String("trustInfo")) {
                QCOMPARE(xml.namespaceUri().toString(),
                         QStringLiteral("urn:schemas-microsoft-com:asm.v3"));
            }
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

QTEST_GUILESS_MAIN(TestWindowsResources)
#include "tst_windowsresources.moc"
