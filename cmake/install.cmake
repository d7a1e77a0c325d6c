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
include(${CMAKE_CURRENT_LIST_DIR}/man.cmake)  # the other programs' pages
install(FILES ${CMAKE_SOURCE_DIR}/dds/dds.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME dds)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs DESTINATION ${CMAKE_INSTALL_DOCDIR})  # the README's pictures

# The package's maintainer, a setting: -DDDS_MAINTAINER="Name <mail>", else Debian's own
# DEBFULLNAME and DEBEMAIL, else git's user.name and user.email. With none of them the
# package is not made (cpack says the maintainer is missing), rather than made in no one's name.
set(maintainer "")
if(DEFINED ENV{DEBFULLNAME} AND DEFINED ENV{DEBEMAIL})
  set(maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
else()
  find_program(GIT git)
  if(GIT)
    execute_process(COMMAND ${GIT} -C ${CMAKE_SOURCE_DIR} config user.name OUTPUT_VARIABLE git_name
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND ${GIT} -C ${CMAKE_SOURCE_DIR} config user.email OUTPUT_VARIABLE git_mail
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(git_name AND git_mail)
      set(maintainer "${git_name} <${git_mail}>")
    endif()
  endif()
endif()
# (A tree configured before kept a placeholder here: it is no one's name.)
if(DDS_MAINTAINER STREQUAL "DDS developers <dds@localhost>")
  unset(DDS_MAINTAINER CACHE)
endif()
set(DDS_MAINTAINER "${maintainer}" CACHE STRING "the Debian package's Maintainer field (Name <mail>)")
if(NOT DDS_MAINTAINER)
  message(WARNING "No maintainer for the Debian package: set DDS_MAINTAINER, or DEBFULLNAME and DEBEMAIL")
endif()

# What a Debian package carries of its own in share/doc/dds: the copyright, and the changelog
# (this version, its maintainer, the date of its commit), compressed as Debian keeps it.
set(change_date "")
if(GIT)
  execute_process(COMMAND ${GIT} -C ${CMAKE_SOURCE_DIR} log -1 --format=%aD OUTPUT_VARIABLE change_date
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT change_date)
  string(TIMESTAMP change_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
endif()
file(STRINGS ${CMAKE_SOURCE_DIR}/cmake/debian/changes.txt change_lines)
set(changes "")
foreach(line IN LISTS change_lines)
  string(APPEND changes "  * ${line}\n")
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/debian/changes.txt)
file(WRITE ${CMAKE_BINARY_DIR}/debian/changelog.Debian
     "dds (${TREE_VERSION}) unstable; urgency=medium\n\n${changes}\n -- ${DDS_MAINTAINER}  ${change_date}\n")
execute_process(COMMAND gzip -9nkf ${CMAKE_BINARY_DIR}/debian/changelog.Debian)
install(FILES ${CMAKE_SOURCE_DIR}/cmake/debian/copyright ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dds)
set(CPACK_PACKAGE_VERSION ${TREE_VERSION})
if(DDS_MAINTAINER)
  set(CPACK_PACKAGE_CONTACT ${DDS_MAINTAINER})
endif()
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
