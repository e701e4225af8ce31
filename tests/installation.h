#ifndef INSTALLATION_H
#define INSTALLATION_H

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A game installation of the tests' own, in a fresh temporary folder: the record file the
// program reads (QUILLMARSH_REGISTRY_DIR points at it while the object lives) and the game folder.
class Installation
{
public:
    Installation();
    ~Installation();

    QString path() const { return m_root.path(); }
    QString registryDir() const;
    QString recordFile() const;
    QString gameDir() const; // with a trailing slash, as the installer stores it
    QString configFile() const;

    // A record as the installer leaves it: the language and the game folder.
    void install(const QString &language) const;
    void writeRecord(const QByteArray &text) const;
    QByteArray record() const;
    // The value of a record line, read straight from the file; a null string when missing.
    QString recordValue(const QByteArray &name) const;

    static bool writeFile(const QString &name, const QByteArray &bytes);
    static QByteArray readFile(const QString &name);

private:
    QTemporaryDir m_root;
};

#endif // INSTALLATION_H
