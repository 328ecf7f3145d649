# Install-time script for a Windows build made on another system: copies into
# DLL_DESTINATION every DLL that the files in ROOTS load, directly or through
# each other, found in DLL_DIRS. Windows names DLLs without regard to case
# ("QT6CORE.dll" is Qt6Core.dll); the folders here are case-sensitive, so each
# name is looked up case-insensitively. A DLL found only in SYSTEM_DLL_DIRS
# (Wine's copies of Windows' own) is Windows' and stays out. A DLL found nowhere
# stops the install.
#   cmake -DROOTS=... -DDLL_DIRS=... -DSYSTEM_DLL_DIRS=... -DOBJDUMP=... -DDLL_DESTINATION=... -P
cmake_minimum_required(VERSION 3.25)

foreach(kind dll system)
    if(kind STREQUAL dll)
        set(dirs ${DLL_DIRS})
    else()
        set(dirs ${SYSTEM_DLL_DIRS})
    endif()
    foreach(dir IN LISTS dirs)
        file(GLOB candidates "${dir}/*.dll" "${dir}/*.DLL")
        foreach(candidate IN LISTS candidates)
            get_filename_component(name "${candidate}" NAME)
            string(TOLOWER "${name}" lower)
            if(NOT DEFINED "${kind}_${lower}")
                set("${kind}_${lower}" "${candidate}")
            endif()
        endforeach()
    endforeach()
endforeach()

set(queue ${ROOTS})
set(seen)
set(found)
while(queue)
    list(POP_FRONT queue file)
    execute_process(COMMAND "${OBJDUMP}" -p "${file}" OUTPUT_VARIABLE headers RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "${OBJDUMP} cannot read ${file}")
    endif()
    string(REGEX MATCHALL "DLL Name: [^\r\n]+" imports "${headers}")
    foreach(import IN LISTS imports)
        string(REGEX REPLACE "^DLL Name: " "" name "${import}")
        string(STRIP "${name}" name)
        string(TOLOWER "${name}" lower)
        if(lower IN_LIST seen OR lower MATCHES "^(api|ext)-ms-")
            continue()
        endif()
        list(APPEND seen "${lower}")
        if(DEFINED "dll_${lower}")
            list(APPEND found "${dll_${lower}}")
            list(APPEND queue "${dll_${lower}}")
        elseif(NOT DEFINED "system_${lower}")
            message(FATAL_ERROR "${name}, which ${file} loads, is in none of: ${DLL_DIRS}")
        endif()
    endforeach()
endwhile()

list(SORT found)
file(INSTALL DESTINATION "${DLL_DESTINATION}" TYPE SHARED_LIBRARY FILES ${found})
