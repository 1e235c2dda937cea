# SPDX-License-Identifier: Apache-2.0
# Both Windows builds in one archive: x86/ and x64/ each hold tarvex.exe
# and Tarvex.dll; the header, the CMake package, the examples and the
# documents are shared.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/WindowsZip.cmake.in
                 ${PROJECT_BINARY_DIR}/package/WindowsZip.cmake @ONLY)
  # The archive's CMake package, which serves a host of either word size.
  set(zip_cmake ${PROJECT_BINARY_DIR}/package/zip/cmake)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/TarvexZipConfig.cmake.in
                 ${zip_cmake}/TarvexConfig.cmake COPYONLY)
  write_basic_package_version_file(${zip_cmake}/TarvexConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
endif()
