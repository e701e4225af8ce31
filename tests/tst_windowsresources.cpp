/*
 * Runs windres once in initTestCase to build a .res file in a temporary folder, parses it with
 * parseRes into m_resources, and every test slot then reads that shared list through find and
 * groupEntries. The slots therefore depend on initTestCase having filled m_resources, and a
 * failure there fails the whole test case. readIconGroup, checkIcon, checkManifestStatement and
 * the row helpers do the detailed checks on the bytes that this file picks out. Resource ids are
 * matched on their kind, number and string together.
 */
#include "iconresources.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <optional>

// Compiles the program's Windows resource script with mingw's windres and reads the
// compiled resources back: the icon group that Windows and Qt show, and the manifest that
// decides how Windows runs the program.

namespace {

// Standard Windows resource type numbers, compared against ResourceId::number when a type field
// uses the numeric form.
enum ResourceType : quint16 {
    Icon = 3, // RT_ICON
    GroupIcon = 14, // RT_GROUP_ICON
    Manifest = 24, // RT_MANIFEST
};

// A resource's type or name: a number, or a string.
struct ResourceId
{
    // True when the id was stored as a UTF-16 string: name then holds it and number stays 0.
    bool isName = false;
    quint16 number = 0;
    QString name;

    // Names are quoted in messages so a string id "1" is not confused with the number 1.
    QString toString() const { return isName ? '"' + name + '"' : QString::number(number); }
};

struct Resource
{
    ResourceId type;
    ResourceId name;
    QByteArray data;
};

// No bounds check here: the callers first make sure that pos + 2 (or pos + 8 for the two sizes)
// stays inside the data.
quint16 le16(const QByteArray &bytes, int pos)
{
    return qFromLittleEndian<quint16>(bytes.constData() + pos);
}

quint32 le32(const QByteArray &bytes, int pos)
{
    return qFromLittleEndian<quint32>(bytes.constData() + pos);
}

// Reads a type or name field at pos, moving pos past it; false when it runs past end.
bool readId(const QByteArray &bytes, int &pos, int end, ResourceId &id)
{
    if (pos + 2 > end) {
        return false;
    }
    // 0xFFFF marks the numeric form, four bytes in all, with the number in the second unit. For
    // example, FF FF 0E 00 reads as number 14, which is GroupIcon.
    if (le16(bytes, pos) == 0xFFFF) {
        if (pos + 4 > end) {
            return false;
        }
        id.number = le16(bytes, pos + 2);
        pos += 4;
        return true;
    }
    // Otherwise the field is a UTF-16 string read one unit at a time up to a zero unit, and that
    // terminator is consumed as well.
    id.isName = true;
    for (; pos + 2 <= end; pos += 2) {
        const quint16 unit = le16(bytes, pos);
        if (unit == 0) {
            pos += 2;
            return true;
        }
        id.name.append(QChar(unit));
    }
    // No terminator appeared before the end of the header, so the field is malformed.
    return false;
}

// A 32-bit .res file: a list of entries, each a header (sizes, type, name, flags) and the
// resource's bytes, both aligned on four bytes. The first entry is an empty marker.
std::optional<QVector<Resource>> parseRes(const QByteArray &bytes, QString *error)
{
    QVector<Resource> resources;
    int pos = 0;
    bool first = true;
    while (pos < bytes.size()) {
        // Each entry begins with two 32-bit sizes: the data size, then the header size, which
        // counts these eight bytes.
        if (pos + 8 > bytes.size()) {
            *error = QStringLiteral("truncated entry at %1").arg(pos);
            return std::nullopt;
        }
        const quint32 dataSize = le32(bytes, pos);
        const quint32 headerSize = le32(bytes, pos + 4);
        // The sum is done in 64 bits so that huge sizes from a broken file cannot wrap an int
        // before the overrun check.
        const qint64 end = qint64(pos) + headerSize + dataSize;
        // A header shorter than 8 bytes could not even hold the two sizes.
        if (headerSize < 8 || end > bytes.size()) {
            *error = QStringLiteral("entry at %1 overruns the file").arg(pos);
            return std::nullopt;
        }
        // This narrowing cannot overflow, because end was already checked against bytes.size().
        const int headerEnd = pos + int(headerSize);
        Resource resource;
        // The type and then the name follow the sizes. readId is bounded by headerEnd, so neither
        // can read into the data, and any fields after the name are skipped because the data is
        // taken from headerEnd.
        int field = pos + 8;
        if (!readId(bytes, field, headerEnd, resource.type)
            || !readId(bytes, field, headerEnd, resource.name)) {
            *error = QStringLiteral("bad type or name at %1").arg(pos);
            return std::nullopt;
        }
        resource.data = bytes.mid(headerEnd, int(dataSize));
        // Only the very first entry can be the marker, and only if it has no data and a numeric
        // type of 0. A later entry of that shape is kept.
        const bool marker
            = first && dataSize == 0 && !resource.type.isName && resource.type.number == 0;
        if (!marker) {
            resources.append(resource);
        }
        first = false;
        // Rounds up to the next multiple of four, where the next entry starts: end 45 gives (45 +
        // 3) & ~3 = 48, and end 48 stays 48.
        pos = int((end + 3) & ~qint64(3));
    }
    return resources;
}

} // namespace

