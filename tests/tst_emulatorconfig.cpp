/*
 * Checks a text rewrite and the file save around it. A line holding the word MORVA loses its first
 * ten characters to MORVA, the code and a blank. The first line holding lower-case exit is written
 * as exit alone, and everything after it is dropped; an exit line is appended when there is none.
 * Every line end comes out as CRLF. Rows feed bytes either through EmulatorConfig, which saves the
 * file named configName in a folder, or straight through ConfigText::rewrite between in-memory
 * devices. Other cases run a helper program as another user, under strace, or with an LD_PRELOAD
 * shim that fails or pauses a call, and then inspect the folder for whole old or whole new text,
 * leftover scratch files, links, owners, modes and attributes; init gives each test a fresh folder
 * that cleanup deletes.
 */
#include "configtext.h"
#include "emulatorconfig.h"
#include "testusers.h"

#include <QBuffer>
#include <QTextCodec>
#include <QtTest>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// The file every EmulatorConfig here works on, found by appending this name to the folder text;
// scratchName is where tests expect no leftover after a save, and where two tests put a file or a
// link beforehand.
const char configName[] = "dosboxQuillmarsh_single.conf";
const char scratchName[] = "dosboxQuillmarsh_temp.conf";

// The rewrite reads its input in blocks of this size; the large-file cases put what matters
// on either side of the first boundary.
constexpr int blockSize = 1 << 20;

