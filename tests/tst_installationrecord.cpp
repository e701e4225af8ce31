#include "installationrecord.h"

#include <QtTest>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString recordWriter = QStringLiteral(RECORDWRITER);

// The record's NAME=text lines, without their line ends.
QByteArrayList recordLines(const QByteArray &bytes)
{
    QByteArrayList lines = bytes.split('\n');
    if (lines.last().isEmpty())
        lines.removeLast();
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    return lines;
}

bool isLanguageLine(const QByteArray &line)
{
    return line.left(line.indexOf('=')).toUpper() == "LANGUAGE";
}

QStringList folderEntries(const QString &path)
{
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                | QDir::NoDotAndDotDot);
}

} // namespace

class TestInstallationRecord : public QObject
{
    Q_OBJECT

private:
    QString folderPath() const { return m_registry->path() + QStringLiteral("/VARNOK"); }
    QString recordPath() const { return folderPath() + QStringLiteral("/VARNOKQUILLMARSH.conf"); }
    void writeRecordFile(const QByteArray &bytes);
    QByteArray readRecordFile() const;
    // Runs the helper in a process of its own; fails the test unless it exits with status 0.
    QByteArray runHelper(const QStringList &prefix, const QStringList &arguments);

    // Each case gets a folder of its own: QSettings keeps parsed files cached by name and
    // notices a change only by its size or time stamp.
    std::unique_ptr<QTemporaryDir> m_registry;
    // A copy of the helper that an unprivileged user can reach and run.
    QTemporaryDir m_tools;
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
    void refusedWriteLeavesRecordAlone_data();
    void refusedWriteLeavesRecordAlone();
    void fullDiskLeavesRecordWhole_data();
    void fullDiskLeavesRecordWhole();
};

void TestInstallationRecord::initTestCase()
{
    QVERIFY(m_tools.isValid());
    QVERIFY(QFile::setPermissions(m_tools.path(),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                      | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                      | QFileDevice::ExeOther));
    m_writer = m_tools.filePath(QStringLiteral("recordwriter"));
    QVERIFY(QFile::copy(recordWriter, m_writer));
    QVERIFY(QFile::setPermissions(m_writer,
                                  QFileDevice::ReadOwner | QFileDevice::ExeOwner
                                      | QFileDevice::ReadOther | QFileDevice::ExeOther));
}

void TestInstallationRecord::init()
{
    m_registry = std::make_unique<QTemporaryDir>();
    QVERIFY(m_registry->isValid());
    QCOMPARE(::chmod(QFile::encodeName(m_registry->path()).constData(), 0755), 0);
    qputenv("QUILLMARSH_REGISTRY_DIR", QFile::encodeName(m_registry->path()));
}

void TestInstallationRecord::cleanup()
{
    // Hand the folder back to its owner's control, whatever modes the case left behind.
    ::chmod(QFile::encodeName(folderPath()).constData(), 0755);
    m_registry.reset();
    qunsetenv("QUILLMARSH_REGISTRY_DIR");
}

