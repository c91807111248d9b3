# Writes LIST, the uninstaller's part of the installer: a Delete for every file of
# the staged tree STAGE and an RMDir for every folder, deepest first, so that the
# uninstaller removes exactly what the installer put there.
file(GLOB_RECURSE files RELATIVE "${STAGE}" LIST_DIRECTORIES false "${STAGE}/*")
file(GLOB_RECURSE dirs RELATIVE "${STAGE}" LIST_DIRECTORIES true "${STAGE}/*")
list(REMOVE_ITEM dirs ${files})
list(SORT dirs ORDER DESCENDING)
set(text "")
foreach(f IN LISTS files)
  string(REPLACE "/" "\\" f "${f}")
  string(APPEND text "  Delete \"$INSTDIR\\${f}\"\n")
endforeach()
foreach(d IN LISTS dirs)
  string(REPLACE "/" "\\" d "${d}")
  string(APPEND text "  RMDir \"$INSTDIR\\${d}\"\n")
endforeach()
file(WRITE "${LIST}" "${text}")
