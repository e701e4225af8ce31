#include "installation.h"

#include <QtTest>

#include <QLockFile>

#include <csignal>
#include <sys/stat.h>
#include <sys/types.h>

namespace {

const char configName[] = "dosboxQuillmarsh_single.conf";
const char configScratchName[] = "dosboxQuillmarsh_temp.conf";
const char recordName[] = "VARNOKQUILLMARSH.conf";
const char recordScratchName[] = "VARNOKQUILLMARSH.conf.new";

// How long a save may take before the test calls it hung: far beyond the few seconds a save
// waits for a lock, so that a loaded machine does not fail the test.
constexpr int saveTimeout = 30000;

// The two buttons of the installed language, French, and what each one saves.
struct Choice
{
    const char *slot;
    const char *key;
    const char *code;
};
const Choice french {"FnosubsClicked", "FRENCH", "FRA"};
const Choice frenchSubtitled {"FsubsClicked", "FRENCH_SUBTITLED", "FRS"};
// Neither of the above: what a save after a killed one writes is its own.
const Choice germanSubtitled {"GsubsClicked", "GERMAN_SUBTITLED", "GRS"};

// A configuration of a usual size; a save slowed down by the shim leaves its scratch file
// half-written during each write.
QByteArray configWith(const QByteArray &code)
{
    QByteArray config = "[sdl]\r\nfullscreen=false\r\n[autoexec]\r\nmount c .\r\nc:\r\n";
    while (config.size() < (12 << 10))
        config += "REM a line of the length DOSBox configurations usually have\r\n";
    return config + "MORVA " + code + " -nosound\r\nexit\r\n";
}

QByteArray recordWith(const Installation &installation, const QByteArray &key)
{
    return "LANGUAGE=" + key + "\nPATH=" + installation.gameDir().toUtf8() + '\n';
}

QString varnokDir(const Installation &installation)
{
    return installation.registryDir() + QStringLiteral("/VARNOK/");
}

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// What a save left beside the configuration and the record: scratch files, locks.
QStringList leftovers(const Installation &installation)
{
    QStringList names = entries(installation.gameDir()) + entries(varnokDir(installation));
    names.removeOne(QString::fromLatin1(configName));
    names.removeOne(QString::fromLatin1(recordName));
    return names;
}

QStringList withShim(QStringList environment)
{
    // The sanitizers' runtime wants to come first; the shim must come before it.
    QString asanOptions = qEnvironmentVariable("ASAN_OPTIONS");
    if (!asanOptions.isEmpty())
        asanOptions += QLatin1Char(':');
    asanOptions += QLatin1String("verify_asan_link_order=0");
    environment << QStringLiteral("LD_PRELOAD=") + QStringLiteral(FAULT_SHIM)
                << QStringLiteral("ASAN_OPTIONS=") + asanOptions;
    return environment;
}

// Starts one whole save, as the window makes it after that slot, in a process of its own.
// Entries of environment are NAME=VALUE.
void startSave(QProcess &process, const char *slot, const QStringList &environment = {})
{
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    for (const QString &variable : environment)
        variables.insert(variable.section(QLatin1Char('='), 0, 0),
                         variable.section(QLatin1Char('='), 1));
    process.setProcessEnvironment(variables);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QStringLiteral(SAVE_ONCE), {QString::fromLatin1(slot)});
}

// True when the save ended by itself, successfully, within saveTimeout.
bool finishes(QProcess &process)
{
    if (process.state() != QProcess::NotRunning && !process.waitForFinished(saveTimeout)) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QStringList traceOf(const QString &fileName)
{
    return QString::fromUtf8(Installation::readFile(fileName)).split(QLatin1Char('\n'));
}

// The trace shows a rename onto that file, from whatever scratch name.
bool renames(const QString &trace, const QString &fileName)
{
    for (const QString &line : traceOf(trace)) {
        if (line.startsWith(QLatin1String("rename ")) && line.endsWith(' ' + fileName))
            return true;
    }
    return false;
}

} // namespace

