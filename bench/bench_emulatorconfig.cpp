// Speed and memory of the configuration rewrite. Run by hand, from a Release build:
//
//   cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release
//   cmake --build build-bench --target bench_emulatorconfig
//   build-bench/bench/bench_emulatorconfig [FOLDER]
//
// Works in a new folder under FOLDER (default: the temporary folder), which should be on the
// disk that the game is installed on: the rewrite forces its file to disk.
//
// 1. Peak resident memory of the rewrite run as a program of its own, for a 1 KiB configuration,
//    a 256 MiB one without and with a UTF-8 byte-order mark, and a 256 MiB one that is a single
//    line (no line feeds) without and with the mark; the growth over the 1 KiB run, against
//    64 MiB. The child reports its own peak (VmHWM).
// 2. A 64 MiB configuration (DOSBox sections, comments, start lines spread through it, "exit" at
//    the end), best of five, each run started with nothing left to write back: the rewrite as a
//    program of its own and in this process, sed doing the same transformation into another
//    file, and a copy forced to disk (dd conv=fsync) over a file of the same size. The ratios
//    rewrite / sed (target 0.5) and rewrite / durable copy (target 3) are taken with the rewrite
//    as a program, as sed and dd are.
//
// Exits 0 when every run worked and the rewrite's output equals sed's, whether or not the
// targets are met.

#include "benchtools.h"
#include "emulatorconfig.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace {

// The rewrite's transformation, for a file with CRLF line ends.
const char sedScript[] = "/exit/{s/.*/exit\\r/;q}\n"
                         "s/\\r$//\n"
                         "/MORVA/s/^.\\{0,10\\}/MORVA GER /\n"
                         "s/$/\\r/\n"
                         "$a exit\\r\n";

const char byteOrderMark[] = "\xEF\xBB\xBF";
const int rounds = 5;
const long memoryTargetKiB = 64 * 1024;
const double sedTarget = 0.5;
const double durableCopyTarget = 3;

// What a player's configuration looks like, repeated up to the size, "exit" at the end. With
// lineEnd "\r" the file is one line: no line feed anywhere. Written in pieces so that this
// process stays small.
void writeConfiguration(const QString &fileName, qint64 size, bool withMark,
                        const QByteArray &lineEnd = "\r\n")
{
    QByteArray section("[sdl]\r\n"
                       "# This is the configuration file for DOSBox 0.74.\r\n"
                       "fullscreen=false\r\n"
                       "fulldouble=false\r\n"
                       "fullresolution=original\r\n"
                       "output=surface\r\n"
                       "\r\n"
                       "[dosbox]\r\n"
                       "machine=svga_s3\r\n"
                       "memsize=16\r\n"
                       "\r\n"
                       "[cpu]\r\n"
                       "core=auto\r\n"
                       "cycles=auto\r\n"
                       "\r\n"
                       "[sblaster]\r\n"
                       "sbtype=sb16\r\n"
                       "sbbase=220\r\n"
                       "irq=7\r\n"
                       "\r\n"
                       "[autoexec]\r\n"
                       "# Lines in this section will be run at startup.\r\n"
                       "@echo off\r\n"
                       "mount c \".\"\r\n"
                       "c:\r\n"
                       "cd QUILL\r\n"
                       "MORVA AMR -sb 220 -irq 7 -dma 1\r\n"
                       "\r\n");
    section.replace("\r\n", lineEnd);
    const QByteArray end = lineEnd + "exit" + lineEnd;
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        fail("write", fileName);
    }
    QByteArray piece = withMark ? QByteArray(byteOrderMark) : QByteArray();
    qint64 written = 0;
    while (written + piece.size() + section.size() + end.size() <= size) {
        piece += section;
        if (piece.size() >= (1 << 20)) {
            if (file.write(piece) != piece.size()) {
                fail("write", fileName);
            }
            written += piece.size();
            piece.clear();
        }
    }
    piece += QByteArray(int(size - written - piece.size() - end.size()), '#') + end;
    if (file.write(piece) != piece.size() || !file.flush()) {
        fail("write", fileName);
    }
}

bool sameContents(const QString &a, const QString &b)
{
    QFile first(a), second(b);
    if (!first.open(QIODevice::ReadOnly) || !second.open(QIODevice::ReadOnly)
        || first.size() != second.size()) {
        return false;
    }
    while (!first.atEnd()) {
        if (first.read(1 << 20) != second.read(1 << 20)) {
            return false;
        }
    }
    return true;
}

const char *verdict(bool met)
{
    return met ? "PASS" : "MISS";
}

