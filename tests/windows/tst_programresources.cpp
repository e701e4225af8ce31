#include <QCoreApplication>
#include <QDir>
#include <QXmlStreamReader>
#include <QtEndian>
#include <QtTest>

#include <qt_windows.h>

// The Windows resources of the built program, read back from quillmarsh-settings.exe the way
// Windows reads them: the icon group that Windows and Qt show, and the manifest that decides how
// Windows runs the program. The program lies beside this test, as in the player's folder.

namespace {

// The resource types, as numbers (the RT_ names follow the build's character set).
const LPCWSTR iconType = MAKEINTRESOURCEW(3);
const LPCWSTR groupIconType = MAKEINTRESOURCEW(14);
const LPCWSTR manifestType = MAKEINTRESOURCEW(24);

QString resourceName(LPCWSTR name)
{
    return IS_INTRESOURCE(name)
        ? QString::number(quintptr(name))
        : QLatin1Char('"') + QString::fromWCharArray(name) + QLatin1Char('"');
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

} // namespace

class TestProgramResources : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void onlyTheIconGroupAndTheManifest();
    void iconGroupEntry_data();
    void iconGroupEntry();
    void manifestStatement_data();
    void manifestStatement();

private:
    QByteArray resource(LPCWSTR type, LPCWSTR name) const;
    QVector<GroupEntry> groupEntries() const;

    HMODULE m_program = nullptr;
};

