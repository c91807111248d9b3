# Install step (resources/CMakeLists.txt): writes the desktop entry for the prefix
# this install goes to (DESTDIR excluded: the entry is read on the system it is
# installed for).
#  - Path names the installed photograph's folder, since the program reads its
#    photograph from the folder it starts in;
#  - Exec names the installed executable by its full path, so the menu starts it
#    even where the prefix's bin folder is not (yet) on the user's PATH.
cmake_path(ABSOLUTE_PATH TARNWELL_PHOTO_INSTALL_DIR BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}"
  NORMALIZE OUTPUT_VARIABLE photo_dir)
cmake_path(ABSOLUTE_PATH TARNWELL_EXE_INSTALL_DIR BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}"
  NORMALIZE OUTPUT_VARIABLE exe)
cmake_path(APPEND exe tarnwell)
cmake_path(ABSOLUTE_PATH TARNWELL_DESKTOP_DESTINATION BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}"
  NORMALIZE OUTPUT_VARIABLE destination)

# Exec is a command line: a path with a reserved character goes in double quotes,
# where ", `, $ and \ take a backslash; % is the field-code escape.
string(REPLACE "%" "%%" exe "${exe}")
if(exe MATCHES "[] \t\n\"'\\\\><~|&;$*?#()`[]")
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" exe "${exe}")
  set(exe "\"${exe}\"")
endif()
# Both keys are strings, in which a backslash is written twice.
string(REPLACE "\\" "\\\\" exe "${exe}")
string(REPLACE "\\" "\\\\" photo_dir "${photo_dir}")

file(READ "${TARNWELL_DESKTOP_SOURCE}" entry)
string(REPLACE "\nExec=tarnwell\n" "\nPath=${photo_dir}\nExec=${exe}\n" entry "${entry}")
# Installs to different prefixes may run at once: each writes its own copy first.
string(SHA1 staging "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(staging "${TARNWELL_DESKTOP_STAGING}/${staging}/tarnwell.desktop")
file(WRITE "${staging}" "${entry}")
file(INSTALL "${staging}" DESTINATION "${destination}")
