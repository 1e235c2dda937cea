# SPDX-License-Identifier: Apache-2.0
# What `cmake --install` puts where (folders in TarvexInstallDirs.cmake), and
# the files a host's build finds the header and the module with: a CMake
# package (Tarvex::headers, Tarvex_MODULE) and tarvex.pc. Components:
# runtime (the tool and the module), header, devel (CMake package,
# pkg-config file) and doc (README, the documents of docs/, the licence, man
# page, shell completion).
include(CMakePackageConfigHelpers)

# Named in the installed changelog and, as maintainer, in the packages.
set(TARVEX_PACKAGE_CONTACT "Tarvex developers <tarvex@example.org>" CACHE STRING
    "Maintainer named in the changelog and the packages")

# Directories the install makes are 0755 whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS tarvex RUNTIME DESTINATION ${TARVEX_INSTALL_BINDIR} COMPONENT runtime)
# A module is loaded, not executed: no execute bits.
install(TARGETS Tarvex LIBRARY DESTINATION ${TARVEX_INSTALL_MODULEDIR} COMPONENT runtime
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES ${PROJECT_SOURCE_DIR}/include/tarvex/tarvex.h
              ${PROJECT_SOURCE_DIR}/include/tarvex/tarvex_codes.h
        DESTINATION ${TARVEX_INSTALL_INCLUDEDIR}/tarvex COMPONENT header)

set(TARVEX_MODULE_FILE ${TARVEX_INSTALL_MODULEDIR}/Tarvex${CMAKE_SHARED_MODULE_SUFFIX})
set(package_dir ${PROJECT_BINARY_DIR}/package)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/TarvexConfig.cmake.in
  ${package_dir}/TarvexConfig.cmake
  INSTALL_DESTINATION ${TARVEX_INSTALL_CMAKEDIR}
  PATH_VARS TARVEX_INSTALL_INCLUDEDIR TARVEX_MODULE_FILE)
# 1.x serves any host that asks for 1.y with y <= x; the module's word size
# must be the host's.
write_basic_package_version_file(${package_dir}/TarvexConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${package_dir}/TarvexConfig.cmake ${package_dir}/TarvexConfigVersion.cmake
        DESTINATION ${TARVEX_INSTALL_CMAKEDIR} COMPONENT devel)

# pkg-config: the prefix found from the file's own place, so that an unpacked
# archive works where it lies.
file(RELATIVE_PATH TARVEX_PC_PREFIX /prefix/${TARVEX_INSTALL_PKGCONFIGDIR} /prefix)
string(REGEX REPLACE "/$" "" TARVEX_PC_PREFIX "${TARVEX_PC_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/tarvex.pc.in ${package_dir}/tarvex.pc @ONLY)
install(FILES ${package_dir}/tarvex.pc DESTINATION ${TARVEX_INSTALL_PKGCONFIGDIR}
        COMPONENT devel)

# The README, and what else the platform's packages hold (the service, the
# copyright file and the changelog on Linux).
include(${CMAKE_CURRENT_LIST_DIR}/platform/${TARVEX_PLATFORM}-install.cmake)

# The documents that the README and the tool's --help point to, and the
# pictures they show.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${TARVEX_INSTALL_DOCSDIR} COMPONENT doc
        FILES_MATCHING PATTERN "*.md" PATTERN "*.png")
# The example hosts' sources, which build against the installed package.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${TARVEX_INSTALL_DOCDIR}/examples
        COMPONENT doc)
# The licence's text; the Debian package has its copyright file instead
# (TarvexCPackOptions.cmake takes LICENSE out of it).
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${TARVEX_INSTALL_DOCDIR} COMPONENT doc)
