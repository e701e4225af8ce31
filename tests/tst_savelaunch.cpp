/*
 * Checks MainMenu's save and launch paths against real files in a temporary Installation.
 * SetLanguage rewrites the configuration's start line with a three-letter code for the chosen
 * language, keeping every other byte, and writes LANGUAGE and PATH to the record. LaunchClicked
 * saves, moves the process into the PATH folder, closes the window and then starts the record's
 * LAUNCHCOMMAND without a shell. A probe program copied into place writes a report of its working
 * folder, a LANGUAGE line and its arguments to the file named in QUILLMARSH_PROBE_OUT. Since
 * launching changes the current folder for the whole process, init and cleanup put it back around
 * every case.
 */
#include "installation.h"
#include "mainmenu.h"
#include "windowbuttons.h"

#include <QtTest>

#include <QPushButton>
#include <QRadioButton>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// CRLF line ends throughout; only the "XXX -nosound" start line should change on a save, every
// other line must survive byte for byte.
const QByteArray sampleConfig = "[sdl]\r\n"
                                "fullscreen=false\r\n"
                                "[autoexec]\r\n"
                                "mount c .\r\n"
                                "c:\r\n"
                                "MORVA XXX -nosound\r\n"
                                "exit\r\n";

// The sample configuration as a save with that code leaves it.
QByteArray savedConfig(const QByteArray &startLine)
{
    // Works on a copy: replace() changes the byte array it is called on, so sampleConfig itself
    // stays as it is. savedConfig("MORVA GRS -nosound") is the sample with just that line swapped.
    QByteArray config = sampleConfig;
    return config.replace("MORVA XXX -nosound", startLine);
}

// std::all_of is true for an empty list, so callers first check that the window has buttons at
// all.
bool allEnabled(const QList<QRadioButton *> &buttons, bool enabled)
{
    return std::all_of(buttons.begin(), buttons.end(),
                       [enabled](QRadioButton *button) { return button->isEnabled() == enabled; });
}

// Runs a callback when the window receives its close event, before it is hidden.
class CloseWatcher : public QObject
{
public:
    // The callback runs while the close event is still being delivered, so it sees files and the
    // current folder as they are before the window hides.
    explicit CloseWatcher(std::function<void()> onClose) : m_onClose(std::move(onClose)) { }

protected:
    // Returning false passes the event on, so the window still handles and accepts its close.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Close)
            m_onClose();
        return false;
    }

private:
    std::function<void()> m_onClose;
};

// QFile::copy neither creates folders nor overwrites an existing file, so the parent folder is
// made first; the copy then gets execute bits for owner, group and others.
bool makeExecutableCopy(const QString &from, const QString &to)
{
    QDir().mkpath(QFileInfo(to).absolutePath());
    return QFile::copy(from, to)
        && QFile::setPermissions(
               to, QFile::permissions(to) | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
}

// Picks the other button of the French pair and saves; all buttons are usable afterwards.
void saveFrenchWithSubtitles()
{
    // The record comes from the installation set up beforehand, whether in this process or, as the
    // other user, by the root half. Failed QVERIFYs here mark the current test failed.
    MainMenu window;
    WindowButtons::click(WindowButtons::find(window, "French with subtitles"));
    QVERIFY(QMetaObject::invokeMethod(&window, "SetLanguage"));
    QVERIFY(allEnabled(WindowButtons::radioButtons(window), true));
}

// The radio button with that label among those the window shows.
QRadioButton *shownRadioButton(const MainMenu &window, const QString &label)
{
    // Unlike WindowButtons::find, only buttons on screen count, so a label outside the shown pair
    // gives null.
    for (QRadioButton *button : window.findChildren<QRadioButton *>()) {
        if (button->isVisible() && button->text() == label)
            return button;
    }
    return nullptr;
}

// Set only in the child that the root half starts through setpriv.
bool runningAsPlayer()
{
    return qEnvironmentVariableIsSet("QUILLMARSH_TEST_AS_PLAYER");
}

} // namespace

class TestSaveLaunch : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void save_data();
    void save();
    void saveWithoutPath();
    void saveWithUnreadableConfig();
    void saveWithReadOnlyRecord();
    void buttonsDisabledWhileSaving();
    void saveAndClose();
    void everyLabelSavesItsLanguage_data();
    void everyLabelSavesItsLanguage();

    void launch_data();
    void launch();
    void launchOrder();

