# `cpack` (or the `package` target) packs the installed tree into a TGZ whose top
# folder is a portable copy of the program: bin/, share/tarnwell/ with the sample
# photograph, and the desktop files under share/.
set(CPACK_PACKAGE_NAME Tarnwell)
set(CPACK_PACKAGE_VENDOR Tarnwell)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_GENERATOR TGZ)
set(CPACK_STRIP_FILES TRUE)

# A portable folder has no fixed place: it carries the plain desktop entry, not the
# one the install wrote for the staging folder.
set(CPACK_TARNWELL_DESKTOP_ENTRY ${CMAKE_INSTALL_DATADIR}/applications/tarnwell.desktop)
set(CPACK_TARNWELL_DESKTOP_SOURCE ${PROJECT_SOURCE_DIR}/resources/tarnwell.desktop)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/TarnwellPortableDesktopEntry.cmake)

include(CPack)
