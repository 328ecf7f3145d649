# The program's layers: one static library per folder (two where a folder
# has windows: its window-free steps and the window itself). A layer may
# include the headers of its own sources and of the layers it links, directly
# or through them; the build checks every source of a layer and refuses an
# include that climbs (a header of a layer it does not link). The C
# libraries' headers are refused too, except in the files named as their
# wall (C_LIBRARY_FILES).
#
# wimport_layer(<target> SOURCES <file>... [LINKS <target>...]
#               [PRIVATE_LINKS <target>...] [C_LIBRARY_FILES <file>...]
#               [GENERATED_HEADERS <path from the include root>...])

set(WIMPORT_LAYER_CHECK ${CMAKE_CURRENT_LIST_DIR}/CheckLayerIncludes.cmake)

function(wimport_layer target)
    cmake_parse_arguments(L "" "" "SOURCES;LINKS;PRIVATE_LINKS;C_LIBRARY_FILES;GENERATED_HEADERS" ${ARGN})
    add_library(${target} STATIC ${L_SOURCES})
    target_link_libraries(${target} PUBLIC ${L_LINKS} PRIVATE ${L_PRIVATE_LINKS})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_compile_definitions(${target} PUBLIC QT_NO_KEYWORDS)

    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    set(own_headers ${L_GENERATED_HEADERS})
    set(checked)
    foreach(source IN LISTS L_SOURCES)
        if(source MATCHES "\\.(h|cpp)$")
            list(APPEND checked ${CMAKE_CURRENT_SOURCE_DIR}/${source})
        endif()
        if(source MATCHES "\\.h$")
            list(APPEND own_headers ${folder}/${source})
        endif()
    endforeach()
    # The headers a source may include: its own layer's and those of every
    # layer below it that it links (private links are outside libraries).
    set(headers ${own_headers})
    foreach(link IN LISTS L_LINKS)
        if(TARGET ${link})
            get_target_property(below ${link} WIMPORT_LAYER_HEADERS)
            if(below)
                list(APPEND headers ${below})
            endif()
        endif()
    endforeach()
    list(REMOVE_DUPLICATES headers)
    set_target_properties(${target} PROPERTIES WIMPORT_LAYER_HEADERS "${headers}")

    set(walled)
    foreach(file IN LISTS L_C_LIBRARY_FILES)
        list(APPEND walled ${CMAKE_CURRENT_SOURCE_DIR}/${file})
    endforeach()
    set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}.layer-checked)
    set(args_file ${CMAKE_CURRENT_BINARY_DIR}/${target}.layer.cmake)
    file(CONFIGURE OUTPUT ${args_file} CONTENT
         "set(LAYER \"${target}\")\nset(SOURCES \"${checked}\")\nset(ALLOWED \"${headers}\")\nset(WALLED \"${walled}\")\n")
    add_custom_command(OUTPUT ${stamp}
        COMMAND ${CMAKE_COMMAND} -DARGS=${args_file} -DSTAMP=${stamp} -P ${WIMPORT_LAYER_CHECK}
        DEPENDS ${checked} ${args_file} ${WIMPORT_LAYER_CHECK}
        COMMENT "Checking the includes of ${target}"
        VERBATIM)
    add_custom_target(${target}_includes DEPENDS ${stamp})
    add_dependencies(${target} ${target}_includes)
endfunction()