void TestInstallationRecord::writeRecordFile(const QByteArray &bytes)
{
    QVERIFY(QDir().mkpath(folderPath()));
    QFile file(recordPath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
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
    const QStringList command = prefix + QStringList {m_writer} + arguments;
    process.start(command.first(), command.mid(1));
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit) {
        QTest::qFail(qPrintable(QStringLiteral("could not run ") + command.join(QLatin1Char(' '))),
                     __FILE__, __LINE__);
        return QByteArray();
    }
    const QByteArray errors = process.readAllStandardError();
    if (process.exitCode() != 0 || !errors.isEmpty()) {
        QTest::qFail(qPrintable(QStringLiteral("%1 ended with %2: %3")
                                    .arg(command.join(QLatin1Char(' ')))
                                    .arg(process.exitCode())
                                    .arg(QString::fromLocal8Bit(errors))),
                     __FILE__, __LINE__);
    }
    return process.readAllStandardOutput();
}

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
    QTest::newRow("blanks around the text kept") << QByteArray("LANGUAGE= ENGLISH \n") << "LANGUAGE"
                                                 << " ENGLISH ";
    QTest::newRow("commas, backslashes and quotes verbatim")
        << QByteArray("PATH=C:\\Games\\Quill, \"Marsh\"\\\n") << "PATH"
        << "C:\\Games\\Quill, \"Marsh\"\\";
    QTest::newRow("text after the first = whole")
        << QByteArray("LAUNCHCOMMAND=dosbox -set a=b ==\n") << "LAUNCHCOMMAND"
        << "dosbox -set a=b ==";
    QTest::newRow("Qt's own value syntax verbatim") << QByteArray("PATH=@Invalid()\n") << "PATH"
                                                    << "@Invalid()";
    QTest::newRow("CRLF lines") << QByteArray("LANGUAGE=german\r\nPATH=/games/q/\r\n") << "PATH"
                                << "/games/q/";
    QTest::newRow("carriage returns before the line end kept")
        << QByteArray("PATH=a\rb\r\r\n") << "PATH"
        << "a\rb\r";
    QTest::newRow("last line without line end")
        << QByteArray("LANGUAGE=english\nPATH=/games/q/") << "PATH"
        << "/games/q/";
    QTest::newRow("lines without = ignored")
        << QByteArray("[General]\nLANGUAGE\n# installed\nLANGUAGE=italian\n\n") << "LANGUAGE"
        << "italian";
    QTest::newRow("UTF-8 text") << QByteArray("PATH=/spiele/Quillm\xc3\xa4rsch/\n") << "PATH"
                                << QString::fromUtf8("/spiele/Quillm\xc3\xa4rsch/");
    QTest::newRow("text ends at a NUL") << QByteArray("PATH=/games/q/\0old\n", 19) << "PATH"
                                        << "/games/q/";
    QTest::newRow("bytes that are not UTF-8") << QByteArray("PATH=/games/q\xff/\n") << "PATH"
                                              << QString::fromUtf8("/games/q\xef\xbf\xbd/");
    QTest::newRow("empty value") << QByteArray("PATH=\n") << "PATH"
                                 << "";
    QTest::newRow("missing PATH reads ERROR") << QByteArray("LANGUAGE=english\n") << "PATH"
                                              << "ERROR";
    QTest::newRow("name with a blank is another name")
        << QByteArray("LANGUAGE =english\n") << "LANGUAGE"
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
    const InstallationRecord installation;
    QCOMPARE(installation.value(name), value);
    // Reading changes nothing.
    QCOMPARE(readRecordFile(), record);
}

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
    QTest::newRow("blank after error") << QByteArray("LANGUAGE=error \n") << "ERROR " << true;
    QTest::newRow("key outside the table") << QByteArray("LANGUAGE=klingon\n") << "KLINGON" << true;
}

void TestInstallationRecord::startupCheck()
{
    QFETCH(QByteArray, record);
    QFETCH(QString, language);
    QFETCH(bool, installed);

    writeRecordFile(record);
    const QString read = InstallationRecord().language();
    QCOMPARE(read, language);
    QCOMPARE(InstallationRecord::isInstalled(read), installed);
}

void TestInstallationRecord::valueIsReadAfresh()
{
    writeRecordFile("PATH=/games/first/\n");
    const InstallationRecord installation;
    QCOMPARE(installation.value(QStringLiteral("PATH")), QStringLiteral("/games/first/"));

    // Another program changes the record while this access object is still open.
    writeRecordFile("PATH=/games/second/place/\n");
    QCOMPARE(installation.value(QStringLiteral("PATH")), QStringLiteral("/games/second/place/"));
}

void TestInstallationRecord::recordFileName_data()
{
    QTest::addColumn<bool>("set");
    QTest::addColumn<QByteArray>("folder");
    QTest::addColumn<QString>("fileName");

    QTest::newRow("variable unset")
        << false << QByteArray() << "/etc/xdg/VARNOK/VARNOKQUILLMARSH.conf";
    QTest::newRow("variable empty")
        << true << QByteArray() << "/etc/xdg/VARNOK/VARNOKQUILLMARSH.conf";
    QTest::newRow("variable set") << true << QByteArray("/srv/registry")
                                  << "/srv/registry/VARNOK/VARNOKQUILLMARSH.conf";
}

