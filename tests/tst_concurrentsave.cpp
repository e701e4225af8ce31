#include "installation.h"
#include "savelock.h"

#include <QtTest>

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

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
// Entries of environment are NAME=VALUE; runner, when given, starts the save (setpriv ...).
void startSave(QProcess &process, const char *slot, const QStringList &environment = {},
               const QStringList &runner = {})
{
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    for (const QString &variable : environment)
        variables.insert(variable.section(QLatin1Char('='), 0, 0),
                         variable.section(QLatin1Char('='), 1));
    if (!runner.isEmpty()) {
        // Leaks are the plain user's run's business: it cannot reach the suppressions.
        QString asanOptions = variables.value(QStringLiteral("ASAN_OPTIONS"));
        if (!asanOptions.isEmpty())
            asanOptions += QLatin1Char(':');
        variables.insert(QStringLiteral("ASAN_OPTIONS"), asanOptions + "detect_leaks=0");
    }
    process.setProcessEnvironment(variables);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    QStringList command = runner;
    command << QStringLiteral(SAVE_ONCE) << QString::fromLatin1(slot);
    process.start(command.takeFirst(), command);
}

// The lock of each file is named after its scratch file, in the scratch file's folder.
QString configLock(const Installation &installation)
{
    return installation.gameDir() + configScratchName + QStringLiteral(".lock");
}

QString recordLock(const Installation &installation)
{
    return varnokDir(installation) + recordScratchName + QStringLiteral(".lock");
}

QString lockOf(const Installation &installation, bool atRecord)
{
    return atRecord ? recordLock(installation) : configLock(installation);
}

// The name by which the kernel, and so the fault shim's trace, knows the file.
QString canonicalName(const QString &fileName)
{
    const QFileInfo info(fileName);
    return QFileInfo(info.path()).canonicalFilePath() + QLatin1Char('/') + info.fileName();
}

// What a save whose file system has no kernel locks writes into its lock file.
QByteArray ownerText(qint64 pid, const QString &host)
{
    return QByteArray::number(pid) + '\n' + host.toUtf8() + '\n';
}

QString thisHost()
{
    return QSysInfo::machineHostName();
}

// The id of a process that has ended.
qint64 deadPid()
{
    QProcess process;
    process.start(QStringLiteral("true"), QStringList());
    if (!process.waitForStarted())
        return 0;
    const qint64 pid = process.processId();
    process.waitForFinished();
    return pid;
}

bool makeOlder(const QString &fileName, int seconds)
{
    struct timespec times[2] = {};
    times[0].tv_sec = times[1].tv_sec = std::time(nullptr) - seconds;
    return ::utimensat(AT_FDCWD, QFile::encodeName(fileName).constData(), times,
                       AT_SYMLINK_NOFOLLOW)
        == 0;
}

// A FIFO takes the name in one step, as rename does: at no moment is the name free.
bool putFifoAt(const QString &fileName)
{
    const QByteArray fifo = QFile::encodeName(fileName + QStringLiteral(".fifo"));
    return ::mkfifo(fifo.constData(), 0644) == 0
        && ::rename(fifo.constData(), QFile::encodeName(fileName).constData()) == 0;
}

bool isFifo(const QString &fileName)
{
    struct stat status = {};
    return ::lstat(QFile::encodeName(fileName).constData(), &status) == 0
        && S_ISFIFO(status.st_mode);
}

// A group, and two of its members, that no account of the system uses: the players of a game
// installed for the group.
constexpr gid_t sharedGroup = 47011;
constexpr uid_t firstMember = 47012;
constexpr uid_t secondMember = 47013;

bool idsAreFree()
{
    return !::getgrgid(sharedGroup) && !::getpwuid(firstMember) && !::getpwuid(secondMember);
}

QStringList asUser(uid_t user, gid_t group)
{
    return {QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(user),
            QStringLiteral("--regid=%1").arg(group), QStringLiteral("--clear-groups")};
}