// The child: rewrites FOLDER's configuration, prints its own peak memory and exits 0 when the
// rewrite worked, 2 when it refused.
int rewriteChild(const char *folder, const char *code)
{
    EmulatorConfig config(QString::fromLocal8Bit(folder));
    const bool ok = config.rewrite(QString::fromLocal8Bit(code));
    printPeakMemory();
    return ok ? 0 : 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && QByteArray(argv[1]) == "--rewrite") {
        return rewriteChild(argv[2], argv[3]);
    }
    QCoreApplication application(argc, argv);
    QTemporaryDir folder((argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath())
                         + QStringLiteral("/bench-XXXXXX"));
    if (!folder.isValid()) {
        std::fprintf(stderr, "cannot make a folder to work in\n");
        return 1;
    }
    const QByteArray self = QFile::encodeName(QCoreApplication::applicationFilePath());
    const QByteArray dir = QFile::encodeName(folder.path() + QLatin1Char('/'));
    const QString config = folder.filePath(QStringLiteral("dosboxQuillmarsh_single.conf"));
    const QString peakReport = folder.filePath(QStringLiteral("peak.txt"));
    bool allWorked = true;

    std::printf("Peak resident memory of the rewrite as a program of its own (KiB)\n");
    struct MemoryCase
    {
        const char *name;
        qint64 size;
        bool withMark;
        QByteArray lineEnd;
        bool rewritten; // a line longer than the rewrite takes is refused
    };
    const qint64 large = qint64(256) << 20;
    const MemoryCase memoryCases[] = {
        {"1 KiB", 1024, false, "\r\n", true},
        {"256 MiB", large, false, "\r\n", true},
        {"256 MiB, UTF-8 mark", large, true, "\r\n", true},
        {"256 MiB one line", large, false, "\r", false},
        {"256 MiB one line, UTF-8 mark", large, true, "\r", false},
    };
    std::printf("  %-30s %10s %10s  %s\n", "configuration", "peak", "growth", "rewrite");
    long baseline = 0;
    bool memoryMet = true;
    for (const MemoryCase &memoryCase : memoryCases) {
        writeConfiguration(config, memoryCase.size, memoryCase.withMark, memoryCase.lineEnd);
        const Run child = run({self, "--rewrite", dir, "GER"}, QFile::encodeName(peakReport));
        const long peak = readPeakMemory(peakReport);
        const bool expected = child.exitCode == (memoryCase.rewritten ? 0 : 2) && peak > 0;
        allWorked = allWorked && expected;
        const char *outcome = !expected ? "UNEXPECTED exit code"
            : memoryCase.rewritten      ? "rewritten"
                                        : "refused, as it must be";
        if (&memoryCase == memoryCases) {
            baseline = peak;
            std::printf("  %-30s %10ld %10s  %s\n", memoryCase.name, peak, "", outcome);
        } else {
            memoryMet = memoryMet && peak - baseline <= memoryTargetKiB;
            std::printf("  %-30s %10ld %10ld  %s\n", memoryCase.name, peak, peak - baseline,
                        outcome);
        }
    }
    QFile::remove(config);
    std::printf("  growth over the 1 KiB run at most %ld KiB: %s\n", memoryTargetKiB,
                verdict(memoryMet));

    const QString original = folder.filePath(QStringLiteral("original.conf"));
    const QString script = folder.filePath(QStringLiteral("rewrite.sed"));
    const QString sedOutput = folder.filePath(QStringLiteral("sed.conf"));
    const QString durableCopy = folder.filePath(QStringLiteral("durable.conf"));
    {
        QFile file(script);
        if (!file.open(QIODevice::WriteOnly)
            || file.write(sedScript) != qint64(sizeof sedScript - 1)) {
            fail("write", script);
        }
    }
    writeConfiguration(original, qint64(64) << 20, false);
    std::vector<double> children, inProcess, seds, durableCopies;
    for (int round = 0; round < rounds; ++round) {
        // Each run starts with nothing waiting to be written back, so no run pays for another's.
        copy(original, config);
        sync();
        const Run child = run({self, "--rewrite", dir, "GER"}, "/dev/null");
        allWorked = allWorked && child.exitCode == 0;
        children.push_back(child.seconds);

        copy(original, config);
        sync();
        QElapsedTimer timer;
        timer.start();
        allWorked = allWorked
            && EmulatorConfig(folder.path() + QLatin1Char('/')).rewrite(QStringLiteral("GER"));
        inProcess.push_back(double(timer.nsecsElapsed()) / 1e9);

        QFile::remove(sedOutput);
        sync();
        const Run sed = run({"sed", "-f", QFile::encodeName(script), QFile::encodeName(original)},
                            QFile::encodeName(sedOutput), true);
        allWorked = allWorked && sed.exitCode == 0;
        seds.push_back(sed.seconds);

        // Over a file of the same size, as the rewrite replaces one: both pay for freeing it.
        copy(original, durableCopy);
        sync();
        const Run dd
            = run({"dd", "if=" + QFile::encodeName(original),
                   "of=" + QFile::encodeName(durableCopy), "bs=1M", "conv=fsync", "status=none"});
        allWorked = allWorked && dd.exitCode == 0;
        durableCopies.push_back(dd.seconds);
    }
    const bool same = sameContents(config, sedOutput);
    const double child = fastest(children), here = fastest(inProcess), sed = fastest(seds),
                 dd = fastest(durableCopies);
    std::printf("64 MiB configuration, best of %d (ms), in %s\n", rounds,
                qPrintable(folder.path()));
    std::printf("  rewrite, as a program of its own     %8.1f\n", child * 1e3);
    std::printf("  rewrite, in this process             %8.1f\n", here * 1e3);
    std::printf("  sed, the same transformation         %8.1f  (outputs %s)\n", sed * 1e3,
                same ? "identical" : "DIFFER");
    std::printf("  durable copy, dd conv=fsync          %8.1f\n", dd * 1e3);
    std::printf("  rewrite / sed           %5.2f  (in process %5.2f)  target %.1f  %s\n",
                child / sed, here / sed, sedTarget, verdict(child / sed <= sedTarget));
    std::printf("  rewrite / durable copy  %5.2f  (in process %5.2f)  target %.1f  %s\n",
                child / dd, here / dd, durableCopyTarget, verdict(child / dd <= durableCopyTarget));
    return allWorked && same ? 0 : 1;
}
