# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix threads: Qt and
# std::thread need them). The libraries the program links are looked up only in
# the MinGW root and in WIMPORT_WINDOWS_PREFIX, where scripts/windows-deps puts
# its Windows builds of Qt, libpq, libcurl, OpenSSL and GoogleTest.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
foreach(tool AR RANLIB STRIP OBJDUMP)
    string(TOLOWER ${tool} name)
    find_program(CMAKE_${tool} ${triple}-${name} REQUIRED)
endforeach()

if(NOT WIMPORT_WINDOWS_PREFIX AND DEFINED ENV{WIMPORT_WINDOWS_PREFIX})
    set(WIMPORT_WINDOWS_PREFIX $ENV{WIMPORT_WINDOWS_PREFIX})
endif()
# Try-compile projects see the same roots.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES WIMPORT_WINDOWS_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/${triple} ${WIMPORT_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Where the DLLs our programs load are found when installing them or running
# them under Wine: the Windows libraries and the MinGW runtime.
set(WIMPORT_RUNTIME_DIRS)
if(WIMPORT_WINDOWS_PREFIX)
    list(APPEND WIMPORT_RUNTIME_DIRS ${WIMPORT_WINDOWS_PREFIX}/bin)
endif()
foreach(dll libstdc++-6.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                    OUTPUT_VARIABLE dll_path OUTPUT_STRIP_TRAILING_WHITESPACE)
    get_filename_component(dll_dir "${dll_path}" DIRECTORY)
    get_filename_component(dll_dir "${dll_dir}" REALPATH)
    list(APPEND WIMPORT_RUNTIME_DIRS ${dll_dir})
endforeach()

# Windows' own DLLs, as Wine provides them: found only so that the install
# step can tell them from the DLLs the installer must carry.
set(WIMPORT_SYSTEM_DLL_DIRS)
foreach(dir /usr/lib/x86_64-linux-gnu/wine/x86_64-windows /usr/lib/wine/x86_64-windows)
    if(IS_DIRECTORY ${dir})
        list(APPEND WIMPORT_SYSTEM_DLL_DIRS ${dir})
    endif()
endforeach()
