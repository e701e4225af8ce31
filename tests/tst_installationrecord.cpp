/*
 * Tests InstallationRecord, which reads named values from a key=value record file and rewrites its
 * LANGUAGE line. The record lives under the folder given by QUILLMARSH_REGISTRY_DIR. Before each
 * case, init makes a fresh temporary registry, and cases lay down exact bytes with
 * writeRecordFile. Each case then drives InstallationRecord in this process, or a copy of the
 * record writer helper through runHelper, and checks the file's bytes, mode, owner, inode and the
 * folder's entries afterwards. Cases that act as other users put a prefix command such as setpriv,
 * prlimit or the one from asUser before the helper, and skip unless run as root. initTestCase must
 * run first so m_writer exists.
 */
#include "installationrecord.h"
#include "testusers.h"

#include <QtTest>

#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Path of the built helper, taken from the RECORDWRITER macro; initTestCase copies it, and
// runHelper runs only the copy.
const QString recordWriter = QStringLiteral(RECORDWRITER);

QStringList folderEntries(const QString &path)
{
    // Hidden and system entries are included, so a leftover scratch or temporary file beside the
    // record, dotted or not, changes the list and fails the comparisons that use it.
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                | QDir::NoDotAndDotDot);
}

} // namespace

class TestInstallationRecord : public QObject
{
    Q_OBJECT

private:
    // Depends on m_registry, so it is valid only between init and cleanup.
    QString folderPath() const { return m_registry->path() + QStringLiteral("/VARNOK"); }
    QString recordPath() const { return folderPath() + QStringLiteral("/VARNOKQUILLMARSH.conf"); }
    // Creates the VARNOK folder if needed and replaces the record with exactly these bytes,
    // embedded NULs included.
    void writeRecordFile(const QByteArray &bytes);
    // Returns the marker "<unreadable>" when the record cannot be opened, so a comparison against
    // any expected bytes, empty ones included, fails visibly instead of matching an empty read.
    QByteArray readRecordFile() const;
    // Runs the helper in a process of its own; fails the test unless it exits with status 0.
    QByteArray runHelper(const QStringList &prefix, const QStringList &arguments);

    // Each case gets a folder of its own: QSettings keeps parsed files cached by name and
    // notices a change only by its size or time stamp.
    std::unique_ptr<QTemporaryDir> m_registry;
    // A copy of the helper that an unprivileged user can reach and run.
    QTemporaryDir m_tools;
    // Path of the copied helper, set in initTestCase and used as the program or first argument
    // after the prefix in runHelper.
    QString m_writer;

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void read_data();
    void read();
    void startupCheck_data();
    void startupCheck();
    void valueIsReadAfresh();
    void recordFileName_data();
    void recordFileName();
    void missingRecordIsCreatedEmpty_data();
    void missingRecordIsCreatedEmpty();
    void writeReplacesLanguageAndKeepsTheRest_data();
    void writeReplacesLanguageAndKeepsTheRest();
    void writeKeepsPermissions_data();
    void writeKeepsPermissions();
    void keepsGroupOfSharedInstallation();
    void oddRecordFiles_data();
    void oddRecordFiles();
    void linkedRecord_data();
    void linkedRecord();
    void refusedWriteLeavesRecordAlone_data();
    void refusedWriteLeavesRecordAlone();
    void writesInPlaceInReadOnlyFolder_data();
    void writesInPlaceInReadOnlyFolder();
    void fullDiskLeavesRecordWhole_data();
    void fullDiskLeavesRecordWhole();
};

// Runs once before all cases: it makes the helper copy that runHelper starts, including under
// other user ids.
void TestInstallationRecord::initTestCase()
{
    QVERIFY(m_tools.isValid());
    // Mode 0705: the owner keeps full control so the folder can be cleaned up, and other users may
    // enter it but not list or change it.
    QVERIFY(QFile::setPermissions(m_tools.path(),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                      | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                      | QFileDevice::ExeOther));
    m_writer = m_tools.filePath(QStringLiteral("recordwriter"));
    QVERIFY(QFile::copy(recordWriter, m_writer));
    // The copy becomes 0505, readable and runnable by its owner and by others, and writable by
    // nobody.
    QVERIFY(QFile::setPermissions(m_writer,
                                  QFileDevice::ReadOwner | QFileDevice::ExeOwner
                                      | QFileDevice::ReadOther | QFileDevice::ExeOther));
}

// Every case starts with an empty registry of its own.
void TestInstallationRecord::init()
{
    m_registry = std::make_unique<QTemporaryDir>();
    QVERIFY(m_registry->isValid());
    // A new temporary folder is reachable by its owner only; 0755 lets helpers running as other
    // users walk down to the record.
    QCOMPARE(::chmod(QFile::encodeName(m_registry->path()).constData(), 0755), 0);
    // Both InstallationRecord here and each helper started by QProcess, which inherits this
    // environment, look for the record under this folder.
    qputenv("QUILLMARSH_REGISTRY_DIR", QFile::encodeName(m_registry->path()));
}

void TestInstallationRecord::cleanup()
{
    // Hand the folder back to its owner's control, whatever modes the case left behind.
    ::chmod(QFile::encodeName(folderPath()).constData(), 0755);
    // The temporary folder is deleted only after the chmod above, so it can remove a record inside
    // a folder a case left at 0555.
    m_registry.reset();
    // Leaves no variable pointing at the folder just removed.
    qunsetenv("QUILLMARSH_REGISTRY_DIR");
}

