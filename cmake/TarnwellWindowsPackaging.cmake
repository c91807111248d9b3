# The Windows build's install tree and packages. The tree is one flat folder, as a
# Windows user expects: Tarnwell.exe, the DLLs it loads (Qt, libjpeg-turbo, the
# MinGW-w64 runtime), Qt's windows platform and style plugins in platforms/ and
# styles/, the sample photograph (a program started from Explorer or the Start
# menu runs in its own folder, where it then finds the photograph), the licence
# and the third-party notices. The settings file goes beside Tarnwell.exe.
#
#   cpack (the `package` target)  build-windows/Tarnwell-<version>-win64.zip, unpack and run
#   the `installer` target        build-windows/Tarnwell-<version>-win64-setup.exe (NSIS)

set_target_properties(tarnwell PROPERTIES OUTPUT_NAME Tarnwell)

# The DLLs: every one that the program and the two plugins load, found by reading
# their imports (objdump), looked up in the folders of the cross build's parts. A
# DLL that is none of Windows' own and is not found there fails the install.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
  OUTPUT_VARIABLE stdcxx_dll OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libwinpthread-1.dll
  OUTPUT_VARIABLE winpthread_dll OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(gcc_runtime_dir "${stdcxx_dll}" DIRECTORY)
get_filename_component(winpthread_dir "${winpthread_dll}" DIRECTORY)
get_target_property(qt_core_dll Qt6::Core IMPORTED_LOCATION_RELEASE)
get_filename_component(qt_bin_dir "${qt_core_dll}" DIRECTORY)
set(TARNWELL_WINDOWS_DLL_DIRS
  "${qt_bin_dir}" "${TARNWELL_WINDOWS_DEPS}/libjpeg-turbo/bin" "${gcc_runtime_dir}" "${winpthread_dir}")
find_program(TARNWELL_OBJDUMP NAMES ${TARNWELL_MINGW}-objdump REQUIRED)

install(FILES $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin> DESTINATION platforms)
install(FILES $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin> DESTINATION styles)
install(CODE "
  set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
  set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
  set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND \"${TARNWELL_OBJDUMP}\")
  set(TARNWELL_STRIP \"${CMAKE_STRIP}\")
  set(TARNWELL_WINDOWS_DLL_DIRS \"${TARNWELL_WINDOWS_DLL_DIRS}\")
  set(TARNWELL_PROGRAM \"$<TARGET_FILE:tarnwell>\")
  set(TARNWELL_PLUGINS \"$<TARGET_FILE:Qt6::QWindowsIntegrationPlugin>;$<TARGET_FILE:Qt6::QWindowsVistaStylePlugin>\")
")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/windows/InstallRuntimeDlls.cmake)

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/licenses/ DESTINATION licenses)

# The portable ZIP.
set(CPACK_PACKAGE_NAME Tarnwell)
set(CPACK_PACKAGE_VENDOR "${TARNWELL_PUBLISHER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
set(CPACK_PACKAGE_FILE_NAME Tarnwell-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_GENERATOR ZIP)
set(CPACK_STRIP_FILES TRUE)
include(CPack)

# The installer: the same tree, installed per user into a folder the user can
# write (%LOCALAPPDATA%\Programs\Tarnwell), with a Start-menu entry that starts
# the program in that folder, the icon, and an uninstaller. makensis runs twice
# (cmake/windows/tarnwell.nsi.in): the first pass makes the uninstaller with its
# own version information, the second the installer that brings it.
find_program(TARNWELL_MAKENSIS makensis)
if(TARNWELL_MAKENSIS)
  set(stage ${PROJECT_BINARY_DIR}/installer-stage)
  set(TARNWELL_INSTALLER_NAME Tarnwell-${PROJECT_VERSION}-win64-setup.exe)
  set(TARNWELL_INSTALLER ${PROJECT_BINARY_DIR}/${TARNWELL_INSTALLER_NAME})
  set(TARNWELL_UNINSTALLER ${PROJECT_BINARY_DIR}/installer-uninstaller/Uninstall.exe)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/tarnwell.nsi.in
    ${PROJECT_BINARY_DIR}/tarnwell.nsi @ONLY)
  add_custom_target(installer
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage} ${PROJECT_BINARY_DIR}/installer-uninstaller
    COMMAND ${CMAKE_COMMAND} --install ${PROJECT_BINARY_DIR} --prefix ${stage} --strip
    COMMAND ${CMAKE_COMMAND} -DSTAGE=${stage} -DLIST=${PROJECT_BINARY_DIR}/tarnwell-uninstall.nsh
      -P ${CMAKE_CURRENT_LIST_DIR}/windows/NsisUninstallList.cmake
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/installer-uninstaller
    COMMAND ${TARNWELL_MAKENSIS} -V2 -DUNINSTALLER_OUT=${TARNWELL_UNINSTALLER}
      ${PROJECT_BINARY_DIR}/tarnwell.nsi
    COMMAND ${CMAKE_COMMAND} -E rm -f ${PROJECT_BINARY_DIR}/tarnwell-uninstaller-pass.exe
    COMMAND ${TARNWELL_MAKENSIS} -V2 ${PROJECT_BINARY_DIR}/tarnwell.nsi
    BYPRODUCTS ${TARNWELL_INSTALLER} ${TARNWELL_UNINSTALLER}
    DEPENDS tarnwell
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
    COMMENT "Making ${TARNWELL_INSTALLER}"
    VERBATIM)
endif()
