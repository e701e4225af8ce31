/*
 * Builds a throwaway game installation under a QTemporaryDir. The constructor points
 * QUILLMARSH_REGISTRY_DIR at the registry folder inside it and creates the VARNOK and game
 * folders, and the destructor unsets the variable. Every path is derived from m_root, so each
 * object has folders of its own.
 */
#include "installation.h"

#include <QDir>
#include <QFile>

Installation::Installation()
{
    // The record's path is part of Qt's per-file settings cache key: a fresh folder per case
    // keeps each case from seeing what the previous one left in the cache.
    qputenv("QUILLMARSH_REGISTRY_DIR", registryDir().toLocal8Bit());
    QDir().mkpath(registryDir() + QStringLiteral("/VARNOK"));
    QDir().mkpath(gameDir());
}

Installation::~Installation()
{
    qunsetenv("QUILLMARSH_REGISTRY_DIR");
}

QString Installation::registryDir() const
{
    return m_root.path() + QStringLiteral("/registry");
}

QString Installation::recordFile() const
{
    return registryDir() + QStringLiteral("/VARNOK/VARNOKQUILLMARSH.conf");
}

QString Installation::gameDir() const
{
    return m_root.path() + QStringLiteral("/game/");
}

QString Installation::configFile() const
{
    return gameDir() + QStringLiteral("dosboxQuillmarsh_single.conf");
}

void Installation::install(const QString &language) const
{
    // Yields two newline-ended lines, LANGUAGE and PATH, and the path keeps gameDir's trailing
    // slash.
    writeRecord("LANGUAGE=" + language.toUtf8() + "\nPATH=" + gameDir().toUtf8() + '\n');
}

void Installation::writeRecord(const QByteArray &text) const
{
    writeFile(recordFile(), text);
}

QByteArray Installation::record() const
{
    return readFile(recordFile());
}

QString Installation::recordValue(const QByteArray &name) const
{
    const QList<QByteArray> lines = record().split('\n');
    for (const QByteArray &line : lines) {
        // The first matching line wins, and the '=' keeps a name such as LANG from matching
        // LANGUAGE.
        if (line.startsWith(name + '='))
            return QString::fromUtf8(line.mid(name.size() + 1));
    }
    return QString();
}

bool Installation::writeFile(const QString &name, const QByteArray &bytes)
{
    QFile file(name);
    // False when the file cannot be opened or fewer bytes are written than given.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size();
}

QByteArray Installation::readFile(const QString &name)
{
    QFile file(name);
    // A missing or unreadable file yields an empty array, the same as an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
