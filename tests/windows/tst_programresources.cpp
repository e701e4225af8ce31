/*
 * Checks the resources built into quillmarsh-settings.exe by loading the program as data and
 * reading each resource with FindResourceW, LoadResource and LockResource. initTestCase loads the
 * module into m_program, which every check reads and cleanupTestCase frees, so nothing else means
 * anything unless that load succeeds. One check walks every resource type and name and compares
 * the whole list with the icon group, one icon image per group entry and manifest 1. The
 * data-driven checks test each group entry with its image, and each manifest statement, against
 * the rows their _data functions add.
 */
#include "iconresources.h"

#include <QCoreApplication>
#include <QDir>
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

// Formats a resource type or name for the list compared in onlyTheIconGroupAndTheManifest: an
// integer ID becomes its number and a string name is quoted, so group IDI_ICON1 of type 14 reads
// 14 "IDI_ICON1".
QString resourceName(LPCWSTR name)
{
    return IS_INTRESOURCE(name)
        ? QString::number(quintptr(name))
        : QLatin1Char('"') + QString::fromWCharArray(name) + QLatin1Char('"');
}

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
    QVector<IconGroupEntry> groupEntries() const;

    HMODULE m_program = nullptr;
};

void TestProgramResources::initTestCase()
{
    const QString program = QDir::toNativeSeparators(QCoreApplication::applicationDirPath()
                                                     + QStringLiteral("/quillmarsh-settings.exe"));
    // Loading as a data file and image resource maps the program without running its code or
    // resolving its imports, and the resource functions need no more than that.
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

// Returns an empty array when the resource is absent or cannot be loaded, and callers treat empty
// as missing; the QByteArray copies the bytes out of the mapped module.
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

QVector<IconGroupEntry> TestProgramResources::groupEntries() const
{
    return readIconGroup(resource(groupIconType, L"IDI_ICON1"));
}

void TestProgramResources::onlyTheIconGroupAndTheManifest()
{
    // Every resource of the program, as "type name".
    QStringList found;
    // The callbacks are static members of a local struct so they can be passed as plain function
    // pointers, with the list carried through the LONG_PTR argument; returning TRUE lets each
    // enumeration run over all entries.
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

    // Any resource beyond the group, manifest 1 and one image per group entry fails the
    // comparison, as does a missing one; sorting both lists makes enumeration order irrelevant.
    QStringList expected {QStringLiteral("14 \"IDI_ICON1\""), QStringLiteral("24 1")};
    for (const IconGroupEntry &entry : groupEntries())
        expected.append(QStringLiteral("3 %1").arg(entry.iconId));
    found.sort();
    expected.sort();
    QCOMPARE(found, expected);
}

void TestProgramResources::iconGroupEntry_data()
{
    addIconRows();
}

void TestProgramResources::iconGroupEntry()
{
    QFETCH(int, index);
    QFETCH(int, size);
    QFETCH(int, bits);
    QFETCH(bool, png);

    const QVector<IconGroupEntry> entries = groupEntries();
    // The group must hold exactly seven entries before the row's index picks one.
    QCOMPARE(entries.size(), 7);
    const IconGroupEntry &entry = entries.at(index);
    const QByteArray image = resource(iconType, MAKEINTRESOURCEW(entry.iconId));
    QVERIFY2(!image.isEmpty(), qPrintable(QStringLiteral("no icon image %1").arg(entry.iconId)));
    checkIcon(entry, image, size, bits, png);
    // checkIcon reports its failures through QTest, so they are detected here and Windows' own
    // decoding is skipped.
    if (QTest::currentTestFailed())
        return;

    // Windows itself makes an icon of that size from it.
    std::vector<BYTE> bytes(image.begin(), image.end());
    // TRUE asks for an icon rather than a cursor, and 0x00030000 is the version argument the
    // function takes for icon resources; the bytes sit in a writable buffer because the function
    // takes a non-const pointer.
    const HICON icon = CreateIconFromResourceEx(bytes.data(), DWORD(bytes.size()), TRUE, 0x00030000,
                                                size, size, LR_DEFAULTCOLOR);
    QVERIFY2(
        icon,
        qPrintable(QStringLiteral("Windows cannot read the image: error %1").arg(GetLastError())));
    ICONINFO info {};
    const bool read = GetIconInfo(icon, &info);
    BITMAP mask {};
    // The caller owns both bitmaps GetIconInfo returns, so the mask's size is read first and both
    // are deleted before any check can end the test early.
    if (read)
        GetObjectW(info.hbmMask, sizeof mask, &mask);
    if (info.hbmMask)
        DeleteObject(info.hbmMask);
    if (info.hbmColor)
        DeleteObject(info.hbmColor);
    DestroyIcon(icon);
    QVERIFY(read);
    // The mask is measured rather than the colour bitmap because every icon has a mask, while a
    // monochrome one has no colour bitmap.
    QCOMPARE(int(mask.bmWidth), size);
}

void TestProgramResources::manifestStatement_data()
{
    addManifestRows();
}

void TestProgramResources::manifestStatement()
{
    QFETCH(QString, path);
    QFETCH(QString, attribute);
    QFETCH(QString, value);

    const QByteArray manifest = resource(manifestType, MAKEINTRESOURCEW(1));
    QVERIFY2(!manifest.isEmpty(), "no manifest resource 1");
    checkManifestStatement(manifest, path, attribute, value);
}

QTEST_GUILESS_MAIN(TestProgramResources)
#include "tst_programresources.moc"