void TestProgramResources::initTestCase()
{
    const QString program = QDir::toNativeSeparators(QCoreApplication::applicationDirPath()
                                                     + QStringLiteral("/quillmarsh-settings.exe"));
    m_program = LoadLibraryExW(reinterpret_cast<const wchar_t *>(program.utf16()), nullptr,
                               LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    QVERIFY2(
        m_program,
        qPrintable(QStringLiteral("cannot load %1: error %2").arg(program).arg(GetLastError())));
}

void TestProgramResources::cleanupTestCase()
{
    if (m_program)
        FreeLibrary(m_program);
}

QByteArray TestProgramResources::resource(LPCWSTR type, LPCWSTR name) const
{
    const HRSRC found = FindResourceW(m_program, name, type);
    if (!found)
        return {};
    const HGLOBAL loaded = LoadResource(m_program, found);
    const void *data = loaded ? LockResource(loaded) : nullptr;
    if (!data)
        return {};
    return QByteArray(static_cast<const char *>(data), int(SizeofResource(m_program, found)));
}

QVector<GroupEntry> TestProgramResources::groupEntries() const
{
    const QByteArray group = resource(groupIconType, L"IDI_ICON1");
    if (group.size() < 6 || qFromLittleEndian<quint16>(group.constData() + 2) != 1)
        return {};
    const int count = qFromLittleEndian<quint16>(group.constData() + 4);
    if (group.size() < 6 + 14 * count)
        return {};
    QVector<GroupEntry> entries;
    for (int i = 0; i < count; ++i) {
        const char *at = group.constData() + 6 + 14 * i;
        GroupEntry entry;
        entry.width = uchar(at[0]);
        entry.height = uchar(at[1]);
        entry.colourCount = uchar(at[2]);
        entry.planes = qFromLittleEndian<quint16>(at + 4);
        entry.bitCount = qFromLittleEndian<quint16>(at + 6);
        entry.bytesInResource = qFromLittleEndian<quint32>(at + 8);
        entry.iconId = qFromLittleEndian<quint16>(at + 12);
        entries.append(entry);
    }
    return entries;
}

void TestProgramResources::onlyTheIconGroupAndTheManifest()
{
    // Every resource of the program, as "type name".
    QStringList found;
    struct Walk
    {
        static BOOL CALLBACK name(HMODULE, LPCWSTR type, LPWSTR name, LONG_PTR list)
        {
            reinterpret_cast<QStringList *>(list)->append(resourceName(type) + QLatin1Char(' ')
                                                          + resourceName(name));
            return TRUE;
        }
        static BOOL CALLBACK type(HMODULE module, LPWSTR type, LONG_PTR list)
        {
            EnumResourceNamesW(module, type, &Walk::name, list);
            return TRUE;
        }
    };
    EnumResourceTypesW(m_program, &Walk::type, reinterpret_cast<LONG_PTR>(&found));

    QStringList expected {QStringLiteral("14 \"IDI_ICON1\""), QStringLiteral("24 1")};
    for (const GroupEntry &entry : groupEntries())
        expected.append(QStringLiteral("3 %1").arg(entry.iconId));
    found.sort();
    expected.sort();
    QCOMPARE(found, expected);
}

void TestProgramResources::iconGroupEntry_data()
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

void TestProgramResources::iconGroupEntry()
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
    QCOMPARE(entry.colourCount, 0);
    QCOMPARE(entry.planes, 1);
    QCOMPARE(entry.bitCount, bits);

    const QByteArray image = resource(iconType, MAKEINTRESOURCEW(entry.iconId));
    QVERIFY2(!image.isEmpty(), qPrintable(QStringLiteral("no icon image %1").arg(entry.iconId)));
    QCOMPARE(entry.bytesInResource, quint32(image.size()));
    if (png) {
        QVERIFY2(image.startsWith("\x89PNG\r\n\x1a\n"), "not stored as PNG");
    } else {
        QVERIFY(image.size() >= 40);
        QCOMPARE(qFromLittleEndian<quint32>(image.constData()), quint32(40)); // BITMAPINFOHEADER
        QCOMPARE(qFromLittleEndian<qint32>(image.constData() + 4), size);
        QCOMPARE(qFromLittleEndian<quint16>(image.constData() + 14), quint16(bits));
    }

    // Windows itself makes an icon of that size from it.
    std::vector<BYTE> bytes(image.begin(), image.end());
    const HICON icon = CreateIconFromResourceEx(bytes.data(), DWORD(bytes.size()), TRUE, 0x00030000,
                                                size, size, LR_DEFAULTCOLOR);
    QVERIFY2(
        icon,
        qPrintable(QStringLiteral("Windows cannot read the image: error %1").arg(GetLastError())));
    ICONINFO info {};
    const bool read = GetIconInfo(icon, &info);
    BITMAP mask {};
    if (read)
        GetObjectW(info.hbmMask, sizeof mask, &mask);
    if (info.hbmMask)
        DeleteObject(info.hbmMask);
    if (info.hbmColor)
        DeleteObject(info.hbmColor);
    DestroyIcon(icon);
    QVERIFY(read);
    QCOMPARE(int(mask.bmWidth), size);
}

void TestProgramResources::manifestStatement_data()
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
    row("execution level", level, "level", "asInvoker");
    row("no UI access", level, "uiAccess", "false");
    row("assembly name", identity, "name", "Microsoft.Windows.Common-Controls");
    row("assembly version", identity, "version", "6.0.0.0");
    row("any processor", identity, "processorArchitecture", "*");
    row("public key token", identity, "publicKeyToken", "6595b64144ccf1df");
}

void TestProgramResources::manifestStatement()
{
    QFETCH(QString, path);
    QFETCH(QString, attribute);
    QFETCH(QString, value);

    const QByteArray manifest = resource(manifestType, MAKEINTRESOURCEW(1));
    QVERIFY2(!manifest.isEmpty(), "no manifest resource 1");
    // Windows refuses to start a program whose manifest is malformed, so the whole document is
    // read, not searched for strings.
    QXmlStreamReader xml(manifest);
    QStringList open;
    QStringList found;
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement) {
            open.append(xml.name().toString());
            if (open.join(QLatin1Char('/')) == path)
                found.append(xml.attributes().value(attribute).toString());
        } else if (xml.isEndElement()) {
            open.removeLast();
        }
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(found, QStringList {value});
}

QTEST_GUILESS_MAIN(TestProgramResources)
#include "tst_programresources.moc"
