/*
 * Checks InstallationRecord against the registry key, which the tests write and read directly
 * through TestRegistry in either view. init removes the key from both views before every test, and
 * cleanupTestCase calls it once more so nothing is left after the last one. The tests expect names
 * to match without regard to case, reads to look only in the 32-bit view, missing values and a
 * missing key to read as ERROR, and writes to replace the existing LANGUAGE value in place, as
 * REG_SZ in that view alone.
 */
#include "installationrecord.h"
#include "testregistry.h"

#include <QtTest>

#include <qt_windows.h>

using TestRegistry::View;

// The installation record of the Windows build: the registry key the game's 32-bit installer
// writes, which a 64-bit program reaches only by asking for the 32-bit view.
class TestWindowsRecord : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanupTestCase();
    void readsTheInstallersView_data();
    void readsTheInstallersView();
    void missingValueReadsError();
    void missingKeyReadsError();
    void writesLanguageToTheInstallersViewOnly();
    void writeFindsTheValueInAnyCase();
};

// removeKey returns true when the key is gone, so a key that was already missing still passes.
void TestWindowsRecord::init()
{
    QVERIFY(TestRegistry::removeKey(View::Bits32));
    QVERIFY(TestRegistry::removeKey(View::Bits64));
}

void TestWindowsRecord::cleanupTestCase()
{
    init();
}

void TestWindowsRecord::readsTheInstallersView_data()
{
    QTest::addColumn<int>("view");
    QTest::addColumn<QString>("storedName");
    QTest::addColumn<QString>("askedName");
    QTest::addColumn<QString>("expected");

    // The view travels through the rows as an int, a column type QTest accepts without
    // registration, and View(view) turns it back.
    const int bits32 = int(View::Bits32);
    const int bits64 = int(View::Bits64);
    QTest::newRow("same name") << bits32 << "LANGUAGE"
                               << "LANGUAGE"
                               << "FRENCH";
    QTest::newRow("stored in mixed case") << bits32 << "Language"
                                          << "LANGUAGE"
                                          << "FRENCH";
    QTest::newRow("stored in lower case") << bits32 << "language"
                                          << "LANGUAGE"
                                          << "FRENCH";
    // Stored as PATH and asked for as path, the match is case-blind in the other direction too;
    // the value is FRENCH because only the name matters here.
    QTest::newRow("asked in lower case") << bits32 << "PATH"
                                         << "path"
                                         << "FRENCH";
    // A key in the 64-bit view alone is not the installer's.
    QTest::newRow("64-bit view only") << bits64 << "LANGUAGE"
                                      << "LANGUAGE"
                                      << "ERROR";
}

void TestWindowsRecord::readsTheInstallersView()
{
    QFETCH(int, view);
    QFETCH(QString, storedName);
    QFETCH(QString, askedName);
    QFETCH(QString, expected);

    // The record is built only after the value is stored, so the result does not depend on when it
    // reads the registry.
    QVERIFY(TestRegistry::setValue(View(view), storedName, QStringLiteral("FRENCH")));
    QCOMPARE(InstallationRecord().value(askedName), expected);
}

void TestWindowsRecord::missingValueReadsError()
{
    QVERIFY(TestRegistry::setValue(View::Bits32, QStringLiteral("LANGUAGE"),
                                   QStringLiteral("english")));
    const InstallationRecord record;
    // The value is stored in lower case, yet language() returns it in upper case.
    QCOMPARE(record.language(), QStringLiteral("ENGLISH"));
    QCOMPARE(record.value(QStringLiteral("PATH")), QStringLiteral("ERROR"));
    QCOMPARE(record.value(QStringLiteral("LAUNCHCOMMAND")), QStringLiteral("ERROR"));
    // Reading writes nothing.
    QCOMPARE(TestRegistry::valueNames(View::Bits32), QStringList {QStringLiteral("LANGUAGE")});
}

void TestWindowsRecord::missingKeyReadsError()
{
    const InstallationRecord record;
    QCOMPARE(record.language(), QStringLiteral("ERROR"));
    // ERROR does not count as an installed language.
    QVERIFY(!InstallationRecord::isInstalled(record.language()));
    // The key is made empty where the process may, and only in the installer's view.
    QVERIFY(TestRegistry::valueNames(View::Bits32).isEmpty());
    QVERIFY(!TestRegistry::keyExists(View::Bits64));
}

void TestWindowsRecord::writesLanguageToTheInstallersViewOnly()
{
    QVERIFY(TestRegistry::setValue(View::Bits32, QStringLiteral("LANGUAGE"),
                                   QStringLiteral("ENGLISH")));
    InstallationRecord().setLanguage(QStringLiteral("FRENCH_SUBTITLED"));

    const TestRegistry::Value stored
        = TestRegistry::value(View::Bits32, QStringLiteral("LANGUAGE"));
    QVERIFY(stored.exists);
    QCOMPARE(stored.type, static_cast<unsigned long>(REG_SZ));
    QCOMPARE(stored.text, QStringLiteral("FRENCH_SUBTITLED"));
    // FRENCH_SUBTITLED has 16 UTF-16 characters at 2 bytes each, plus a 2-byte terminating zero:
    // 34 bytes.
    QCOMPARE(stored.bytes, static_cast<unsigned long>(2 * 16 + 2));
    QVERIFY(!TestRegistry::keyExists(View::Bits64));
}

void TestWindowsRecord::writeFindsTheValueInAnyCase()
{
    QVERIFY(TestRegistry::setValue(View::Bits32, QStringLiteral("Language"),
                                   QStringLiteral("ENGLISH")));
    // The stored name is Language while the write asks for LANGUAGE.
    InstallationRecord().setLanguage(QStringLiteral("GERMAN"));
    // One value, not a second one beside it that a case-blind reader might not see.
    QCOMPARE(TestRegistry::valueNames(View::Bits32).size(), 1);
    // Asking for LANGUAGE finds the value in whatever case its name was kept.
    QCOMPARE(TestRegistry::value(View::Bits32, QStringLiteral("LANGUAGE")).text,
             QStringLiteral("GERMAN"));
}

QTEST_GUILESS_MAIN(TestWindowsRecord)
#include "tst_windowsrecord.moc"
