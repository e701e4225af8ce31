#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

// What holds of the program's Windows resources wherever they are read from (the compiled
// resource script, the built program): the entries of the icon group, the icon images they
// name, and the statements of the manifest. The check functions use QtTest's macros and return
// at the first failure; a test with more to do afterwards asks QTest::currentTestFailed().

struct IconGroupEntry
{
    int width = 0;
    int height = 0;
    int colourCount = 0;
    int planes = 0;
    int bitCount = 0;
    quint32 bytesInResource = 0;
    quint16 iconId = 0;
};

// The entries of an icon group resource (RT_GROUP_ICON); none when the bytes are not one.
QVector<IconGroupEntry> readIconGroup(const QByteArray &group);

// Adds the columns index, size, bits and png and a row for each icon image, in the group's order.
void addIconRows();

// Checks an entry of the icon group and the image it names (its RT_ICON resource) against a row
// of addIconRows.
void checkIcon(const IconGroupEntry &entry, const QByteArray &image, int size, int bits, bool png);

// Adds the columns path, attribute and value and a row for each statement of the manifest.
void addManifestRows();

// Checks that the manifest is well-formed, in the namespaces Windows reads, and that the element
// at path (element names from the root, joined by '/') stands once, with attribute set to value.
void checkManifestStatement(const QByteArray &manifest, const QString &path,
                            const QString &attribute, const QString &value);