private:
    // Taken in init before each case, since launching moves the whole process into the game
    // folder.
    QString m_startFolder;
};

void TestSaveLaunch::init()
{
    m_startFolder = QDir::currentPath();
}

void TestSaveLaunch::cleanup()
{
    // The launch moves the whole process into the game folder.
    QDir::setCurrent(m_startFolder);
}

// Codes per key: the plain and subtitled Spanish and Portuguese saves share English's AMR and ENG.
// Without a click the stored key decides, e.g. "GERMAN" gives "MORVA GER -nosound"; a key with no
// code leaves the line alone and is saved back as it was.
void TestSaveLaunch::save_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("clicked");
    QTest::addColumn<QByteArray>("startLine");
    QTest::addColumn<QString>("saved");

    const struct
    {
        const char *key;
        const char *code;
    } keys[] = {
        {"ENGLISH", "AMR"},    {"ENGLISH_SUBTITLED", "ENG"},
        {"FRENCH", "FRA"},     {"FRENCH_SUBTITLED", "FRS"},
        {"ITALIAN", "ITA"},    {"ITALIAN_SUBTITLED", "ITS"},
        {"GERMAN", "GER"},     {"GERMAN_SUBTITLED", "GRS"},
        {"SPANISH", "AMR"},    {"SPANISH_SUBTITLED", "ENG"},
        {"PORTUGUESE", "AMR"}, {"PORTUGUESE_SUBTITLED", "ENG"},
    };
    for (const auto &key : keys) {
        QTest::newRow(key.key) << key.key << QString()
                               << "MORVA " + QByteArray(key.code) + " -nosound" << key.key;
    }
    // With no code to give, the start line keeps the one it has.
    QTest::newRow("empty, no click") << "" << QString() << QByteArray("MORVA XXX -nosound") << "";
    // An empty record shows English without counting it as a choice; only the click makes the save
    // write ENGLISH and AMR.
    QTest::newRow("empty, English clicked")
        << ""
        << "English" << QByteArray("MORVA AMR -nosound") << "ENGLISH";
    QTest::newRow("Spanish, subtitles clicked")
        << "SPANISH"
        << "Spanish with English subtitles" << QByteArray("MORVA ENG -nosound")
        << "SPANISH_SUBTITLED";
    QTest::newRow("key outside the table")
        << "KLINGON" << QString() << QByteArray("MORVA XXX -nosound") << "KLINGON";
    QTest::newRow("key with a blank")
        << " FRENCH" << QString() << QByteArray("MORVA XXX -nosound") << " FRENCH";
    // The stored key is matched without regard to case and saved upper-cased.
    QTest::newRow("lower case, saved without a click")
        << "german" << QString() << QByteArray("MORVA GER -nosound") << "GERMAN";
}

// Besides the start line and LANGUAGE, every save writes PATH as the game folder, keeps the window
// open and re-enables the buttons.
void TestSaveLaunch::save()
{
    QFETCH(QString, stored);
    QFETCH(QString, clicked);
    QFETCH(QByteArray, startLine);
    QFETCH(QString, saved);

    Installation installation;
    installation.install(stored);
    QVERIFY(Installation::writeFile(installation.configFile(), sampleConfig));
    MainMenu window;
    if (!clicked.isEmpty())
        WindowButtons::click(WindowButtons::find(window, clicked));

    QVERIFY(QMetaObject::invokeMethod(&window, "SetLanguage"));

    QCOMPARE(Installation::readFile(installation.configFile()), savedConfig(startLine));
    QCOMPARE(installation.recordValue("LANGUAGE"), saved);
    // PATH is rewritten as the game folder on every save.
    QCOMPARE(installation.recordValue("PATH"), installation.gameDir());
    QVERIFY(allEnabled(WindowButtons::radioButtons(window), true));
    QVERIFY(window.isVisible());
}

