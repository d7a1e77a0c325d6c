# What `cmake --install build --prefix P` puts where, and the Debian package made of it
# (`cpack -G DEB` in the build tree). dds finds the programs beside itself in P/bin and the
# DOS programs in P/share/dds/dos, so an installed tree needs nothing of the build tree.
include(GNUInstallDirs)

# Every Linux program a user runs (the tests check that none in build/host/ is missing).
install(TARGETS dds TABPLAY1 TABPLAY2 TABSWP1 TABSWP2 TABFINE1 TABFINE2 TABMAKE ${GENERATORS} dosrun tabscope
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${CMAKE_BINARY_DIR}/dos/ DESTINATION ${CMAKE_INSTALL_DATADIR}/dds/dos
        FILES_MATCHING PATTERN "*.COM")
# The panel's page (dds panel serves it from share/dds/panel beside bin/).
install(FILES ${PANEL_PAGE_FILES} DESTINATION ${CMAKE_INSTALL_DATADIR}/dds/panel)
install(FILES ${CMAKE_BINARY_DIR}/man/dds.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/dds/dds.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME dds)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs DESTINATION ${CMAKE_INSTALL_DOCDIR})  # the README's pictures

set(DDS_MAINTAINER "DDS developers <dds@localhost>" CACHE STRING "the Debian package's Maintainer field")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dds)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${DDS_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "direct digital synthesis signal generator for the PC printer port")
set(CPACK_PACKAGE_DESCRIPTION
    "Eleven table generators and a table player that plays a table through an 8-bit DAC on the printer port, \
one sample per edge of an external clock: on Linux on a simulated PC, the sound card or a real port \
(ppdev), and as DOS .COM programs. dds is the one command over them.")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The shared libraries (ALSA, Unicorn, KissFFT, the C++ runtime) are found by dpkg-shlibdeps;
# gnuplot is run, not linked, for dds show and tabscope's pictures.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "gnuplot-nox | gnuplot")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "dosbox, alsa-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "sox")
include(CPack)
