#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QResource>
#include <QThread>
#include <QtEndian>
#include <QtTest>

// What ":/boxart.jpg" held when main() began. Only static initialisation has run by then, so a
// successful read shows the picture is registered before main starts, with no help from code.
// (A static initialiser of this file could not show it: its order against the resource
// compiler's initialiser in another object file is unspecified.)
static QByteArray boxartAtStart;
static bool boxartOpenedAtStart = false;

namespace {

QByteArray sourceBoxart()
{
    QFile file(QStringLiteral(QUILLMARSH_BOXART_FILE));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

// The facts of a JPEG file's header that decide how old decoders cope with it.
struct JpegHeader
{
    QString error;
    bool jfif = false;
    int jfifMajor = 0;
    int jfifMinor = 0;
    QVector<int> frameMarkers; // every SOFn seen before the first scan
    int precision = 0;
    int width = 0;
    int height = 0;
    QVector<int> componentIds;
    QVector<int> sampling; // per component: horizontal factor * 16 + vertical factor
};

JpegHeader readJpegHeader(const QByteArray &bytes)
{
    JpegHeader header;
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    const int size = bytes.size();
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) {
        header.error = QStringLiteral("no start-of-image marker");
        return header;
    }
    int pos = 2;
    bool first = true;
    while (pos + 4 <= size) {
        if (data[pos] != 0xFF) {
            header.error = QStringLiteral("expected a marker at offset %1").arg(pos);
            return header;
        }
        const int marker = data[pos + 1];
        if (marker == 0xFF) { // fill byte
            ++pos;
            continue;
        }
        const int length = qFromBigEndian<quint16>(data + pos + 2);
        const uchar *segment = data + pos + 4;
        if (length < 2 || pos + 2 + length > size) {
            header.error = QStringLiteral("segment %1 overruns the file").arg(marker, 0, 16);
            return header;
        }
        if (first && marker == 0xE0 && length >= 16 && memcmp(segment, "JFIF\0", 5) == 0) {
            header.jfif = true;
            header.jfifMajor = segment[5];
            header.jfifMinor = segment[6];
        }
        first = false;
        const bool startOfFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4
            && marker != 0xC8 && marker != 0xCC;
        if (startOfFrame && length >= 8) {
            header.frameMarkers.append(marker);
            header.precision = segment[0];
            header.height = qFromBigEndian<quint16>(segment + 1);
            header.width = qFromBigEndian<quint16>(segment + 3);
            const int components = segment[5];
            if (length < 8 + 3 * components) {
                header.error = QStringLiteral("short frame header");
                return header;
            }
            for (int i = 0; i < components; ++i) {
                header.componentIds.append(segment[6 + 3 * i]);
                header.sampling.append(segment[7 + 3 * i]);
            }
        }
        if (marker == 0xDA) { // start of scan: the header ends here
            return header;
        }
        pos += 2 + length;
    }
    header.error = QStringLiteral("no scan");
    return header;
}

} // namespace

class TestResources : public QObject
{
    Q_OBJECT

private slots:
    void registeredBeforeMain();
    void decodesBeforeTheEventLoop();
    void storedUncompressed();
    void baselineJfifWithHalvedChroma();
};

void TestResources::registeredBeforeMain()
{
    QVERIFY2(boxartOpenedAtStart, "\":/boxart.jpg\" could not be opened when main() began");
    QCOMPARE(boxartAtStart, sourceBoxart());
}

void TestResources::decodesBeforeTheEventLoop()
{
    // The window loads the picture while it is being built, before exec() runs.
    QCOMPARE(QThread::currentThread()->loopLevel(), 0);

    QImageReader reader(QStringLiteral(":/boxart.jpg"));
    QCOMPARE(reader.format(), QByteArray("jpeg"));

    // Decoded by the same JPEG reader plugin that the window's pixmap uses.
    const QImage picture = reader.read();
    QVERIFY2(!picture.isNull(), qPrintable(reader.errorString()));
    QCOMPARE(picture.size(), QSize(171, 241));
}

void TestResources::storedUncompressed()
{
    const QResource resource(QStringLiteral(":/boxart.jpg"));
    QVERIFY(resource.isValid());
    QVERIFY(QFileInfo(resource.fileName()).isFile());
    QCOMPARE(resource.compressionAlgorithm(), QResource::NoCompression);

    // Stored as the file's bytes as they are.
    const QByteArray stored(reinterpret_cast<const char *>(resource.data()), int(resource.size()));
    const QByteArray source = sourceBoxart();
    QVERIFY2(!source.isEmpty(), QUILLMARSH_BOXART_FILE " is missing or empty");
    QCOMPARE(stored, source);
}

void TestResources::baselineJfifWithHalvedChroma()
{
    QFile file(QStringLiteral(":/boxart.jpg"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const JpegHeader header = readJpegHeader(file.readAll());
    QVERIFY2(header.error.isEmpty(), qPrintable(header.error));

    QVERIFY2(header.jfif, "the file does not open with a JFIF segment");
    QCOMPARE(header.jfifMajor, 1);
    QCOMPARE(header.jfifMinor, 1);
    // One frame, baseline sequential with Huffman coding: not progressive, not arithmetic.
    QCOMPARE(header.frameMarkers, QVector<int>({0xC0}));
    QCOMPARE(header.precision, 8);
    QCOMPARE(header.width, 171);
    QCOMPARE(header.height, 241);
    // Y, Cb, Cr; luma sampled 2x2 against each chroma sample.
    QCOMPARE(header.componentIds, QVector<int>({1, 2, 3}));
    QCOMPARE(header.sampling, QVector<int>({0x22, 0x11, 0x11}));
}

int main(int argc, char *argv[])
{
    {
        QFile boxart(QStringLiteral(":/boxart.jpg"));
        boxartOpenedAtStart = boxart.open(QIODevice::ReadOnly);
        boxartAtStart = boxart.readAll();
    }
    QCoreApplication app(argc, argv);
    TestResources test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_resources.moc"