void TestInstallationRecord::writeRecordFile(const QByteArray &bytes)
{
    // mkpath also creates the registry folder itself when a case pointed the variable elsewhere.
    QVERIFY(QDir().mkpath(folderPath()));
    QFile file(recordPath());
    // Truncate makes a shorter record fully replace a longer one left by earlier steps of the same
    // case.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Checking the byte count proves that every byte landed, NULs and bytes that are not UTF-8
    // included; an empty array leaves an empty file.
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

QByteArray TestInstallationRecord::readRecordFile() const
{
    QFile file(recordPath());
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    return file.readAll();
}

QByteArray TestInstallationRecord::runHelper(const QStringList &prefix,
                                             const QStringList &arguments)
{
    QProcess process;
    // With an empty prefix the helper itself is the program; otherwise the prefix's first word
    // runs and the helper path becomes one of its arguments.
    const QStringList command = prefix + QStringList {m_writer} + arguments;
    process.start(command.first(), command.mid(1));
    // A crash, a signal or a run longer than 30 seconds fails the case, and nothing is returned.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit) {
        QTest::qFail(qPrintable(QStringLiteral("could not run ") + command.join(QLatin1Char(' '))),
                     __FILE__, __LINE__);
        return QByteArray();
    }
    const QByteArray errors = process.readAllStandardError();
    // Any text on standard error fails the case even when the exit code is 0, so a quiet "write"
    // really means no complaint.
    if (process.exitCode() != 0 || !errors.isEmpty()) {
        QTest::qFail(qPrintable(QStringLiteral("%1 ended with %2: %3")
                                    .arg(command.join(QLatin1Char(' ')))
                                    .arg(process.exitCode())
                                    .arg(QString::fromLocal8Bit(errors))),
                     __FILE__, __LINE__);
    }
    // Read after the process ended; "read" prints the value and "write" is expected to print
    // nothing.
    return process.readAllStandardOutput();
}

// Each row gives raw record bytes, the name asked for and the text value() must return; names
// match without regard to case, values come back verbatim.
void TestInstallationRecord::read_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");

    QTest::newRow("lower-case value") << QByteArray("LANGUAGE=english\n") << "LANGUAGE"
                                      << "english";
    QTest::newRow("mixed-case stored name")
        << QByteArray("Language=FRENCH\nPATH=/games/quillmarsh/\n") << "LANGUAGE"
        << "FRENCH";
    QTest::newRow("lower-case name asked") << QByteArray("PATH=/games/quillmarsh/\n") << "path"
                                           << "/games/quillmarsh/";
    // Blanks inside the value are part of it, unlike the blanks around a name in a later row.
    QTest::newRow("blanks around the text kept") << QByteArray("LANGUAGE= ENGLISH \n") << "LANGUAGE"
                                                 << " ENGLISH ";
    QTest::newRow("commas, backslashes and quotes verbatim")
        << QByteArray("PATH=C:\\Games\\Quill, \"Marsh\"\\\n") << "PATH"
        << "C:\\Games\\Quill, \"Marsh\"\\";
    // Only the first = splits name from value; every later = belongs to the value.
    QTest::newRow("text after the first = whole")
        << QByteArray("LAUNCHCOMMAND=dosbox -set a=b ==\n") << "LAUNCHCOMMAND"
        << "dosbox -set a=b ==";
    // The text stays raw: this would be a special value to QSettings, but here it reads as plain
    // characters.
    QTest::newRow("Qt's own value syntax verbatim") << QByteArray("PATH=@Invalid()\n") << "PATH"
                                                    << "@Invalid()";
    QTest::newRow("CRLF lines") << QByteArray("LANGUAGE=german\r\nPATH=/games/q/\r\n") << "PATH"
                                << "/games/q/";
    // Line ends as Qt's own INI reader takes them: CR, LF and CRLF alike.
    QTest::newRow("CR lines") << QByteArray("LANGUAGE=english\rPATH=/games/q/\r") << "PATH"
                              << "/games/q/";
    // The first CR ends the line, so PATH is "a"; "b" is then a line without = and is skipped.
    QTest::newRow("carriage return ends a line") << QByteArray("PATH=a\rb\r\r\n") << "PATH"
                                                 << "a";
    QTest::newRow("mixed line ends")
        << QByteArray("LANGUAGE=english\nPATH=/a/\r\rLAUNCHCOMMAND=go\r\nX=1\n") << "LAUNCHCOMMAND"
        << "go";
    // The CR ends the line "PATH", which has no =, and the next line has an empty name, so PATH is
    // never found.
    QTest::newRow("carriage return ends the line of a name")
        << QByteArray("PATH\r=/games/q/\n") << "PATH"
        << "ERROR";
    QTest::newRow("last line without line end")
        << QByteArray("LANGUAGE=english\nPATH=/games/q/") << "PATH"
        << "/games/q/";
    QTest::newRow("lines without = ignored")
        << QByteArray("[General]\nLANGUAGE\n# installed\nLANGUAGE=italian\n\n") << "LANGUAGE"
        << "italian";
    QTest::newRow("UTF-8 text") << QByteArray("PATH=/spiele/Quillm\xc3\xa4rsch/\n") << "PATH"
                                << QString::fromUtf8("/spiele/Quillm\xc3\xa4rsch/");
    // The explicit length 19 keeps the NUL and "old\n" in the file (14 bytes of "PATH=/games/q/",
    // the NUL, 3 letters, the LF); the value stops at the NUL.
    QTest::newRow("text ends at a NUL") << QByteArray("PATH=/games/q/\0old\n", 19) << "PATH"
                                        << "/games/q/";
    // The invalid byte 0xff reads as U+FFFD, the Unicode replacement character, whose UTF-8 form
    // is EF BF BD.
    QTest::newRow("bytes that are not UTF-8") << QByteArray("PATH=/games/q\xff/\n") << "PATH"
                                              << QString::fromUtf8("/games/q\xef\xbf\xbd/");
    QTest::newRow("empty value") << QByteArray("PATH=\n") << "PATH"
                                 << "";
    // A missing name yields the text "ERROR", not an empty string; an empty value, two rows up,
    // stays empty.
    QTest::newRow("missing PATH reads ERROR") << QByteArray("LANGUAGE=english\n") << "PATH"
                                              << "ERROR";
    QTest::newRow("blanks around the name") << QByteArray("  LANGUAGE\t =english\n") << "LANGUAGE"
                                            << "english";
    // The first match wins; later lines with the same name are ignored.
    QTest::newRow("first of repeated names")
        << QByteArray("LANGUAGE=german\nLANGUAGE=french\n") << "LANGUAGE"
        << "german";
    // Names match whole: a longer name that starts with the asked one does not count.
    QTest::newRow("name that only begins like it")
        << QByteArray("LANGUAGES=german\nLANGUAGE_OLD=french\n") << "LANGUAGE"
        << "ERROR";
    QTest::newRow("empty record") << QByteArray() << "LAUNCHCOMMAND"
                                  << "ERROR";
}

