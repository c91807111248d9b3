# Cross build for 64-bit Windows from Debian: MinGW-w64 (posix threads, which Qt
# needs) with the Qt, libjpeg-turbo and GoogleTest that
# scripts/build-windows-toolchain.sh builds into the user's cache folder.
# Programs built here run under Wine through scripts/wine-run.sh.
#
#   cmake --preset windows
#   cmake -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake
#
# TARNWELL_WINDOWS_DEPS names the folder of those builds; by default the script
# says where its cache is for the installed versions.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(TARNWELL_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TARNWELL_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TARNWELL_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${TARNWELL_MINGW}-windres)
set(CMAKE_STRIP ${TARNWELL_MINGW}-strip)

get_filename_component(TARNWELL_SOURCE_ROOT "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
if(NOT TARNWELL_WINDOWS_DEPS)
  if(DEFINED ENV{TARNWELL_WINDOWS_DEPS})
    set(TARNWELL_WINDOWS_DEPS "$ENV{TARNWELL_WINDOWS_DEPS}")
  else()
    execute_process(
      COMMAND "${TARNWELL_SOURCE_ROOT}/scripts/build-windows-toolchain.sh" --print-dir
      OUTPUT_VARIABLE TARNWELL_WINDOWS_DEPS
      OUTPUT_STRIP_TRAILING_WHITESPACE
      COMMAND_ERROR_IS_FATAL ANY)
  endif()
  set(TARNWELL_WINDOWS_DEPS "${TARNWELL_WINDOWS_DEPS}" CACHE PATH
    "Qt, libjpeg-turbo and GoogleTest built for MinGW-w64 (scripts/build-windows-toolchain.sh)")
endif()
# try_compile projects load this file again: hand them the folder instead of asking anew.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TARNWELL_WINDOWS_DEPS)

set(TARNWELL_WINDOWS_PREFIXES
  "${TARNWELL_WINDOWS_DEPS}/qt"
  "${TARNWELL_WINDOWS_DEPS}/libjpeg-turbo"
  "${TARNWELL_WINDOWS_DEPS}/googletest")
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${TARNWELL_MINGW} ${TARNWELL_WINDOWS_PREFIXES})
list(APPEND CMAKE_PREFIX_PATH ${TARNWELL_WINDOWS_PREFIXES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The cross-built Qt runs Debian's own Qt tools of the same version (moc, uic, rcc).
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)

# Test programs (and GoogleTest's test listing) run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR "${TARNWELL_SOURCE_ROOT}/scripts/wine-run.sh")
