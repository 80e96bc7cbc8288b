# Debian packages: cpack -G DEB in a build configured with -DCMAKE_INSTALL_PREFIX=/usr
# (so the library lands in /usr/lib/<multiarch>) gives
#   unflosk       the programs and their man pages (component programs)
#   libflosk1     libflosk.so.1 (component lib)
#   libflosk-dev  flosk.h, libflosk.so, libflosk.a, the CMake package, flosk.pc, flosk.3
# dpkg-shlibdeps finds the system libraries each needs; libflosk1's shlibs file lets
# other packages find it in turn.
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  message(STATUS "Debian packages (cpack -G DEB) need -DCMAKE_INSTALL_PREFIX=/usr")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME unflosk)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the unflosk developers")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs lib dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "unflosk developers <unflosk@example.org>")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME unflosk)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PROGRAMS_DESCRIPTION "restore and pack files in the FLOSK format
unflosk restores a file packed in the FLOSK format, a DOS-era packer's format
of LZW-style codes 9 to 12 bits wide, with the original restorer's screen
texts. flosk packs, restores, tests and salvages such files the way gzip
is used, with a check after each stream.")

set(CPACK_DEBIAN_LIB_PACKAGE_NAME libflosk1)
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIB_DESCRIPTION "library to restore and pack FLOSK packed files
libflosk restores and packs files in the FLOSK format, a DOS-era packer's
format of LZW-style codes 9 to 12 bits wide. It verifies the check flosk
writes after each stream and restores every stream of a concatenation.

This package holds the shared library.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libflosk-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(dev_depends "libflosk1 (= ${PROJECT_VERSION})")
if(FLOSK_CRC_FROM_LIBDEFLATE)
  string(APPEND dev_depends ", libdeflate-dev")  # libflosk.a links -ldeflate
endif()
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${dev_depends}")
set(CPACK_DEBIAN_DEV_DESCRIPTION "library to restore and pack FLOSK packed files - development files
libflosk restores and packs files in the FLOSK format, a DOS-era packer's
format of LZW-style codes 9 to 12 bits wide.

This package holds the C header flosk.h, the static library, the CMake
package (find_package(flosk CONFIG)), flosk.pc for pkg-config and the
flosk(3) manual page.")

# Copyright, changelog and compressed manual pages, as Debian ships them; the ldconfig
# trigger that Debian policy asks of a shared library (CPack also writes maintainer scripts
# that call ldconfig, which lintian warns about).
set(CPACK_FLOSK_DEBIAN_DIR ${PROJECT_SOURCE_DIR}/cmake/debian)
set(CPACK_PRE_BUILD_SCRIPTS ${CPACK_FLOSK_DEBIAN_DIR}/finish_staging.cmake)
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA ${CPACK_FLOSK_DEBIAN_DIR}/triggers)

include(CPack)
