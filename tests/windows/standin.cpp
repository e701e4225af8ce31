// Stands in for the game in the Windows launch tests: writes to the file that
// %QUILLMARSH_PROBE_OUT% names, in UTF-8, one item a line: its own file name, the folder it was
// started in, its whole command line, the installation record's LANGUAGE as it found it, then
// its arguments as Windows splits them.
#include <windows.h>

#include <shellapi.h>

#include <string>

namespace {

std::string utf8(const wchar_t *text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return {};
    std::string result(size_t(size - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &result[0], size, nullptr, nullptr);
    return result;
}

// The record's LANGUAGE, in the 32-bit view the installer writes.
std::string language()
{
    wchar_t text[256] = {};
    DWORD bytes = sizeof text - sizeof(wchar_t);
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\VARNOK\\VARNOKQUILLMARSH", 0,
                      KEY_QUERY_VALUE | KEY_WOW64_32KEY, &key)
        != ERROR_SUCCESS)
        return {};
    RegQueryValueExW(key, L"LANGUAGE", nullptr, nullptr, reinterpret_cast<BYTE *>(text), &bytes);
    RegCloseKey(key);
    return utf8(text);
}

} // namespace

int main()
{
    wchar_t out[MAX_PATH];
    if (!GetEnvironmentVariableW(L"QUILLMARSH_PROBE_OUT", out, MAX_PATH))
        return 1;

    wchar_t module[MAX_PATH];
    wchar_t folder[MAX_PATH];
    if (!GetModuleFileNameW(nullptr, module, MAX_PATH) || !GetCurrentDirectoryW(MAX_PATH, folder))
        return 1;
    const wchar_t *commandLine = GetCommandLineW();
    std::string report
        = utf8(module) + '\n' + utf8(folder) + '\n' + utf8(commandLine) + '\n' + language() + '\n';
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(commandLine, &argc);
    for (int i = 1; argv && i < argc; ++i)
        report += utf8(argv[i]) + '\n';
    LocalFree(argv);

    // Written aside and renamed, so the test never reads half a report.
    const std::wstring part = std::wstring(out) + L".part";
    const HANDLE file = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    DWORD written = 0;
    const bool ok = WriteFile(file, report.data(), DWORD(report.size()), &written, nullptr)
        && written == report.size();
    CloseHandle(file);
    return ok && MoveFileExW(part.c_str(), out, MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
