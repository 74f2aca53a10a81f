# Run by CPack once the package's files are staged (CPACK_PRE_BUILD_SCRIPTS): the package's
# dependencies, read off its programs and library by dpkg-shlibdeps. CPack's own
# CPACK_DEBIAN_PACKAGE_SHLIBDEPS does the same, but then also gives the package maintainer
# scripts that run ldconfig for any library under /usr/lib, and ours is private to the
# program: found through the program's RUNPATH, never through the loader's cache.

find_program(shlibdeps dpkg-shlibdeps)
if(NOT shlibdeps)
    message(FATAL_ERROR "dpkg-shlibdeps (package dpkg-dev) is needed to read the dependencies")
endif()

set(staging "${CPACK_TEMPORARY_DIRECTORY}")
file(GLOB_RECURSE staged LIST_DIRECTORIES false RELATIVE "${staging}" "${staging}/*")
set(elves)
foreach(file IN LISTS staged)
    if(NOT IS_SYMLINK "${staging}/${file}")
        file(READ "${staging}/${file}" magic LIMIT 4 HEX)
        if(magic STREQUAL "7f454c46")
            list(APPEND elves "${file}")
        endif()
    endif()
endforeach()
if(NOT elves)
    message(FATAL_ERROR "no programs or libraries staged in ${staging}")
endif()

# dpkg-shlibdeps wants a package source around it (debian/control) and finds the package's
# root, to resolve $ORIGIN in a RUNPATH, by its DEBIAN folder; neither may stay in the package.
file(MAKE_DIRECTORY "${staging}/debian" "${staging}/DEBIAN")
file(WRITE "${staging}/debian/control" "")
# --ignore-missing-info: the private library belongs to this very package, which no shlibs
# file describes yet.
execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C
                        ${shlibdeps} --ignore-missing-info -O ${elves}
                WORKING_DIRECTORY "${staging}"
                OUTPUT_VARIABLE found ERROR_VARIABLE complaints RESULT_VARIABLE failed
                OUTPUT_STRIP_TRAILING_WHITESPACE)
file(REMOVE_RECURSE "${staging}/debian" "${staging}/DEBIAN")
if(failed)
    message(FATAL_ERROR "dpkg-shlibdeps failed: ${complaints}")
endif()
if(NOT found MATCHES "shlibs:Depends=([^\n]*)")
    message(FATAL_ERROR "dpkg-shlibdeps said no dependencies: ${found}")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
message(STATUS "Package dependencies: ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