void TestInstallationRecord::recordFileName()
{
    QFETCH(bool, set);
    QFETCH(QByteArray, folder);
    QFETCH(QString, fileName);

    if (set)
        qputenv("QUILLMARSH_REGISTRY_DIR", folder);
    else
        qunsetenv("QUILLMARSH_REGISTRY_DIR");
    // Only the name: opening the record here could create it in the real system folder.
    QCOMPARE(InstallationRecord::fileName(), fileName);
}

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

    if (!registry.isEmpty())
        qputenv("QUILLMARSH_REGISTRY_DIR", QFile::encodeName(m_registry->path() + registry));
    if (folderExists)
        QVERIFY(QDir().mkpath(QFileInfo(InstallationRecord::fileName()).absolutePath()));
    const QString fileName = InstallationRecord::fileName();
    QVERIFY(!QFileInfo::exists(fileName));

    // The next start finds the empty record and fails the same way.
    for (int start = 1; start <= 2; ++start) {
        const QString language = InstallationRecord().language();
        QCOMPARE(language, QStringLiteral("ERROR"));
        QVERIFY(!InstallationRecord::isInstalled(language));
        QVERIFY(QFileInfo(fileName).isFile());
        QCOMPARE(QFileInfo(fileName).size(), qint64(0));
    }
}

void TestInstallationRecord::writeReplacesLanguageAndKeepsTheRest_data()
{
    static const char notUtf8[]
        = "PATH=/games/q\xff\xfe/\nLAUNCHCOMMAND=run\0me\nLANGUAGE=english\n";

    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QByteArray>("languageLine");

    QTest::newRow("upper-case name")
        << QByteArray("LANGUAGE=ENGLISH\nPATH=/games/q/\nLAUNCHCOMMAND=dosbox.exe\n")
        << QByteArray("LANGUAGE=FRENCH");
    QTest::newRow("mixed-case name")
        << QByteArray("PATH=/games/q/\nLanguage=english\n") << QByteArray("Language=FRENCH");
    QTest::newRow("lower-case name")
        << QByteArray("language=german\nLAUNCHCOMMAND=go\n") << QByteArray("language=FRENCH");
    QTest::newRow("no language yet")
        << QByteArray("PATH=/games/q/\n") << QByteArray("LANGUAGE=FRENCH");
    QTest::newRow("empty record") << QByteArray() << QByteArray("LANGUAGE=FRENCH");
    QTest::newRow("blanks, commas, backslashes, quotes and =")
        << QByteArray("PATH= C:\\Games\\Quill, \"Marsh\"\\ \nLANGUAGE=english\n"
                      "LAUNCHCOMMAND=dosbox -set a=b \"c d\"\n")
        << QByteArray("LANGUAGE=FRENCH");
    QTest::newRow("Qt's own value syntax")
        << QByteArray("PATH=@Invalid()\nLAUNCHCOMMAND=@ByteArray(go)\nLANGUAGE=english\n")
        << QByteArray("LANGUAGE=FRENCH");
    QTest::newRow("CRLF lines") << QByteArray("LANGUAGE=english\r\nPATH=/games/q/\r\n")
                                << QByteArray("LANGUAGE=FRENCH");
    QTest::newRow("bytes that are not UTF-8, and a NUL")
        << QByteArray(notUtf8, sizeof notUtf8 - 1) << QByteArray("LANGUAGE=FRENCH");
    QTest::newRow("lines without = among the values")
        << QByteArray("# written by the installer\nPATH=/games/q/\n[General]\nLANGUAGE=english\n")
        << QByteArray("LANGUAGE=FRENCH");
    QTest::newRow("empty values and other names")
        << QByteArray("PATH=\nINSTALLER=2.1\nLANGUAGE=english\n") << QByteArray("LANGUAGE=FRENCH");
}

void TestInstallationRecord::writeReplacesLanguageAndKeepsTheRest()
{
    QFETCH(QByteArray, record);
    QFETCH(QByteArray, languageLine);

    writeRecordFile(record);
    // Lines without "=" hold no value; the rewrite need not keep them.
    QByteArrayList others;
    for (const QByteArray &line : recordLines(record)) {
        if (line.indexOf('=') > 0 && !isLanguageLine(line))
            others.append(line);
    }

    InstallationRecord installation;
    installation.setLanguage(QStringLiteral("FRENCH"));

    // On disk at once, while the access object is still open.
    const QByteArrayList lines = recordLines(readRecordFile());
    QByteArrayList languageLines;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(languageLines), isLanguageLine);
    QCOMPARE(languageLines, QByteArrayList {languageLine});
    for (const QByteArray &line : others)
        QVERIFY2(lines.contains(line), line.toPercentEncoding().constData());
    QCOMPARE(lines.size(), others.size() + 1);

    QCOMPARE(InstallationRecord().language(), QStringLiteral("FRENCH"));
}

