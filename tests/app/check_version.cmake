# The version everywhere it is written: the main window's version labels,
# vcpkg.json and the package file names in the README.
#   cmake -DVERSION=<project version> -DSOURCE=<source folder> -P check_version.cmake
set(problems)

# expect_version(<file> <items> <regex>): each item, found in <file>, must match <regex>.
function(expect_version file items regex)
    if(NOT items)
        list(APPEND problems "${file}: no version found")
    endif()
    foreach(item IN LISTS items)
        if(NOT item MATCHES "${regex}")
            list(APPEND problems "${file}: ${item}")
        endif()
    endforeach()
    set(problems ${problems} PARENT_SCOPE)
endfunction()

file(STRINGS ${SOURCE}/app/u_fMenuImportFactCMarvo.ui labels REGEX "wImportFactCMarvo v\\. ")
expect_version(app/u_fMenuImportFactCMarvo.ui "${labels}" "<string>wImportFactCMarvo v\\. ${VERSION}</string>")

file(READ ${SOURCE}/vcpkg.json vcpkg)
string(JSON vcpkg_version GET "${vcpkg}" version-string)
expect_version(vcpkg.json "${vcpkg_version}" "^${VERSION}$")

file(READ ${SOURCE}/README.md readme)
string(REGEX MATCHALL "(wimportfactcmarvo_[0-9.]+_amd64\\.deb|wImportFactCMarvo-[0-9.]+-win64\\.exe)" names "${readme}")
expect_version(README.md "${names}" "[_-]${VERSION}[_-]")

if(problems)
    list(JOIN problems "\n  " text)
    message(FATAL_ERROR "Not version ${VERSION}:\n  ${text}")
endif()
message(STATUS "version ${VERSION} everywhere")