void TestInstallationRecord::read()
{
    QFETCH(QByteArray, record);
    QFETCH(QString, name);
    QFETCH(QString, value);

    writeRecordFile(record);
    // Constructed after the file exists, with QUILLMARSH_REGISTRY_DIR pointing at this case's
    // folder.
    const InstallationRecord installation;
    QCOMPARE(installation.value(name), value);
    // Reading changes nothing.
    QCOMPARE(readRecordFile(), record);
}

// language() upper-cases the stored text, and isInstalled rejects "ERROR". The rows show false for
// "ERROR" in any case and for a missing name or record, but true for an empty value, a trailing
// blank or an unknown language.
void TestInstallationRecord::startupCheck_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("installed");

    QTest::newRow("lower-case value") << QByteArray("LANGUAGE=english\n") << "ENGLISH" << true;
    QTest::newRow("mixed-case value")
        << QByteArray("LANGUAGE=French_Subtitled\n") << "FRENCH_SUBTITLED" << true;
    QTest::newRow("mixed-case name") << QByteArray("Language=german\n") << "GERMAN" << true;
    QTest::newRow("ERROR") << QByteArray("LANGUAGE=ERROR\n") << "ERROR" << false;
    QTest::newRow("error") << QByteArray("LANGUAGE=error\n") << "ERROR" << false;
    QTest::newRow("Error") << QByteArray("language=Error\r\n") << "ERROR" << false;
    QTest::newRow("missing LANGUAGE") << QByteArray("PATH=/games/q/\n") << "ERROR" << false;
    QTest::newRow("empty record") << QByteArray() << "ERROR" << false;
    QTest::newRow("empty value") << QByteArray("LANGUAGE=\n") << "" << true;
    QTest::newRow("blank before a key") << QByteArray("LANGUAGE= ENGLISH\n") << " ENGLISH" << true;
    // "error " upper-cases to "ERROR ", which is not "ERROR", so the record counts as installed.
    QTest::newRow("blank after error") << QByteArray("LANGUAGE=error \n") << "ERROR " << true;
    QTest::newRow("key outside the table") << QByteArray("LANGUAGE=klingon\n") << "KLINGON" << true;
}

void TestInstallationRecord::startupCheck()
{
    QFETCH(QByteArray, record);
    QFETCH(QString, language);
    QFETCH(bool, installed);

    writeRecordFile(record);
    // The value is kept in a variable so the same text is checked and then handed to isInstalled.
    const QString read = InstallationRecord().language();
    QCOMPARE(read, language);
    QCOMPARE(InstallationRecord::isInstalled(read), installed);
}

// The same object must see the second contents, so value() cannot serve what was read earlier.
void TestInstallationRecord::valueIsReadAfresh()
{
    writeRecordFile("PATH=/games/first/\n");
    const InstallationRecord installation;
    QCOMPARE(installation.value(QStringLiteral("PATH")), QStringLiteral("/games/first/"));

    // Another program changes the record while this access object is still open.
    writeRecordFile("PATH=/games/second/place/\n");
    QCOMPARE(installation.value(QStringLiteral("PATH")), QStringLiteral("/games/second/place/"));
}

// The file name is the folder from QUILLMARSH_REGISTRY_DIR plus "/VARNOK/VARNOKQUILLMARSH.conf";
// unset and empty both fall back to /etc/xdg.
void TestInstallationRecord::recordFileName_data()
{
    QTest::addColumn<bool>("set");
    QTest::addColumn<QByteArray>("folder");
    QTest::addColumn<QString>("fileName");

    QTest::newRow("variable unset")
        << false << QByteArray() << "/etc/xdg/VARNOK/VARNOKQUILLMARSH.conf";
    QTest::newRow("variable empty")
        << true << QByteArray() << "/etc/xdg/VARNOK/VARNOKQUILLMARSH.conf";
    // "/srv/registry" gives "/srv/registry/VARNOK/VARNOKQUILLMARSH.conf"; the folder need not
    // exist, since only the name is computed.
    QTest::newRow("variable set") << true << QByteArray("/srv/registry")
                                  << "/srv/registry/VARNOK/VARNOKQUILLMARSH.conf";
}

