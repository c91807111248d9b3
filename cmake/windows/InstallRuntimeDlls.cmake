# Install-time part of TarnwellWindowsPackaging.cmake: copies every DLL that the
# program and its plugins load, directly or through one another, apart from
# Windows' own, beside the program.
#
# CMake looks imported names up as Windows does, without regard to case, but on
# this file system its lower-cased names miss files such as Qt6Core.dll: names
# it leaves unresolved are looked up here, and their own imports read in turn.
cmake_policy(PUSH)
cmake_policy(VERSION 3.25)
set(windows_dlls /usr/lib/x86_64-linux-gnu/wine/x86_64-windows)
set(available)
foreach(dir IN LISTS TARNWELL_WINDOWS_DLL_DIRS)
  file(GLOB dlls "${dir}/*.dll")
  list(APPEND available ${dlls})
endforeach()

set(scan_executables ${TARNWELL_PROGRAM})
set(scan_libraries ${TARNWELL_PLUGINS})
set(found)
set(seen)
while(scan_executables OR scan_libraries)
  set(arguments)
  if(scan_executables)
    list(APPEND arguments EXECUTABLES ${scan_executables})
  endif()
  if(scan_libraries)
    list(APPEND arguments LIBRARIES ${scan_libraries})
  endif()
  file(GET_RUNTIME_DEPENDENCIES ${arguments}
    DIRECTORIES ${TARNWELL_WINDOWS_DLL_DIRS}
    RESOLVED_DEPENDENCIES_VAR resolved
    UNRESOLVED_DEPENDENCIES_VAR unresolved)
  set(scan_executables)
  set(scan_libraries)
  foreach(dll IN LISTS resolved)
    if(NOT dll IN_LIST found)
      list(APPEND found ${dll})
      list(APPEND scan_libraries ${dll})
    endif()
  endforeach()
  set(missing)
  foreach(dll IN LISTS unresolved)
    string(TOLOWER "${dll}" name)
    if(name IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${name})
    set(match)
    foreach(candidate IN LISTS available)
      get_filename_component(candidate_name "${candidate}" NAME)
      string(TOLOWER "${candidate_name}" candidate_name)
      if(candidate_name STREQUAL name)
        set(match ${candidate})
        break()
      endif()
    endforeach()
    if(match)
      if(NOT match IN_LIST found)
        list(APPEND found ${match})
        list(APPEND scan_libraries ${match})
      endif()
    elseif(NOT name MATCHES "^(api-ms-win-|ext-ms-)" AND NOT EXISTS "${windows_dlls}/${name}")
      # Windows' own DLLs are in no folder of the cross build; Wine's copies of
      # them tell them apart from a DLL of ours that is missing.
      list(APPEND missing ${dll})
    endif()
  endforeach()
  if(missing)
    message(FATAL_ERROR "DLLs the program loads were not found in ${TARNWELL_WINDOWS_DLL_DIRS}: ${missing}")
  endif()
endwhile()
list(REMOVE_DUPLICATES found)
file(INSTALL ${found} DESTINATION "${CMAKE_INSTALL_PREFIX}")
# A stripped install (cpack, --strip) strips these too: the runtime DLLs of
# Debian's MinGW-w64 carry their debugging information.
if(CMAKE_INSTALL_DO_STRIP)
  foreach(dll IN LISTS found)
    get_filename_component(name "${dll}" NAME)
    execute_process(COMMAND "${TARNWELL_STRIP}" --strip-unneeded "${CMAKE_INSTALL_PREFIX}/${name}"
      COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
endif()
cmake_policy(POP)