// A file that cannot be opened reads as the text <missing>, so comparisons tell a missing file
// from an empty one, as formsNamesFromFolderText needs.
QByteArray readAll(const QString &fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A failed check here records the failure and returns from this helper only, so the calling test
// goes on with whatever got written.
void writeAll(const QString &fileName, const QByteArray &bytes)
{
    QFile file(fileName);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

// Encodes text as UTF-16 behind its byte-order mark, one QChar at a time, so a character outside
// the basic plane comes out as its two surrogate units; 'A' (0x0041) gives 00 41 big-endian and 41
// 00 little-endian.
QByteArray utf16(const QString &text, bool bigEndian)
{
    QByteArray bytes(bigEndian ? "\xFE\xFF" : "\xFF\xFE");
    for (const QChar c : text) {
        const char high = char(c.unicode() >> 8);
        const char low = char(c.unicode() & 0xFF);
        bytes += bigEndian ? QByteArray {1, high} + low : QByteArray {1, low} + high;
    }
    return bytes;
}

// Encodes text as UTF-32 behind its four-byte mark, one code point from toUcs4 per four bytes, so
// a surrogate pair of the QString becomes a single code point.
QByteArray utf32(const QString &text, bool bigEndian)
{
    QByteArray bytes
        = bigEndian ? QByteArray("\x00\x00\xFE\xFF", 4) : QByteArray("\xFF\xFE\x00\x00", 4);
    for (const uint code : text.toUcs4()) {
        for (int k = 0; k < 4; ++k) {
            // Byte k is the code shifted right by 8*(3-k) big-endian or 8*k little-endian: 0x41
            // gives 00 00 00 41 or 41 00 00 00.
            bytes += char(code >> (8 * (bigEndian ? 3 - k : k)));
        }
    }
    return bytes;
}

// CRLF comment lines, none of them a start or end line, exactly size bytes in all.
QByteArray filler(int size)
{
    QByteArray bytes;
    bytes.reserve(size);
    // Each filler line is 47 bytes; looping only while more than 64 remain leaves between 18 and
    // 64 bytes for the last line, room for its '#', at least 15 dots and CRLF.
    while (size - bytes.size() > 64) {
        bytes += "# the quick brown fox jumps over the lazy dog\r\n";
    }
    // Pads to the exact size: for filler(1000) the loop adds 20 lines (940 bytes) and leaves 60,
    // so this line is '#', 57 dots and CRLF.
    bytes += '#' + QByteArray(size - bytes.size() - 3, '.') + "\r\n";
    return bytes;
}

// Every entry under the folder, one line each: where a link points, a file's bytes, or that it
// is a folder.
QStringList tree(const QString &root)
{
    QStringList entries;
    // Hidden and system entries are listed and subfolders entered, but without FollowSymlinks a
    // link to a folder is listed once as a link and not entered.
    QDirIterator it(root, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        // Paths become relative by cutting the root and its slash; link targets are cut the same
        // way, which reads right because every target in these layouts lies under the root.
        QString entry = path.mid(root.size() + 1) + QLatin1String(": ");
        if (info.isSymLink())
            entry += QLatin1String("link to ") + info.symLinkTarget().mid(root.size() + 1);
        else if (info.isDir())
            entry += QLatin1String("folder");
        else
            entry += QString::fromLatin1(readAll(path));
        entries.append(entry);
    }
    // Sorting makes the snapshot independent of the order the directory yields entries, so an
    // expected list edited and sorted again can be compared to it.
    entries.sort();
    return entries;
}

// Runs ConfigText::rewrite between two in-memory buffers and returns what it wrote, or an empty
// array when rewrite reports failure; tests use it for the exact text a save should produce.
QByteArray newText(const QByteArray &old, const QString &code)
{
    QBuffer input;
    input.setData(old);
    input.open(QIODevice::ReadOnly);
    QBuffer output;
    output.open(QIODevice::WriteOnly);
    return ConfigText::rewrite(input, output, code) ? output.data() : QByteArray();
}

// Keeps what is written to it, except that one write of some bytes, the one of the given
// number (from 0), is short: it takes half of them and says so. The writes after it take all
// again, as on a disk that has just been given room.
class ShortWriteDevice : public QIODevice
{
public:
    // Opens itself write-only at once, so rewrite can write to it without opening it; every read
    // fails with -1.
    explicit ShortWriteDevice(int shortWrite) : m_shortWrite(shortWrite) { open(WriteOnly); }
    int writes() const { return m_writes; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        // An empty write is answered without counting it, so the numbering runs over writes that
        // carry bytes.
        if (size == 0)
            return 0;
        // The count is compared before it goes up, so write number m_shortWrite (from 0) is the
        // short one: 9 bytes take 4, a single byte takes none. A negative m_shortWrite never
        // matches, so every write is taken whole.
        const qint64 taken = m_writes++ == m_shortWrite ? size / 2 : size;
        // Only the taken bytes are kept, as a device would after a partial write.
        m_data.append(data, int(taken));
        return taken;
    }

private:
    int m_shortWrite;
    int m_writes = 0;
    QByteArray m_data;
};

// Feeds the old bytes through ConfigText::rewrite into the given device with the code GER, for
// tests that bring their own output device.
bool rewriteInto(QIODevice &output, const QByteArray &old)
{
    QBuffer input;
    input.setData(old);
    input.open(QIODevice::ReadOnly);
    return ConfigText::rewrite(input, output, QStringLiteral("GER"));
}

} // namespace

// QtTest runs each slot in declaration order with init before and cleanup after it; a slot ending
// in _data supplies the rows of the slot of the same name.
class TestEmulatorConfig : public QObject
{
    Q_OBJECT

private:
    // Both paths lie in the folder init made for the current test.
    QString configPath() const { return m_folder->filePath(configName); }
    QString scratchPath() const { return m_folder->filePath(scratchName); }
    // Ends in a slash because the folder text is joined to configName as it stands, as
    // formsNamesFromFolderText shows; without it the file would be looked for beside the folder.
    QString folder() const { return m_folder->path() + QLatin1Char('/'); }
    // Runs the rewrite in a process of its own.
    int runHelper(const QStringList &prefix, const QStringList &arguments,
                  const QStringList &environment = {});

    // Recreated for every test by init and deleted with its contents by cleanup, so no test sees
    // another's files.
    QScopedPointer<QTemporaryDir> m_folder;
    // Lives for the whole run and holds the helper copy and the strace output, outside the
    // per-test folder whose entries tests count.
    QTemporaryDir m_tools;
    // Path of the helper copy inside m_tools, set by initTestCase and started by runHelper and
    // survivesKillAtEachStep.
    QString m_helper;

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void rewritesBytes_data();
    void rewritesBytes();
    void countsCharactersOfTheLocalEncoding_data();
    void countsCharactersOfTheLocalEncoding();
    void leavesFileWithOverlongLineAlone_data();
    void leavesFileWithOverlongLineAlone();
    void rewritesAcrossBlocks_data();
    void rewritesAcrossBlocks();
    void failsOnShortWrite_data();
    void failsOnShortWrite();
    void leavesFileAloneForTextItCannotCarry_data();
    void leavesFileAloneForTextItCannotCarry();
    void rewritingOwnOutputChangesNothing();
    void formsNamesFromFolderText_data();
    void formsNamesFromFolderText();
    void replacesLeftoverScratchFile();
    void neverFollowsPlantedScratchLink();
    void updatesTargetOfLinkedConfig();
    void leavesDanglingLinkAlone();
    void leavesLinkItMayNotFollowAlone_data();
    void leavesLinkItMayNotFollowAlone();
    void leavesLinkIntoClosedFolderAlone();
    void leavesFileThatIsNoRegularFileAlone_data();
    void leavesFileThatIsNoRegularFileAlone();
    void keepsExtendedAttributesAndAcl();
    void keepsPermissionsAndOwner_data();
    void keepsPermissionsAndOwner();
    void followsOnlyLinksOfTheFilesOwner_data();
    void followsOnlyLinksOfTheFilesOwner();
    void keepsGroupOfSharedInstallation();
    void respectsPermissionsOfUnprivilegedUser_data();
    void respectsPermissionsOfUnprivilegedUser();
    void leavesFileAloneOnFullDisk();
    void leavesFileAloneWhenCallFails_data();
    void leavesFileAloneWhenCallFails();
    void survivesKillAtEachStep_data();
    void survivesKillAtEachStep();
};

void TestEmulatorConfig::initTestCase()
{
    // The expected bytes of the Unicode cases are written for a UTF-8 locale.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));

    // A copy of the helper where an unprivileged user can reach it, whatever the build path.
    QVERIFY(m_tools.isValid());
    // Owner gets full rights and others read and search, so a helper started as user 65534 can
    // reach the copy inside.
    QVERIFY(QFile::setPermissions(m_tools.path(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                      | QFile::ReadOther | QFile::ExeOther));
    m_helper = m_tools.filePath(QStringLiteral("rewrite_once"));
    // REWRITE_ONCE is a build-supplied path of the helper program; the run stops here if it cannot
    // be copied.
    QVERIFY(QFile::copy(QStringLiteral(REWRITE_ONCE), m_helper));
}

void TestEmulatorConfig::init()
{
    // A fresh, empty folder for each test; the test stops if it could not be made.
    m_folder.reset(new QTemporaryDir);
    QVERIFY(m_folder->isValid());
}

void TestEmulatorConfig::cleanup()
{
    // Some rows switch the locale codec; putting UTF-8 back keeps later tests on the encoding
    // their expected bytes assume. Resetting m_folder deletes the test's folder and everything in
    // it.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    m_folder.reset();
}

// Starts the helper copy behind an optional command prefix such as setpriv or strace and returns
// its exit code, or -1 when it runs past 60 seconds or does not end normally, so a crash or hang
// never passes. Exit code 0 alone does not show a rewrite happened:
// respectsPermissionsOfUnprivilegedUser expects 0 with the file unchanged.
int TestEmulatorConfig::runHelper(const QStringList &prefix, const QStringList &arguments,
                                  const QStringList &environment)
{
    QProcess process;
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    // Each extra entry is NAME=VALUE split at its first '=': ASAN_OPTIONS=detect_leaks=0 sets
    // ASAN_OPTIONS to detect_leaks=0, replacing any inherited value.
    for (const QString &variable : environment) {
        variables.insert(variable.section(QLatin1Char('='), 0, 0),
                         variable.section(QLatin1Char('='), 1));
    }
    process.setProcessEnvironment(variables);
    // The helper's output goes straight to the test's own output, where it can be read after a
    // failure.
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    // With a prefix, its first word is the program run and the helper path becomes one of its
    // arguments; with none the helper runs directly.
    const QStringList command = prefix + QStringList {m_helper} + arguments;
    process.start(command.first(), command.mid(1));
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
        return -1;
    }
    return process.exitCode();
}

// Each row gives the file's bytes, the code and the exact bytes the saved file must hold.
void TestEmulatorConfig::rewritesBytes_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QByteArray>("expected");

    const QString ger = QStringLiteral("GER");
    // Each lone LF becomes CRLF, and an exit line is appended because none was there.
    QTest::newRow("line feeds alone become CRLF")
        << QByteArray("[autoexec]\nMORVA AMR -x\nc:\n") << ger
        << QByteArray("[autoexec]\r\nMORVA GER -x\r\nc:\r\nexit\r\n");
    // A file already in the rewritten form keeps every byte except the code: its CRLF ends and
    // final exit line stay as they are.
    QTest::newRow("CRLF file ending in exit keeps its bytes")
        << QByteArray("[sdl]\r\nfullscreen=false\r\n\r\n[autoexec]\r\nmount c .\r\nc:\r\n"
                      "MORVA AMR -sb\r\nexit\r\n")
        << ger
        << QByteArray("[sdl]\r\nfullscreen=false\r\n\r\n[autoexec]\r\nmount c .\r\nc:\r\n"
                      "MORVA GER -sb\r\nexit\r\n");
    // Only the first ten characters, MORVA AMR and one blank, are replaced; the two further blanks
    // and all after them are kept byte for byte.
    QTest::newRow("runs of blanks after the code")
        << QByteArray("MORVA AMR   -a    -b  \r\n") << ger
        << QByteArray("MORVA GER   -a    -b  \r\nexit\r\n");
    QTest::newRow("start line of exactly ten characters")
        << QByteArray("MORVA AMR \r\n") << ger << QByteArray("MORVA GER \r\nexit\r\n");
    // Start lines shorter than ten characters are replaced whole, xMORVAx included, which holds
    // the word inside other text: both become MORVA GER and a blank.
    QTest::newRow("start line shorter than ten characters")
        << QByteArray("MORVA\r\nxMORVAx\n") << ger
        << QByteArray("MORVA GER \r\nMORVA GER \r\nexit\r\n");
    // The ten characters cut are 'call MORVA', whatever they hold, leaving ' AMR -a' behind the
    // new prefix, hence two blanks.
    QTest::newRow("start word after other text") << QByteArray("call MORVA AMR -a\r\n") << ger
                                                 << QByteArray("MORVA GER  AMR -a\r\nexit\r\n");
    // Every start line gets the row's code, whatever code it held.
    QTest::newRow("two start lines")
        << QByteArray("MORVA AMR one\r\nc:\r\nMORVA ITA two\r\n") << QStringLiteral("FRA")
        << QByteArray("MORVA FRA one\r\nc:\r\nMORVA FRA two\r\nexit\r\n");
    // Lines after the end line are dropped, start lines among them.
    QTest::newRow("start line after the end line")
        << QByteArray("c:\r\nexit\r\nMORVA AMR\r\n") << ger << QByteArray("c:\r\nexit\r\n");
    // The end word is found anywhere in a line: exited counts, and the line is written as exit
    // alone.
    QTest::newRow("exit inside a longer word ends the copy")
        << QByteArray("a\r\nexited\r\nb\r\n") << ger << QByteArray("a\r\nexit\r\n");
    QTest::newRow("exit in other case does not")
        << QByteArray("EXIT\r\nExit\r\n") << ger << QByteArray("EXIT\r\nExit\r\nexit\r\n");
    // A line holding both words counts as the end line.
    QTest::newRow("line with both words ends the copy")
        << QByteArray("a\r\nMORVA AMR exit\r\nb\r\n") << ger << QByteArray("a\r\nexit\r\n");
    QTest::newRow("end line with arguments")
        << QByteArray("a\r\n  exit /b 1\r\nb\r\n") << ger << QByteArray("a\r\nexit\r\n");
    // An unterminated last line still gets CRLF; being the end line, no second exit is added.
    QTest::newRow("end line as the unterminated last line")
        << QByteArray("a\r\nexit") << ger << QByteArray("a\r\nexit\r\n");
    QTest::newRow("no end line") << QByteArray("a\r\nb") << ger << QByteArray("a\r\nb\r\nexit\r\n");
    // A carriage return not followed by a line feed is an ordinary byte of the line.
    QTest::newRow("carriage return inside a line")
        << QByteArray("a\rb\r\nc\rd\n") << ger << QByteArray("a\rb\r\nc\rd\r\nexit\r\n");
    // A carriage return as the file's last byte ends the last line and comes out as CRLF, not as
    // CR plus another CRLF.
    QTest::newRow("carriage return at the very end")
        << QByteArray("a\r\nb\r") << ger << QByteArray("a\r\nb\r\nexit\r\n");
    // The first CR belongs to the line's text; the following CRLF is its end.
    QTest::newRow("carriage return before CRLF")
        << QByteArray("a\r\r\n") << ger << QByteArray("a\r\r\nexit\r\n");
    QTest::newRow("empty lines") << QByteArray("\n\r\n\n") << ger
                                 << QByteArray("\r\n\r\n\r\nexit\r\n");
    // An empty file gets just the exit line.
    QTest::newRow("empty file") << QByteArray() << ger << QByteArray("exit\r\n");
    // In a file without a mark, bytes are carried over as they are, on lines left alone and after
    // the cut of a start line.
    QTest::newRow("bytes of other code pages survive")
        << QByteArray("; \xDA\xC4\xC4\xBF menu\r\n# caf\xE9\r\n\xFF\r\nMORVA AMR \xB0\xFE\r\n")
        << ger
        << QByteArray(
               "; \xDA\xC4\xC4\xBF menu\r\n# caf\xE9\r\n\xFF\r\nMORVA GER \xB0\xFE\r\nexit\r\n");
    // The explicit lengths keep the NUL inside the arrays; it is copied like any other byte.
    QTest::newRow("NUL bytes survive")
        << QByteArray("a\0b\r\n", 5) << ger << QByteArray("a\0b\r\nexit\r\n", 11);
    QTest::newRow("start line as the last line, without line end")
        << QByteArray("c:\r\nMORVA AMR -x") << ger << QByteArray("c:\r\nMORVA GER -x\r\nexit\r\n");
    // A null code leaves every start line untouched, while line ends and the exit line are still
    // handled.
    QTest::newRow("empty code leaves start lines whole")
        << QByteArray("MORVA AMR -x\nMORVA\r\n") << QString()
        << QByteArray("MORVA AMR -x\r\nMORVA\r\nexit\r\n");

    // The same text behind each byte-order mark comes out in the locale's encoding (UTF-8
    // here), without the mark. A character outside the basic plane counts two positions.
    const QString text
        = QString::fromUtf8("; caf\xC3\xA9\r\n\xF0\x9F\x98\x80MORVA AMR x\nexit\r\nz");
    // The character outside the basic plane fills two positions, so the ten cut are it and 'MORVA
    // AM', leaving 'R x'; the line 'z' after exit is dropped.
    const QByteArray expected("; caf\xC3\xA9\r\nMORVA GER R x\r\nexit\r\n");
    // The same expected bytes serve every mark: the text is decoded, the mark dropped, and the
    // result written in UTF-8.
    QTest::newRow("UTF-32 big-endian mark") << utf32(text, true) << ger << expected;
    QTest::newRow("UTF-32 little-endian mark") << utf32(text, false) << ger << expected;
    QTest::newRow("UTF-16 big-endian mark") << utf16(text, true) << ger << expected;
    QTest::newRow("UTF-16 little-endian mark") << utf16(text, false) << ger << expected;
    QTest::newRow("UTF-8 mark") << QByteArray("\xEF\xBB\xBF") + text.toUtf8() << ger << expected;
    // After a mark a trailing CR is handled as in a plain file: it ends the line as CRLF.
    QTest::newRow("UTF-8 mark, carriage return at the very end")
        << QByteArray("\xEF\xBB\xBF"
                      "a\r")
        << ger << QByteArray("a\r\nexit\r\n");
    QTest::newRow("UTF-8 mark, empty code") << QByteArray("\xEF\xBB\xBF"
                                                          "MORVA AMR x\n")
                                            << QString() << QByteArray("MORVA AMR x\r\nexit\r\n");
    // A mark with no text is an empty file: only the exit line is written.
    QTest::newRow("UTF-16 mark only") << QByteArray("\xFF\xFE") << ger << QByteArray("exit\r\n");
    QTest::newRow("UTF-8 mark, exit in other case does not end the copy")
        << QByteArray("\xEF\xBB\xBF"
                      "EXIT\r\nExit\nMORVA AMR x\n")
        << ger << QByteArray("EXIT\r\nExit\r\nMORVA GER x\r\nexit\r\n");
    // Under a UTF-16 mark, too, only LF ends a line: 'MORVA AMR \rx' keeps '\rx' after its ten cut
    // characters.
    QTest::newRow("UTF-16 mark, carriage return alone ends no line")
        << utf16(QStringLiteral("a\rb\nMORVA AMR \rx\r\n"), false) << ger
        << QByteArray("a\rb\r\nMORVA GER \rx\r\nexit\r\n");
    QTest::newRow("UTF-16 mark, start line as the last line, without line end")
        << utf16(QStringLiteral("c:\r\nMORVA AMR -x"), true) << ger
        << QByteArray("c:\r\nMORVA GER -x\r\nexit\r\n");
    // Only the first mark is one; another is a character of the text (U+FEFF), written back.
    QTest::newRow("UTF-8 mark twice")
        << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF[autoexec]\r\nMORVA AMR x\r\n") << ger
        << QByteArray("\xEF\xBB\xBF[autoexec]\r\nMORVA GER x\r\nexit\r\n");
    // A mark inside a line is text, kept as the three bytes it was.
    QTest::newRow("UTF-8 mark, a mark inside a line") << QByteArray("\xEF\xBB\xBF"
                                                                    "a\xEF\xBB\xBF"
                                                                    "b\r\n")
                                                      << ger
                                                      << QByteArray("a\xEF\xBB\xBF"
                                                                    "b\r\nexit\r\n");
    QTest::newRow("UTF-8 mark, carriage return before CRLF")
        << QByteArray("\xEF\xBB\xBF"
                      "a\r\r\nb\r\n")
        << ger << QByteArray("a\r\r\nb\r\nexit\r\n");
    // A character of two UTF-16 units that straddles the cut after the tenth is kept whole;
    // one that lies before the cut goes with the prefix.
    const QString straddling = QString::fromUtf8("MORVA AMR\xF0\x9F\x98\x80 -x\r\n");
    const QByteArray straddlingKept("MORVA GER \xF0\x9F\x98\x80 -x\r\nexit\r\n");
    // 'MORVA AMR' is nine characters, so the cut after ten falls inside the pair that follows; the
    // pair is kept whole, giving 'MORVA GER ', the pair and ' -x'.
    QTest::newRow("UTF-16 mark, pair straddling the cut")
        << utf16(straddling, false) << ger << straddlingKept;
    QTest::newRow("UTF-8 mark, pair straddling the cut")
        << "\xEF\xBB\xBF" + straddling.toUtf8() << ger << straddlingKept;
    QTest::newRow("UTF-32 mark, pair straddling the cut")
        << utf32(straddling, true) << ger << straddlingKept;
    // The same straddle with the pair ending the line and the file: the pair stays and gets CRLF.
    QTest::newRow("UTF-16 mark, pair straddling the cut at the line's end")
        << utf16(QString::fromUtf8("MORVA AMR\xF0\x9F\x98\x80"), false) << ger
        << QByteArray("MORVA GER \xF0\x9F\x98\x80\r\nexit\r\n");
    // Here 'MORVA AM' is eight characters and the pair fills positions nine and ten, so it goes
    // with the cut and only '-x' remains.
    QTest::newRow("UTF-8 mark, pair before the cut")
        << QByteArray("\xEF\xBB\xBFMORVA AM\xF0\x9F\x98\x80-x\r\n") << ger
        << QByteArray("MORVA GER -x\r\nexit\r\n");
}