// All slots share the resources that initTestCase parses once, and m_dir keeps the .res file for
// the object's lifetime.
class TestWindowsResources : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void onlyTheIconGroupAndTheManifest();
    void iconGroupEntry_data();
    void iconGroupEntry();
    void manifestStatement_data();
    void manifestStatement();

private:
    const Resource *find(quint16 type, const ResourceId &name) const;
    QVector<IconGroupEntry> groupEntries() const;

    QTemporaryDir m_dir;
    QVector<Resource> m_resources;
};

void TestWindowsResources::initTestCase()
{
    // An empty value or one ending in NOTFOUND means the build-time lookup failed, so that case is
    // reported as missing windres rather than as a confusing process error.
    const QString windres = QStringLiteral(QUILLMARSH_WINDRES);
    if (windres.isEmpty() || windres.endsWith(QLatin1String("NOTFOUND"))
        || !QFileInfo(windres).isExecutable()) {
        QFAIL("i686-w64-mingw32-windres is not installed (Debian: binutils-mingw-w64-i686); "
              "run scripts/setup.sh and configure again");
    }
    QVERIFY(m_dir.isValid());

    const QString resourceDir = QStringLiteral(QUILLMARSH_RESOURCE_DIR);
    const QString output = m_dir.filePath(QStringLiteral("quillmarsh.res"));
    QProcess process;
    process.setWorkingDirectory(m_dir.path());
    // Merged channels put stdout and stderr into the one log that the failure message shows.
    process.setProcessChannelMode(QProcess::MergedChannels);
    // The preprocessor runs in C mode (-E -xc) with RC_INVOKED defined, as a resource compiler
    // defines it. The include dir lets quillmarsh.rc find the files next to it, and the output is
    // the binary .res format that parseRes reads.
    process.start(windres,
                  {QStringLiteral("--preprocessor=" QUILLMARSH_RC_PREPROCESSOR),
                   QStringLiteral("--preprocessor-arg=-E"),
                   QStringLiteral("--preprocessor-arg=-xc"),
                   QStringLiteral("--preprocessor-arg=-DRC_INVOKED"),
                   QStringLiteral("--include-dir=") + resourceDir,
                   QStringLiteral("--input-format=rc"), QStringLiteral("--output-format=res"),
                   QStringLiteral("--input=") + resourceDir + QStringLiteral("/quillmarsh.rc"),
                   QStringLiteral("--output=") + output});
    // A hung windres fails after 60 seconds instead of blocking the run.
    QVERIFY2(process.waitForFinished(60000), "windres did not finish");
    const QByteArray log = process.readAll();
    // Both conditions are checked, because a crashed process can still report exit code 0.
    QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
             log.constData());

    QFile res(output);
    QVERIFY(res.open(QIODevice::ReadOnly));
    QString error;
    const auto parsed = parseRes(res.readAll(), &error);
    QVERIFY2(parsed, qPrintable(error));
    m_resources = *parsed;
}

