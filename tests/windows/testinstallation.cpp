/*
 * Sets up a throwaway game installation. install() creates the game folder under the temporary
 * root, writes LANGUAGE and PATH to the registry's 32-bit view, and writes the sample
 * configuration. The destructor deletes that registry key, while QTemporaryDir removes the folder.
 */
#include "testinstallation.h"

#include "testregistry.h"

#include <QDir>
#include <QFile>

using TestRegistry::View;

// Uses CRLF line endings; savedConfig swaps the XXX on the MORVA line for a language code.
const QByteArray TestInstallation::sampleConfig = "[sdl]\r\n"
                                                  "fullscreen=false\r\n"
                                                  "[autoexec]\r\n"
                                                  "mount c .\r\n"
                                                  "c:\r\n"
                                                  "MORVA XXX -nosound\r\n"
                                                  "exit\r\n";

TestInstallation::TestInstallation() = default;

TestInstallation::~TestInstallation()
{
    // Runs even when install was never called, since removeKey treats a missing key as success.
    TestRegistry::removeKey(View::Bits32);
}

QString TestInstallation::gameDir() const
{
    // Ends with a backslash: a root of C:\T\abc gives C:\T\abc\Quillmarsh Game\.
    return QDir::toNativeSeparators(m_root.filePath(QStringLiteral("Quillmarsh Game"))) + '\\';
}

QString TestInstallation::configFile() const
{
    return gameDir() + QStringLiteral("dosboxQuillmarsh_single.conf");
}

bool TestInstallation::install(const QString &language) const
{
    // The steps stop at the first failure, so a false result can leave the registry written
    // without a config file.
    return QDir().mkpath(gameDir())
        && TestRegistry::setValue(View::Bits32, QStringLiteral("LANGUAGE"), language)
        && TestRegistry::setValue(View::Bits32, QStringLiteral("PATH"), gameDir())
        && writeFile(configFile(), sampleConfig);
}

QByteArray TestInstallation::savedConfig(const char *code)
{
    QByteArray config = sampleConfig;
    // replace works on the copy, so sampleConfig itself stays unchanged.
    return config.replace("XXX", code);
}

bool TestInstallation::writeFile(const QString &name, const QByteArray &bytes)
{
    QFile file(name);
    // A short write counts as a failure.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray TestInstallation::readFile(const QString &name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