class TestConcurrentSave : public QObject
{
    Q_OBJECT

private slots:
    void overlappingSavesStayWhole_data();
    void overlappingSavesStayWhole();
    void givesUpWhileAnotherProcessHoldsTheLock();
    void takesOverLockOfKilledSave();
    void endsWhateverStandsAtTheLock_data();
    void endsWhateverStandsAtTheLock();
    void syncsBeforeAndAfterRename_data();
    void syncsBeforeAndAfterRename();
    void keepsScratchFilePrivateWhileFilling_data();
    void keepsScratchFilePrivateWhileFilling();
    void survivesKillAtEachStep_data();
    void survivesKillAtEachStep();
};

void TestConcurrentSave::overlappingSavesStayWhole_data()
{
    QTest::addColumn<QString>("firstDelay");
    QTest::addColumn<QString>("secondDelay");

    // One save lingers in fsync after filling its scratch file, the other fills its own
    // slowly. Without a lock the first renames the second's half-written file, or the second
    // renames the first's before it is on disk, loses its own and leaves the record telling
    // another language than the configuration.
    QTest::newRow("lingering fsync first") << "fsync:150"
                                           << "write:300";
    QTest::newRow("slow writes first") << "write:300"
                                       << "fsync:150";
}

void TestConcurrentSave::overlappingSavesStayWhole()
{
    QFETCH(QString, firstDelay);
    QFETCH(QString, secondDelay);

    Installation installation;
    installation.install("FRENCH");
    QByteArray config = configWith("XXX");
    QVERIFY(Installation::writeFile(installation.configFile(), config));
    QByteArray record = installation.record();

    for (int round = 0; round < 3; ++round) {
        const Choice &first = round % 2 ? frenchSubtitled : french;
        const Choice &second = round % 2 ? french : frenchSubtitled;
        const QString firstTrace = installation.path() + QStringLiteral("/first.trace");
        const QString secondTrace = installation.path() + QStringLiteral("/second.trace");
        QFile::remove(firstTrace);
        QFile::remove(secondTrace);

        // Each text a reader may ever see: the one before, or all of either save's.
        const QList<QByteArray> configs {config, configWith(first.code), configWith(second.code)};
        const QList<QByteArray> records {record, recordWith(installation, first.key),
                                         recordWith(installation, second.key)};

        QProcess firstSave;
        QProcess secondSave;
        startSave(firstSave, first.slot,
                  withShim({"QUILLMARSH_DELAY=" + firstDelay, "QUILLMARSH_TRACE=" + firstTrace}));
        QVERIFY(firstSave.waitForStarted());
        QThread::msleep(5);
        startSave(secondSave, second.slot,
                  withShim({"QUILLMARSH_DELAY=" + secondDelay, "QUILLMARSH_TRACE=" + secondTrace}));
        QVERIFY(secondSave.waitForStarted());

        QElapsedTimer timer;
        timer.start();
        while (firstSave.state() != QProcess::NotRunning
               || secondSave.state() != QProcess::NotRunning) {
            const QByteArray seenConfig = Installation::readFile(installation.configFile());
            QVERIFY2(configs.contains(seenConfig),
                     qPrintable(QStringLiteral("round %1: a configuration of %2 bytes, none of "
                                               "the whole texts")
                                    .arg(round)
                                    .arg(seenConfig.size())));
            const QByteArray seenRecord = installation.record();
            QVERIFY2(records.contains(seenRecord),
                     qPrintable(QStringLiteral("round %1: record \"%2\"")
                                    .arg(round)
                                    .arg(QString::fromUtf8(seenRecord))));
            firstSave.waitForFinished(1);
            secondSave.waitForFinished(1);
            QVERIFY2(!timer.hasExpired(saveTimeout), "the saves did not end");
        }
        QVERIFY(finishes(firstSave));
        QVERIFY(finishes(secondSave));

        // The later save wins both files.
        config = Installation::readFile(installation.configFile());
        record = installation.record();
        const bool firstWon = config == configWith(first.code);
        QVERIFY2(firstWon || config == configWith(second.code),
                 qPrintable(QStringLiteral("round %1: %2 bytes after the saves")
                                .arg(round)
                                .arg(config.size())));
        QCOMPARE(record, recordWith(installation, firstWon ? first.key : second.key));
        // Neither save was lost: each put its own text in place of both files.
        for (const QString &trace : {firstTrace, secondTrace}) {
            QVERIFY2(renames(trace, installation.configFile()), qPrintable(trace));
            QVERIFY2(renames(trace, installation.recordFile()), qPrintable(trace));
        }
        QCOMPARE(leftovers(installation), QStringList());
    }
}

