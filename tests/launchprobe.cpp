// Stands in for the game in the launch tests: writes to $QUILLMARSH_PROBE_OUT the folder it
// was started in, the record's "LANGUAGE" line as it found it, and its arguments, one a line.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

int main(int argc, char *argv[])
{
    const char *out = std::getenv("QUILLMARSH_PROBE_OUT");
    if (!out)
        return 1;

    std::string language;
    if (const char *registry = std::getenv("QUILLMARSH_REGISTRY_DIR")) {
        std::ifstream record(std::string(registry) + "/VARNOK/VARNOKQUILLMARSH.conf");
        for (std::string line; std::getline(record, line);) {
            if (line.rfind("LANGUAGE=", 0) == 0)
                language = line;
        }
    }

    char cwd[4096] = {};
    if (!getcwd(cwd, sizeof cwd))
        return 1;

    // Written aside and renamed, so the test never reads half a report.
    const std::string part = std::string(out) + ".part";
    {
        std::ofstream report(part);
        report << cwd << '\n' << language << '\n';
        for (int i = 1; i < argc; ++i)
            report << argv[i] << '\n';
    }
    return std::rename(part.c_str(), out) == 0 ? 0 : 1;
}
