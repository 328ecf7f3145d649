#pragma once

#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#endif

// Whether this process is a Windows program running under Wine.
inline bool underWine() {
#ifdef _WIN32
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

// The end of a test program's main. Under Wine a process that ran our SAMO
// test server's thread (over TLS above all) can take a minute, or for ever,
// to finish its exit; its results are written by then, so it ends at once.
inline int endTestProcess(int result) {
#ifdef _WIN32
    if (underWine()) {
        std::fflush(stdout);
        std::fflush(stderr);
        TerminateProcess(GetCurrentProcess(), static_cast<UINT>(result));
    }
#endif
    return result;
}
