# `cpack` (or the `package` target) packs the installed tree into a TGZ whose top
# folder is a portable copy of the program: bin/, share/tarnwell/ with the sample
# photograph, and the desktop files under share/. `cpack -G DEB` (`make deb`) makes
# the Debian package instead (cmake/TarnwellDebian.cmake).
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR ${PROJECT_NAME})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_GENERATOR TGZ)
set(CPACK_STRIP_FILES TRUE)

# The package holds what an install holds, except that its desktop entry is the plain
# one (component "portable") instead of the one an install writes for its prefix
# (component "menuentry"). "Unspecified" is every other install rule but the
# executable's ("program"). The Debian package takes its own set of components
# (cmake/TarnwellCPackOptions.cmake.in).
if(UNIX AND NOT APPLE)
  set(CPACK_INSTALL_CMAKE_PROJECTS
    "${PROJECT_BINARY_DIR};${PROJECT_NAME};Unspecified;/"
    "${PROJECT_BINARY_DIR};${PROJECT_NAME};program;/"
    "${PROJECT_BINARY_DIR};${PROJECT_NAME};portable;/")
  include(TarnwellDebian)
endif()

include(CPack)
