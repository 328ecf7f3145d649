# What `cmake --install` puts under the prefix, and the packages CPack builds
# from it: a Debian package on Linux, an NSIS installer on Windows.
#
# The executable carries the QOR_* build-time settings, passwords included, so
# nothing here copies them anywhere else: not into file names, not into package
# metadata.

include(GNUInstallDirs)

set(WIMPORT_PACKAGE_NAME wimportfactcmarvo)
set(WIMPORT_PACKAGE_MAINTAINER "wImportFactCMarvo maintainers <wimportfactcmarvo@example.invalid>"
    CACHE STRING "Maintainer of the packages, as 'Name <e-mail>'")

# Directories created by the install step get the usual modes whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# --- Icons -------------------------------------------------------------------
# Only the SVG is kept in the tree; the bitmaps are rendered from it at build
# time by tools/render_icon. A cross build cannot run the tool it builds, so it
# is given one built for the build machine (scripts/windows does that).
set(WIMPORT_ICON_SVG ${PROJECT_SOURCE_DIR}/packaging/${WIMPORT_PACKAGE_NAME}.svg)
set(WIMPORT_ICON_SIZES 16 32 48 64 128 256)
set(icon_dir ${PROJECT_BINARY_DIR}/packaging)

if(WIMPORT_RENDER_ICON)
    set(render_icon_command ${WIMPORT_RENDER_ICON})
elseif(TARGET wimport_render_icon)
    set(render_icon_command wimport_render_icon)
else()
    message(FATAL_ERROR "A cross build needs WIMPORT_RENDER_ICON: the icon renderer built for this machine "
                        "(cmake --build <a native build> --target wimport_render_icon).")
endif()

# render_icon(<output> <what> <size>...): our SVG icon rendered into <output>
# at the sizes given (one PNG, or an .ico holding every size).
function(render_icon output what)
    add_custom_command(OUTPUT ${output}
        COMMAND ${render_icon_command} ${WIMPORT_ICON_SVG} ${output} ${ARGN}
        DEPENDS ${render_icon_command} ${WIMPORT_ICON_SVG}
        COMMENT "Rendering ${what}"
        VERBATIM)
endfunction()

set(icon_files)
if(WIN32)
    # One .ico for the executable's resources and the installer.
    set(WIMPORT_ICON_ICO ${icon_dir}/${WIMPORT_PACKAGE_NAME}.ico)
    render_icon(${WIMPORT_ICON_ICO} "${WIMPORT_PACKAGE_NAME}.ico" ${WIMPORT_ICON_SIZES})
    list(APPEND icon_files ${WIMPORT_ICON_ICO})
    # Explorer, the taskbar and the Start-menu shortcut take the icon from the executable.
    file(CONFIGURE OUTPUT ${icon_dir}/${WIMPORT_PACKAGE_NAME}.rc
         CONTENT "IDI_ICON1 ICON \"${WIMPORT_ICON_ICO}\"\n")
    target_sources(wImportFactCMarvo PRIVATE ${icon_dir}/${WIMPORT_PACKAGE_NAME}.rc)
    set_source_files_properties(${icon_dir}/${WIMPORT_PACKAGE_NAME}.rc PROPERTIES
                                OBJECT_DEPENDS ${WIMPORT_ICON_ICO})
else()
    foreach(size IN LISTS WIMPORT_ICON_SIZES)
        set(png ${icon_dir}/${WIMPORT_PACKAGE_NAME}-${size}.png)
        render_icon(${png} "${WIMPORT_PACKAGE_NAME}.png at ${size}x${size}" ${size})
        list(APPEND icon_files ${png})
    endforeach()
endif()
add_custom_target(wimport_icons ALL DEPENDS ${icon_files})
add_dependencies(wImportFactCMarvo wimport_icons)