void TestInstallationRecord::recordFileName()
{
    QFETCH(bool, set);
    QFETCH(QByteArray, folder);
    QFETCH(QString, fileName);

    // The empty QByteArray of the "variable empty" row sets the variable to an empty value rather
    // than removing it.
    if (set)
        qputenv("QUILLMARSH_REGISTRY_DIR", folder);
    else
        qunsetenv("QUILLMARSH_REGISTRY_DIR");
    // Only the name: opening the record here could create it in the real system folder.
    QCOMPARE(InstallationRecord::fileName(), fileName);
}

// Rows: the folder exists without a record; the VARNOK folder is missing; the whole registry
// folder is missing.
void TestInstallationRecord::missingRecordIsCreatedEmpty_data()
{
    QTest::addColumn<QString>("registry");
    QTest::addColumn<bool>("folderExists");

    QTest::newRow("no record file") << QString() << true;
    QTest::newRow("no VARNOK folder") << QString() << false;
    QTest::newRow("no registry folder") << QStringLiteral("/missing/registry") << false;
}

void TestInstallationRecord::missingRecordIsCreatedEmpty()
{
    QFETCH(QString, registry);
    QFETCH(bool, folderExists);

    // The row's path is appended to the case's temporary folder, so "/missing/registry" names a
    // missing folder inside it, never one at the file system root.
    if (!registry.isEmpty())
        qputenv("QUILLMARSH_REGISTRY_DIR", QFile::encodeName(m_registry->path() + registry));
    if (folderExists)
        QVERIFY(QDir().mkpath(QFileInfo(InstallationRecord::fileName()).absolutePath()));
    const QString fileName = InstallationRecord::fileName();
    // Precondition: the record must not exist before the first start.
    QVERIFY(!QFileInfo::exists(fileName));

    // The next start finds the empty record and fails the same way.
    for (int start = 1; start <= 2; ++start) {
        // A temporary InstallationRecord creates the missing folders and an empty record;
        // language() then reads ERROR from it.
        const QString language = InstallationRecord().language();
        QCOMPARE(language, QStringLiteral("ERROR"));
        QVERIFY(!InstallationRecord::isInstalled(language));
        QVERIFY(QFileInfo(fileName).isFile());
        // Size 0 on both passes shows that reading, even of the newly created record, writes
        // nothing into it.
        QCOMPARE(QFileInfo(fileName).size(), qint64(0));
    }
}

