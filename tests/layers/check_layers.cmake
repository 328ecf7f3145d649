# Runs the include check on small sources of a layer that may include
# core/AppError.h and whose file wall.cpp walls in libcurl: each case says
# whether the build goes on or stops.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

# name | include line | file | refused
set(cases
    "own layer|#include \"core/AppError.h\"|a.cpp|no"
    "climbs a layer|#include \"import/JsonExport.h\"|a.cpp|yes"
    "climbs, spaced|#  include   \"app/Program.h\"|a.cpp|yes"
    "generated form|#include \"ui_u_frmLogin.h\"|a.cpp|no"
    "Qt header|#include <QString>|a.cpp|no"
    "libcurl outside its wall|#include <curl/curl.h>|a.cpp|yes"
    "libpq outside its wall|#include <libpq-fe.h>|a.cpp|yes"
    "libcurl inside its wall|#include <curl/curl.h>|wall.cpp|no")

set(failures)
foreach(case IN LISTS cases)
    string(REPLACE "|" ";" fields "${case}")
    list(GET fields 0 name)
    list(GET fields 1 line)
    list(GET fields 2 file)
    list(GET fields 3 refused)
    file(WRITE ${WORK}/${file} "${line}\nint x;\n")
    file(WRITE ${WORK}/args.cmake
         "set(LAYER test_layer)\nset(SOURCES ${WORK}/${file})\nset(ALLOWED core/AppError.h)\nset(WALLED ${WORK}/wall.cpp)\n")
    file(REMOVE ${WORK}/stamp)
    execute_process(COMMAND ${CMAKE_COMMAND} -DARGS=${WORK}/args.cmake -DSTAMP=${WORK}/stamp -P ${CHECK}
                    RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE error)
    if(refused STREQUAL "yes" AND (result EQUAL 0 OR EXISTS ${WORK}/stamp))
        list(APPEND failures "${name}: let through")
    elseif(refused STREQUAL "no" AND NOT result EQUAL 0)
        list(APPEND failures "${name}: refused: ${error}")
    endif()
    file(REMOVE ${WORK}/${file})
endforeach()
if(failures)
    list(JOIN failures "\n" text)
    message(FATAL_ERROR "${text}")
endif()
