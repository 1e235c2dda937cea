# SPDX-License-Identifier: Apache-2.0
# Read by cpack for each generator: the Debian package installs below /usr,
# the archive unpacks into one folder that works wherever it lies.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/TarvexDebStage.cmake)
  set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/TarvexDebNoLdconfig.cmake)
endif()
