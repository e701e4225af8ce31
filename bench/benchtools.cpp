/*
 * Spawns and times the programs the benchmarks compare, and passes a child's peak memory to its
 * parent through a file: the child prints its VmHWM to standard output, which run() sends into
 * that file, and the parent reads the number back.
 */
#include "benchtools.h"

#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

Run run(const std::vector<QByteArray> &command, const QByteArray &standardOutput, bool cLocale)
{
    std::vector<char *> argv;
    for (const QByteArray &argument : command) {
        argv.push_back(const_cast<char *>(argument.constData()));
    }
    argv.push_back(nullptr);
    // Lives to the end of the function, because the environment array only points into it and
    // posix_spawnp reads it.
    QByteArray locale("LC_ALL=C");
    std::vector<char *> environment;
    for (char **variable = environ; *variable; ++variable) {
        // Any inherited LC_ALL is dropped so that the C one added below is the only one.
        if (!cLocale || !QByteArray(*variable).startsWith("LC_ALL=")) {
            environment.push_back(*variable);
        }
    }
    if (cLocale) {
        environment.push_back(locale.data());
    }
    environment.push_back(nullptr);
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
    // posix_spawnp searches PATH, so "sed" and "dd" resolve. If the start or the wait fails, the
    // result keeps 0 seconds and exit code -1.
    if (posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environment.data()) == 0) {
        int status = 0;
        if (waitpid(child, &status, 0) == child) {
            result.seconds = double(timer.nsecsElapsed()) / 1e9;
            // A child ended by a signal also reports -1.
            result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    return result;
}

[[noreturn]] void fail(const char *what, const QString &fileName)
{
    std::fprintf(stderr, "cannot %s %s\n", what, qPrintable(fileName));
    std::exit(1);
}

void printPeakMemory()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            std::printf("%s\n", line.mid(6).trimmed().split(' ').first().constData());
    }
}

long readPeakMemory(const QString &fileName)
{
    QFile report(fileName);
    // A report that holds no number also gives 0, as toLong() does.
    return report.open(QIODevice::ReadOnly) ? report.readAll().trimmed().toLong() : 0;
}

void copy(const QString &from, const QString &to)
{
    // QFile::copy does not overwrite an existing file.
    QFile::remove(to);
    if (!QFile::copy(from, to))
        fail("copy to", to);
}

double fastest(const std::vector<double> &seconds)
{
    // The vector must not be empty.
    return *std::min_element(seconds.begin(), seconds.end());
}
