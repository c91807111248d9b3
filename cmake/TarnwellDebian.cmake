# The Debian package (`make deb`, `cpack -G DEB`), one install for everyone on the machine:
#
#   /usr/lib/tarnwell/tarnwell          the executable
#   /usr/bin/tarnwell                   a link to it
#   /usr/lib/tarnwell/Tarnwellini.txt   a link to /var/lib/tarnwell/Tarnwellini.txt
#
# The program keeps its settings file beside its executable, which it finds through
# /proc/self/exe, so past the link in /usr/bin; the file beside it is a link out of
# read-only /usr to the variable state under /var/lib, which the package's scripts make
# on install and remove on purge (resources/debian/postinst.in, postrm.in). The store
# follows the link and rewrites the file there.
#
# Everything else is what `cmake --install` puts under /usr, plus the manual page, the
# copyright and the changelog. Its dependencies are computed from the executable's
# shared libraries (dpkg-shlibdeps).

set(TARNWELL_DEB_RELEASE 1 CACHE STRING
  "Debian revision of the package: tarnwell_<version>-<revision>_<arch>.deb")
set(TARNWELL_MAINTAINER "The Tarnwell developers <developers@tarnwell.example.org>" CACHE STRING
  "Maintainer field of the Debian package and signature of its changelog")

set(deb_exe_dir lib/tarnwell)
set(deb_state_dir /var/lib/tarnwell)
set(deb_dir ${PROJECT_BINARY_DIR}/debian)
set(deb_sources ${PROJECT_SOURCE_DIR}/resources/debian)

# The maintainer scripts, the copyright (the licence's text as a paragraph of the Debian
# copyright format: each line indented, empty lines as " ."), the changelog dated on the
# release's day, and the manual page.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE licence_lines)
set(TARNWELL_LICENCE_TEXT "")
foreach(line IN LISTS licence_lines)
  if(line STREQUAL "")
    string(APPEND TARNWELL_LICENCE_TEXT " .\n")
  else()
    string(APPEND TARNWELL_LICENCE_TEXT " ${line}\n")
  endif()
endforeach()
string(REGEX REPLACE "^Copyright (\\(c\\) )?" "" TARNWELL_COPYRIGHT_YEARS_HOLDER "${TARNWELL_COPYRIGHT}")
execute_process(COMMAND date -u -R -d "${TARNWELL_RELEASE_DATE} 12:00:00"
  OUTPUT_VARIABLE TARNWELL_CHANGELOG_DATE OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(TARNWELL_DEB_EXE /usr/${deb_exe_dir}/tarnwell)
set(TARNWELL_DEB_SETTINGS_LINK /usr/${deb_exe_dir}/${TARNWELL_SETTINGS_FILE_NAME})
set(TARNWELL_DEB_SETTINGS_FILE ${deb_state_dir}/${TARNWELL_SETTINGS_FILE_NAME})
set(TARNWELL_DEB_STATE_DIR ${deb_state_dir})
# In the manual page a hyphen in a name is the minus sign that the name holds.
string(REPLACE "-" "\\-" TARNWELL_PHOTO_NAME_ROFF "${TARNWELL_PHOTO_NAME}")
foreach(file postinst postrm copyright changelog.Debian tarnwell.1)
  configure_file(${deb_sources}/${file}.in ${deb_dir}/${file} @ONLY)
endforeach()

# Documents and manual pages go compressed, without the name and time of the file (-n),
# so that the same sources give the same package.
set(deb_gz)
foreach(file changelog.Debian tarnwell.1)
  add_custom_command(OUTPUT ${deb_dir}/${file}.gz
    COMMAND gzip -9nc ${deb_dir}/${file} > ${deb_dir}/${file}.gz
    DEPENDS ${deb_dir}/${file} VERBATIM)
  list(APPEND deb_gz ${deb_dir}/${file}.gz)
endforeach()
add_custom_target(tarnwell_deb_files ALL DEPENDS ${deb_gz})

# Component "deb": only the Debian package installs it.
install(TARGETS tarnwell RUNTIME DESTINATION ${deb_exe_dir} COMPONENT deb EXCLUDE_FROM_ALL)
install(CODE "
  set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  file(MAKE_DIRECTORY \"\${root}/bin\")
  file(CREATE_LINK ../${deb_exe_dir}/tarnwell \"\${root}/bin/tarnwell\" SYMBOLIC)
  file(CREATE_LINK ${TARNWELL_DEB_SETTINGS_FILE}
    \"\${root}/${deb_exe_dir}/${TARNWELL_SETTINGS_FILE_NAME}\" SYMBOLIC)
" COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${deb_dir}/tarnwell.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
  COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${deb_dir}/copyright ${deb_dir}/changelog.Debian.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tarnwell COMPONENT deb EXCLUDE_FROM_ALL)
# lintian's warnings that the package keeps, each with its reason.
install(FILES ${deb_sources}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
  RENAME tarnwell COMPONENT deb EXCLUDE_FROM_ALL)

set(CPACK_DEBIAN_PACKAGE_NAME tarnwell)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TARNWELL_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TARNWELL_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${TARNWELL_HOMEPAGE_URL})
# The summary line comes from CPACK_PACKAGE_DESCRIPTION_SUMMARY.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Tarnwell is a small program with one window. It loads a photograph and shows it
scaled to fit, then shows a copy of it whose colour channels are turned round:
red takes the green, green takes the blue and blue takes the red.

Started from the menu it shows the sample photograph that comes with it. The
window comes back at the size and place it had when it was last closed, by
whichever user of the machine closed it last.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt loads the platform plugin that opens the window (xcb) with dlopen, so no shared
# library dependency names it; without it the program cannot start.
set(CPACK_DEBIAN_PACKAGE_DEPENDS qt6-qpa-plugins)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${deb_dir}/postinst ${deb_dir}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

configure_file(${PROJECT_SOURCE_DIR}/cmake/TarnwellCPackOptions.cmake.in
  ${PROJECT_BINARY_DIR}/TarnwellCPackOptions.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/TarnwellCPackOptions.cmake)