// Each row pairs a record with the exact bytes expected after setLanguage("FRENCH"): only the
// value text after = changes, or one LANGUAGE line is appended.
void TestInstallationRecord::writeReplacesLanguageAndKeepsTheRest_data()
{
    // Char arrays with sizeof minus one keep the embedded NUL and the invalid bytes; building a
    // QByteArray from a plain C string would stop at the NUL.
    static const char notUtf8[]
        = "PATH=/games/q\xff\xfe/\nLAUNCHCOMMAND=run\0me\nLANGUAGE=english\n";
    static const char notUtf8Saved[]
        = "PATH=/games/q\xff\xfe/\nLAUNCHCOMMAND=run\0me\nLANGUAGE=FRENCH\n";

    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QByteArray>("expected");

    // Every byte but the value stays where it was.
    QTest::newRow("upper-case name")
        << QByteArray("LANGUAGE=ENGLISH\nPATH=/games/q/\nLAUNCHCOMMAND=dosbox.exe\n")
        << QByteArray("LANGUAGE=FRENCH\nPATH=/games/q/\nLAUNCHCOMMAND=dosbox.exe\n");
    QTest::newRow("mixed-case name") << QByteArray("PATH=/games/q/\nLanguage=english\n")
                                     << QByteArray("PATH=/games/q/\nLanguage=FRENCH\n");
    QTest::newRow("lower-case name") << QByteArray("language=german\nLAUNCHCOMMAND=go\n")
                                     << QByteArray("language=FRENCH\nLAUNCHCOMMAND=go\n");
    // Blanks before the name and before = stay; the blank after = belonged to the old value and
    // goes with it.
    QTest::newRow("blanks around the name") << QByteArray("PATH=/games/q/\n  LANGUAGE = ENGLISH\n")
                                            << QByteArray("PATH=/games/q/\n  LANGUAGE =FRENCH\n");
    QTest::newRow("no language yet")
        << QByteArray("PATH=/games/q/\n") << QByteArray("PATH=/games/q/\nLANGUAGE=FRENCH\n");
    // A last line without a line end gets one before the new line is added.
    QTest::newRow("no language, last line without line end")
        << QByteArray("PATH=/games/q/") << QByteArray("PATH=/games/q/\nLANGUAGE=FRENCH\n");
    QTest::newRow("empty record") << QByteArray() << QByteArray("LANGUAGE=FRENCH\n");
    // The value is replaced in place, so the missing line end stays missing.
    QTest::newRow("language as the last line without line end")
        << QByteArray("PATH=/games/q/\nLANGUAGE=english")
        << QByteArray("PATH=/games/q/\nLANGUAGE=FRENCH");
    QTest::newRow("no language yet, CRLF lines")
        << QByteArray("PATH=/games/q/\r\n") << QByteArray("PATH=/games/q/\r\nLANGUAGE=FRENCH\r\n");
    QTest::newRow("CRLF lines") << QByteArray("LANGUAGE=english\r\nPATH=/games/q/\r\n")
                                << QByteArray("LANGUAGE=FRENCH\r\nPATH=/games/q/\r\n");
    QTest::newRow("CR lines") << QByteArray("LANGUAGE=ENGLISH\rPATH=/games/q/\r")
                              << QByteArray("LANGUAGE=FRENCH\rPATH=/games/q/\r");
    QTest::newRow("CR lines, language last without line end")
        << QByteArray("PATH=/games/q/\rLANGUAGE=ENGLISH")
        << QByteArray("PATH=/games/q/\rLANGUAGE=FRENCH");
    // The CR after "english" ends the LANGUAGE line, and the following CRLF is an empty line of
    // its own, kept as it was.
    QTest::newRow("carriage return before CRLF")
        << QByteArray("LANGUAGE=english\r\r\nPATH=/games/q/\r\n")
        << QByteArray("LANGUAGE=FRENCH\r\r\nPATH=/games/q/\r\n");
    QTest::newRow("mixed line ends")
        << QByteArray("PATH=/games/q/\nLANGUAGE=english\rLAUNCHCOMMAND=go\r\n")
        << QByteArray("PATH=/games/q/\nLANGUAGE=FRENCH\rLAUNCHCOMMAND=go\r\n");
    // A new line takes the line end of the record's last ended line.
    QTest::newRow("no language yet, CR lines")
        << QByteArray("PATH=/games/q/\r") << QByteArray("PATH=/games/q/\rLANGUAGE=FRENCH\r");
    QTest::newRow("no language, CRLF lines, last line without line end")
        << QByteArray("PATH=/games/q/\r\nLAUNCHCOMMAND=go")
        << QByteArray("PATH=/games/q/\r\nLAUNCHCOMMAND=go\r\nLANGUAGE=FRENCH\r\n");
    QTest::newRow("no language, CR lines, last line without line end")
        << QByteArray("PATH=/games/q/\rLAUNCHCOMMAND=go")
        << QByteArray("PATH=/games/q/\rLAUNCHCOMMAND=go\rLANGUAGE=FRENCH\r");
    // The last ended line is "X=1\n", so the new line ends with LF even though the first line used
    // CRLF.
    QTest::newRow("no language, line ends mixed, last line without line end")
        << QByteArray("PATH=/games/q/\r\nX=1\nLAUNCHCOMMAND=go")
        << QByteArray("PATH=/games/q/\r\nX=1\nLAUNCHCOMMAND=go\nLANGUAGE=FRENCH\n");
    QTest::newRow("comments, sections, blank lines and lines without =")
        << QByteArray("# written by the installer\r\n\r\n[General]\nPATH=/games/q/\nINSTALLED\n"
                      "; LANGUAGE=german\nLANGUAGE=english\n\n")
        << QByteArray("# written by the installer\r\n\r\n[General]\nPATH=/games/q/\nINSTALLED\n"
                      "; LANGUAGE=german\nLANGUAGE=FRENCH\n\n");
    // Only the first line whose name matches without regard to case is changed; the later
    // "language=german" is left as it was.
    QTest::newRow("repeated names: the first is the value")
        << QByteArray("LANGUAGE=english\nPATH=/a/\nPATH=/b/\nlanguage=german\n")
        << QByteArray("LANGUAGE=FRENCH\nPATH=/a/\nPATH=/b/\nlanguage=german\n");
    QTest::newRow("blanks, commas, backslashes, quotes and =")
        << QByteArray("PATH= C:\\Games\\Quill, \"Marsh\"\\ \nLANGUAGE=english\n"
                      "LAUNCHCOMMAND=dosbox -set a=b \"c d\"\n")
        << QByteArray("PATH= C:\\Games\\Quill, \"Marsh\"\\ \nLANGUAGE=FRENCH\n"
                      "LAUNCHCOMMAND=dosbox -set a=b \"c d\"\n");
    QTest::newRow("Qt's own value syntax")
        << QByteArray("PATH=@Invalid()\nLAUNCHCOMMAND=@ByteArray(go)\nLANGUAGE=english\n")
        << QByteArray("PATH=@Invalid()\nLAUNCHCOMMAND=@ByteArray(go)\nLANGUAGE=FRENCH\n");
    QTest::newRow("bytes that are not UTF-8, and a NUL")
        << QByteArray(notUtf8, sizeof notUtf8 - 1)
        << QByteArray(notUtf8Saved, sizeof notUtf8Saved - 1);
    // Decoded as UTF-8, both names would become "N" followed by U+FFFD; kept as bytes, they stay
    // two distinct lines.
    QTest::newRow("names that are not UTF-8 stay apart")
        << QByteArray("N\xff=1\nN\xfe=2\nLANGUAGE=english\n")
        << QByteArray("N\xff=1\nN\xfe=2\nLANGUAGE=FRENCH\n");
    // 3 << 20 is 3145728 bytes of 'n', one line far longer than any value.
    QTest::newRow("a line longer than any value, CR lines")
        << "NOTE=" + QByteArray(3 << 20, 'n') + "\rLANGUAGE=english\r"
        << "NOTE=" + QByteArray(3 << 20, 'n') + "\rLANGUAGE=FRENCH\r";
    // The record is read in blocks of 64 KiB; the first ends between the CR and the LF.
    QTest::newRow("CRLF across a block boundary")
        << "X=" + QByteArray(65533, 'x') + "\r\nPATH=/games/q/"
        << "X=" + QByteArray(65533, 'x') + "\r\nPATH=/games/q/\r\nLANGUAGE=FRENCH\r\n";
    QTest::newRow("a line longer than any value")
        << "NOTE=" + QByteArray(3 << 20, 'n') + "\nLANGUAGE=english\n"
        << "NOTE=" + QByteArray(3 << 20, 'n') + "\nLANGUAGE=FRENCH\n";
}

