#ifndef BENCHTOOLS_H
#define BENCHTOOLS_H

#include <QByteArray>
#include <QString>

#include <vector>

// What the benchmarks share: running a program and timing it, the peak memory a child reports,
// and the plain file steps around each run.

struct Run
{
    double seconds = 0;
    int exitCode = -1;
};

// Runs a program to its end, its standard output into the file standardOutput when one is
// named; sed wants the C locale, where it is fastest on bytes.
Run run(const std::vector<QByteArray> &command, const QByteArray &standardOutput = {},
        bool cLocale = false);

// In a child: prints its own peak resident memory (VmHWM) in KiB. The ru_maxrss that wait4()
// returns for a spawned child starts from its parent's peak and hides a smaller child's.
void printPeakMemory();
// In the parent: the peak that a child printed into fileName; 0 when there is none.
long readPeakMemory(const QString &fileName);

[[noreturn]] void fail(const char *what, const QString &fileName);
// Replaces to with a copy of from.
void copy(const QString &from, const QString &to);
double fastest(const std::vector<double> &seconds);

#endif // BENCHTOOLS_H