// Saves through EmulatorConfig and compares the whole file with the row's bytes, then checks no
// scratch file remains.
void TestEmulatorConfig::rewritesBytes()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, code);
    QFETCH(QByteArray, expected);

    writeAll(configPath(), input);
    EmulatorConfig(folder()).rewrite(code);
    QCOMPARE(readAll(configPath()), expected);
    QVERIFY(!QFile::exists(scratchPath()));
}

// Rows name the locale codec that files without a mark are decoded with; positions in a start line
// are then counted in that encoding's characters, not bytes.
void TestEmulatorConfig::countsCharactersOfTheLocalEncoding_data()
{
    QTest::addColumn<QByteArray>("locale");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QString>("code");

    // The first ten characters of a start line go, however many bytes they take.
    QTest::newRow("UTF-8: two-byte letters before the start word")
        << QByteArray("UTF-8") << QByteArray("\xC3\xA9\xC3\xA9 MORVA -x -y\r\n")
        << QByteArray("MORVA GER x -y\r\nexit\r\n") << QStringLiteral("GER");
    // 'a', five two-byte letters and a blank are seven characters, so the ten cut end after 'MOR',
    // leaving 'VA AMR -x'.
    QTest::newRow("UTF-8: the tenth character is a wide one")
        << QByteArray("UTF-8")
        << QByteArray("a\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9 MORVA AMR -x\n")
        << QByteArray("MORVA GER VA AMR -x\r\nexit\r\n") << QStringLiteral("GER");
    // The lone byte after 'caf' is no valid UTF-8 and counts as one character, so 'caf', it, a
    // blank and 'MORVA' make ten, leaving ' AMR -x'.
    QTest::newRow("UTF-8: bytes that are not UTF-8 count one each")
        << QByteArray("UTF-8") << QByteArray("caf\xE9 MORVA AMR -x\r\n")
        << QByteArray("MORVA GER  AMR -x\r\nexit\r\n") << QStringLiteral("GER");
    // Lines that are neither start nor end lines are copied as bytes, whether or not they decode.
    QTest::newRow("UTF-8: lines left alone keep their bytes")
        << QByteArray("UTF-8") << QByteArray("caf\xE9\r\n\xC3\xA9\nMORVA AMR x\n")
        << QByteArray("caf\xE9\r\n\xC3\xA9\r\nMORVA GER x\r\nexit\r\n") << QStringLiteral("GER");
    // In Shift-JIS the second byte of a wide letter can be an ASCII letter: "\x82\x65" is a
    // full-width F, so this line holds "xit", not "exit".
    QTest::newRow("Shift-JIS: a wide letter's second byte is no e")
        << QByteArray("Shift_JIS") << QByteArray("rem \x82\x65xit menu\r\nMORVA AMR x\r\n")
        << QByteArray("rem \x82\x65xit menu\r\nMORVA GER x\r\nexit\r\n") << QStringLiteral("GER");
    // The two wide letters and a blank count three; 'MORVA', a blank and 'A' bring it to ten,
    // leaving 'MR -x'.
    QTest::newRow("Shift-JIS: wide letters before the start word")
        << QByteArray("Shift_JIS") << QByteArray("\x82\x60\x82\x61 MORVA AMR -x\r\n")
        << QByteArray("MORVA GER MR -x\r\nexit\r\n") << QStringLiteral("GER");
    // In an 8-bit encoding each byte is one character, so the two leading letters count two, as
    // the two-byte letters do under UTF-8.
    QTest::newRow("ISO-8859-1: one byte, one character")
        << QByteArray("ISO-8859-1") << QByteArray("\xE9\xE9 MORVA -x -y\r\n")
        << QByteArray("MORVA GER x -y\r\nexit\r\n") << QStringLiteral("GER");
    // Qt's Shift-JIS codec replaces bytes it cannot read without saying so: such lines are
    // handled on their bytes all the same.
    QTest::newRow("Shift-JIS: unreadable bytes before exit")
        << QByteArray("Shift_JIS")
        << QByteArray("\xEF"
                      "exit\nMORVA AMR x\n")
        << QByteArray("exit\r\n") << QStringLiteral("GER");
    // The unreadable byte lies after the cut and is copied as it was.
    QTest::newRow("Shift-JIS: unreadable byte in a start line")
        << QByteArray("Shift_JIS") << QByteArray("MORVA AMR \xFF\n")
        << QByteArray("MORVA GER \xFF\r\nexit\r\n") << QStringLiteral("GER");
    // Without a mark, the UTF-8 locale gives the same results as the marked rows: a straddling
    // pair is kept, one before the cut goes with it.
    QTest::newRow("UTF-8: pair straddling the cut")
        << QByteArray("UTF-8") << QByteArray("MORVA AMR\xF0\x9F\x98\x80 -x\r\n")
        << QByteArray("MORVA GER \xF0\x9F\x98\x80 -x\r\nexit\r\n") << QStringLiteral("GER");
    QTest::newRow("UTF-8: pair before the cut")
        << QByteArray("UTF-8") << QByteArray("MORVA AM\xF0\x9F\x98\x80-x\r\n")
        << QByteArray("MORVA GER -x\r\nexit\r\n") << QStringLiteral("GER");
    // "\xED\x40" and "\xFA\x5C" are one character in Shift-JIS (NEC's and IBM's places for
    // it); the codec writes it back as the second. A start line keeps the player's own bytes
    // after the cut, and counts such a character as one before it.
    QTest::newRow("Shift-JIS: a character of two byte pairs keeps its bytes")
        << QByteArray("Shift_JIS") << QByteArray("MORVAM1ORR\xED@\r")
        << QByteArray("MORVA GER \xED\x40\r\nexit\r\n") << QStringLiteral("GER");
    // Both byte pairs after the cut stay as written, not as the codec would write them back.
    QTest::newRow("Shift-JIS: both byte pairs of one character after the cut")
        << QByteArray("Shift_JIS") << QByteArray("MORVA AMR \xED\x40\xFA\x5C\r\n")
        << QByteArray("MORVA GER \xED\x40\xFA\x5C\r\nexit\r\n") << QStringLiteral("GER");
    // Before the cut the two-pair character counts one: it, a blank, 'MORVA', a blank and 'AM'
    // make ten, leaving 'R -x'.
    QTest::newRow("Shift-JIS: a character of two byte pairs before the cut counts one")
        << QByteArray("Shift_JIS") << QByteArray("\xED\x40 MORVA AMR -x\r\n")
        << QByteArray("MORVA GER R -x\r\nexit\r\n") << QStringLiteral("GER");
    // With a null code no start line is cut, so even bytes the codec would write differently stay
    // as they are.
    QTest::newRow("Shift-JIS: empty code keeps a start line's bytes")
        << QByteArray("Shift_JIS") << QByteArray("MORVA \xED\x40\n:MORVAibm94\xED")
        << QByteArray("MORVA \xED\x40\r\n:MORVAibm94\xED\r\nexit\r\n") << QString();
}

