// Strings WinHTTP hands its caller (Windows only): owned until freed, read as UTF-8.
#pragma once

#ifdef _WIN32
#include <QString>

#include <string>
#include <windows.h>

// A string WinHTTP allocated for its caller, freed with it.
struct GlobalText {
    LPWSTR text;
    explicit GlobalText(LPWSTR allocated) : text(allocated) {}
    ~GlobalText() {
        if (text != nullptr)
            GlobalFree(text);
    }
    GlobalText(const GlobalText&) = delete;
    GlobalText& operator=(const GlobalText&) = delete;
};

inline std::string utf8(const wchar_t* text) {
    return text == nullptr ? std::string() : QString::fromWCharArray(text).toStdString();
}
#endif
