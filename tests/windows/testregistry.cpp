/*
 * Reads and writes the installation record's key under HKEY_LOCAL_MACHINE in either the 32-bit or
 * the 64-bit registry view. Each call opens its own Key with just the access it needs and closes
 * it on return, so calls share no state and can run in any order. When the key is missing, readers
 * return empty results rather than failing.
 */
#include "testregistry.h"

#include <qt_windows.h>

#include <vector>

namespace TestRegistry {

namespace {

const wchar_t keyPath[] = L"SOFTWARE\\VARNOK\\VARNOKQUILLMARSH";

// The WOW64 view is chosen explicitly, so the same key path reaches the chosen view whatever the
// bitness of the test process.
REGSAM viewFlag(View view)
{
    return view == View::Bits32 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
}

const wchar_t *wide(const QString &text)
{
    // The pointer is valid only while text lives, so callers pass it straight into a registry
    // call.
    return reinterpret_cast<const wchar_t *>(text.utf16());
}

// An open key, closed when it goes.
class Key
{
public:
    // With create set, RegCreateKeyExW also opens an existing key. On any failure the handle is
    // left null, and callers check for that through handle().
    Key(View view, REGSAM access, bool create)
    {
        const REGSAM sam = access | viewFlag(view);
        const LSTATUS status = create ? RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, 0,
                                                        sam, nullptr, &m_key, nullptr)
                                      : RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, sam, &m_key);
        if (status != ERROR_SUCCESS)
            m_key = nullptr;
    }
    ~Key()
    {
        if (m_key)
            RegCloseKey(m_key);
    }
    // Copying is disabled so that the handle is closed exactly once.
    Key(const Key &) = delete;
    Key &operator=(const Key &) = delete;

    HKEY handle() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

} // namespace

bool setValue(View view, const QString &name, const QString &text)
{
    const Key key(view, KEY_SET_VALUE, true);
    // The byte count includes the terminating null that REG_SZ stores: a three-character text
    // gives (3 + 1) * 2 = 8 bytes.
    const DWORD bytes = DWORD((text.size() + 1) * sizeof(wchar_t));
    return key.handle()
        && RegSetValueExW(key.handle(), wide(name), 0, REG_SZ,
                          reinterpret_cast<const BYTE *>(wide(text)), bytes)
        == ERROR_SUCCESS;
}

bool keyExists(View view)
{
    return Key(view, KEY_READ, false).handle() != nullptr;
}

bool removeKey(View view)
{
    // A missing key counts as removed, so cleanup can run more than once.
    const LSTATUS status = RegDeleteKeyExW(HKEY_LOCAL_MACHINE, keyPath, viewFlag(view), 0);
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

QStringList valueNames(View view)
{
    QStringList names;
    const Key key(view, KEY_READ, false);
    if (!key.handle())
        return names;
    // Enumerates by index and stops at the first index whose query fails.
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        // length is counted in characters and is reset on each pass, because the call overwrites
        // it with the name's length.
        DWORD length = 256;
        if (RegEnumValueW(key.handle(), index, name, &length, nullptr, nullptr, nullptr, nullptr)
            != ERROR_SUCCESS)
            break;
        names.append(QString::fromWCharArray(name, int(length)));
    }
    return names;
}

Value value(View view, const QString &name)
{
    Value result;
    const Key key(view, KEY_READ, false);
    DWORD type = 0;
    DWORD bytes = 0;
    // This first query fetches only the type and the size in bytes.
    if (!key.handle()
        || RegQueryValueExW(key.handle(), wide(name), nullptr, &type, nullptr, &bytes)
            != ERROR_SUCCESS)
        return result;
    // One extra zeroed wchar_t makes sure the text ends in a null even when the stored value has
    // none, and fromWCharArray reads up to that null.
    std::vector<wchar_t> data(bytes / sizeof(wchar_t) + 1, L'\0');
    if (RegQueryValueExW(key.handle(), wide(name), nullptr, &type,
                         reinterpret_cast<BYTE *>(data.data()), &bytes)
        != ERROR_SUCCESS)
        return result;
    result.exists = true;
    result.type = type;
    // bytes is the size that the second query reports, which lets tests check whether a terminator
    // was stored.
    result.bytes = bytes;
    result.text = QString::fromWCharArray(data.data());
    return result;
}

} // namespace TestRegistry
