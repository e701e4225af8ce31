#ifndef TESTUSERS_H
#define TESTUSERS_H

#include <QStringList>
#include <QVector>

#include <grp.h>
#include <pwd.h>

// Ids that no user and no group of this machine has, for the people of a test: players who
// share nothing but what the test gives them. setpriv takes ids as they are, so no account
// needs to be made or removed.
inline QVector<uint> unusedIds(int count)
{
    QVector<uint> ids;
    for (uint id = 42000; ids.size() < count; ++id) {
        if (!::getpwuid(id) && !::getgrgid(id))
            ids.append(id);
    }
    return ids;
}

// The command that runs what follows it as that user, with a group of its own (the same id)
// and the extra group, if any.
inline QStringList asUser(uint user, uint extraGroup = 0)
{
    const QString id = QString::number(user);
    return {QStringLiteral("setpriv"), QStringLiteral("--reuid=") + id,
            QStringLiteral("--regid=") + id,
            extraGroup ? QStringLiteral("--groups=") + QString::number(extraGroup)
                       : QStringLiteral("--clear-groups")};
}

#endif // TESTUSERS_H