void TestConcurrentSave::givesUpWhileAnotherProcessHoldsTheLock()
{
    Installation installation;
    installation.install("FRENCH");
    const QByteArray config = configWith("XXX");
    QVERIFY(Installation::writeFile(installation.configFile(), config));
    const QByteArray record = installation.record();

    // This process stands for another window in the middle of its save.
    QLockFile lock(installation.configFile() + QStringLiteral(".lock"));
    QVERIFY(lock.tryLock(0));
    QProcess save;
    startSave(save, frenchSubtitled.slot);
    QVERIFY(finishes(save));

    QCOMPARE(Installation::readFile(installation.configFile()), config);
    QCOMPARE(installation.record(), record);
    qint64 owner = 0;
    QVERIFY(lock.getLockInfo(&owner, nullptr, nullptr));
    QCOMPARE(owner, QCoreApplication::applicationPid());
    lock.unlock();

    // Once the lock is free the same save goes through: it was the lock that stopped it.
    startSave(save, frenchSubtitled.slot);
    QVERIFY(finishes(save));
    QCOMPARE(Installation::readFile(installation.configFile()), configWith("FRS"));
    QCOMPARE(installation.recordValue("LANGUAGE"), QStringLiteral("FRENCH_SUBTITLED"));
    QCOMPARE(leftovers(installation), QStringList());
}

void TestConcurrentSave::takesOverLockOfKilledSave()
{
    Installation installation;
    installation.install("FRENCH");
    const QByteArray config = configWith("XXX");
    QVERIFY(Installation::writeFile(installation.configFile(), config));
    const QString scratch = installation.gameDir() + configScratchName;

    // A save held before its fsync, killed there while it holds the lock.
    const QString marker = installation.path() + QStringLiteral("/paused");
    QProcess killed;
    startSave(killed, french.slot,
              withShim({"QUILLMARSH_PAUSE=fsync", "QUILLMARSH_PAUSED=" + marker}));
    QVERIFY(killed.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker) || killed.state() == QProcess::NotRunning,
                             saveTimeout);
    QVERIFY2(QFile::exists(marker), "the save ended without reaching its fsync");
    QVERIFY(QFile::exists(scratch));
    QCOMPARE(::kill(pid_t(killed.processId()), SIGKILL), 0);
    QVERIFY(killed.waitForFinished());
    QCOMPARE(killed.exitStatus(), QProcess::CrashExit);
    QVERIFY(QFile::exists(installation.configFile() + QStringLiteral(".lock")));
    QCOMPARE(Installation::readFile(installation.configFile()), config);

    QProcess save;
    startSave(save, frenchSubtitled.slot);
    QVERIFY(finishes(save));
    QCOMPARE(Installation::readFile(installation.configFile()), configWith("FRS"));
    QCOMPARE(installation.recordValue("LANGUAGE"), QStringLiteral("FRENCH_SUBTITLED"));
    QCOMPARE(leftovers(installation), QStringList());
}

void TestConcurrentSave::endsWhateverStandsAtTheLock_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("atRecord");

    // Opening a FIFO waits for a writer; a link could lead the lock anywhere.
    QTest::newRow("FIFO") << "fifo" << false;
    QTest::newRow("folder") << "folder" << false;
    QTest::newRow("link to a file") << "link" << false;
    QTest::newRow("dangling link") << "dangling" << false;
    // The record has a lock of its own; the configuration is saved all the same.
    QTest::newRow("FIFO at the record's lock") << "fifo" << true;
    QTest::newRow("folder at the record's lock") << "folder" << true;
}