void TestEmulatorConfig::countsCharactersOfTheLocalEncoding()
{
    QFETCH(QByteArray, locale);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    QFETCH(QString, code);

    // Switches the codec for this whole process; cleanup puts UTF-8 back. Every row here must save
    // successfully.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName(locale));
    writeAll(configPath(), input);
    QVERIFY(EmulatorConfig(folder()).rewrite(code));
    QCOMPARE(readAll(configPath()), expected);
}

// Rows pair a short head holding a start line with the number of NUL bytes that follow it as one
// unterminated last line.
void TestEmulatorConfig::leavesFileWithOverlongLineAlone_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<qint64>("lineLength");

    // ConfigText::maxLineLength is the longest line the rewrite accepts; one byte more must make
    // it give up.
    const qint64 justTooLong = ConfigText::maxLineLength + 1;
    QTest::newRow("line just too long") << QByteArray("MORVA AMR x\r\n") << justTooLong;
    QTest::newRow("UTF-8 mark, line just too long")
        << QByteArray("\xEF\xBB\xBFMORVA AMR x\r\n") << justTooLong;
    // Sparse: a gigabyte of NULs costs the disk nothing.
    QTest::newRow("one gigabyte line") << QByteArray("MORVA AMR x\r\n") << (qint64(1) << 30);
    // The gigabyte rows show the limit holds far past the block size, with and without a mark.
    QTest::newRow("UTF-8 mark, one gigabyte line")
        << QByteArray("\xEF\xBB\xBFMORVA AMR x\r\n") << (qint64(1) << 30);
}

// A line too long to handle whole leaves the file as it was: the save never costs memory in
// proportion to the file, and never aborts.
void TestEmulatorConfig::leavesFileWithOverlongLineAlone()
{
    QFETCH(QByteArray, head);
    QFETCH(qint64, lineLength);

    // The head comes first so its start line precedes the long line; a save that went ahead would
    // change those bytes.
    writeAll(configPath(), head);
    // Growing the file with resize appends lineLength NUL bytes, which form one unterminated line.
    QVERIFY(QFile::resize(configPath(), head.size() + lineLength));
    // The save must report failure; the checks after it show the size and head bytes unchanged and
    // no scratch file left.
    QVERIFY(!EmulatorConfig(folder()).rewrite(QStringLiteral("GER")));
    QFile config(configPath());
    QVERIFY(config.open(QIODevice::ReadOnly));
    QCOMPARE(config.size(), head.size() + lineLength);
    QCOMPARE(config.read(head.size()), head);
    QVERIFY(!QFile::exists(scratchPath()));

    // One byte less is a line like any other.
    if (lineLength == ConfigText::maxLineLength + 1) {
        config.close();
        // Shrinking by one leaves a last line of exactly maxLineLength bytes, which must be
        // accepted with the head's start line rewritten.
        QVERIFY(QFile::resize(configPath(), head.size() + lineLength - 1));
        QVERIFY(EmulatorConfig(folder()).rewrite(QStringLiteral("GER")));
        QVERIFY(readAll(configPath()).contains("MORVA GER x\r\n"));
    }
}

// Rows put the bytes that matter around blockSize, where the rewrite's first input block ends;
// filler supplies exact lengths of harmless lines before them.
void TestEmulatorConfig::rewritesAcrossBlocks_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray head = filler(blockSize - 2);
    // filler(blockSize - 2) stops two bytes short of the boundary, so 'ex' closes the first block
    // and 'it' opens the second; the start line after exit must still be dropped.
    QTest::newRow("end word across the boundary") << head + "exit\r\nMORVA AMR\r\n"
                                                  << head + "exit\r\n";
    // Here 'MOR' ends the first block and 'VA' begins the second, and the line must still be found
    // and cut at ten characters.
    QTest::newRow("start word across the boundary")
        << filler(blockSize - 3) + "MORVA AMR x\r\ntail\r\n"
        << filler(blockSize - 3) + "MORVA GER x\r\ntail\r\nexit\r\n";
    // 'a' sits at blockSize - 2 and CR at blockSize - 1, the first block's last byte, with its LF
    // first in the second; they must join into one line end.
    QTest::newRow("CR and LF either side of the boundary") << filler(blockSize - 2)
            + "a\r\nb\n" << filler(blockSize - 2) + "a\r\nb\r\nexit\r\n";
    // 'a' is the first block's last byte and the lone LF the second's first, which must still end
    // the line and become CRLF.
    QTest::newRow("line feed alone right after the boundary") << filler(blockSize - 1)
            + "a\nb\n" << filler(blockSize - 1) + "a\r\nb\r\nexit\r\n";
    // The file is blockSize + 2 bytes, so the second block is just 'z' and CR, and that final CR
    // ends the last line as in the one-block case.
    QTest::newRow("carriage return at the very end of a second block")
        << filler(blockSize) + "z\r" << filler(blockSize) + "z\r\nexit\r\n";
    const QByteArray longRest(3 * blockSize, 'x');
    // The start line runs 3 * blockSize bytes past its cut; all of them are copied behind the new
    // prefix.
    QTest::newRow("start line longer than several blocks") << filler(1000) + "MORVA AMR " + longRest
            + "\nafter\n" << filler(1000) + "MORVA GER " + longRest + "\r\nafter\r\nexit\r\n";
    const QByteArray halfRest(blockSize + blockSize / 2, 'x');
    // An end line of one and a half blocks on each side of the word: the word is found mid-line
    // and the whole line becomes exit alone.
    QTest::newRow("end line longer than a block") << filler(1000) + halfRest + "exit" + halfRest
            + "\r\nMORVA\r\n" << filler(1000) + "exit\r\n";

    // After the two-byte mark the first block ends between the halves of a surrogate pair.
    const QString wide = QString(blockSize / 2 - 2, QLatin1Char('w'))
        + QString::fromUtf8("\xF0\x9F\x98\x80 pair\r\nMORVA AMR x\r\n");
    // The 2-byte mark plus blockSize/2 - 2 units of 'w' (blockSize - 4 bytes) puts the pair at
    // byte blockSize - 2, so its first unit ends the first block and its second starts the next.
    QTest::newRow("UTF-16 surrogate pair across the boundary")
        << utf16(wide, false)
        << QByteArray(blockSize / 2 - 2, 'w') + "\xF0\x9F\x98\x80 pair\r\nMORVA GER x\r\nexit\r\n";
    const QByteArray multiByte = QByteArray(blockSize - 4, 'u') + "\xC3\xA9\r\n";
    // The three-byte mark and blockSize - 4 'u' bytes end at byte blockSize - 2, so the two-byte
    // letter's first byte ends the first block and its second byte starts the next.
    QTest::newRow("UTF-8 sequence across the boundary")
        << "\xEF\xBB\xBF" + multiByte << multiByte + "exit\r\n";
}

void TestEmulatorConfig::rewritesAcrossBlocks()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);

    writeAll(configPath(), input);
    EmulatorConfig(folder()).rewrite(QStringLiteral("GER"));
    const QByteArray result = readAll(configPath());
    // Sizes come first so a mismatch reports both lengths; the megabyte arrays are then only
    // tested for equality.
    QCOMPARE(result.size(), expected.size());
    QVERIFY(result == expected);
}

// The large row spans several blocks so the rewrite makes many writes; the small and marked rows
// cover writes of a short text.
void TestEmulatorConfig::failsOnShortWrite_data()
{
    QTest::addColumn<QByteArray>("input");

    QTest::newRow("large file") << filler(3 * blockSize) + "MORVA AMR x\r\n" + filler(blockSize / 2)
            + "exit\r\n";
    QTest::newRow("small file") << QByteArray("c:\nMORVA AMR x\n");
    QTest::newRow("UTF-8 mark") << QByteArray("\xEF\xBB\xBF"
                                              "c:\nMORVA AMR x\nexit\n");
}

