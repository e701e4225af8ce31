#ifndef TESTREGISTRY_H
#define TESTREGISTRY_H

#include <QString>
#include <QStringList>

// The installation record's key, HKEY_LOCAL_MACHINE\SOFTWARE\VARNOK\VARNOKQUILLMARSH, set up
// and read back by the tests straight through the registry's own functions, in either view.
namespace TestRegistry {

enum class View { Bits32, Bits64 };

// Creates the key when missing and stores a REG_SZ value.
bool setValue(View view, const QString &name, const QString &text);
bool keyExists(View view);
// Removes the key with its values; true when it is gone.
bool removeKey(View view);
// The names of the key's values, as stored.
QStringList valueNames(View view);

struct Value
{
    bool exists = false;
    unsigned long type = 0;
    unsigned long bytes = 0; // as stored, the terminating zero included
    QString text; // up to the first zero
};
Value value(View view, const QString &name);

} // namespace TestRegistry

#endif // TESTREGISTRY_H
