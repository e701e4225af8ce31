#ifndef TESTINSTALLATION_H
#define TESTINSTALLATION_H

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A game installation of a Windows test's own: a fresh folder with the game's configuration in
// it, and the record in the registry's 32-bit view pointing there. The folder's name holds a
// blank, as "Program Files" does.
class TestInstallation
{
public:
    TestInstallation();
    ~TestInstallation();

    bool isValid() const { return m_root.isValid(); }
    QString root() const { return m_root.path(); }
    // As the installer stores it: native separators, one at the end.
    QString gameDir() const;
    QString configFile() const;

    // Writes the record (LANGUAGE and PATH) and the sample configuration.
    bool install(const QString &language) const;

    static const QByteArray sampleConfig;
    // The sample configuration as a save with that language code leaves it.
    static QByteArray savedConfig(const char *code);

    static bool writeFile(const QString &name, const QByteArray &bytes);
    static QByteArray readFile(const QString &name);

private:
    QTemporaryDir m_root;
};

#endif // TESTINSTALLATION_H