void TestInstallationRecord::writeReplacesLanguageAndKeepsTheRest()
{
    QFETCH(QByteArray, record);
    QFETCH(QByteArray, expected);

    writeRecordFile(record);
    // A temporary object saves, so nothing read before the save can be cached in it.
    InstallationRecord().setLanguage(QStringLiteral("FRENCH"));
    const QByteArray saved = readRecordFile();
    // Sizes are compared first, and the bytes with QVERIFY, so a mismatch in the multi-megabyte
    // rows is reported by size without printing the contents.
    QCOMPARE(saved.size(), expected.size());
    QVERIFY(saved == expected);
    // A fresh object reads the saved value back, so the bytes written are ones the reader accepts.
    QCOMPARE(InstallationRecord().language(), QStringLiteral("FRENCH"));
    // No scratch file may stay beside the record after the save.
    QCOMPARE(folderEntries(folderPath()), QStringList {QStringLiteral("VARNOKQUILLMARSH.conf")});
}

// An owner of 0 means the record keeps the user running the test; any other value is given as both
// uid and gid.
void TestInstallationRecord::writeKeepsPermissions_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("owner");

    QTest::newRow("owner only") << 0600 << 0;
    QTest::newRow("group may read") << 0640 << 0;
    QTest::newRow("group may write") << 0664 << 0;
    // An administrator's save keeps the installer's read-only record read-only, and a record
    // of another user that user's.
    QTest::newRow("read-only") << 0444 << 0;
    QTest::newRow("another owner's") << 0640 << 65534;
    // Giving the record its owner clears the set-id bits; the mode must bring them back.
    QTest::newRow("set-group-id") << 02750 << 0;
    QTest::newRow("set-user-id, another owner's") << 04755 << 65534;
}

void TestInstallationRecord::writeKeepsPermissions()
{
    QFETCH(int, mode);
    QFETCH(int, owner);

    // Only rows that chown need root; the others run as any user.
    if (owner != 0 && ::geteuid() != 0)
        QSKIP("needs root to give the record to another user");
    writeRecordFile("LANGUAGE=english\n");
    const QByteArray path = QFile::encodeName(recordPath());
    if (owner != 0)
        QCOMPARE(::chown(path.constData(), uid_t(owner), gid_t(owner)), 0);
    // After chown, which clears the set-id bits.
    QCOMPARE(::chmod(path.constData(), mode_t(mode)), 0);
    struct stat before = {};
    QCOMPARE(::stat(path.constData(), &before), 0);

    // Saved in this process, as whoever runs the test.
    InstallationRecord().setLanguage(QStringLiteral("ITALIAN"));

    QCOMPARE(readRecordFile(), QByteArray("LANGUAGE=ITALIAN\n"));
    struct stat after = {};
    QCOMPARE(::stat(path.constData(), &after), 0);
    // The mask 07777 keeps the permission, set-id and sticky bits and drops the file type bits.
    QCOMPARE(int(after.st_mode & 07777), mode);
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(after.st_gid, before.st_gid);
    QVERIFY(after.st_ino != before.st_ino); // replaced whole, not written over
}

void TestInstallationRecord::keepsGroupOfSharedInstallation()
{
    if (::geteuid() != 0)
        QSKIP("needs root to run the writer as players of one group");
    // Two players of one group share a record of root's, which they may write through that
    // group. Each save must leave it as writable for the other as it was.
    const QVector<uint> ids = unusedIds(3);
    // The first two ids act as players, the third as the group they share.
    const uint group = ids[2];
    writeRecordFile("PATH=/games/q/\nLANGUAGE=english\n");
    const QByteArray folder = QFile::encodeName(folderPath());
    const QByteArray path = QFile::encodeName(recordPath());
    // Group write on the folder lets either player create the replacement record there.
    QCOMPARE(::chown(folder.constData(), 0, group), 0);
    QCOMPARE(::chmod(folder.constData(), 0775), 0);
    QCOMPARE(::chown(path.constData(), 0, group), 0);
    QCOMPARE(::chmod(path.constData(), 0664), 0);

    // The order ids[0], ids[1], ids[0] makes each player save over a record the other one wrote
    // last.
    for (const uint player : {ids[0], ids[1], ids[0]}) {
        const QString language = player == ids[0] ? QStringLiteral("GERMAN") : "FRENCH";
        // Each save runs in a separate process, with the prefix from asUser for that player and
        // group, and must print nothing.
        QCOMPARE(runHelper(asUser(player, group), {QStringLiteral("write"), language}),
                 QByteArray());
        QCOMPARE(readRecordFile(), "PATH=/games/q/\nLANGUAGE=" + language.toLatin1() + '\n');
        struct stat status = {};
        QCOMPARE(::stat(path.constData(), &status), 0);
        QCOMPARE(status.st_uid, uid_t(player)); // only root may give a file away
        // Group and mode survive each replacement, so the other player can still write the next
        // save.
        QCOMPARE(status.st_gid, gid_t(group));
        QCOMPARE(int(status.st_mode & 07777), 0664);
        QCOMPARE(folderEntries(folderPath()),
                 QStringList {QStringLiteral("VARNOKQUILLMARSH.conf")});
    }
}

void TestInstallationRecord::oddRecordFiles_data()
{
    QTest::addColumn<QString>("kind");

    // Three records that are not regular files: a FIFO, a directory and a symbolic link to a
    // device.
    QTest::newRow("FIFO") << QStringLiteral("fifo");
    QTest::newRow("directory") << QStringLiteral("directory");
    QTest::newRow("link to a device") << QStringLiteral("device");
}