// The record has no PATH line, so the configuration path is built as "ERROR" followed directly by
// the file name, with no separator, relative to the current folder.
void TestSaveLaunch::saveWithoutPath()
{
    Installation installation;
    installation.writeRecord("LANGUAGE=ITALIAN\n");
    // Without "PATH" the folder is "ERROR", a name relative to the current folder.
    QVERIFY(QDir::setCurrent(installation.path()));
    MainMenu window;
    WindowButtons::click(WindowButtons::find(window, "Italian with subtitles"));

    QVERIFY(QMetaObject::invokeMethod(&window, "SetLanguage"));

    QCOMPARE(installation.recordValue("LANGUAGE"), QStringLiteral("ITALIAN_SUBTITLED"));
    // With no configuration to read, the written file holds only the "exit" line.
    QCOMPARE(Installation::readFile(installation.path() + "/ERRORdosboxQuillmarsh_single.conf"),
             QByteArray("exit\r\n"));
    QVERIFY(allEnabled(WindowButtons::radioButtons(window), true));
}

// A folder in place of the configuration file can be neither read nor replaced; the save must
// still update LANGUAGE, leave the folder in place and re-enable the buttons.
void TestSaveLaunch::saveWithUnreadableConfig()
{
    Installation installation;
    installation.install("GERMAN");
    // A folder where the configuration should be: it can be neither read nor replaced.
    QVERIFY(QDir().mkpath(installation.configFile()));
    MainMenu window;
    WindowButtons::click(WindowButtons::find(window, "German with subtitles"));

    QVERIFY(QMetaObject::invokeMethod(&window, "SetLanguage"));

    QCOMPARE(installation.recordValue("LANGUAGE"), QStringLiteral("GERMAN_SUBTITLED"));
    QVERIFY(QFileInfo(installation.configFile()).isDir());
    QVERIFY(allEnabled(WindowButtons::radioButtons(window), true));
}

// Runs in two halves: the setting-up half installs, locks down and checks, and the player half
// only clicks and saves against the locked tree.
void TestSaveLaunch::saveWithReadOnlyRecord()
{
    if (runningAsPlayer()) {
        // The player's half: the record and the game folder belong to root.
        saveFrenchWithSubtitles();
        return;
    }

    Installation installation;
    installation.install("FRENCH");
    QVERIFY(Installation::writeFile(installation.configFile(), sampleConfig));
    const QByteArray record = installation.record();
    // The build folder may be out of the player's reach (under /root, say): a copy of this
    // test runs from the installation instead.
    const QString self = installation.path() + "/tst_savelaunch";
    // Copied into the installation so the other user can execute it from there.
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), self));
    // Mode 0555 keeps the folders listable but blocks creating, renaming or deleting entries in
    // them, so the record cannot be replaced through a temporary file either.
    for (const QString &folder : {installation.path(), installation.registryDir(),
                                  installation.registryDir() + "/VARNOK", installation.gameDir()})
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
    // Mode 0444 makes the record itself read-only.
    QCOMPARE(::chmod(QFile::encodeName(installation.recordFile()).constData(), 0444), 0);

    // Root ignores file modes, so the save must run as another user for the locked files to
    // matter.
    if (::geteuid() == 0) {
        // Root may write anything: the save has to run as somebody else to prove a thing.
        QProcess player;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QUILLMARSH_TEST_AS_PLAYER", "1");
        // Leaks are this suite's own run's business; the player's half could not even read
        // the suppressions where the build folder is out of its reach.
        environment.insert("ASAN_OPTIONS", "detect_leaks=0");
        player.setProcessEnvironment(environment);
        player.setWorkingDirectory(installation.path());
        player.setProcessChannelMode(QProcess::ForwardedChannels);
        // Switches real and effective user and group ids, drops supplementary groups and runs only
        // this test function of the copy, which then takes the player branch.
        player.start(
            "setpriv",
            {"--reuid=65534", "--regid=65534", "--clear-groups", self, "saveWithReadOnlyRecord"});
        // Allows 60 seconds for the child; it has to exit normally with code 0, i.e. with no
        // failed check.
        QVERIFY(player.waitForFinished(60000));
        QCOMPARE(player.exitStatus(), QProcess::NormalExit);
        QCOMPARE(player.exitCode(), 0);
    } else {
        saveFrenchWithSubtitles();
    }

    // Whoever saved, the record and the configuration must be unchanged byte for byte.
    QCOMPARE(installation.record(), record);
    QCOMPARE(Installation::readFile(installation.configFile()), sampleConfig);
    // Restores 0755 on the folders so the tree can be written and removed again after the case.
    for (const QString &folder : {installation.path(), installation.registryDir(),
                                  installation.registryDir() + "/VARNOK", installation.gameDir()})
        ::chmod(QFile::encodeName(folder).constData(), 0755);
}

