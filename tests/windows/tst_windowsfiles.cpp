/*
 * Drives the settings window's save on a French installation, then inspects the configuration file
 * and the registry record with Windows' own file and security calls. Each test builds a fresh
 * TestInstallation, changes one property of the configuration file, saves French with subtitles
 * through the window's slots, and checks both the file's bytes and that property afterwards. The
 * helpers wrap the wide-string calls for access lists and creation times and return false or empty
 * on failure. Where the file system cannot hold a property, reading it back before the save
 * detects this and the test skips.
 */
#include "mainmenu.h"
#include "testinstallation.h"
#include "testregistry.h"

#include <QtTest>

#include <qt_windows.h>

#include <aclapi.h>
#include <sddl.h>

using TestRegistry::View;

// The save's file work on Windows: a configuration Windows marks read-only is left as it is,
// and a replaced configuration keeps what Windows keeps about a file besides its bytes: its
// attributes, its access list and its creation time. Wine stores the last three only where the
// file system can hold them (in extended attributes); where it cannot, the test says so and
// skips rather than pass on nothing.

namespace {

// QChar data is UTF-16, the same layout as wchar_t on Windows; the pointer is valid only while
// text lives, so it is passed straight into the call.
const wchar_t *wide(const QString &text)
{
    return reinterpret_cast<const wchar_t *>(text.utf16());
}

// Wine's ntdll says who it is; Windows' has no such function.
bool underWine()
{
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Picks "French with subtitles" on a French installation and saves, as the player does.
void saveFrenchWithSubtitles()
{
    // The slots are called by name through the meta-object system, so a renamed or missing slot
    // makes invokeMethod return false and the test fail.
    MainMenu window;
    QVERIFY(QMetaObject::invokeMethod(&window, "FsubsClicked"));
    QVERIFY(QMetaObject::invokeMethod(&window, "SetLanguage"));
}

QString recordedLanguage()
{
    // The tests expect the language in the 32-bit view; text stops at the first zero.
    return TestRegistry::value(View::Bits32, QStringLiteral("LANGUAGE")).text;
}

// The file's access list in the system's text form; empty when it cannot be read.
QString accessList(const QString &file)
{
    // Both the descriptor and the text are allocated by the system and released with LocalFree,
    // and the text is converted before the descriptor is freed.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(wide(file), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, nullptr, nullptr, &descriptor)
        != ERROR_SUCCESS)
        return {};
    LPWSTR text = nullptr;
    QString result;
    // Only the DACL is read and converted, so the text has the same shape as the SDDL string the
    // tests set and can be compared with it.
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
        result = QString::fromWCharArray(text);
        LocalFree(text);
    }
    LocalFree(descriptor);
    return result;
}

// Sets the file's DACL from an SDDL string and marks it protected, so entries inherited from the
// folder are not merged in and the list reads back as given. The descriptor is freed only after
// SetNamedSecurityInfoW, since list points inside it.
bool setAccessList(const QString &file, const QString &sddl)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(wide(sddl), SDDL_REVISION_1,
                                                              &descriptor, nullptr))
        return false;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL list = nullptr;
    const bool ok = GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted)
        && SetNamedSecurityInfoW(const_cast<wchar_t *>(wide(file)), SE_FILE_OBJECT,
                                 DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                 nullptr, nullptr, list, nullptr)
            == ERROR_SUCCESS;
    LocalFree(descriptor);
    return ok;
}

// Reads the time by path without opening the file; on false, *time is left untouched.
bool creationTime(const QString &file, FILETIME *time)
{
    WIN32_FILE_ATTRIBUTE_DATA data {};
    if (!GetFileAttributesExW(wide(file), GetFileExInfoStandard, &data))
        return false;
    *time = data.ftCreationTime;
    return true;
}

