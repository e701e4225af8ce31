#include "mainmenu.h"
#include "testinstallation.h"
#include "testregistry.h"

#include <QtTest>

using TestRegistry::View;

// LaunchClicked on Windows: it saves, then starts the record's LAUNCHCOMMAND with the
// installation folder as the game's working folder. The game is a stand-in (standin.exe, beside
// this test) that reports where it was started from, how, and what LANGUAGE it found.
class TestWindowsLaunch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void startsTheCommand_data();
    void startsTheCommand();
};

namespace {

// The launch makes the game's folder the current one; a folder that is current cannot be
// removed on Windows, so it is left before the installation goes.
struct CurrentFolderRestorer
{
    const QString folder = QDir::currentPath();
    ~CurrentFolderRestorer() { QDir::setCurrent(folder); }
};

} // namespace

void TestWindowsLaunch::initTestCase()
{
    QVERIFY2(QFile::exists(QCoreApplication::applicationDirPath() + "/standin.exe"),
             "standin.exe is not beside the test");
}

void TestWindowsLaunch::startsTheCommand_data()
{
    // The command as stored, with ROOT for the test's folder; the stand-in that starts, and its
    // arguments.
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("path with blanks") << "ROOT\\Game Dir\\start.exe"
                                      << "ROOT\\Game Dir\\start.exe" << QStringList();
    QTest::newRow("quoted path without blanks") << "\"ROOT\\Games\\start.exe\""
                                                << "ROOT\\Games\\start.exe" << QStringList();
    // Its own quotes end the quoting that the whole command is given, so a quoted stretch
    // splits at its blanks: the program is ROOT\Game(.exe), the rest its arguments.
    QTest::newRow("quoted path with blanks")
        << "\"ROOT\\Game Dir\\start.exe\""
        << "ROOT\\Game.exe" << QStringList {QStringLiteral("Dir\\start.exe")};
    QTest::newRow("quoted path with blanks and an option")
        << "\"ROOT\\Game Dir\\start.exe\" -x"
        << "ROOT\\Game.exe" << QStringList {QStringLiteral("Dir\\start.exe -x")};
}

void TestWindowsLaunch::startsTheCommand()
{
    QFETCH(QString, command);
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);

    TestInstallation installation;
    const CurrentFolderRestorer restorer;
    QVERIFY(installation.isValid());
    QVERIFY(installation.install(QStringLiteral("FRENCH")));
    const QString root = QDir::toNativeSeparators(installation.root());
    const QString standin = QCoreApplication::applicationDirPath() + "/standin.exe";
    QVERIFY(QDir(root).mkpath(QStringLiteral("Game Dir")));
    QVERIFY(QFile::copy(standin, root + "\\Game Dir\\start.exe"));
    QVERIFY(QFile::copy(standin, root + "\\Game.exe"));
    QVERIFY(QDir(root).mkpath(QStringLiteral("Games")));
    QVERIFY(QFile::copy(standin, root + "\\Games\\start.exe"));
    QVERIFY(TestRegistry::setValue(View::Bits32, QStringLiteral("LAUNCHCOMMAND"),
                                   QString(command).replace(QLatin1String("ROOT"), root)));
    const QString report = root + "\\report.txt";
    qputenv("QUILLMARSH_PROBE_OUT", report.toLocal8Bit());

    MainMenu window;
    QVERIFY(QMetaObject::invokeMethod(&window, "FsubsClicked"));
    QVERIFY(QMetaObject::invokeMethod(&window, "LaunchClicked"));
    QVERIFY(!window.isVisible());
    // Hang guard only: the stand-in writes its report as soon as it runs.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(report), 60000);

    QFile file(report);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
    QVERIFY2(lines.size() >= 5, qPrintable(lines.join('|')));
    QCOMPARE(lines.at(0).toLower(),
             QString(program).replace(QLatin1String("ROOT"), root).toLower());
    // The installation folder, which Windows names without its last separator.
    QCOMPARE(lines.at(1), installation.gameDir().chopped(1));
    QCOMPARE(lines.at(3), QStringLiteral("FRENCH_SUBTITLED")); // saved before the start
    QCOMPARE(lines.mid(4, lines.size() - 5), arguments);
    QCOMPARE(TestInstallation::readFile(installation.gameDir() + "dosboxQuillmarsh_single.conf"),
             TestInstallation::savedConfig("FRS"));
}

QTEST_MAIN(TestWindowsLaunch)
#include "tst_windowslaunch.moc"