// Checks that the radio buttons are disabled for the whole time the save runs.
void TestSaveLaunch::buttonsDisabledWhileSaving()
{
    Installation installation;
    installation.install("ENGLISH");
    // A configuration large enough for the save to take a while.
    QByteArray config;
    const QByteArray filler = "REM a line of the length DOSBox configurations usually have\r\n";
    // Repeats the filler until the file reaches 16 << 20 = 16,777,216 bytes, so the save runs long
    // enough for the watcher thread to catch it.
    while (config.size() < (16 << 20))
        config += filler;
    config += "MORVA AMR\r\nexit\r\n";
    QVERIFY(Installation::writeFile(installation.configFile(), config));
    MainMenu window;
    const QList<QRadioButton *> buttons = WindowButtons::radioButtons(window);
    QVERIFY(allEnabled(buttons, true));

    // Watches the buttons from aside while the save runs on this thread.
    std::atomic<bool> saving {true};
    std::atomic<bool> sawAllDisabled {false};
    // Polls the buttons from a second thread while the save blocks this one, and stops at the
    // first sight of all disabled or once saving is cleared.
    std::thread watcher([&] {
        while (saving && !sawAllDisabled)
            sawAllDisabled = allEnabled(buttons, false);
    });
    QMetaObject::invokeMethod(&window, "SetLanguage");
    saving = false;
    watcher.join();

    QVERIFY(sawAllDisabled);
    QVERIFY(allEnabled(buttons, true));
    // The start line had no options; after the save it must end in the code followed by a blank,
    // just before the "exit" line.
    QVERIFY(Installation::readFile(installation.configFile()).endsWith("MORVA AMR \r\nexit\r\n"));
}

// "Save and Close" must save before closing: the watcher reads the file and the record while the
// close event arrives.
void TestSaveLaunch::saveAndClose()
{
    Installation installation;
    installation.install("SPANISH");
    QVERIFY(Installation::writeFile(installation.configFile(), sampleConfig));
    MainMenu window;
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    WindowButtons::click(WindowButtons::find(window, "Spanish with English subtitles"));

    QByteArray configAtClose;
    QString languageAtClose;
    CloseWatcher watcher([&] {
        configAtClose = Installation::readFile(installation.configFile());
        languageAtClose = installation.recordValue("LANGUAGE");
    });
    window.installEventFilter(&watcher);
    WindowButtons::click(WindowButtons::find(window, "Save and Close"));

    QVERIFY(!window.isVisible());
    QCOMPARE(configAtClose, savedConfig("MORVA ENG -nosound"));
    QCOMPARE(languageAtClose, QStringLiteral("SPANISH_SUBTITLED"));
}

void TestSaveLaunch::everyLabelSavesItsLanguage_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("code");

    // Written out here rather than taken from the launcher's language table, so that a label
    // wired to another language's slot shows. Each row starts on the other button of the pair:
    // a button whose click reaches nothing would otherwise still save the right key.
    const struct
    {
        const char *label;
        const char *key;
        const char *code;
        const char *stored;
    } rows[] = {
        {"English", "ENGLISH", "AMR", "ENGLISH_SUBTITLED"},
        {"English with subtitles", "ENGLISH_SUBTITLED", "ENG", "ENGLISH"},
        {"French", "FRENCH", "FRA", "FRENCH_SUBTITLED"},
        {"French with subtitles", "FRENCH_SUBTITLED", "FRS", "FRENCH"},
        {"Italian", "ITALIAN", "ITA", "ITALIAN_SUBTITLED"},
        {"Italian with subtitles", "ITALIAN_SUBTITLED", "ITS", "ITALIAN"},
        {"German", "GERMAN", "GER", "GERMAN_SUBTITLED"},
        {"German with subtitles", "GERMAN_SUBTITLED", "GRS", "GERMAN"},
        {"Spanish", "SPANISH", "AMR", "SPANISH_SUBTITLED"},
        {"Spanish with English subtitles", "SPANISH_SUBTITLED", "ENG", "SPANISH"},
        {"Portuguese", "PORTUGUESE", "AMR", "PORTUGUESE_SUBTITLED"},
        {"Portuguese with English subtitles", "PORTUGUESE_SUBTITLED", "ENG", "PORTUGUESE"},
    };
    for (const auto &row : rows) {
        // Each row is named by its label, so a failure names the button.
        QTest::newRow(row.label) << row.stored << row.label << row.key << QByteArray(row.code);
    }
}

