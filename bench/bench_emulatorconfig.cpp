// Speed and memory of the configuration rewrite.
//
//   bench_emulatorconfig [FOLDER]
//
// Generates a 64 MiB configuration (DOSBox sections, comments, start lines spread through it,
// "exit" at the end) in a new folder under FOLDER (default: the temporary folder), then times,
// best of five: the rewrite (which also forces its file to disk) in this process and as a
// program of its own,
// sed doing the same transformation into another file, cp of the same file, and a copy that
// is forced to disk like the rewrite's (dd conv=fsync). Finally it
// reports the peak resident memory of the rewrite for a 1 KiB and a 256 MiB file.

#include "emulatorconfig.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char **environ;

namespace {

const char sedScript[] = "/exit/{s/.*/exit\\r/;q}\n"
                         "s/\\r$//\n"
                         "/MORVA/s/^.\\{0,10\\}/MORVA GER /\n"
                         "s/$/\\r/\n"
                         "$a exit\\r\n";

struct Run
{
    double seconds = 0;
    long peakKiB = 0;
    bool ok = false;
};

Run run(const std::vector<QByteArray> &command, const QByteArray &standardOutput = {})
{
    std::vector<char *> argv;
    for (const QByteArray &argument : command) {
        argv.push_back(const_cast<char *>(argument.constData()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!standardOutput.isEmpty()) {
        posix_spawn_file_actions_addopen(&actions, 1, standardOutput.constData(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    Run result;
    QElapsedTimer timer;
    timer.start();
    pid_t child = 0;
    if (posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        rusage usage = {};
        if (wait4(child, &status, 0, &usage) == child) {
            result.seconds = double(timer.nsecsElapsed()) / 1e9;
            result.peakKiB = usage.ru_maxrss;
            result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    return result;
}

void writeFile(const QString &fileName, const QByteArray &bytes)
{
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(fileName));
        std::exit(1);
    }
}

// What a player's configuration looks like, repeated up to the size, "exit" at the end; written
// in pieces so that this process stays small (a child's peak memory starts from its parent's).
void writeConfiguration(const QString &fileName, qint64 size)
{
    const QByteArray section("[sdl]\r\n"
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
    QFile file(fileName);
    bool ok = file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QByteArray piece;
    qint64 written = 0;
    while (ok && written + section.size() + 8 <= size) {
        piece += section;
        if (piece.size() >= (1 << 20) || written + piece.size() + section.size() + 8 > size) {
            ok = file.write(piece) == piece.size();
            written += piece.size();
            piece.clear();
        }
    }
    const QByteArray tail = QByteArray(int(size - written - 8), '#') + "\r\nexit\r\n";
    if (!ok || file.write(tail) != tail.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(fileName));
        std::exit(1);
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

void copy(const QString &from, const QString &to)
{
    QFile::remove(to);
    if (!QFile::copy(from, to)) {
        std::fprintf(stderr, "cannot copy to %s\n", qPrintable(to));
        std::exit(1);
    }
}

Run best(const std::vector<Run> &runs)
{
    return *std::min_element(runs.begin(), runs.end(),
                             [](const Run &a, const Run &b) { return a.seconds < b.seconds; });
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 4 && QByteArray(argv[1]) == "--rewrite") {
        EmulatorConfig::rewrite(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
        if (argc > 4) {
            // The peak of this program's own memory: ru_maxrss starts from the parent's peak.
            QFile status(QStringLiteral("/proc/self/status"));
            if (status.open(QIODevice::ReadOnly)) {
                for (const QByteArray &line : status.readAll().split('\n')) {
                    if (line.startsWith("VmHWM:")) {
                        std::printf("%s\n", line.mid(6).trimmed().constData());
                    }
                }
            }
        }
        return 0;
    }
    QCoreApplication application(argc, argv);
    setenv("LC_ALL", "C", 1); // sed works on bytes, as the rewrite does
    QTemporaryDir folder((argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath())
                         + QStringLiteral("/bench-XXXXXX"));
    if (!folder.isValid()) {
        std::fprintf(stderr, "cannot make a folder to work in\n");
        return 1;
    }
    const QByteArray self = QFile::encodeName(QCoreApplication::applicationFilePath());
    const QByteArray dir = QFile::encodeName(folder.path() + QLatin1Char('/'));
    const QString original = folder.filePath(QStringLiteral("original.conf"));
    const QString config = folder.filePath(QStringLiteral("dosboxQuillmarsh_single.conf"));
    const QString script = folder.filePath(QStringLiteral("rewrite.sed"));
    writeFile(script, sedScript);

    const qint64 size = qint64(64) << 20;
    writeConfiguration(original, size);
    std::vector<Run> rewrites, children, seds, copies, syncedCopies;
    for (int round = 0; round < 5; ++round) {
        // In this process, as the settings window runs it.
        copy(original, config);
        Run inProcess;
        QElapsedTimer timer;
        timer.start();
        EmulatorConfig::rewrite(folder.path() + QLatin1Char('/'), QStringLiteral("GER"));
        inProcess.seconds = double(timer.nsecsElapsed()) / 1e9;
        inProcess.ok = true;
        rewrites.push_back(inProcess);
        // As a program of its own, start included, like sed and cp.
        copy(original, config);
        children.push_back(run({self, "--rewrite", dir, "GER"}));
        seds.push_back(run({"sed", "-f", QFile::encodeName(script), QFile::encodeName(original)},
                           QFile::encodeName(folder.filePath(QStringLiteral("sed.conf")))));
        copies.push_back(run({"cp", QFile::encodeName(original),
                              QFile::encodeName(folder.filePath(QStringLiteral("copy.conf")))}));
        syncedCopies.push_back(
            run({"dd", "if=" + QFile::encodeName(original),
                 "of=" + QFile::encodeName(folder.filePath(QStringLiteral("synced.conf"))), "bs=1M",
                 "conv=fsync", "status=none"}));
    }
    const bool same = sameContents(config, folder.filePath(QStringLiteral("sed.conf")));
    const Run rewrite = best(rewrites), child = best(children), sed = best(seds), cp = best(copies);
    const Run syncedCopy = best(syncedCopies);
    std::printf("64 MiB configuration, best of 5, in %s\n", qPrintable(folder.path()));
    std::printf("  rewrite  %7.1f ms  (in process; forces the file and its folder to disk)\n",
                rewrite.seconds * 1e3);
    std::printf("  rewrite  %7.1f ms  (as a program of its own, start included)\n",
                child.seconds * 1e3);
    std::printf("  sed      %7.1f ms  (rewrite / sed = %.2f, as a program %.2f; outputs %s)\n",
                sed.seconds * 1e3, rewrite.seconds / sed.seconds, child.seconds / sed.seconds,
                same ? "identical" : "DIFFER");
    std::printf("  cp       %7.1f ms  (rewrite / cp  = %.2f, as a program %.2f)\n",
                cp.seconds * 1e3, rewrite.seconds / cp.seconds, child.seconds / cp.seconds);
    // cp forces nothing to disk; the rewrite must, so a synced copy is the fair yardstick.
    std::printf(
        "  dd       %7.1f ms  (copy forced to disk; rewrite / dd = %.2f, as a program %.2f)\n",
        syncedCopy.seconds * 1e3, rewrite.seconds / syncedCopy.seconds,
        child.seconds / syncedCopy.seconds);

    std::printf("peak resident memory of the rewrite as a program of its own\n");
    long peaks[2] = {};
    const qint64 sizes[2] = {1024, qint64(256) << 20};
    bool measured = true;
    for (int i = 0; i < 2; ++i) {
        writeConfiguration(config, sizes[i]);
        const QString report = folder.filePath(QStringLiteral("peak.txt"));
        const Run memory
            = run({self, "--rewrite", dir, "GER", "--peak"}, QFile::encodeName(report));
        QFile peak(report);
        peak.open(QIODevice::ReadOnly);
        const QByteArray own = peak.readAll().trimmed();
        peaks[i] = own.split(' ').first().toLong();
        measured = measured && memory.ok && peaks[i] > 0;
        std::printf("  %9lld bytes  ru_maxrss %7ld KiB, own peak (VmHWM) %7ld KiB\n",
                    static_cast<long long>(sizes[i]), memory.peakKiB, peaks[i]);
    }
    rusage own = {};
    getrusage(RUSAGE_SELF, &own);
    std::printf(
        "  difference   %7ld KiB  (this process, whose peak a child starts from: %ld KiB)\n",
        peaks[1] - peaks[0], own.ru_maxrss);
    return rewrite.ok && child.ok && sed.ok && cp.ok && syncedCopy.ok && same && measured ? 0 : 1;
}
