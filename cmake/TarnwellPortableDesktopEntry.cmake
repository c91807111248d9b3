# CPack step, run on the staged tree before it is packed. A portable folder has
# no fixed place, so its desktop entry is the plain one, without the Path and
# full Exec path the install wrote for the staging folder.
set(entry_file "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${CPACK_TARNWELL_DESKTOP_ENTRY}")
if(EXISTS "${entry_file}")
  file(COPY_FILE "${CPACK_TARNWELL_DESKTOP_SOURCE}" "${entry_file}")
endif()