// Clicks a shown button that starts unchecked and saves through the "Save and Close" push button,
// so both the label-to-slot wiring and the button's save path are covered.
void TestSaveLaunch::everyLabelSavesItsLanguage()
{
    QFETCH(QString, stored);
    QFETCH(QString, label);
    QFETCH(QString, key);
    QFETCH(QByteArray, code);

    Installation installation;
    installation.install(stored);
    QVERIFY(Installation::writeFile(installation.configFile(), sampleConfig));
    MainMenu window;
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QRadioButton *button = shownRadioButton(window, label);
    QVERIFY2(button, qPrintable("no button \"" + label + "\" on screen"));
    // The row's stored key is the other button of the same pair, so this button is on screen but
    // not yet checked.
    QVERIFY(!button->isChecked());

    WindowButtons::click(button);
    QVERIFY(button->isChecked());
    auto *saveAndClose = qobject_cast<QPushButton *>(WindowButtons::find(window, "Save and Close"));
    QVERIFY(saveAndClose);
    WindowButtons::click(saveAndClose);

    QVERIFY(!window.isVisible());
    QCOMPARE(installation.recordValue("LANGUAGE"), key);
    QCOMPARE(Installation::readFile(installation.configFile()),
             savedConfig("MORVA " + code + " -nosound"));
}

// The rows pin down how LAUNCHCOMMAND is split into program and arguments: the probe sits only
// where a row expects the program, so a different split gives no report. A null folder leaves PATH
// out of the record. Shell separators, substitutions and pipes are not run by any shell, so no
// program of that full name exists and nothing starts, while a program really named with those
// characters does start.
void TestSaveLaunch::launch_data()
{
    // In "command", "ROOT" stands for the installation's folder. "probe" names where the
    // stand-in game is put, relative to that folder.
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("probe");
    QTest::addColumn<bool>("starts");
    QTest::addColumn<QStringList>("arguments");

    const QString game = "game/";
    QTest::newRow("path with blanks")
        << "ROOT/Game Dir/start game" << game << "Game Dir/start game" << true << QStringList {};
    QTest::newRow("program and options without quotes")
        << "ROOT/Games/start -x" << game << "Games/start" << false << QStringList();
    QTest::newRow("quoted path with a blank, then an option")
        << "\"ROOT/Game Dir/start\" -x" << game << "Game" << true << QStringList {"Dir/start -x"};
    QTest::newRow("quoted path without blanks, then an option")
        << "\"ROOT/Games/start\" -x" << game << "Games/start -x" << true << QStringList {};
    QTest::newRow("quoted path alone")
        << "\"ROOT/Games/start\"" << game << "Games/start" << true << QStringList {};
    QTest::newRow("empty command") << "" << game << "Games/start" << false << QStringList();
    QTest::newRow("no LAUNCHCOMMAND")
        << QString() << game << "game/ERROR-not-here" << false << QStringList();
    QTest::newRow("folder names a file") << "ROOT/bin/start"
                                         << "bin/start"
                                         << "bin/start" << true << QStringList {};
    QTest::newRow("no PATH") << "ROOT/bin/start" << QString() << "bin/start" << true
                             << QStringList {};
    QTest::newRow("shell separator")
        << "ROOT/bin/start; touch ROOT/pwned" << game << "bin/start" << false << QStringList();
    QTest::newRow("shell substitution")
        << "ROOT/bin/start $(touch ROOT/pwned)" << game << "bin/start" << false << QStringList();
    QTest::newRow("shell pipe") << "ROOT/bin/start | touch ROOT/pwned" << game << "bin/start"
                                << false << QStringList();
    QTest::newRow("program named with shell characters")
        << "ROOT/bin/odd; $(touch pwned) | name" << game << "bin/odd; $(touch pwned) | name" << true
        << QStringList {};
}