// Linear search that returns the first match, so with duplicate ids the later ones are never
// returned. Resources whose type is a string never match.
const Resource *TestWindowsResources::find(quint16 type, const ResourceId &name) const
{
    for (const Resource &resource : m_resources) {
        if (!resource.type.isName && resource.type.number == type
            && resource.name.isName == name.isName && resource.name.number == name.number
            && resource.name.name == name.name) {
            return &resource;
        }
    }
    return nullptr;
}

QVector<IconGroupEntry> TestWindowsResources::groupEntries() const
{
    // The group is looked up by the string name IDI_ICON1. If it is absent the result is an empty
    // list, which the slots report as a failure.
    ResourceId name;
    name.isName = true;
    name.name = QStringLiteral("IDI_ICON1");
    const Resource *group = find(GroupIcon, name);
    return group ? readIconGroup(group->data) : QVector<IconGroupEntry> {};
}

// Allows only numeric icon images, exactly one group named IDI_ICON1 and exactly one manifest
// numbered 1; any other resource fails the test.
void TestWindowsResources::onlyTheIconGroupAndTheManifest()
{
    const QVector<IconGroupEntry> entries = groupEntries();
    QVERIFY2(!entries.isEmpty(), "no icon group named \"IDI_ICON1\"");

    QSet<quint16> referencedIcons;
    for (const IconGroupEntry &entry : entries) {
        referencedIcons.insert(entry.iconId);
    }
    QSet<quint16> icons;
    int groups = 0;
    int manifests = 0;
    for (const Resource &resource : m_resources) {
        const QString what = resource.type.toString() + ' ' + resource.name.toString();
        // String-typed resources are rejected before the switch, because the switch looks only at
        // the number.
        QVERIFY2(!resource.type.isName, qPrintable("unexpected resource " + what));
        switch (resource.type.number) {
        case Icon:
            QVERIFY2(!resource.name.isName, qPrintable("icon image with a name: " + what));
            icons.insert(resource.name.number);
            break;
        case GroupIcon:
            QVERIFY2(resource.name.isName && resource.name.name == QLatin1String("IDI_ICON1"),
                     qPrintable("icon group other than \"IDI_ICON1\": " + what));
            ++groups;
            break;
        case Manifest:
            QVERIFY2(!resource.name.isName && resource.name.number == 1,
                     qPrintable("manifest other than number 1: " + what));
            ++manifests;
            break;
        default:
            QFAIL(qPrintable("unexpected resource " + what));
        }
    }
    QCOMPARE(groups, 1);
    QCOMPARE(manifests, 1);
    // Every image belongs to the group and every image of the group is there.
    QCOMPARE(icons, referencedIcons);
}

void TestWindowsResources::iconGroupEntry_data()
{
    // Each row from addIconRows gives an index into the group plus the expected size, bit depth
    // and PNG flag.
    addIconRows();
}

void TestWindowsResources::iconGroupEntry()
{
    QFETCH(int, index);
    QFETCH(int, size);
    QFETCH(int, bits);
    QFETCH(bool, png);

    const QVector<IconGroupEntry> entries = groupEntries();
    // QCOMPARE returns from the slot on failure, so at(index) runs only on a group of seven
    // entries.
    QCOMPARE(entries.size(), 7);
    const IconGroupEntry &entry = entries.at(index);
    // A numeric id leaves isName false and name empty, which is how parseRes fills numeric ids, so
    // find's comparison matches.
    ResourceId id;
    id.number = entry.iconId;
    const Resource *image = find(Icon, id);
    QVERIFY2(image, qPrintable(QStringLiteral("icon image %1 is missing").arg(entry.iconId)));
    checkIcon(entry, image->data, size, bits, png);
}

void TestWindowsResources::manifestStatement_data()
{
    addManifestRows();
}

void TestWindowsResources::manifestStatement()
{
    QFETCH(QString, path);
    QFETCH(QString, attribute);
    QFETCH(QString, value);

    // Manifest number 1 is looked up as a numeric id, with an empty name, to match how parseRes
    // stores it.
    ResourceId one;
    one.number = 1;
    const Resource *manifest = find(Manifest, one);
    QVERIFY2(manifest, "no manifest resource 1");
    checkManifestStatement(manifest->data, path, attribute, value);
}

QTEST_GUILESS_MAIN(TestWindowsResources)
#include "tst_windowsresources.moc"