void TestConcurrentSave::endsWhateverStandsAtTheLock()
{
    QFETCH(QString, kind);
    QFETCH(bool, atRecord);

    Installation installation;
    installation.install("FRENCH");
    const QByteArray config = configWith("XXX");
    QVERIFY(Installation::writeFile(installation.configFile(), config));
    const QByteArray record = installation.record();
    const QString lockName = (atRecord ? installation.recordFile() : installation.configFile())
        + QStringLiteral(".lock");
    const QString target = installation.path() + QStringLiteral("/target");
    if (kind == "fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(lockName).constData(), 0644), 0);
    } else if (kind == "folder") {
        QVERIFY(QDir().mkdir(lockName));
    } else {
        if (kind == "link")
            QVERIFY(Installation::writeFile(target, "precious\n"));
        QVERIFY(QFile::link(target, lockName));
    }

    QProcess save;
    startSave(save, frenchSubtitled.slot);
    QVERIFY2(finishes(save), "the save did not end");

    QCOMPARE(Installation::readFile(installation.configFile()),
             atRecord ? configWith(frenchSubtitled.code) : config);
    QCOMPARE(installation.record(), record);
    QCOMPARE(Installation::readFile(target), QByteArray(kind == "link" ? "precious\n" : ""));
    QCOMPARE(QFile::exists(target), kind == "link");
    QVERIFY(!QFile::exists(installation.gameDir() + configScratchName));
}

void TestConcurrentSave::syncsBeforeAndAfterRename_data()
{
    QTest::addColumn<bool>("ofRecord");

    QTest::newRow("configuration") << false;
    QTest::newRow("record") << true;
}

void TestConcurrentSave::syncsBeforeAndAfterRename()
{
    QFETCH(bool, ofRecord);

    Installation installation;
    installation.install("FRENCH");
    QVERIFY(Installation::writeFile(installation.configFile(), configWith("XXX")));
    const QString trace = installation.path() + QStringLiteral("/save.trace");
    QProcess save;
    startSave(save, frenchSubtitled.slot, withShim({"QUILLMARSH_TRACE=" + trace}));
    QVERIFY(finishes(save));

    const QString folder = ofRecord ? varnokDir(installation) : installation.gameDir();
    const QString scratch = folder + (ofRecord ? recordScratchName : configScratchName);
    const QString file = folder + (ofRecord ? recordName : configName);
    // fsync names the file as the kernel does, by its canonical path.
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    const QStringList lines = traceOf(trace);
    const int contentSynced = lines.indexOf("fsync " + canonicalFolder + QLatin1Char('/')
                                            + QFileInfo(scratch).fileName());
    const int renamed = lines.indexOf("rename " + scratch + ' ' + file);
    const int folderSynced = lines.indexOf("fsync " + canonicalFolder, renamed);
    const QString shown = lines.join(QLatin1Char('\n'));
    // A rename that reaches the disk before the content could leave an empty file after a
    // power cut; one that never reaches it could bring the old text back.
    QVERIFY2(contentSynced >= 0 && renamed > contentSynced, qPrintable(shown));
    QVERIFY2(folderSynced > renamed, qPrintable(shown));
}

void TestConcurrentSave::keepsScratchFilePrivateWhileFilling_data()
{
    QTest::addColumn<bool>("ofRecord");
    QTest::addColumn<int>("mode");

    QTest::newRow("configuration 0644") << false << 0644;
    QTest::newRow("configuration 0640") << false << 0640;
    QTest::newRow("record 0644") << true << 0644;
    QTest::newRow("record 0640") << true << 0640;
}

void TestConcurrentSave::keepsScratchFilePrivateWhileFilling()
{
    QFETCH(bool, ofRecord);
    QFETCH(int, mode);

    Installation installation;
    installation.install("FRENCH");
    QVERIFY(Installation::writeFile(installation.configFile(), configWith("XXX")));
    const QString file = ofRecord ? installation.recordFile() : installation.configFile();
    const QByteArray scratch
        = QFile::encodeName(ofRecord ? varnokDir(installation) + recordScratchName
                                     : installation.gameDir() + configScratchName);
    const qint64 fullSize = ofRecord ? recordWith(installation, frenchSubtitled.key).size()
                                     : configWith(frenchSubtitled.code).size();
    QCOMPARE(::chmod(QFile::encodeName(file).constData(), mode_t(mode)), 0);

    QProcess save;
    startSave(save, frenchSubtitled.slot, withShim({"QUILLMARSH_DELAY=write:200"}));
    QVERIFY(save.waitForStarted());
    int seenFilling = 0;
    QElapsedTimer timer;
    timer.start();
    while (save.state() != QProcess::NotRunning) {
        struct stat status = {};
        // Until it holds all of the new text, nobody but the saving user may read it.
        if (::lstat(scratch.constData(), &status) == 0 && status.st_size < fullSize) {
            ++seenFilling;
            QCOMPARE(status.st_mode & 07777, mode_t(0600));
        }
        save.waitForFinished(1);
        QVERIFY2(!timer.hasExpired(saveTimeout), "the save did not end");
    }
    QVERIFY(finishes(save));
    QVERIFY(seenFilling > 0);

    struct stat status = {};
    QCOMPARE(::stat(QFile::encodeName(file).constData(), &status), 0);
    QCOMPARE(status.st_mode & 07777, mode_t(mode));
    QCOMPARE(status.st_size, fullSize);
}