# --- Install rules -----------------------------------------------------------
# Only the program and its desktop integration; the tests and the SAMO test
# server have no install rules.
if(WIN32)
    # The same rules for both Windows builds: MSVC with vcpkg on Windows, and
    # MinGW-w64 cross-built on Debian (scripts/windows).
    # Beside the executable go Qt's platform plugin and the Windows style, which
    # nothing links (Qt loads them from the folders of those names), and every
    # DLL these load (Qt, libpq, libcurl, OpenSSL, the compiler's runtime), found
    # in vcpkg or in the cross build's library folders; Windows' own DLLs stay out.
    set(qt_plugins QWindowsIntegrationPlugin platforms QWindowsVistaStylePlugin styles)
    if(WIMPORT_CA_FILES)
        install(FILES ${WIMPORT_CA_FILES} DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
    if(CMAKE_CROSSCOMPILING)
        install(TARGETS wImportFactCMarvo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
        set(installed "\${bin}/$<TARGET_FILE_NAME:wImportFactCMarvo>")
        while(qt_plugins)
            list(POP_FRONT qt_plugins plugin folder)
            install(IMPORTED_RUNTIME_ARTIFACTS Qt6::${plugin} LIBRARY DESTINATION ${CMAKE_INSTALL_BINDIR}/${folder})
            list(APPEND installed "\${bin}/${folder}/$<TARGET_FILE_NAME:Qt6::${plugin}>")
        endwhile()
        # CMake's own DLL search lower-cases the names, which a case-sensitive
        # build machine cannot find: cmake/WindowsRuntimeDlls.cmake looks them up.
        install(CODE "
            set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
            set(ROOTS \"${installed}\")
            set(DLL_DIRS \"${WIMPORT_RUNTIME_DIRS}\")
            set(SYSTEM_DLL_DIRS \"${WIMPORT_SYSTEM_DLL_DIRS}\")
            set(OBJDUMP \"${CMAKE_OBJDUMP}\")
            set(DLL_DESTINATION \"\${bin}\")
            include(\"${PROJECT_SOURCE_DIR}/cmake/WindowsRuntimeDlls.cmake\")
        ")
    else()
        install(TARGETS wImportFactCMarvo RUNTIME_DEPENDENCY_SET wimport_runtime
                RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
        while(qt_plugins)
            list(POP_FRONT qt_plugins plugin folder)
            install(IMPORTED_RUNTIME_ARTIFACTS Qt6::${plugin} RUNTIME_DEPENDENCY_SET wimport_runtime
                    LIBRARY DESTINATION ${CMAKE_INSTALL_BINDIR}/${folder})
        endwhile()
        set(runtime_dirs)
        if(VCPKG_INSTALLED_DIR AND VCPKG_TARGET_TRIPLET)
            set(runtime_dirs "${VCPKG_INSTALLED_DIR}/${VCPKG_TARGET_TRIPLET}/$<$<CONFIG:Debug>:debug/>bin")
        endif()
        install(RUNTIME_DEPENDENCY_SET wimport_runtime
                DESTINATION ${CMAKE_INSTALL_BINDIR}
                PRE_EXCLUDE_REGEXES "^api-ms-" "^ext-ms-"
                POST_EXCLUDE_REGEXES "^[A-Za-z]:[/\\\\][Ww][Ii][Nn][Dd][Oo][Ww][Ss][/\\\\]"
                DIRECTORIES ${runtime_dirs})
    endif()

    if(MSVC)
        # The Visual C++ runtime DLLs, next to the executable.
        set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION ${CMAKE_INSTALL_BINDIR})
        include(InstallRequiredSystemLibraries)
    endif()
else()
    install(TARGETS wImportFactCMarvo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    if(WIMPORT_CA_FILES)
        install(FILES ${WIMPORT_CA_FILES} DESTINATION ${CMAKE_INSTALL_DATADIR}/${WIMPORT_PACKAGE_NAME})
    endif()
    install(FILES packaging/${WIMPORT_PACKAGE_NAME}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${WIMPORT_ICON_SVG} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
    foreach(size IN LISTS WIMPORT_ICON_SIZES)
        install(FILES ${icon_dir}/${WIMPORT_PACKAGE_NAME}-${size}.png
                DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
                RENAME ${WIMPORT_PACKAGE_NAME}.png)
    endforeach()
endif()

# --- CPack -------------------------------------------------------------------
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "wImportFactCMarvo")
set(CPACK_PACKAGE_CONTACT "${WIMPORT_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Imports SAMO client invoice transactions into the company database")
# Debian shows the description as written, so it is wrapped here.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "A desktop tool for the staff of a company whose accounts live in a\n"
    "PostgreSQL business system. After a login checked against the company's\n"
    "directory and database, it reads the client invoice transactions from the\n"
    "SAMO HTTP API page by page, hands each page to the company database's\n"
    "journal function, lists that journal and opens any journaled transaction\n"
    "as a JSON file.")
set(CPACK_STRIP_FILES ON)
# A source package must never pick up a build directory: its generated
# BuildSettings.h holds the build-time passwords.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\.git/" "/build[^/]*/" "/state/" "/\\.cache/" "\\.user$")

if(WIN32)
    set(CPACK_GENERATOR NSIS)
    set(CPACK_PACKAGE_INSTALL_DIRECTORY ${PROJECT_NAME})
    set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY ${PROJECT_NAME})
    # A Start-menu shortcut to bin\wImportFactCMarvo.exe, named after the program.
    set(CPACK_PACKAGE_EXECUTABLES ${PROJECT_NAME} ${PROJECT_NAME})
    set(CPACK_NSIS_EXECUTABLES_DIRECTORY ${CMAKE_INSTALL_BINDIR})
    set(CPACK_NSIS_DISPLAY_NAME ${PROJECT_NAME})
    set(CPACK_NSIS_PACKAGE_NAME ${PROJECT_NAME})
    file(TO_NATIVE_PATH "${WIMPORT_ICON_ICO}" native_ico)
    set(CPACK_NSIS_MUI_ICON "${native_ico}")
    set(CPACK_NSIS_MUI_UNIICON "${native_ico}")
    set(CPACK_NSIS_INSTALLED_ICON_NAME "${CMAKE_INSTALL_BINDIR}\\${PROJECT_NAME}.exe")
    set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
    # 64-bit program, "Program Files" (not "Program Files (x86)").
    set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
    if(CMAKE_CROSSCOMPILING)
        # A 64-bit installer too, from the amd64 stubs Debian's NSIS ships
        # (the Windows NSIS download has only 32-bit ones): it starts where only
        # 64-bit programs run, Wine without its 32-bit part included.
        set(CPACK_NSIS_DEFINES "Target amd64-unicode")
    endif()
    # Signed when the environment names a code-signing certificate at
    # packaging time (packaging/windows/sign): the staged programs and
    # libraries, then the uninstaller and the installer as NSIS writes them.
    set(CPACK_WIMPORT_SIGN_SCRIPT "${PROJECT_SOURCE_DIR}/packaging/windows/sign")
    set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/packaging/windows/sign-staged.cmake")
    string(APPEND CPACK_NSIS_DEFINES
           "\n!uninstfinalize '\"${CPACK_WIMPORT_SIGN_SCRIPT}\" \"%1\"'\n!finalize '\"${CPACK_WIMPORT_SIGN_SCRIPT}\" \"%1\"'")
else()
    set(CPACK_GENERATOR DEB)
    set(CPACK_DEBIAN_PACKAGE_NAME ${WIMPORT_PACKAGE_NAME})
    # wimportfactcmarvo_<version>_<arch>.deb: nothing in the name comes from the build-time settings.
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${WIMPORT_PACKAGE_MAINTAINER}")
    set(CPACK_DEBIAN_PACKAGE_SECTION misc)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    # The dependencies are the packages of the shared libraries the executable links.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
