# SPDX-License-Identifier: Apache-2.0
# What the Windows installs hold beyond the shared files (TarvexInstall.cmake).

# The Windows README, a text file with Windows line ends, which every
# Windows editor shows as lines; rewritten whenever its source changes.
set(readme_source ${PROJECT_SOURCE_DIR}/packaging/windows/README.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${readme_source})
file(READ ${readme_source} readme)
string(REPLACE "\r\n" "\n" readme "${readme}")
string(REPLACE "\n" "\r\n" readme "${readme}")
file(WRITE ${package_dir}/README.txt "${readme}")
install(FILES ${package_dir}/README.txt DESTINATION ${TARVEX_INSTALL_DOCDIR} COMPONENT doc)
# The README the documents of docs/ link back to, as on Linux.
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${TARVEX_INSTALL_DOCDIR} COMPONENT doc)