// A write that takes less than it was given fails the rewrite, wherever it comes: taking the
// next write as if all were well would leave a file with a gap or a repeat in it.
void TestEmulatorConfig::failsOnShortWrite()
{
    QFETCH(QByteArray, input);

    // -1 never matches a write number, so this run takes every write whole and counts them.
    ShortWriteDevice whole(-1);
    QVERIFY(rewriteInto(whole, input));
    // More than one write lets the loop make the first, middle and last writes short in turn.
    QVERIFY(whole.writes() > 1);
    // One fresh device for each write number, that write cut in half; every run must report
    // failure, and the message names which write was short.
    for (int shortWrite = 0; shortWrite < whole.writes(); ++shortWrite) {
        ShortWriteDevice output(shortWrite);
        QVERIFY2(!rewriteInto(output, input),
                 qPrintable(QStringLiteral("write %1 of %2 was short")
                                .arg(shortWrite + 1)
                                .arg(whole.writes())));
    }
}

// Rows give a locale codec, the file's bytes and a code, where the text cannot be decoded from its
// mark or cannot be written in the locale's encoding.
void TestEmulatorConfig::leavesFileAloneForTextItCannotCarry_data()
{
    QTest::addColumn<QByteArray>("locale");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("code");

    const QString ger = QStringLiteral("GER");
    QTest::newRow("invalid UTF-8 after the mark") << QByteArray("UTF-8")
                                                  << QByteArray("\xEF\xBB\xBF"
                                                                "a\xC3(\r\n")
                                                  << ger;
    QTest::newRow("UTF-8 ending inside a character") << QByteArray("UTF-8")
                                                     << QByteArray("\xEF\xBB\xBF"
                                                                   "a\xE2\x82")
                                                     << ger;
    QTest::newRow("UTF-8 encoded surrogate")
        << QByteArray("UTF-8") << QByteArray("\xEF\xBB\xBF\xED\xA0\x80\r\n") << ger;
    QTest::newRow("UTF-16 with an odd byte at the end") << QByteArray("UTF-8")
                                                        << QByteArray("\xFF\xFE"
                                                                      "a\0b",
                                                                      5)
                                                        << ger;
    QTest::newRow("UTF-16 lone surrogate") << QByteArray("UTF-8")
                                           << QByteArray("\xFF\xFE\x00\xD8"
                                                         "a\0",
                                                         6)
                                           << ger;
    QTest::newRow("UTF-32 beyond the last code point")
        << QByteArray("UTF-8") << QByteArray("\x00\x00\xFE\xFF\x00\x11\x00\x00", 8) << ger;
    QTest::newRow("UTF-32 far beyond the last code point")
        << QByteArray("UTF-8") << QByteArray("\x00\x00\xFE\xFF\x04\x01\x00\x00", 8) << ger;
    QTest::newRow("UTF-32 surrogate code")
        << QByteArray("UTF-8") << QByteArray("\xFF\xFE\x00\x00\x00\xDC\x00\x00", 8) << ger;
    QTest::newRow("UTF-32 ending inside a character") << QByteArray("UTF-8")
                                                      << QByteArray("\xFF\xFE\x00\x00"
                                                                    "a\0\0",
                                                                    7)
                                                      << ger;
    // The text decodes under its UTF-8 mark but must be written in ISO-8859-1, which lacks one of
    // its characters.
    QTest::newRow("character the 8-bit encoding lacks") << QByteArray("ISO-8859-1")
                                                        << QByteArray("\xEF\xBB\xBF"
                                                                      "cost \xE2\x82\xAC\r\n")
                                                        << ger;
    // The file is plain, but the code itself cannot be written in ISO-8859-1.
    QTest::newRow("code the 8-bit encoding lacks")
        << QByteArray("ISO-8859-1") << QByteArray("MORVA AMR x\r\n")
        << QString::fromUtf8("\xE2\x82\xAC");
}

void TestEmulatorConfig::leavesFileAloneForTextItCannotCarry()
{
    QFETCH(QByteArray, locale);
    QFETCH(QByteArray, input);
    QFETCH(QString, code);

    QTextCodec::setCodecForLocale(QTextCodec::codecForName(locale));
    writeAll(configPath(), input);
    // What counts is that the file is byte for byte the input and no scratch file is left.
    EmulatorConfig(folder()).rewrite(code);
    QCOMPARE(readAll(configPath()), input);
    QVERIFY(!QFile::exists(scratchPath()));
}

void TestEmulatorConfig::rewritingOwnOutputChangesNothing()
{
    // Mixed LF and CRLF, extra blanks, a non-ASCII byte and text after exit. After one save the
    // start lines begin 'MORVA GER ', ten characters replaced by themselves, and the end line is
    // exit alone, so a second save changes no byte.
    writeAll(configPath(), "[autoexec]\nMORVA AMR -a  b\n\xB3 box\r\nMORVA ITA\r\nexit now\n");
    EmulatorConfig(folder()).rewrite(QStringLiteral("GER"));
    const QByteArray once = readAll(configPath());
    EmulatorConfig(folder()).rewrite(QStringLiteral("GER"));
    QCOMPARE(readAll(configPath()), once);
}

// Rows give the folder text as passed to EmulatorConfig and the name of the file it must produce,
// relative to the test's folder.
void TestEmulatorConfig::formsNamesFromFolderText_data()
{
    QTest::addColumn<QString>("folderText");
    QTest::addColumn<QString>("expectedName");

    // A text that names no folder, such as ERROR, is still used as a prefix.
    QTest::newRow("missing folder value, relative")
        << QStringLiteral("ERROR") << QStringLiteral("ERRORdosboxQuillmarsh_single.conf");
    QTest::newRow("folder without trailing separator")
        << QStringLiteral("game") << QStringLiteral("gamedosboxQuillmarsh_single.conf");
    QTest::newRow("folder with trailing separator")
        << QStringLiteral("game/") << QStringLiteral("game/dosboxQuillmarsh_single.conf");
}

void TestEmulatorConfig::formsNamesFromFolderText()
{
    QFETCH(QString, folderText);
    QFETCH(QString, expectedName);

    // game exists so the trailing-slash row names a real folder; the other rows must not write
    // into it.
    QVERIFY(QDir(m_folder->path()).mkdir(QStringLiteral("game")));
    const QString previous = QDir::currentPath();
    // The folder texts are relative, so the current directory moves into the test's folder for the
    // save and moves back right after, before any check could return early.
    QVERIFY(QDir::setCurrent(m_folder->path()));
    EmulatorConfig(folderText).rewrite(QStringLiteral("GER"));
    QVERIFY(QDir::setCurrent(previous));

    // A missing file is taken as empty.
    QCOMPARE(readAll(m_folder->filePath(expectedName)), QByteArray("exit\r\n"));
    // Counting files in the folder and in game shows the save made exactly one file and left no
    // scratch file in either place.
    const QStringList files = QDir(m_folder->path()).entryList(QDir::Files)
        + QDir(m_folder->filePath(QStringLiteral("game"))).entryList(QDir::Files);
    QCOMPARE(files.size(), 1);
}

void TestEmulatorConfig::replacesLeftoverScratchFile()
{
    writeAll(configPath(), "MORVA AMR x\r\n");
    // A stale scratch file of 10000 bytes, longer than the new text, must leave none of its bytes
    // in the result.
    writeAll(scratchPath(), QByteArray(10000, 'o'));
    EmulatorConfig(folder()).rewrite(QStringLiteral("GER"));
    QCOMPARE(readAll(configPath()), QByteArray("MORVA GER x\r\nexit\r\n"));
    QVERIFY(!QFile::exists(scratchPath()));
}

void TestEmulatorConfig::neverFollowsPlantedScratchLink()
{
    const QString victim = m_folder->filePath(QStringLiteral("victim"));
    writeAll(victim, "precious\n");
    writeAll(configPath(), "MORVA AMR x\r\n");
    // The scratch name is taken by a link to another file; the save must neither write through it
    // nor leave the link in place.
    QVERIFY(QFile::link(victim, scratchPath()));
    EmulatorConfig(folder()).rewrite(QStringLiteral("GER"));
    QCOMPARE(readAll(victim), QByteArray("precious\n"));
    QCOMPARE(readAll(configPath()), QByteArray("MORVA GER x\r\nexit\r\n"));
    // isSymLink looks at the entry itself while exists follows links, so both checks together show
    // the name is gone.
    QVERIFY(!QFileInfo(scratchPath()).isSymLink());
    QVERIFY(!QFile::exists(scratchPath()));
}

void TestEmulatorConfig::updatesTargetOfLinkedConfig()
{
    QVERIFY(QDir(m_folder->path()).mkdir(QStringLiteral("real")));
    const QString target = m_folder->filePath(QStringLiteral("real/shared.conf"));
    writeAll(target, "MORVA AMR x\r\n");
    // The config name is a link into real; the save must rewrite the file it points to and keep
    // the link.
    QVERIFY(QFile::link(target, configPath()));
    EmulatorConfig(folder()).rewrite(QStringLiteral("GER"));
    QVERIFY(QFileInfo(configPath()).isSymLink());
    QCOMPARE(QFileInfo(configPath()).symLinkTarget(), target);
    QCOMPARE(readAll(target), QByteArray("MORVA GER x\r\nexit\r\n"));
    // Only shared.conf in real: no scratch file was left beside the link's target.
    QCOMPARE(QDir(m_folder->filePath(QStringLiteral("real"))).entryList(QDir::Files),
             QStringList {QStringLiteral("shared.conf")});
    QVERIFY(!QFile::exists(scratchPath()));
}

void TestEmulatorConfig::leavesDanglingLinkAlone()
{
    const QString target = m_folder->filePath(QStringLiteral("gone.conf"));
    // A link to a file that does not exist: the save must not create the target through it.
    QVERIFY(QFile::link(target, configPath()));
    EmulatorConfig(folder()).rewrite(QStringLiteral("GER"));
    QVERIFY(QFileInfo(configPath()).isSymLink());
    QVERIFY(!QFile::exists(target));
    QVERIFY(!QFile::exists(scratchPath()));
}

