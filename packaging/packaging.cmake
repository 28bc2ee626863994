# What `cmake --install` puts where, and the packages CPack makes of it.
#
# On Linux: kolva, tbmsg and lzss into bin/, their manual pages into
# share/man/man1, README, Debian's machine-readable copyright file (which
# holds the licence) and the changelog into share/doc/kolva, compressed as
# Debian wants them, a sample kolva.cfg and a sample watcher's settings into
# its examples/, the watcher's systemd template unit and its generator
# where systemd looks for those that packages bring (lib/systemd/system,
# lib/systemd/system-generators); `cpack` makes a Debian package of that
# tree, with maintainer scripts that stop the watchers on removal. On
# Windows: kolva.exe and tbmsg.exe with README, the licence and a sample
# kolva.cfg side by side, which `cpack` zips. Tests, benchmarks and fuzz
# targets have no install rule, so no build ever installs them.

set(KOLVA_MAINTAINER "The kolva authors <kolva@example.org>" CACHE STRING
  "The packages' maintainer, as \"Name <address>\"")

set(_packaging ${CMAKE_CURRENT_LIST_DIR})
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
  # A folder for the importer's home directory: everything at its top, the
  # texts named so that Windows opens them.
  install(TARGETS kolva tbmsg RUNTIME DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION . RENAME README.txt)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
  # The short forms that fit kolva.bat wherever the folder lies.
  install(FILES ${_packaging}/kolva-windows.cfg DESTINATION . RENAME kolva.cfg)
else()
  install(TARGETS kolva tbmsg lzss RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  # Manual pages and the changelog go in compressed, as Debian wants them
  # (man reads both). The pages get the version filled in first, into
  # build/man/*.1, which the tests lint.
  find_program(KOLVA_GZIP gzip)
  set(_pages "")
  foreach(page kolva.1 tbmsg.1 lzss.1)
    configure_file(${PROJECT_SOURCE_DIR}/man/${page}.in ${PROJECT_BINARY_DIR}/man/${page} @ONLY)
    list(APPEND _pages ${PROJECT_BINARY_DIR}/man/${page})
  endforeach()
  configure_file(${_packaging}/changelog ${PROJECT_BINARY_DIR}/packaging/changelog COPYONLY)
  configure_file(${PROJECT_SOURCE_DIR}/README.md ${PROJECT_BINARY_DIR}/packaging/README.md COPYONLY)
  set(_texts ${_pages} ${PROJECT_BINARY_DIR}/packaging/changelog ${PROJECT_BINARY_DIR}/packaging/README.md)
  if(KOLVA_GZIP)
    set(_packed "")
    foreach(text ${_texts})
      # -n: no name or time stamp inside, so the same text packs the same.
      add_custom_command(OUTPUT ${text}.gz
        COMMAND ${KOLVA_GZIP} -9 -n -f -k ${text}
        DEPENDS ${text}
        VERBATIM)
      list(APPEND _packed ${text}.gz)
    endforeach()
    add_custom_target(packed_texts ALL DEPENDS ${_packed})
    list(TRANSFORM _pages APPEND .gz)
    set(_changelog ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
    set(_readme ${PROJECT_BINARY_DIR}/packaging/README.md.gz)
  else()
    set(_changelog ${PROJECT_BINARY_DIR}/packaging/changelog)
    set(_readme ${PROJECT_SOURCE_DIR}/README.md)
  endif()
  install(FILES ${_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  # Debian's copyright file in its machine-readable form, made from LICENSE:
  # the holder from its copyright line, the terms from what follows it.
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE _licence)
  if(NOT _licence MATCHES "Copyright \\(c\\) ([^\n]+)\n\n(.+)$")
    message(FATAL_ERROR "LICENSE: no line \"Copyright (c) HOLDER\" followed by the terms")
  endif()
  set(KOLVA_COPYRIGHT_HOLDER "${CMAKE_MATCH_1}")
  string(STRIP "${CMAKE_MATCH_2}" _terms)
  # Each line one space in, an empty line as " .".
  string(REPLACE "\n\n" "\n.\n" _terms "${_terms}")
  string(REPLACE "\n" "\n " _terms "${_terms}")
  set(KOLVA_LICENCE_TERMS " ${_terms}")
  configure_file(${_packaging}/copyright.in ${PROJECT_BINARY_DIR}/packaging/copyright @ONLY)

  install(FILES ${_readme} ${PROJECT_BINARY_DIR}/packaging/copyright ${_changelog}
    DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${_packaging}/kolva.cfg ${_packaging}/kolva-settings.conf
    DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
  # The unit names the program where this installation puts it: the prefix
  # is known only when installing (`cmake --install --prefix`, or /usr
  # when cpack makes the package), so the unit is made then.
  install(CODE "
    set(KOLVA_INSTALL_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    set(KOLVA_DOC_DIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}\")
    configure_file(\"${_packaging}/kolva@.service.in\"
      \"${PROJECT_BINARY_DIR}/packaging/kolva@.service\" @ONLY)
  ")
  # Not lib/ of GNUInstallDirs, which Debian makes lib/<triplet>: systemd
  # looks in lib/systemd/ alone. Nothing enables a watcher; the sysop's
  # settings file comes first.
  install(FILES ${PROJECT_BINARY_DIR}/packaging/kolva@.service DESTINATION lib/systemd/system)
  install(PROGRAMS ${_packaging}/kolva-generator DESTINATION lib/systemd/system-generators)
  # What lintian says of the package that is known and meant.
  install(FILES ${_packaging}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
    RENAME kolva)
endif()

set(CPACK_PACKAGE_NAME kolva)
set(CPACK_PACKAGE_VENDOR "the kolva authors")
set(CPACK_PACKAGE_CONTACT "${KOLVA_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
  "kolva takes the message files that a game door leaves for its players
(sdmsg.1, sdmsg.2, ...) and posts each one into a conference of a TriBBS
message base, by writing the BBS's own data files. It is meant for TriBBS
run in a DOS emulator such as DOSBox: kolva runs natively on the host over
the same files, under the same sharing modes and record locks as the BBS's
nodes, while they are online.

The package also holds tbmsg, which lists, reads and checks a TriBBS message
base without writing to it, and lzss, a filter for the compressed text form
of its messages.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SECTION comm)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS dosbox)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${_packaging}/postinst ${_packaging}/prerm ${_packaging}/postrm)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()
include(CPack)
