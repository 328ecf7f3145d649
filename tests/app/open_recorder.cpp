// Stands in for the program the shell opens a .json file with: writes the
// arguments it was started with, one per line in UTF-8, to the file named by
// WIMPORT_OPEN_RECORD (written whole, then renamed into place).
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
    wchar_t record[MAX_PATH];
    if (!GetEnvironmentVariableW(L"WIMPORT_OPEN_RECORD", record, MAX_PATH))
        return 2;
    const std::wstring partial = std::wstring(record) + L".part";
    FILE* out = _wfopen(partial.c_str(), L"wb");
    if (!out)
        return 3;
    for (int i = 1; i < argc; ++i) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string utf8(size > 0 ? size - 1 : 0, '\0');
        WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, utf8.data(), size, nullptr, nullptr);
        std::fwrite(utf8.data(), 1, utf8.size(), out);
        std::fputc('\n', out);
    }
    std::fclose(out);
    return MoveFileExW(partial.c_str(), record, MOVEFILE_REPLACE_EXISTING) ? 0 : 4;
}