// As an administrator installs a game for a group: root owns everything, the group may write
// the files and make new ones in the folders, which hand the group on (2775, files 0664).
bool shareWithGroup(const Installation &installation)
{
    bool ok = ::chmod(QFile::encodeName(installation.path()).constData(), 0755) == 0;
    for (const QString &folder : {installation.gameDir(), varnokDir(installation)}) {
        const QByteArray name = QFile::encodeName(folder);
        ok = ok && ::chown(name.constData(), 0, sharedGroup) == 0
            && ::chmod(name.constData(), 02775) == 0;
    }
    for (const QString &file : {installation.configFile(), installation.recordFile()}) {
        const QByteArray name = QFile::encodeName(file);
        ok = ok && ::chown(name.constData(), 0, sharedGroup) == 0
            && ::chmod(name.constData(), 0664) == 0;
    }
    return ok;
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
    void savesSharingScratchFileTakeTurns_data();
    void savesSharingScratchFileTakeTurns();
    void givesUpWhileAnotherProcessHoldsTheLock_data();
    void givesUpWhileAnotherProcessHoldsTheLock();
    void takesOverLockLeftBehind_data();
    void takesOverLockLeftBehind();
    void savesRecordWhereNoLockCanBeMade_data();
    void savesRecordWhereNoLockCanBeMade();
    void takesOverLockOfKilledSave();
    void membersOfGroupShareLocks_data();
    void membersOfGroupShareLocks();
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

void TestConcurrentSave::savesSharingScratchFileTakeTurns_data()
{
    QTest::addColumn<bool>("ofRecord");
    QTest::addColumn<QString>("secondDelay");

    // Each installation's file is a link to a file of its own in one shared folder, where both
    // make their scratch file under the same name. Locks named after the linked files kept
    // nothing apart: one save removed the other's scratch file and put the other's half-written
    // one in place of its own file, or found its own gone. The second save fills its scratch
    // file slowly, or, where it must first write its configuration, quickly.
    QTest::newRow("configurations in one folder") << false << "write:3000";
    QTest::newRow("records in one folder") << true << "";
}

void TestConcurrentSave::savesSharingScratchFileTakeTurns()
{
    QFETCH(bool, ofRecord);
    QFETCH(QString, secondDelay);

    QTemporaryDir shared;
    QVERIFY(shared.isValid());
    Installation first;
    Installation second;
    // Installed in another language, so that each save changes both files.
    first.install("ITALIAN");
    second.install("ITALIAN");
    QVERIFY(Installation::writeFile(first.configFile(), configWith("XXX")));
    QVERIFY(Installation::writeFile(second.configFile(), configWith("YYY")));
    const QString firstFile = ofRecord ? first.recordFile() : first.configFile();
    const QString secondFile = ofRecord ? second.recordFile() : second.configFile();
    const QString firstTarget = shared.filePath(QStringLiteral("first.conf"));
    const QString secondTarget = shared.filePath(QStringLiteral("second.conf"));
    for (const auto &[file, target] :
         {std::make_pair(firstFile, firstTarget), std::make_pair(secondFile, secondTarget)}) {
        QVERIFY(QFile::rename(file, target));
        QVERIFY(QFile::link(target, file));
    }
    struct stat before = {};
    QCOMPARE(::stat(QFile::encodeName(firstTarget).constData(), &before), 0);
    const QString scratch = shared.filePath(ofRecord ? recordScratchName : configScratchName);
    const QByteArray firstNew = ofRecord ? recordWith(first, french.key) : configWith(french.code);
    const QByteArray secondOld = Installation::readFile(secondTarget);
    const QByteArray secondNew
        = ofRecord ? recordWith(second, frenchSubtitled.key) : configWith(frenchSubtitled.code);

    QProcess firstSave;
    QProcess secondSave;
    startSave(firstSave, french.slot,
              withShim({"QUILLMARSH_DELAY=fsync:2000",
                        "QUILLMARSH_REGISTRY_DIR=" + first.registryDir()}));
    // The first save has filled the shared scratch file and lingers before putting it in place;
    // the second one starts now.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(scratch).size() == firstNew.size()
                                 || firstSave.state() == QProcess::NotRunning,
                             saveTimeout);
    startSave(secondSave, frenchSubtitled.slot,
              withShim({"QUILLMARSH_DELAY=" + secondDelay,
                        "QUILLMARSH_REGISTRY_DIR=" + second.registryDir()}));
    QVERIFY(finishes(firstSave));
    QVERIFY(finishes(secondSave));

    // The first save had its turn; the second either after it or not at all, but never half.
    QCOMPARE(Installation::readFile(firstTarget), firstNew);
    const QByteArray secondNow = Installation::readFile(secondTarget);
    QVERIFY2(secondNow == secondOld || secondNow == secondNew,
             qPrintable(QStringLiteral("%1 bytes").arg(secondNow.size())));
    // Both files of one installation tell the same language.
    const bool secondSaved = secondNow == secondNew;
    QCOMPARE(Installation::readFile(second.configFile()),
             configWith(secondSaved ? frenchSubtitled.code : "YYY"));
    QCOMPARE(second.recordValue("LANGUAGE"),
             QString::fromLatin1(secondSaved ? frenchSubtitled.key : "ITALIAN"));
    for (const QString &target : {firstTarget, secondTarget}) {
        struct stat after = {};
        QCOMPARE(::stat(QFile::encodeName(target).constData(), &after), 0);
        QCOMPARE(after.st_mode, before.st_mode);
    }
    QVERIFY(QFileInfo(firstFile).isSymLink());
    QVERIFY(QFileInfo(secondFile).isSymLink());
    QCOMPARE(entries(shared.path()), QStringList({"first.conf", "second.conf"}));
    QCOMPARE(leftovers(first), QStringList());
    QCOMPARE(leftovers(second), QStringList());
}