bool setCreationTime(const QString &file, const FILETIME &time)
{
    // FILE_WRITE_ATTRIBUTES is the only access SetFileTime needs; share mode 0 keeps other openers
    // out while the time is set.
    const HANDLE handle = CreateFileW(wide(file), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    // The two null pointers leave the access and write times as they were.
    const bool ok = SetFileTime(handle, &time, nullptr, nullptr);
    CloseHandle(handle);
    return ok;
}

bool sameTime(const FILETIME &a, const FILETIME &b)
{
    // FILETIME is a plain struct with no equality operator, so both halves are compared.
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

} // namespace

class TestWindowsFiles : public QObject
{
    Q_OBJECT

private slots:
    void readOnlyConfigurationIsLeftAlone();
    void missingConfigurationIsCreated();
    void replacedFileKeepsItsAttributes();
    void replacedFileKeepsItsAccessList();
    void replacedFileKeepsItsCreationTime();

private:
    // Nothing but the configuration is left in the game's folder.
    static void expectNothingBeside(const TestInstallation &installation);
};

// Hidden and system entries are listed too, so a temporary or backup file left by the save fails
// the comparison.
void TestWindowsFiles::expectNothingBeside(const TestInstallation &installation)
{
    QCOMPARE(QDir(installation.gameDir())
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList {QStringLiteral("dosboxQuillmarsh_single.conf")});
}

void TestWindowsFiles::readOnlyConfigurationIsLeftAlone()
{
    TestInstallation installation;
    QVERIFY(installation.install(QStringLiteral("FRENCH")));
    const QString config = installation.configFile();
    // SetFileAttributesW sets the whole mask, so read-only becomes the file's only attribute.
    QVERIFY(SetFileAttributesW(wide(config), FILE_ATTRIBUTE_READONLY));

    saveFrenchWithSubtitles();

    // The file keeps exactly the installed bytes and its read-only attribute, yet the language
    // choice still reaches the registry.
    QCOMPARE(TestInstallation::readFile(config), TestInstallation::sampleConfig);
    QVERIFY(GetFileAttributesW(wide(config)) & FILE_ATTRIBUTE_READONLY);
    QCOMPARE(recordedLanguage(), QStringLiteral("FRENCH_SUBTITLED"));
    expectNothingBeside(installation);
    SetFileAttributesW(wide(config), FILE_ATTRIBUTE_NORMAL); // so the folder can go
}

void TestWindowsFiles::missingConfigurationIsCreated()
{
    TestInstallation installation;
    QVERIFY(installation.install(QStringLiteral("FRENCH")));
    QVERIFY(QFile::remove(installation.configFile()));

    saveFrenchWithSubtitles();

    QCOMPARE(TestInstallation::readFile(installation.configFile()), QByteArray("exit\r\n"));
    QCOMPARE(recordedLanguage(), QStringLiteral("FRENCH_SUBTITLED"));
    expectNothingBeside(installation);
}

void TestWindowsFiles::replacedFileKeepsItsAttributes()
{
    TestInstallation installation;
    QVERIFY(installation.install(QStringLiteral("FRENCH")));
    const QString config = installation.configFile();
    // Hidden is kept only if the replacement takes over the old file's attributes.
    const DWORD kept = FILE_ATTRIBUTE_HIDDEN;
    QVERIFY(SetFileAttributesW(wide(config), kept));
    // Reading the attribute back before the save separates a file system that cannot store it from
    // a save that drops it.
    if (!(GetFileAttributesW(wide(config)) & kept))
        QSKIP("Wine keeps no hidden attribute on this file system");

    saveFrenchWithSubtitles();

    QCOMPARE(TestInstallation::readFile(config), TestInstallation::savedConfig("FRS"));
    // Under Wine the next check is marked as an expected failure, and Continue lets the test go on
    // to reset the attributes.
    if (underWine())
        QEXPECT_FAIL("",
                     "Wine's ReplaceFileW renames the new file over the old one without "
                     "giving it the old one's attributes, as Windows does",
                     Continue);
    QVERIFY2(GetFileAttributesW(wide(config)) & kept, "the hidden attribute was lost");
    SetFileAttributesW(wide(config), FILE_ATTRIBUTE_NORMAL);
}

void TestWindowsFiles::replacedFileKeepsItsAccessList()
{
    TestInstallation installation;
    QVERIFY(installation.install(QStringLiteral("FRENCH")));
    const QString config = installation.configFile();
    // Administrators may do anything, everyone else may read: not what the folder hands down.
    const QString sddl = QStringLiteral("D:P(A;;FA;;;BA)(A;;FR;;;WD)");
    QVERIFY(setAccessList(config, sddl));
    const QString before = accessList(config);
    // Anything but the exact string set counts as not stored, and what was read is shown in the
    // skip message.
    if (before != sddl)
        QSKIP(qPrintable("Wine keeps no access list on this file system: " + before));

    saveFrenchWithSubtitles();

    QCOMPARE(TestInstallation::readFile(config), TestInstallation::savedConfig("FRS"));
    // The list after the save is compared with the one read before, both in the system's own text
    // form.
    QCOMPARE(accessList(config), before);
}

void TestWindowsFiles::replacedFileKeepsItsCreationTime()
{
    TestInstallation installation;
    QVERIFY(installation.install(QStringLiteral("FRENCH")));
    const QString config = installation.configFile();
    // A fixed day with zero time of day, converted to FILETIME, lies far from when the test runs,
    // so a newly created file cannot match it by chance.
    SYSTEMTIME longAgo {};
    longAgo.wYear = 2001;
    longAgo.wMonth = 1;
    longAgo.wDay = 1;
    FILETIME created {};
    QVERIFY(SystemTimeToFileTime(&longAgo, &created));
    FILETIME before {};
    // Both calls must succeed; a mismatch afterwards means the file system kept no creation time
    // of its own.
    QVERIFY(setCreationTime(config, created) && creationTime(config, &before));
    if (!sameTime(before, created))
        QSKIP("Wine keeps no creation time of its own on this file system");

    saveFrenchWithSubtitles();

    QCOMPARE(TestInstallation::readFile(config), TestInstallation::savedConfig("FRS"));
    FILETIME after {};
    QVERIFY(creationTime(config, &after));
    QVERIFY2(sameTime(after, created), "the creation time was lost");
}

QTEST_MAIN(TestWindowsFiles)
#include "tst_windowsfiles.moc"
