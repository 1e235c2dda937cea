# SPDX-License-Identifier: Apache-2.0
# What the Linux installs hold beyond the shared files (TarvexInstall.cmake).

# The README as the repository has it.
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${TARVEX_INSTALL_DOCDIR}
        COMPONENT doc)
# The package's /usr prefix, for the units.
set(TARVEX_BIN_PATH /usr/${TARVEX_INSTALL_BINDIR})
set(TARVEX_DOCS_PATH /usr/${TARVEX_INSTALL_DOCSDIR})
# The service of tarvex serve, and its template for one more line.
foreach(unit tarvex-serve.service tarvex-serve@.service)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/systemd/${unit}.in ${package_dir}/${unit} @ONLY)
  install(FILES ${package_dir}/${unit} DESTINATION lib/systemd/system COMPONENT runtime)
endforeach()
# Debian's machine-readable copyright file, which names the licence and
# points at the system's copy of its text.
configure_file(${PROJECT_SOURCE_DIR}/cmake/copyright.in ${package_dir}/copyright @ONLY)
install(FILES ${package_dir}/copyright DESTINATION ${TARVEX_INSTALL_DOCDIR} COMPONENT doc)
# The changelog that Debian's tools look for in the package's doc folder,
# for this version. Its date is the build's, or SOURCE_DATE_EPOCH's.
string(TIMESTAMP TARVEX_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${PROJECT_SOURCE_DIR}/cmake/changelog.in ${package_dir}/changelog @ONLY)
execute_process(COMMAND gzip -9nc ${package_dir}/changelog
                OUTPUT_FILE ${package_dir}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${package_dir}/changelog.gz DESTINATION ${TARVEX_INSTALL_DOCDIR} COMPONENT doc)