void TestConcurrentSave::givesUpWhileAnotherProcessHoldsTheLock_data()
{
    QTest::addColumn<QString>("holder");
    QTest::addColumn<bool>("atRecord");
    QTest::addColumn<bool>("locksWork");
    QTest::addColumn<bool>("fifoDuringWait");

    // A live save keeps its lock however old it is, as one stuck in a slow disk would: two
    // saves writing at once could tear the files. The record's lock is taken before either file
    // is written, so a save that cannot have it writes neither.
    for (const bool locksWork : {true, false}) {
        for (const bool atRecord : {false, true}) {
            const char *lock = atRecord ? "record's lock" : "configuration's lock";
            const char *locks = locksWork ? "" : ", no kernel locks";
            QTest::addRow("live save holds the %s%s", lock, locks)
                << "this process" << atRecord << locksWork << false;
            // Whatever else takes the lock's name while a save waits ends the wait: reading a
            // FIFO there would hang the window for good.
            QTest::addRow("FIFO in place of the %s while waiting%s", lock, locks)
                << "this process" << atRecord << locksWork << true;
        }
    }
    // Whether a process of another machine lives cannot be asked: only a lock older than a
    // minute counts as left behind.
    QTest::newRow("another machine's fresh configuration lock, no kernel locks")
        << "another machine" << false << false << false;
    QTest::newRow("another machine's fresh record lock, no kernel locks")
        << "another machine" << true << false << false;
}