void TestEmulatorConfig::leavesLinkItMayNotFollowAlone_data()
{
    QTest::addColumn<QString>("kind");

    QTest::newRow("link to itself") << QStringLiteral("loop");
    QTest::newRow("two links pointing at each other") << QStringLiteral("pair");
    QTest::newRow("another user's link to a file of root") << QStringLiteral("planted");
    QTest::newRow("link to another user's file") << QStringLiteral("foreign");
}

// A link that cannot be followed stays as it is; a link and its file of different owners are
// no player's own set-up, and following them would let a save run by root write any file.
void TestEmulatorConfig::leavesLinkItMayNotFollowAlone()
{
    QFETCH(QString, kind);

    // The last two rows change owners with lchown, which needs root, so they are skipped
    // otherwise.
    if (::geteuid() != 0 && (kind == QLatin1String("planted") || kind == QLatin1String("foreign")))
        QSKIP("needs root to give links and files to other users");
    const QString target = m_folder->filePath(QStringLiteral("target.conf"));
    const QByteArray old("MORVA AMR x\r\n");
    if (kind == QLatin1String("loop")) {
        // The config name points at itself, so resolving it never ends.
        QVERIFY(QFile::link(configPath(), configPath()));
    } else if (kind == QLatin1String("pair")) {
        QVERIFY(QFile::link(target, configPath()));
        // config and target point at each other, a loop of two.
        QVERIFY(QFile::link(configPath(), target));
    } else {
        writeAll(target, old);
        QVERIFY(QFile::link(target, configPath()));
        const bool linkIsForeign = kind == QLatin1String("planted");
        // lchown changes the owner of the link itself: in the planted row the link belongs to
        // 65534 and the file to root, in the foreign row the other way round.
        QCOMPARE(::lchown(QFile::encodeName(linkIsForeign ? configPath() : target).constData(),
                          65534, 65534),
                 0);
    }
    // The entries before the save, compared after it, show nothing was added, removed or replaced.
    const QStringList before
        = QDir(m_folder->path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);

    // Every row must make the save report failure.
    QVERIFY(!EmulatorConfig(folder()).rewrite(QStringLiteral("GER")));

    QVERIFY(QFileInfo(configPath()).isSymLink());
    QCOMPARE(
        QDir(m_folder->path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
        before);
    // Only the last two rows have a regular target; its bytes must be unchanged.
    if (QFileInfo(target).isFile())
        QCOMPARE(readAll(target), old);
}

void TestEmulatorConfig::leavesLinkIntoClosedFolderAlone()
{
    if (::geteuid() != 0)
        QSKIP("needs root to start the rewrite as another user");
    // The player's link points into a folder the player may not enter.
    const QString closed = m_folder->filePath(QStringLiteral("closed"));
    // root creates the folder and the file in it; chmod 0700 below shuts everyone else out of the
    // folder.
    QVERIFY(QDir().mkdir(closed));
    writeAll(closed + QStringLiteral("/real.conf"), "MORVA AMR x\r\n");
    QCOMPARE(::chmod(QFile::encodeName(closed).constData(), 0700), 0);
    QVERIFY(QFile::link(closed + QStringLiteral("/real.conf"), configPath()));
    // The link belongs to user 65534, who runs the save, so it is that user's own link to a file
    // they cannot reach.
    QCOMPARE(::lchown(QFile::encodeName(configPath()).constData(), 65534, 65534), 0);
    // The test's folder is opened to everyone, so a scratch file could be made beside the link;
    // the file must stay untouched anyway.
    QCOMPARE(::chmod(QFile::encodeName(m_folder->path()).constData(), 0777), 0);

    // setpriv runs the helper with real and effective user and group 65534 and no supplementary
    // groups; exit code 0 is expected although nothing is rewritten.
    QCOMPARE(runHelper({QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"),
                        QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups")},
                       {folder(), QStringLiteral("GER")}),
             0);
    QVERIFY(QFileInfo(configPath()).isSymLink());
    QCOMPARE(readAll(closed + QStringLiteral("/real.conf")), QByteArray("MORVA AMR x\r\n"));
    QVERIFY(!QFile::exists(scratchPath()));
}

void TestEmulatorConfig::leavesFileThatIsNoRegularFileAlone_data()
{
    QTest::addColumn<QString>("kind");

    QTest::newRow("FIFO") << QStringLiteral("fifo");
    QTest::newRow("directory") << QStringLiteral("directory");
    QTest::newRow("link to a device") << QStringLiteral("device");
    QTest::newRow("link to a FIFO") << QStringLiteral("linked fifo");
}

// Nothing but a regular file is read or replaced; a FIFO must not make the save wait.
void TestEmulatorConfig::leavesFileThatIsNoRegularFileAlone()
{
    QFETCH(QString, kind);

    // The name as bytes, for mkfifo and lstat.
    const QByteArray name = QFile::encodeName(configPath());
    if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(name.constData(), 0644), 0);
    } else if (kind == QLatin1String("directory")) {
        QVERIFY(QDir().mkdir(configPath()));
    } else if (kind == QLatin1String("device")) {
        // Reading /dev/zero never reaches an end, so a save that read it would not finish.
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), configPath()));
    } else {
        const QString fifo = m_folder->filePath(QStringLiteral("fifo"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
        QVERIFY(QFile::link(fifo, configPath()));
    }
    // lstat records the entry itself, so the comparison after the save shows it was neither
    // replaced nor changed in type.
    struct stat before = {};
    QCOMPARE(::lstat(name.constData(), &before), 0);

    // In a process of its own, so that a save that waits fails the test instead of hanging it,
    // and traced: opening a device or a FIFO can have effects of its own, so it must not happen.
    if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty())
        QSKIP("strace is missing");
    const QString trace = m_tools.filePath(QStringLiteral("open.trace"));
    // strace follows child processes (-f), keeps its own messages quiet (-qq), records only open
    // and openat calls and writes them to a file in m_tools, outside the counted folder.
    QCOMPARE(runHelper({QStringLiteral("strace"), QStringLiteral("-f"), QStringLiteral("-qq"),
                        QStringLiteral("-e"), QStringLiteral("trace=open,openat"),
                        QStringLiteral("-o"), trace},
                       {folder(), QStringLiteral("GER")},
                       // The leak checker cannot work under a tracer.
                       {QStringLiteral("ASAN_OPTIONS=detect_leaks=0")}),
             0);
    const QByteArray opened = readAll(trace);
    // Without at least one openat in the trace, the absence of a match below would prove nothing.
    QVERIFY(opened.contains("openat(")); // the trace works
    // strace prints each path in double quotes, so a quoted match is an open of that exact path;
    // the fifo path is checked in every row, though it exists only in the last.
    for (const QString &file :
         {configPath(), m_folder->filePath(QStringLiteral("fifo")), QStringLiteral("/dev/zero")})
        QVERIFY2(!opened.contains('"' + QFile::encodeName(file) + '"'), opened.constData());

    struct stat after = {};
    QCOMPARE(::lstat(name.constData(), &after), 0);
    // Same inode and same mode bits: the entry was not replaced by a new file.
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mode, before.st_mode);
    QVERIFY(!QFile::exists(scratchPath()));
}

void TestEmulatorConfig::keepsExtendedAttributesAndAcl()
{
    if (::geteuid() != 0)
        QSKIP("needs root to read the file as another user");
    if (QStandardPaths::findExecutable(QStringLiteral("setfacl")).isEmpty())
        QSKIP("setfacl is missing (package acl)");
    writeAll(configPath(), "MORVA AMR x\r\n");
    const QByteArray name = QFile::encodeName(configPath());
    // Mode 0600 gives others no rights, so user 65534 can read only through the access-list entry
    // added below.
    QCOMPARE(::chmod(name.constData(), 0600), 0);
    // A user attribute with a 9-byte value, the length passed, that the save must carry over.
    QCOMPARE(::setxattr(name.constData(), "user.origin", "installer", 9, 0), 0);
    // The player may read the administrator's file through its access list alone.
    QCOMPARE(QProcess::execute(QStringLiteral("setfacl"),
                               {QStringLiteral("-m"), QStringLiteral("u:65534:rw"), configPath()}),
             0);
    // Searchable by others, so the cat below, run as 65534, can reach the file.
    QCOMPARE(::chmod(QFile::encodeName(m_folder->path()).constData(), 0755), 0);

    // The save runs in this process, as root.
    QVERIFY(EmulatorConfig(folder()).rewrite(QStringLiteral("GER")));

    // Sixteen zeroed bytes, so the 9 read are followed by a NUL where QByteArray(value) stops.
    char value[16] = {};
    QCOMPARE(::getxattr(name.constData(), "user.origin", value, sizeof value), ssize_t(9));
    QCOMPARE(QByteArray(value), QByteArray("installer"));
    QProcess player;
    // cat as user 65534 with no extra groups succeeds only if the access-list entry survived the
    // save.
    player.start(QStringLiteral("setpriv"),
                 {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                  QStringLiteral("--clear-groups"), QStringLiteral("cat"), configPath()});
    QVERIFY(player.waitForFinished(30000));
    QCOMPARE(player.exitCode(), 0);
    QCOMPARE(player.readAllStandardOutput(), QByteArray("MORVA GER x\r\nexit\r\n"));
    struct stat status = {};
    QCOMPARE(::stat(name.constData(), &status), 0);
    // The group bits are masked out because with an access list they show its mask, which setfacl
    // set; owner and other bits must be as chmod left them.
    QCOMPARE(status.st_mode & 0707, mode_t(0600));
}

void TestEmulatorConfig::keepsPermissionsAndOwner_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("owner");

    // A file of user 65534 whose group may read, saved by root: its owner must not become root.
    QTest::newRow("another owner's, group may read") << 0640 << 65534;
    // Giving the file its owner clears the set-id bits; the mode must bring them back.
    QTest::newRow("set-group-id") << 02750 << 0;
    // The set-user-id bit on another user's file must survive the change of owner too.
    QTest::newRow("set-user-id, another owner's") << 04755 << 65534;
    // 07777 sets every permission bit, set-user-id, set-group-id and sticky included.
    QTest::newRow("every bit") << 07777 << 65534;
}

