# Run by `cmake --install`: the sample service unit, with its ExecStart pointing at the
# installed binary, into KELPVANE_UNIT_DIR (the examples of the documentation folder, or
# for the Debian package the system's unit directory).
foreach(dir KELPVANE_SBINDIR KELPVANE_UNIT_DIR)
  if(NOT IS_ABSOLUTE "${${dir}}")
    set(${dir} "${CMAKE_INSTALL_PREFIX}/${${dir}}")
  endif()
endforeach()
file(READ "${KELPVANE_UNIT_SOURCE}" unit)
string(REGEX REPLACE "\nExecStart=[^\n]*" "\nExecStart=${KELPVANE_SBINDIR}/kelpvane" unit "${unit}")
# One work copy per destination, so that installs into different places at the same
# time do not write over each other's.
string(SHA1 destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}${KELPVANE_UNIT_DIR}")
set(work "${KELPVANE_UNIT_WORK_DIR}/${destination}/kelpvane.service")
file(WRITE "${work}" "${unit}")
file(INSTALL "${work}" DESTINATION "${KELPVANE_UNIT_DIR}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