// A record that is not a regular file reads as missing and is never written: nothing waits on
// a FIFO, nothing is written to a device.
void TestInstallationRecord::oddRecordFiles()
{
    QFETCH(QString, kind);

    QVERIFY(QDir().mkpath(folderPath()));
    const QByteArray path = QFile::encodeName(recordPath());
    if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(path.constData(), 0644), 0);
    else if (kind == QLatin1String("directory"))
        QVERIFY(QDir().mkdir(recordPath()));
    else
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), recordPath()));
    // Snapshot of the folder, to show that neither helper run created, removed or replaced
    // anything.
    const QStringList entries = folderEntries(folderPath());

    // Reads the same as a missing record; no prefix, so the helper runs as the test user.
    QCOMPARE(runHelper({}, {QStringLiteral("read"), QStringLiteral("LANGUAGE")}),
             QByteArray("ERROR"));
    // A refused write must still exit 0 with nothing on standard error.
    QCOMPARE(runHelper({}, {QStringLiteral("write"), QStringLiteral("FRENCH")}), QByteArray());

    const QFileInfo record(recordPath());
    // The link and the directory are still in place, neither replaced by a regular file.
    QCOMPARE(record.isSymLink(), kind == QLatin1String("device"));
    QCOMPARE(record.isDir(), kind == QLatin1String("directory"));
    QCOMPARE(folderEntries(folderPath()), entries);
}

void TestInstallationRecord::linkedRecord_data()
{
    QTest::addColumn<int>("linkOwner");
    QTest::addColumn<int>("targetOwner");
    QTest::addColumn<bool>("followed");

    QTest::newRow("link and record of one owner") << 0 << 0 << true;
    QTest::newRow("another user's link to a record of root") << 65534 << 0 << false;
    QTest::newRow("root's link to another user's file") << 0 << 65534 << false;
}

// A save run by root follows a link only to a file of the link's own owner; otherwise anyone
// who may place a link could have root rewrite any file.
void TestInstallationRecord::linkedRecord()
{
    QFETCH(int, linkOwner);
    QFETCH(int, targetOwner);
    QFETCH(bool, followed);

    if (::geteuid() != 0)
        QSKIP("needs root to give the link and the record to other users");
    QVERIFY(QDir().mkpath(folderPath()));
    // The target sits in the registry folder, outside the VARNOK folder the link is in.
    const QString target = m_registry->filePath(QStringLiteral("installed.conf"));
    const QByteArray record("PATH=/games/q/\nLANGUAGE=english\n");
    {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(record), qint64(record.size()));
    }
    QCOMPARE(::chown(QFile::encodeName(target).constData(), uid_t(targetOwner), gid_t(targetOwner)),
             0);
    QVERIFY(QFile::link(target, recordPath()));
    // lchown changes the owner of the link itself, leaving the target's owner as set above.
    QCOMPARE(
        ::lchown(QFile::encodeName(recordPath()).constData(), uid_t(linkOwner), gid_t(linkOwner)),
        0);

    InstallationRecord().setLanguage(QStringLiteral("FRENCH"));

    // The link must survive the save rather than be replaced by a regular file.
    QVERIFY(QFileInfo(recordPath()).isSymLink());
    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // When followed, the target gets the new value; when refused, its bytes are unchanged.
    QCOMPARE(file.readAll(), followed ? QByteArray("PATH=/games/q/\nLANGUAGE=FRENCH\n") : record);
    QCOMPARE(folderEntries(folderPath()), QStringList {QStringLiteral("VARNOKQUILLMARSH.conf")});
}

void TestInstallationRecord::refusedWriteLeavesRecordAlone_data()
{
    // Modes for the record and its folder, both created by root, and whether a save by user 65534
    // must change the record.
    QTest::addColumn<int>("fileMode");
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<bool>("written");

    // The first row proves that the unprivileged helper does write when it may.
    QTest::newRow("record and folder writable") << 0666 << 0777 << true;
    QTest::newRow("read-only record") << 0444 << 0777 << false;
    // The record is written over in place, as the folder can hold no scratch file.
    QTest::newRow("read-only folder") << 0666 << 0555 << true;
    QTest::newRow("record and folder of root") << 0644 << 0755 << false;
}

