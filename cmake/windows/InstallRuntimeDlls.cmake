# Install-time part of TarnwellWindowsPackaging.cmake: copies every DLL that the
# program and its plugins load, apart from Windows' own, beside the program.
file(GET_RUNTIME_DEPENDENCIES
  EXECUTABLES ${TARNWELL_PROGRAM}
  LIBRARIES ${TARNWELL_PLUGINS}
  DIRECTORIES ${TARNWELL_WINDOWS_DLL_DIRS}
  RESOLVED_DEPENDENCIES_VAR resolved
  UNRESOLVED_DEPENDENCIES_VAR unresolved)
# Windows' own DLLs are in no folder of the cross build; Wine's copies of them tell
# them apart from a DLL of ours that is missing.
set(windows_dlls /usr/lib/x86_64-linux-gnu/wine/x86_64-windows)
set(missing)
foreach(dll IN LISTS unresolved)
  string(TOLOWER "${dll}" name)
  if(NOT name MATCHES "^(api-ms-win-|ext-ms-)" AND NOT EXISTS "${windows_dlls}/${name}")
    list(APPEND missing ${dll})
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "DLLs the program loads were not found in ${TARNWELL_WINDOWS_DLL_DIRS}: ${missing}")
endif()
file(INSTALL ${resolved} DESTINATION "${CMAKE_INSTALL_PREFIX}")
