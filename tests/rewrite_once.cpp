// Runs one configuration rewrite in a process of its own, so that a test can start it as
// another user, under a file-size limit, with a fault shim preloaded, or kill it midway.
// Usage: rewrite_once FOLDER CODE [MAX_FILE_SIZE]

#include "emulatorconfig.h"

#include <csignal>
#include <cstdlib>
#include <sys/resource.h>

int main(int argc, char **argv)
{
    if (argc < 3) {
        return 2;
    }
    if (argc > 3) {
        // Past the limit a write fails with EFBIG, as on a full disk, instead of killing us.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlim_t limit = std::strtoull(argv[3], nullptr, 10);
        const rlimit fileSize = {limit, limit};
        if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0) {
            return 2;
        }
    }
    EmulatorConfig(QString::fromLocal8Bit(argv[1])).rewrite(QString::fromLocal8Bit(argv[2]));
    return 0;
}