void TestConcurrentSave::givesUpWhileAnotherProcessHoldsTheLock()
{
    QFETCH(QString, holder);
    QFETCH(bool, atRecord);
    QFETCH(bool, locksWork);
    QFETCH(bool, fifoDuringWait);

    Installation installation;
    installation.install("FRENCH");
    const QByteArray config = configWith("XXX");
    QVERIFY(Installation::writeFile(installation.configFile(), config));
    const QByteArray record = installation.record();
    const QString lock = lockOf(installation, atRecord);

    // This process stands for another window in the middle of its save, two minutes long.
    SaveLock held(lock, QString());
    if (holder == "another machine") {
        QVERIFY(Installation::writeFile(
            lock, ownerText(QCoreApplication::applicationPid(), "elsewhere.invalid")));
    } else if (locksWork) {
        QCOMPARE(held.lock(0), SaveLock::Locked);
        QVERIFY(makeOlder(lock, 120));
    } else {
        QVERIFY(Installation::writeFile(lock,
                                        ownerText(QCoreApplication::applicationPid(), thisHost())));
        QVERIFY(makeOlder(lock, 120));
    }
    const QString trace = installation.path() + QStringLiteral("/save.trace");
    QStringList environment {"QUILLMARSH_TRACE=" + trace};
    if (!locksWork)
        environment << QStringLiteral("QUILLMARSH_FAIL=flock");

    QProcess save;
    startSave(save, frenchSubtitled.slot, withShim(environment));
    if (fifoDuringWait) {
        // The save has tried the lock once and waits.
        const QString tried = "flock " + canonicalName(lock);
        QTRY_VERIFY_WITH_TIMEOUT(traceOf(trace).contains(tried), saveTimeout);
        QVERIFY(putFifoAt(lock));
        held.unlock();
    }
    QVERIFY2(finishes(save), "the save did not end");

    QCOMPARE(Installation::readFile(installation.configFile()), config);
    QCOMPARE(installation.record(), record);
    if (fifoDuringWait) {
        QVERIFY(isFifo(lock));
        return;
    }

    // Once the lock is free the same save goes through: it was the lock that stopped it.
    held.unlock();
    QFile::remove(lock);
    startSave(save, frenchSubtitled.slot,
              locksWork ? QStringList() : withShim({"QUILLMARSH_FAIL=flock"}));
    QVERIFY(finishes(save));
    QCOMPARE(Installation::readFile(installation.configFile()), configWith("FRS"));
    QCOMPARE(installation.recordValue("LANGUAGE"), QStringLiteral("FRENCH_SUBTITLED"));
    QCOMPARE(leftovers(installation), QStringList());
}

void TestConcurrentSave::takesOverLockLeftBehind_data()
{
    QTest::addColumn<QString>("shape");
    QTest::addColumn<bool>("atRecord");
    QTest::addColumn<bool>("locksWork");

    // What a killed save can leave at a lock's name: an empty file (killed before it wrote its
    // name), one naming its process, one of another member of the group that shares the game
    // (0644, which this user may not write), a huge sparse file that must not be read whole,
    // and, where the file system has no kernel locks, another machine's lock over a minute old.
    // Each is taken over at once, or within a few seconds where the file names no process.
    for (const char *shape :
         {"empty", "dead process", "another member's", "huge", "another machine's, old"}) {
        for (const bool atRecord : {false, true}) {
            for (const bool locksWork : {true, false}) {
                QTest::addRow("%s at the %s's lock%s", shape, atRecord ? "record" : "configuration",
                              locksWork ? "" : ", no kernel locks")
                    << QString::fromLatin1(shape) << atRecord << locksWork;
            }
        }
    }
}