void TestInstallationRecord::writeKeepsPermissions_data()
{
    QTest::addColumn<int>("mode");

    QTest::newRow("owner only") << 0600;
    QTest::newRow("group may read") << 0640;
    QTest::newRow("group may write") << 0664;
}

void TestInstallationRecord::writeKeepsPermissions()
{
    QFETCH(int, mode);

    writeRecordFile("LANGUAGE=english\n");
    const QByteArray path = QFile::encodeName(recordPath());
    QCOMPARE(::chmod(path.constData(), mode_t(mode)), 0);

    InstallationRecord().setLanguage(QStringLiteral("ITALIAN"));

    QCOMPARE(readRecordFile(), QByteArray("LANGUAGE=ITALIAN\n"));
    struct stat status;
    QCOMPARE(::stat(path.constData(), &status), 0);
    QCOMPARE(int(status.st_mode & 07777), mode);
}

void TestInstallationRecord::refusedWriteLeavesRecordAlone_data()
{
    QTest::addColumn<int>("fileMode");
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<bool>("written");

    // The first row proves that the unprivileged helper does write when it may.
    QTest::newRow("record and folder writable") << 0666 << 0777 << true;
    QTest::newRow("read-only record") << 0444 << 0777 << false;
    QTest::newRow("read-only folder") << 0666 << 0555 << false;
    QTest::newRow("record and folder of root") << 0644 << 0755 << false;
}

void TestInstallationRecord::refusedWriteLeavesRecordAlone()
{
    QFETCH(int, fileMode);
    QFETCH(int, folderMode);
    QFETCH(bool, written);

    if (::geteuid() != 0)
        QSKIP("needs root to run the writer as another user");
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        QSKIP("setpriv is missing");
    const QStringList asNobody {QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"),
                                QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups")};

    const QByteArray record("PATH=/games/q/\nLanguage=english\nLAUNCHCOMMAND=dosbox\n");
    writeRecordFile(record);
    QCOMPARE(::chmod(QFile::encodeName(recordPath()).constData(), mode_t(fileMode)), 0);
    QCOMPARE(::chmod(QFile::encodeName(folderPath()).constData(), mode_t(folderMode)), 0);
    const QStringList entries = folderEntries(folderPath());

    // Reading works wherever the record may be read.
    QCOMPARE(runHelper(asNobody, {QStringLiteral("read"), QStringLiteral("LANGUAGE")}),
             QByteArray("english"));
    QCOMPARE(runHelper(asNobody, {QStringLiteral("write"), QStringLiteral("FRENCH")}),
             QByteArray());

    if (written) {
        QCOMPARE(readRecordFile(),
                 QByteArray("LAUNCHCOMMAND=dosbox\nLanguage=FRENCH\nPATH=/games/q/\n"));
    } else {
        QCOMPARE(readRecordFile(), record);
        QCOMPARE(folderEntries(folderPath()), entries);
    }
}

void TestInstallationRecord::fullDiskLeavesRecordWhole_data()
{
    QTest::addColumn<int>("valueSize");
    QTest::addColumn<bool>("written");

    // The limit is 8 KiB; Qt buffers 16 KiB before it writes anything to the file.
    QTest::newRow("record fits") << 100 << true;
    QTest::newRow("limit reached at the final flush") << 10000 << false;
    QTest::newRow("limit reached while writing") << 40000 << false;
}

void TestInstallationRecord::fullDiskLeavesRecordWhole()
{
    QFETCH(int, valueSize);
    QFETCH(bool, written);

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
    QCOMPARE(folderEntries(folderPath()), entries);
}

QTEST_GUILESS_MAIN(TestInstallationRecord)
#include "tst_installationrecord.moc"