void TestSaveLaunch::launch()
{
    QFETCH(QString, command);
    QFETCH(QString, folder);
    QFETCH(QString, probe);
    QFETCH(bool, starts);
    QFETCH(QStringList, arguments);

    Installation installation;
    const QString root = installation.path();
    QByteArray record = "LANGUAGE=ENGLISH\n";
    // A null command leaves the LAUNCHCOMMAND line out, while the empty-command row writes the key
    // with an empty value.
    if (!command.isNull())
        record += "LAUNCHCOMMAND=" + QString(command).replace("ROOT", root).toUtf8() + '\n';
    if (!folder.isNull())
        record += "PATH=" + (root + '/' + folder).toUtf8() + '\n';
    installation.writeRecord(record);
    // The probe is placed at the row's "probe" path under the installation folder.
    QVERIFY(makeExecutableCopy(LAUNCH_PROBE, root + '/' + probe));
    QVERIFY(QDir().mkpath(root + "/elsewhere"));
    // Starts from a folder that is not the game folder, so a move into it shows, and so does
    // staying put.
    QVERIFY(QDir::setCurrent(root + "/elsewhere"));
    const QString report = root + "/report";
    // Set in this process's environment, which the started program inherits.
    qputenv("QUILLMARSH_PROBE_OUT", QFile::encodeName(report));

    MainMenu window;
    QVERIFY(QMetaObject::invokeMethod(&window, "LaunchClicked"));
    QVERIFY(!window.isVisible());

    // Only a PATH naming an existing folder moves the process; a missing PATH, or a PATH naming a
    // file as in "folder names a file", leaves it in "elsewhere".
    const bool folderExists = !folder.isNull() && QFileInfo(root + '/' + folder).isDir();
    const QString expectedFolder = folderExists ? root + "/game" : root + "/elsewhere";
    QCOMPARE(QDir::currentPath(), expectedFolder);

    if (!starts) {
        // A start that fails, fails at once; a short wait covers a wrongly started process.
        QTest::qWait(300);
        QVERIFY(!QFile::exists(report));
    } else {
        // Polls for up to 15 seconds for the probe to write its report.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(report), 15000);
        QStringList lines = QString::fromUtf8(Installation::readFile(report)).split('\n');
        // The report ends with a newline, so the split leaves an empty last entry; after the
        // folder and LANGUAGE lines come one line per argument.
        QCOMPARE(lines.takeLast(), QString());
        QCOMPARE(lines.takeFirst(), expectedFolder);
        QCOMPARE(lines.takeFirst(), QStringLiteral("LANGUAGE=ENGLISH"));
        QCOMPARE(lines, arguments);
    }
    // The file named in the commands must not exist, either in the installation folder or in the
    // game folder.
    QVERIFY(!QFile::exists(root + "/pwned"));
    QVERIFY(!QFile::exists(root + "/game/pwned"));
}

// The close event must find the new save and the game folder already current, and the probe must
// see the subtitled key, so it was started after the record was written.
void TestSaveLaunch::launchOrder()
{
    Installation installation;
    const QString root = installation.path();
    installation.writeRecord("LANGUAGE=GERMAN\nPATH=" + installation.gameDir().toUtf8()
                             + "\nLAUNCHCOMMAND=" + root.toUtf8() + "/bin/start\n");
    QVERIFY(Installation::writeFile(installation.configFile(), sampleConfig));
    QVERIFY(makeExecutableCopy(LAUNCH_PROBE, root + "/bin/start"));
    const QString report = root + "/report";
    qputenv("QUILLMARSH_PROBE_OUT", QFile::encodeName(report));

    MainMenu window;
    WindowButtons::click(WindowButtons::find(window, "German with subtitles"));
    QString folderAtClose;
    QByteArray configAtClose;
    CloseWatcher watcher([&] {
        folderAtClose = QDir::currentPath();
        configAtClose = Installation::readFile(installation.configFile());
    });
    window.installEventFilter(&watcher);
    QVERIFY(QMetaObject::invokeMethod(&window, "LaunchClicked"));

    // Saved and moved into the game folder before the window closed...
    QCOMPARE(configAtClose, savedConfig("MORVA GRS -nosound"));
    QCOMPARE(folderAtClose, root + "/game");
    // ...and the game started there, after the save.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(report), 15000);
    const QStringList lines = QString::fromUtf8(Installation::readFile(report)).split('\n');
    // value() gives an empty string for a missing line, so a short report fails the comparison
    // instead of reading past the list.
    QCOMPARE(lines.value(0), root + "/game");
    QCOMPARE(lines.value(1), QStringLiteral("LANGUAGE=GERMAN_SUBTITLED"));
}

// Runs each private slot in declaration order, with init before and cleanup after each one.
QTEST_MAIN(TestSaveLaunch)
#include "tst_savelaunch.moc"