void TestConcurrentSave::takesOverLockLeftBehind()
{
    QFETCH(QString, shape);
    QFETCH(bool, atRecord);
    QFETCH(bool, locksWork);

    Installation installation;
    installation.install("FRENCH");
    QVERIFY(Installation::writeFile(installation.configFile(), configWith("XXX")));
    const QString lock = lockOf(installation, atRecord);
    const QByteArray lockName = QFile::encodeName(lock);
    QStringList runner;
    if (shape == "another member's") {
        if (::geteuid() != 0)
            QSKIP("needs root to save as members of a group");
        QVERIFY2(idsAreFree(), "the test's user and group ids are taken");
        QVERIFY(shareWithGroup(installation));
        QVERIFY(Installation::writeFile(lock, ownerText(deadPid(), thisHost())));
        QCOMPARE(::chown(lockName.constData(), firstMember, sharedGroup), 0);
        QCOMPARE(::chmod(lockName.constData(), 0644), 0);
        runner = asUser(secondMember, sharedGroup);
    } else if (shape == "empty") {
        QVERIFY(Installation::writeFile(lock, QByteArray()));
        QVERIFY(makeOlder(lock, 10));
    } else if (shape == "dead process") {
        QVERIFY(Installation::writeFile(lock, ownerText(deadPid(), thisHost())));
    } else if (shape == "huge") {
        QVERIFY(Installation::writeFile(lock, QByteArray()));
        QCOMPARE(::truncate(lockName.constData(), off_t(3) << 30), 0);
        QVERIFY(makeOlder(lock, 10));
    } else {
        QVERIFY(Installation::writeFile(
            lock, ownerText(QCoreApplication::applicationPid(), "elsewhere.invalid")));
        QVERIFY(makeOlder(lock, 120));
    }

    QProcess save;
    startSave(save, frenchSubtitled.slot,
              locksWork ? QStringList() : withShim({"QUILLMARSH_FAIL=flock"}), runner);
    QVERIFY2(finishes(save), "the save did not end");

    QCOMPARE(Installation::readFile(installation.configFile()), configWith("FRS"));
    QCOMPARE(installation.recordValue("LANGUAGE"), QStringLiteral("FRENCH_SUBTITLED"));
    QCOMPARE(leftovers(installation), QStringList());
}

void TestConcurrentSave::savesRecordWhereNoLockCanBeMade_data()
{
    QTest::addColumn<QString>("folder");

    // Where the configuration's folder cannot hold a lock file it cannot hold a scratch file
    // either: there is nothing to keep apart, and the record still gets the player's choice.
    QTest::newRow("missing folder") << "missing";
    QTest::newRow("a file in place of the folder") << "file";
    QTest::newRow("a folder the player may not write") << "read-only";
}

void TestConcurrentSave::savesRecordWhereNoLockCanBeMade()
{
    QFETCH(QString, folder);

    Installation installation;
    QString gameDir = installation.gameDir();
    QStringList runner;
    if (folder == "missing") {
        gameDir = installation.path() + QStringLiteral("/nowhere/");
    } else if (folder == "file") {
        QVERIFY(Installation::writeFile(installation.path() + QStringLiteral("/plain"), "text"));
        gameDir = installation.path() + QStringLiteral("/plain/");
    } else {
        if (::geteuid() != 0)
            QSKIP("needs root to save as another user");
        QVERIFY(Installation::writeFile(installation.configFile(), configWith("XXX")));
        QCOMPARE(::chmod(QFile::encodeName(installation.path()).constData(), 0755), 0);
        QCOMPARE(::chmod(QFile::encodeName(installation.configFile()).constData(), 0666), 0);
        QCOMPARE(::chmod(QFile::encodeName(gameDir).constData(), 0555), 0);
        QCOMPARE(::chmod(QFile::encodeName(varnokDir(installation)).constData(), 0777), 0);
        runner = asUser(65534, 65534);
    }
    installation.writeRecord("LANGUAGE=FRENCH\nPATH=" + gameDir.toUtf8() + '\n');
    if (folder == "read-only")
        QCOMPARE(::chmod(QFile::encodeName(installation.recordFile()).constData(), 0666), 0);

    QProcess save;
    startSave(save, frenchSubtitled.slot, {}, runner);
    QVERIFY2(finishes(save), "the save did not end");

    QCOMPARE(installation.recordValue("LANGUAGE"), QStringLiteral("FRENCH_SUBTITLED"));
    if (folder == "read-only") {
        QCOMPARE(Installation::readFile(installation.configFile()), configWith("XXX"));
        QCOMPARE(entries(gameDir), QStringList({configName}));
    } else {
        QVERIFY(!QFileInfo::exists(gameDir + configName));
    }
    QCOMPARE(entries(varnokDir(installation)), QStringList({recordName}));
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
    QVERIFY(QFile::exists(configLock(installation)));
    QCOMPARE(Installation::readFile(installation.configFile()), config);

    QProcess save;
    startSave(save, frenchSubtitled.slot);
    QVERIFY(finishes(save));
    QCOMPARE(Installation::readFile(installation.configFile()), configWith("FRS"));
    QCOMPARE(installation.recordValue("LANGUAGE"), QStringLiteral("FRENCH_SUBTITLED"));
    QCOMPARE(leftovers(installation), QStringList());
}