void TestEmulatorConfig::keepsPermissionsAndOwner()
{
    QFETCH(int, mode);
    QFETCH(int, owner);

    if (::geteuid() != 0) {
        QSKIP("Giving a file to another owner needs root.");
    }
    writeAll(configPath(), "MORVA AMR x\r\n");
    const QByteArray name = QFile::encodeName(configPath());
    // chown comes before chmod because giving a file an owner can clear its set-id bits; the chmod
    // after sets them as the row wants.
    QCOMPARE(::chown(name.constData(), uid_t(owner), gid_t(owner)), 0);
    QCOMPARE(::chmod(name.constData(), mode_t(mode)), 0);
    EmulatorConfig(folder()).rewrite(QStringLiteral("GER"));
    QCOMPARE(readAll(configPath()), QByteArray("MORVA GER x\r\nexit\r\n"));
    struct stat status = {};
    QCOMPARE(::stat(name.constData(), &status), 0);
    QCOMPARE(int(status.st_mode & 07777), mode);
    QCOMPARE(status.st_uid, uid_t(owner));
    QCOMPARE(status.st_gid, gid_t(owner));
}

void TestEmulatorConfig::followsOnlyLinksOfTheFilesOwner_data()
{
    // The layout under the test's folder, one entry a line: "folder PATH OWNER",
    // "file PATH OWNER" or "link PATH TARGET OWNER"; the owners are two players, A and B, and
    // root. The configuration is game/dosboxQuillmarsh_single.conf. A save runs as the saver
    // and is expected to rewrite the file named last, or nothing.
    QTest::addColumn<QStringList>("layout");
    QTest::addColumn<QString>("saver");
    // Path of the file that must be rewritten, relative to the test's folder, or a null string
    // when nothing may change.
    QTest::addColumn<QString>("rewritten");

    // The path the save resolves, relative to the test's folder; game may itself be a link.
    const QString config = QStringLiteral("game/dosboxQuillmarsh_single.conf");
    // B's config links to B's hop, which links to B's real.conf, and B saves, so real.conf is
    // rewritten.
    QTest::newRow("a player's own chain of links")
        << QStringList {"folder home B", "folder game B", "file home/real.conf B",
                        "link home/hop home/real.conf B", "link " + config + " home/hop B"}
        << "B"
        << "home/real.conf";
    // Player A's link sends B's own link on to a file of B's that is no configuration.
    QTest::newRow("another player's link in the middle")
        << QStringList {"folder home B",
                        "folder game B",
                        "folder spare A",
                        "file home/real.conf B",
                        "link spare/hop home/real.conf A",
                        "link " + config + " spare/hop B"}
        << "B" << QString();
    // game is B's link to home, so the config path reaches home's file, which is rewritten.
    QTest::newRow("own link in a folder's name")
        << QStringList {"folder home B", "file home/dosboxQuillmarsh_single.conf B",
                        "link game home B"}
        << "B"
        << "home/dosboxQuillmarsh_single.conf";
    // The same with the file absent: through B's own folder link it is created, unlike
    // leavesDanglingLinkAlone, where the link names the missing file itself.
    QTest::newRow("own link in a folder's name, file missing")
        << QStringList {"folder home B", "link game home B"} << "B"
        << "home/dosboxQuillmarsh_single.conf";
    // The folder link belongs to A while B saves: nothing is written.
    QTest::newRow("another player's link in a folder's name")
        << QStringList {"folder home B", "file home/dosboxQuillmarsh_single.conf B",
                        "link game home A"}
        << "B" << QString();
    // A folder link owned by root is followed for B.
    QTest::newRow("root's link in a folder's name")
        << QStringList {"folder home B", "file home/dosboxQuillmarsh_single.conf B",
                        "link game home root"}
        << "B"
        << "home/dosboxQuillmarsh_single.conf";
    // config, one and two point round in a circle, so no file is ever reached.
    QTest::newRow("loop of three links")
        << QStringList {"folder game B", "link " + config + " game/one B",
                        "link game/one game/two B", "link game/two " + config + " B"}
        << "B" << QString();
    // B's own chain ends at a file that does not exist; nothing is created.
    QTest::newRow("own chain to a missing file")
        << QStringList {"folder home B", "folder game B", "link home/hop home/gone.conf B",
                        "link " + config + " home/hop B"}
        << "B" << QString();
    // A save run by root must not let a player's link choose which of root's files it writes.
    QTest::newRow("root's save through another player's link")
        << QStringList {"folder system root",
                        "folder game root",
                        "folder spare A",
                        "file system/real.conf root",
                        "link spare/hop system/real.conf A",
                        "link " + config + " spare/hop root"}
        << "root" << QString();
}

void TestEmulatorConfig::followsOnlyLinksOfTheFilesOwner()
{
    QFETCH(QStringList, layout);
    QFETCH(QString, saver);
    QFETCH(QString, rewritten);

    if (::geteuid() != 0)
        QSKIP("needs root to give files and links to other users");
    const QVector<uint> ids = unusedIds(2);
    // Maps a layout owner to a user id: root is 0, A the first unused id, B the second.
    const auto owner = [&ids](const QString &name) {
        return name == QLatin1String("root") ? 0u : name == QLatin1String("A") ? ids[0] : ids[1];
    };
    const QString root = m_folder->path();
    // Searchable by others, so saves run as A or B can reach the layout.
    QCOMPARE(::chmod(QFile::encodeName(root).constData(), 0755), 0);
    for (const QString &line : layout) {
        // Lines are split at single blanks, so layout paths hold none; words[1] is the entry's
        // path and words[2] a link's target, both joined to the root.
        const QStringList words = line.split(QLatin1Char(' '));
        const QString path = root + QLatin1Char('/') + words[1];
        if (words[0] == QLatin1String("folder"))
            QVERIFY(QDir().mkdir(path));
        else if (words[0] == QLatin1String("file"))
            writeAll(path, "MORVA AMR x\r\n");
        else
            QVERIFY(QFile::link(root + QLatin1Char('/') + words[2], path));
        const uint id = owner(words.last());
        // lchown gives each entry, links included, to its owner without touching any target.
        QCOMPARE(::lchown(QFile::encodeName(path).constData(), id, id), 0);
    }
    // The expected tree is the layout as made, except for the file named to be rewritten.
    QStringList expected = tree(root);
    if (!rewritten.isEmpty()) {
        const QByteArray old("MORVA AMR x\r\n");
        const QString entry = rewritten + QLatin1String(": ");
        // removeOne tells whether the file existed with the old text; its entry becomes the
        // rewrite of that text, or of an empty file, which is exit and CRLF.
        const bool existed = expected.removeOne(entry + QString::fromLatin1(old));
        expected.append(entry + QString::fromLatin1(newText(existed ? old : QByteArray(), "GER")));
        // Sorted again because tree returns a sorted list.
        expected.sort();
    }

    const uint id = owner(saver);
    // Root's saves run the helper directly, a player's behind the prefix asUser gives for that id;
    // the folder text ends in game/ so any link named game is used.
    QCOMPARE(runHelper(id ? asUser(id) : QStringList(), {root + QStringLiteral("/game/"), "GER"}),
             0);
    // Every link stays as it was, and nothing is left beside any file.
    QCOMPARE(tree(root), expected);
}

void TestEmulatorConfig::keepsGroupOfSharedInstallation()
{
    if (::geteuid() != 0)
        QSKIP("needs root to run the rewrite as players of one group");
    // Two players of one group share an installation of root's, which they may write through
    // that group. Each save must leave it as writable for the other as it was.
    const QVector<uint> ids = unusedIds(3);
    // The third unused id serves as the shared group.
    const uint group = ids[2];
    const QByteArray folderName = QFile::encodeName(m_folder->path());
    const QByteArray name = QFile::encodeName(configPath());
    // The folder belongs to root and the group with group write, so either player may create and
    // rename entries in it.
    QCOMPARE(::chown(folderName.constData(), 0, group), 0);
    QCOMPARE(::chmod(folderName.constData(), 0775), 0);
    writeAll(configPath(), "MORVA AMR x\r\n");
    QCOMPARE(::chown(name.constData(), 0, group), 0);
    // Mode 0664: the group may write the file itself as well.
    QCOMPARE(::chmod(name.constData(), 0664), 0);

    // First player, second, first again: the last save must still succeed after the second
    // player's save left the file theirs.
    for (const uint player : {ids[0], ids[1], ids[0]}) {
        const QString code = player == ids[0] ? QStringLiteral("GER") : QStringLiteral("FRA");
        QCOMPARE(runHelper(asUser(player, group), {folder(), code}), 0);
        // Each save's own code shows up, so every save did rewrite.
        QCOMPARE(readAll(configPath()), "MORVA " + code.toLatin1() + " x\r\nexit\r\n");
        struct stat status = {};
        QCOMPARE(::stat(name.constData(), &status), 0);
        QCOMPARE(status.st_uid, uid_t(player)); // only root may give a file away
        QCOMPARE(status.st_gid, gid_t(group));
        // Group write stays, so the other player can save next time.
        QCOMPARE(int(status.st_mode & 07777), 0664);
        // Only the config remains, hidden entries included: no scratch or lock file is left
        // behind.
        QCOMPARE(
            QDir(m_folder->path())
                .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList {QString::fromLatin1(configName)});
    }
}

