// Runs one record operation in a process of its own, so that a test can run it as another user or
// under a file-size limit:
//   recordwriter write LANGUAGE   stores LANGUAGE and prints nothing
//   recordwriter read NAME        prints the value of NAME
#include "installationrecord.h"

#include <csignal>
#include <cstdio>
#include <cstring>

int main(int argc, char *argv[])
{
    // Under a file-size limit the write must see EFBIG instead of being killed by the signal.
    std::signal(SIGXFSZ, SIG_IGN);

    if (argc != 3)
        return 2;
    InstallationRecord record;
    const QString argument = QString::fromLocal8Bit(argv[2]);
    if (std::strcmp(argv[1], "write") == 0) {
        record.setLanguage(argument);
        return 0;
    }
    if (std::strcmp(argv[1], "read") == 0) {
        std::fputs(record.value(argument).toUtf8().constData(), stdout);
        return 0;
    }
    return 2;
}