void TestConcurrentSave::membersOfGroupShareLocks_data()
{
    QTest::addColumn<bool>("locksWork");

    QTest::newRow("kernel locks") << true;
    QTest::newRow("no kernel locks") << false;
}

// Whoever may write the files may use their locks: a lock file made by one member of the
// group that shares the game is one the next member may open, write and take over once its
// save is killed, whatever the first member's umask.
void TestConcurrentSave::membersOfGroupShareLocks()
{
    QFETCH(bool, locksWork);

    if (::geteuid() != 0)
        QSKIP("needs root to save as members of a group");
    QVERIFY2(idsAreFree(), "the test's user and group ids are taken");
    Installation installation;
    installation.install("FRENCH");
    QVERIFY(Installation::writeFile(installation.configFile(), configWith("XXX")));
    QVERIFY(shareWithGroup(installation));
    const QString scratch = installation.gameDir() + configScratchName;

    // The first member's save stops in its first fsync, with both locks taken.
    QStringList environment {"QUILLMARSH_DELAY=fsync:60000"};
    if (!locksWork)
        environment << QStringLiteral("QUILLMARSH_FAIL=flock");
    QProcess killed;
    const mode_t umask = ::umask(022);
    startSave(killed, french.slot, withShim(environment), asUser(firstMember, sharedGroup));
    ::umask(umask);
    QVERIFY(killed.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(scratch), saveTimeout);
    for (const QString &lock : {configLock(installation), recordLock(installation)}) {
        struct stat status = {};
        QCOMPARE(::lstat(QFile::encodeName(lock).constData(), &status), 0);
        QCOMPARE(status.st_uid, firstMember);
        QCOMPARE(status.st_gid, sharedGroup);
        QCOMPARE(status.st_mode & 07777, mode_t(0664));
    }
    QCOMPARE(::kill(pid_t(killed.processId()), SIGKILL), 0);
    QVERIFY(killed.waitForFinished());

    QProcess save;
    startSave(save, frenchSubtitled.slot,
              locksWork ? QStringList() : withShim({"QUILLMARSH_FAIL=flock"}),
              asUser(secondMember, sharedGroup));
    QVERIFY2(finishes(save), "the save did not end");
    QCOMPARE(Installation::readFile(installation.configFile()), configWith("FRS"));
    QCOMPARE(installation.recordValue("LANGUAGE"), QStringLiteral("FRENCH_SUBTITLED"));
    QCOMPARE(leftovers(installation), QStringList());
}

void TestConcurrentSave::endsWhateverStandsAtTheLock_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("atRecord");

    // Opening a FIFO waits for a writer; a link could lead the lock anywhere. Nothing that is
    // no lock file is taken for one, and a save that cannot have both locks writes neither file.
    QTest::newRow("FIFO") << "fifo" << false;
    QTest::newRow("folder") << "folder" << false;
    QTest::newRow("link to a file") << "link" << false;
    QTest::newRow("dangling link") << "dangling" << false;
    QTest::newRow("FIFO at the record's lock") << "fifo" << true;
    QTest::newRow("folder at the record's lock") << "folder" << true;
    QTest::newRow("link at the record's lock") << "link" << true;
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
    const QString lockName = lockOf(installation, atRecord);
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

    QCOMPARE(Installation::readFile(installation.configFile()), config);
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