void TestConcurrentSave::survivesKillAtEachStep_data()
{
    QTest::addColumn<QString>("step");
    // The scratch file of the file at whose step the save stops is there when it is killed.
    QTest::addColumn<bool>("scratchLeft");
    QTest::addColumn<bool>("configSaved");
    QTest::addColumn<bool>("recordSaved");

    QTest::newRow("configuration: scratch file just created")
        << "created" << true << false << false;
    QTest::newRow("configuration: halfway through the writes")
        << "written" << true << false << false;
    QTest::newRow("configuration: before fsync") << "fsync" << true << false << false;
    QTest::newRow("configuration: before rename") << "rename" << true << false << false;
    QTest::newRow("configuration: after rename") << "renamed" << false << true << false;
    QTest::newRow("between configuration and record") << "synced" << false << true << false;
    QTest::newRow("record: scratch file just created") << "created:record" << true << true << false;
    QTest::newRow("record: halfway through the writes")
        << "written:record" << true << true << false;
    QTest::newRow("record: before fsync") << "fsync:record" << true << true << false;
    QTest::newRow("record: before rename") << "rename:record" << true << true << false;
    QTest::newRow("record: after rename") << "renamed:record" << false << true << true;
    QTest::newRow("record: after the folder is synced") << "synced:record" << false << true << true;
}

void TestConcurrentSave::survivesKillAtEachStep()
{
    QFETCH(QString, step);
    QFETCH(bool, scratchLeft);
    QFETCH(bool, configSaved);
    QFETCH(bool, recordSaved);

    Installation installation;
    installation.install("FRENCH");
    const QByteArray config = configWith("XXX");
    QVERIFY(Installation::writeFile(installation.configFile(), config));
    const QByteArray record = installation.record();
    const QString scratch = step.endsWith(QLatin1String(":record"))
        ? varnokDir(installation) + recordScratchName
        : installation.gameDir() + configScratchName;

    // The shim holds the save at the step and creates the marker once it is there.
    const QString marker = installation.path() + QStringLiteral("/paused");
    QProcess killed;
    startSave(killed, frenchSubtitled.slot,
              withShim({"QUILLMARSH_PAUSE=" + step, "QUILLMARSH_PAUSED=" + marker}));
    QVERIFY(killed.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker) || killed.state() == QProcess::NotRunning,
                             saveTimeout);
    QVERIFY2(QFile::exists(marker), "the save ended without reaching the step");
    QCOMPARE(QFile::exists(scratch), scratchLeft);
    killed.kill();
    QVERIFY(killed.waitForFinished());
    QCOMPARE(killed.exitStatus(), QProcess::CrashExit);

    // Each file holds all of its old text or all of its new, never a part.
    QCOMPARE(Installation::readFile(installation.configFile()),
             configSaved ? configWith(frenchSubtitled.code) : config);
    QCOMPARE(installation.record(),
             recordSaved ? recordWith(installation, frenchSubtitled.key) : record);

    // The next save takes over what the killed one left, its locks and scratch files, and
    // saves both files.
    QProcess save;
    startSave(save, germanSubtitled.slot);
    QVERIFY(finishes(save));
    QCOMPARE(Installation::readFile(installation.configFile()), configWith(germanSubtitled.code));
    QCOMPARE(installation.record(), recordWith(installation, germanSubtitled.key));
    QCOMPARE(leftovers(installation), QStringList());
}

QTEST_GUILESS_MAIN(TestConcurrentSave)
#include "tst_concurrentsave.moc"