void TestEmulatorConfig::respectsPermissionsOfUnprivilegedUser_data()
{
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<int>("fileMode");
    QTest::addColumn<bool>("rewritten");

    // Each file belongs to root; the rewrite runs as nobody.
    QTest::newRow("writable folder and file") << 0777 << 0666 << true;
    // The folder would let the player replace the file by rename, but a file the player may not
    // write must stay as it is.
    QTest::newRow("read-only file") << 0777 << 0444 << false;
    // The player cannot read this file, and it must stay as it is.
    QTest::newRow("write-only file") << 0777 << 0222 << false;
    // A folder the player cannot write: nothing may be made there, and the file stays.
    QTest::newRow("read-only folder") << 0755 << 0666 << false;
}

void TestEmulatorConfig::respectsPermissionsOfUnprivilegedUser()
{
    QFETCH(int, folderMode);
    QFETCH(int, fileMode);
    QFETCH(bool, rewritten);

    if (::geteuid() != 0) {
        QSKIP("Needs root to start the rewrite as another user.");
    }
    const QByteArray old("MORVA AMR x\r\n");
    writeAll(configPath(), old);
    QCOMPARE(::chmod(QFile::encodeName(configPath()).constData(), mode_t(fileMode)), 0);
    QCOMPARE(::chmod(QFile::encodeName(m_folder->path()).constData(), mode_t(folderMode)), 0);

    // Run as user 65534 with no groups; the files belong to root, so only the other bits of each
    // mode apply.
    const int status
        = runHelper({QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"),
                     QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups")},
                    {folder(), QStringLiteral("GER")});
    // The helper exits 0 in every row; only the file's bytes show whether the save happened.
    QCOMPARE(status, 0);
    QCOMPARE(readAll(configPath()), rewritten ? QByteArray("MORVA GER x\r\nexit\r\n") : old);
    QVERIFY(!QFile::exists(scratchPath()));
}

void TestEmulatorConfig::leavesFileAloneOnFullDisk()
{
    // 100013 bytes: 100000 of filler and the 13-byte start line. The helper gets 50000 as a third
    // argument, and the file must keep every byte with no scratch file left.
    const QByteArray old = filler(100000) + "MORVA AMR x\r\n";
    writeAll(configPath(), old);
    QCOMPARE(runHelper({}, {folder(), QStringLiteral("GER"), QStringLiteral("50000")}), 0);
    QCOMPARE(readAll(configPath()), old);
    QVERIFY(!QFile::exists(scratchPath()));
}

// Rows name the call the preloaded shim makes fail and the value passed as QUILLMARSH_FAIL_AFTER.
void TestEmulatorConfig::leavesFileAloneWhenCallFails_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<int>("allowance");

    QTest::newRow("first write") << QStringLiteral("write") << 0;
    QTest::newRow("write after a short one") << QStringLiteral("write") << 1500001;
    QTest::newRow("fsync") << QStringLiteral("fsync") << 0;
    QTest::newRow("close") << QStringLiteral("close") << 0;
    QTest::newRow("rename") << QStringLiteral("rename") << 0;
}

void TestEmulatorConfig::leavesFileAloneWhenCallFails()
{
    QFETCH(QString, call);
    QFETCH(int, allowance);

    // Several blocks long, so the save makes several writes; the start line ends in a lone LF, so
    // any rewrite changes the file.
    const QByteArray old = filler(3 * blockSize) + "MORVA AMR x\n";
    writeAll(configPath(), old);
    // FAULT_SHIM is a build-supplied path of the shim library, preloaded into the helper; the
    // QUILLMARSH variables tell it which call to fail and the allowance for it.
    const QStringList environment {
        QStringLiteral("LD_PRELOAD=") + QStringLiteral(FAULT_SHIM),
        QStringLiteral("QUILLMARSH_FAIL=") + call,
        QStringLiteral("QUILLMARSH_FAIL_AFTER=") + QString::number(allowance),
        // The sanitizers' runtime wants to come first; the shim must come before it.
        QStringLiteral("ASAN_OPTIONS=verify_asan_link_order=0")};
    // The helper still exits 0; the file must hold its old bytes and no scratch file may be left.
    QCOMPARE(runHelper({}, {folder(), QStringLiteral("GER")}, environment), 0);
    QCOMPARE(readAll(configPath()), old);
    QVERIFY(!QFile::exists(scratchPath()));

    // The same run without the fault does rewrite, so the shim hit the call that mattered.
    QCOMPARE(runHelper({}, {folder(), QStringLiteral("GER")},
                       {QStringLiteral("LD_PRELOAD=") + QStringLiteral(FAULT_SHIM),
                        QStringLiteral("ASAN_OPTIONS=verify_asan_link_order=0")}),
             0);
    // Only the tail is compared: the filler before it has neither start nor end lines and comes
    // through unchanged.
    QVERIFY(readAll(configPath()).endsWith("MORVA GER x\r\nexit\r\n"));
}

void TestEmulatorConfig::survivesKillAtEachStep_data()
{
    QTest::addColumn<QString>("step");
    // What the scratch file holds when the kill comes: "none", "empty", "part" or "whole" of
    // the new text.
    QTest::addColumn<QString>("scratch");
    // Whether the config must already hold the new text when the kill comes.
    QTest::addColumn<bool>("replaced");

    // The rows follow one save in order: scratch file made, bytes written, synced, renamed over
    // the config, folder synced.
    QTest::newRow("scratch file just created")
        << QStringLiteral("created") << QStringLiteral("empty") << false;
    QTest::newRow("halfway through the writes")
        << QStringLiteral("written") << QStringLiteral("part") << false;
    QTest::newRow("before fsync") << QStringLiteral("fsync") << QStringLiteral("whole") << false;
    QTest::newRow("before rename") << QStringLiteral("rename") << QStringLiteral("whole") << false;
    // From the rename on, the config holds the new text and the scratch name is gone, even before
    // the folder is synced.
    QTest::newRow("after rename, before the folder is synced")
        << QStringLiteral("renamed") << QStringLiteral("none") << true;
    QTest::newRow("after the folder is synced")
        << QStringLiteral("synced") << QStringLiteral("none") << true;
}

void TestEmulatorConfig::survivesKillAtEachStep()
{
    QFETCH(QString, step);
    QFETCH(QString, scratch);
    QFETCH(bool, replaced);

    // Start lines all through a file of several writes: a file torn anywhere is neither text.
    QByteArray old;
    // Groups of five lines are added until old reaches 256 << 10 = 262144 bytes; the number i
    // makes each group's start line differ.
    for (int i = 0; old.size() < (256 << 10); ++i) {
        old += "[autoexec]\r\nmount c \".\"\r\nc:\r\nMORVA AMR -" + QByteArray::number(i)
            + "\r\n# keep this line \xB3 ok\r\n";
    }
    writeAll(configPath(), old);
    // The exact text a whole save must produce, made in memory with the same rewrite; it is
    // non-empty only if that rewrite succeeded.
    const QByteArray withGer = newText(old, QStringLiteral("GER"));
    QVERIFY(!withGer.isEmpty());

    // The shim holds the rewrite at the step and creates the marker once it is there.
    QTemporaryDir signalDir;
    QVERIFY(signalDir.isValid());
    // The marker sits in its own temporary folder, so creating it adds nothing to the folder the
    // test counts.
    const QString marker = signalDir.filePath(QStringLiteral("paused"));
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    variables.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(FAULT_SHIM));
    // The sanitizers' runtime wants to come first; the shim must come before it.
    variables.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("verify_asan_link_order=0"));
    // QUILLMARSH_PAUSE names the step where the shim holds the helper; QUILLMARSH_PAUSED names the
    // file it creates once there.
    variables.insert(QStringLiteral("QUILLMARSH_PAUSE"), step);
    variables.insert(QStringLiteral("QUILLMARSH_PAUSED"), marker);
    QProcess process;
    process.setProcessEnvironment(variables);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(m_helper, {folder(), QStringLiteral("GER")});
    QVERIFY(process.waitForStarted());
    // Polls for up to 60 seconds for either the marker or the helper's end; the next check tells
    // which came.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker) || process.state() == QProcess::NotRunning,
                             60000);
    QVERIFY2(QFile::exists(marker), "the rewrite ended without reaching the step");

    // The files as the kill finds them: the step is the one the row names.
    if (scratch == QLatin1String("none")) {
        // Before a scratch file is made, or after its rename, the scratch name must be free.
        QVERIFY(!QFile::exists(scratchPath()));
    } else {
        // What the paused helper has written so far: empty only in the empty row, equal to the new
        // text only in the whole rows, and always a prefix of it.
        const QByteArray part = readAll(scratchPath());
        QCOMPARE(part.isEmpty(), scratch == QLatin1String("empty"));
        QCOMPARE(part == withGer, scratch == QLatin1String("whole"));
        QVERIFY(withGer.startsWith(part));
    }
    // On Unix kill sends SIGKILL, which the process cannot catch, so the helper dies at the paused
    // step.
    process.kill();
    QVERIFY(process.waitForFinished());
    QCOMPARE(process.exitStatus(), QProcess::CrashExit);

    // The config holds all old or all new text, never a mix, as the row says.
    QCOMPARE(readAll(configPath()), replaced ? withGer : old);

    // The next rewrite clears what the killed one left: its scratch file and its lock.
    QCOMPARE(runHelper({}, {folder(), QStringLiteral("FRA")}), 0);
    // Saving with FRA over either text gives the same bytes: 'MORVA AMR -5' and 'MORVA GER -5'
    // both have ten-character prefixes that become 'MORVA FRA ', and an existing exit line stays
    // exit alone.
    QCOMPARE(readAll(configPath()), newText(old, QStringLiteral("FRA")));
    // Hidden entries are listed too, so a lock or scratch file left by the killed save would show.
    QCOMPARE(QDir(m_folder->path())
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList {QString::fromLatin1(configName)});
}

// Builds a main for a test without a GUI; the moc include supplies the Q_OBJECT code for a class
// declared in this .cpp.
QTEST_GUILESS_MAIN(TestEmulatorConfig)
#include "tst_emulatorconfig.moc"
