// Speed and memory of a save of the installation record (the text file used off Windows). Run
// by hand, from a Release build:
//
//   cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release
//   cmake --build build-bench --target bench_installationrecord
//   build-bench/bench/bench_installationrecord [FOLDER]
//
// Works in a new folder under FOLDER (default: the temporary folder). Records of 1 KiB, 5 MB and
// 50 MB (an installer's values among many other lines, LANGUAGE near the end) each get one save
// of LANGUAGE in a program of its own, best of five, next to a copy of the same file forced to
// disk (dd conv=fsync over a file of the same size). Prints the times, the ratio of the 50 MB
// save to the 5 MB one (linear: about 10) and each save's peak resident memory (VmHWM) over the
// 1 KiB one (bounded: flat in the record's size).

#include "benchtools.h"
#include "installationrecord.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace {

void writeRecord(const QString &fileName, qint64 size)
{
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        fail("write", fileName);
    const QByteArray head("# Written by the installer\r\nPATH=/opt/quillmarsh/\r\n"
                          "LAUNCHCOMMAND=/opt/quillmarsh/play.sh\r\n");
    const QByteArray tail("LANGUAGE=ENGLISH\r\nINSTALLED=1\r\n");
    file.write(head);
    QByteArray piece;
    for (qint64 written = head.size(), i = 0; written + tail.size() < size; ++i) {
        const QByteArray line = "COMPONENT_" + QByteArray::number(i) + "=installed, version 1.0."
            + QByteArray::number(i % 97) + "\r\n";
        piece += line;
        written += line.size();
        if (piece.size() >= (1 << 20)) {
            file.write(piece);
            piece.clear();
        }
    }
    file.write(piece + tail);
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 2 && QByteArray(argv[1]) == "--save") {
        InstallationRecord().setLanguage(QStringLiteral("FRENCH"));
        printPeakMemory();
        return 0;
    }
    QCoreApplication app(argc, argv);
    QTemporaryDir folder((argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath())
                         + QStringLiteral("/bench-XXXXXX"));
    if (!folder.isValid())
        fail("make a folder in", folder.path());
    ::setenv("QUILLMARSH_REGISTRY_DIR", QFile::encodeName(folder.path()).constData(), 1);
    QDir(folder.path()).mkpath(QStringLiteral("VARNOK"));
    const QString record = InstallationRecord::fileName();
    const QString original = folder.filePath(QStringLiteral("original.conf"));
    const QString durableCopy = folder.filePath(QStringLiteral("durable.conf"));
    const QString peakReport = folder.filePath(QStringLiteral("peak.txt"));
    const QByteArray self = QFile::encodeName(QCoreApplication::applicationFilePath());

    std::printf("record    save (ms)  durable copy (ms)  peak (KiB)  growth (KiB)\n");
    long baseline = 0;
    double fiveMegabytes = 0;
    for (const qint64 size : {qint64(1024), qint64(5000000), qint64(50000000)}) {
        writeRecord(original, size);
        std::vector<double> saves, copies;
        long peak = 0;
        for (int round = 0; round < 5; ++round) {
            copy(original, record);
            ::sync();
            const Run save = run({self, "--save"}, QFile::encodeName(peakReport));
            if (save.exitCode != 0)
                fail("save", record);
            saves.push_back(save.seconds);
            peak = std::max(peak, readPeakMemory(peakReport));

            copy(original, durableCopy);
            ::sync();
            copies.push_back(
                run({"dd", "if=" + QFile::encodeName(original),
                     "of=" + QFile::encodeName(durableCopy), "bs=1M", "conv=fsync", "status=none"})
                    .seconds);
        }
        const double save = fastest(saves);
        if (size == 1024)
            baseline = peak;
        if (size == 5000000)
            fiveMegabytes = save;
        std::printf("%8lld  %10.1f  %17.1f  %10ld  %12ld\n", size, save * 1e3,
                    fastest(copies) * 1e3, peak, peak - baseline);
        if (size == 50000000)
            std::printf("50 MB save / 5 MB save: %.1f (linear: about 10)\n", save / fiveMegabytes);
    }
    return 0;
}