// Runs the helper as user and group 65534 with no extra groups, so only the "other" permission
// bits of root's record and folder decide what it may do.
void TestInstallationRecord::refusedWriteLeavesRecordAlone()
{
    QFETCH(int, fileMode);
    QFETCH(int, folderMode);
    QFETCH(bool, written);

    if (::geteuid() != 0)
        QSKIP("needs root to run the writer as another user");
    // setpriv supplies that change of user.
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        QSKIP("setpriv is missing");
    const QStringList asNobody {QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"),
                                QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups")};

    const QByteArray record("PATH=/games/q/\nLanguage=english\nLAUNCHCOMMAND=dosbox\n");
    writeRecordFile(record);
    QCOMPARE(::chmod(QFile::encodeName(recordPath()).constData(), mode_t(fileMode)), 0);
    QCOMPARE(::chmod(QFile::encodeName(folderPath()).constData(), mode_t(folderMode)), 0);
    // Snapshot of the folder, taken after the mode changes.
    const QStringList entries = folderEntries(folderPath());

    // Reading works wherever the record may be read.
    QCOMPARE(runHelper(asNobody, {QStringLiteral("read"), QStringLiteral("LANGUAGE")}),
             QByteArray("english"));
    // A refused save must still exit 0 and print nothing.
    QCOMPARE(runHelper(asNobody, {QStringLiteral("write"), QStringLiteral("FRENCH")}),
             QByteArray());

    if (written) {
        // Only the value changes; the mixed-case "Language" name is kept as written.
        QCOMPARE(readRecordFile(),
                 QByteArray("PATH=/games/q/\nLanguage=FRENCH\nLAUNCHCOMMAND=dosbox\n"));
    } else {
        QCOMPARE(readRecordFile(), record);
    }
    // Neither a refused save nor a granted one may leave a scratch file, even where the folder
    // allows creating one.
    QCOMPARE(folderEntries(folderPath()), entries);
}

// Records are "INSTALLER=" plus valueSize bytes plus 33 bytes of LANGUAGE and PATH lines. With
// 100, 143 bytes grow to 156; with 8150, the new text is 8206 bytes, past the 8192-byte limit.
void TestInstallationRecord::writesInPlaceInReadOnlyFolder_data()
{
    QTest::addColumn<int>("valueSize");
    QTest::addColumn<bool>("locked");
    QTest::addColumn<bool>("written");

    // The writer may write files of 8 KiB at most; the new text of the second row is longer
    // than that, the old one is not.
    QTest::newRow("record fits") << 100 << false << true;
    QTest::newRow("record grows past the file-size limit") << 8150 << false << false;
    // Another save writing the record in place at the same moment: this one saves nothing
    // rather than mix its text with the other's.
    QTest::newRow("another save holds the record") << 100 << true << false;
}

// A record the player may write, in a folder the player may not, is written over in place:
// the record agrees with the configuration the player just saved.
void TestInstallationRecord::writesInPlaceInReadOnlyFolder()
{
    QFETCH(int, valueSize);
    QFETCH(bool, locked);
    QFETCH(bool, written);

    if (::geteuid() != 0)
        QSKIP("needs root to run the writer as another user");
    // Replacing "english" (7 bytes) by "PORTUGUESE_SUBTITLED" (20 bytes) makes the record 13 bytes
    // longer.
    const QByteArray record
        = "INSTALLER=" + QByteArray(valueSize, 'x') + "\nLANGUAGE=english\nPATH=/games/q/\n";
    writeRecordFile(record);
    const QByteArray path = QFile::encodeName(recordPath());
    // Mode 0646 lets others write the record, while the 0555 folder lets them create nothing
    // beside it.
    QCOMPARE(::chmod(path.constData(), 0646), 0);
    QCOMPARE(::chmod(QFile::encodeName(folderPath()).constData(), 0555), 0);
    struct stat before = {};
    QCOMPARE(::stat(path.constData(), &before), 0);
    // Kept open until the case ends, so an exclusive flock taken on it is held throughout the
    // helper's run.
    QFile holder(recordPath());
    QVERIFY(holder.open(QIODevice::ReadOnly));
    if (locked)
        QCOMPARE(::flock(holder.handle(), LOCK_EX | LOCK_NB), 0);

    // The prefix from asUser runs prlimit as user 65534, and prlimit caps the files the helper may
    // write at 8192 bytes.
    QCOMPARE(runHelper(asUser(65534) + QStringList {"prlimit", "--fsize=8192"},
                       {QStringLiteral("write"), QStringLiteral("PORTUGUESE_SUBTITLED")}),
             QByteArray());

    QByteArray expected = record;
    if (written)
        expected.replace("LANGUAGE=english", "LANGUAGE=PORTUGUESE_SUBTITLED");
    QCOMPARE(readRecordFile(), expected);
    struct stat after = {};
    QCOMPARE(::stat(path.constData(), &after), 0);
    // The same inode shows the record was written over in place, not replaced.
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(folderEntries(folderPath()), QStringList {QStringLiteral("VARNOKQUILLMARSH.conf")});
}

// Records are "INSTALLER=" plus valueSize bytes plus 33 more: 143, 10033 and 40033 bytes. SPANISH
// is as long as english, so each save keeps the size.
void TestInstallationRecord::fullDiskLeavesRecordWhole_data()
{
    QTest::addColumn<int>("valueSize");
    QTest::addColumn<bool>("written");

    // The limit is 8 KiB; Qt buffers 16 KiB before it writes anything to the file.
    QTest::newRow("record fits") << 100 << true;
    // 10033 bytes pass the 8 KiB limit but fit in Qt's 16 KiB buffer, so the failure appears only
    // when the final flush writes.
    QTest::newRow("limit reached at the final flush") << 10000 << false;
    // 40033 bytes overflow the buffer, so writes fail while the text is still being written.
    QTest::newRow("limit reached while writing") << 40000 << false;
}

void TestInstallationRecord::fullDiskLeavesRecordWhole()
{
    QFETCH(int, valueSize);
    QFETCH(bool, written);

    // Unlike the cases above, this needs no root: the helper runs as the test user under a
    // file-size limit.
    if (QStandardPaths::findExecutable(QStringLiteral("prlimit")).isEmpty())
        QSKIP("prlimit is missing");

    const QByteArray record
        = "INSTALLER=" + QByteArray(valueSize, 'x') + "\nLANGUAGE=english\nPATH=/games/q/\n";
    writeRecordFile(record);
    const QStringList entries = folderEntries(folderPath());

    QCOMPARE(runHelper({QStringLiteral("prlimit"), QStringLiteral("--fsize=8192")},
                       {QStringLiteral("write"), QStringLiteral("SPANISH")}),
             QByteArray());

    if (written) {
        QByteArray expected = record;
        expected.replace("LANGUAGE=english", "LANGUAGE=SPANISH");
        QCOMPARE(readRecordFile(), expected);
    } else {
        QCOMPARE(readRecordFile(), record);
    }
    // A save that fails partway leaves the record whole and no scratch file behind.
    QCOMPARE(folderEntries(folderPath()), entries);
}

// Builds main with a QCoreApplication and no GUI, then runs every private slot in order.
QTEST_GUILESS_MAIN(TestInstallationRecord)
#include "tst_installationrecord.moc"
