# Run for the Debian package after the ordinary install: the man page compressed in
# place and the changelog compressed into the documentation folder, as Debian wants them
# (gzip -9, without a name or time stamp, so that the package is reproducible).
foreach(dir KELPVANE_MAN_PAGE_DIR KELPVANE_DOC_DIR)
  if(NOT IS_ABSOLUTE "${${dir}}")
    set(${dir} "${CMAKE_INSTALL_PREFIX}/${${dir}}")
  endif()
  set(${dir} "$ENV{DESTDIR}${${dir}}")
endforeach()
execute_process(COMMAND gzip -9nf "${KELPVANE_MAN_PAGE_DIR}/kelpvane.8" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "could not compress ${KELPVANE_MAN_PAGE_DIR}/kelpvane.8")
endif()
execute_process(COMMAND gzip -9n -c "${KELPVANE_CHANGELOG}"
                OUTPUT_FILE "${KELPVANE_DOC_DIR}/changelog.gz" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "could not compress ${KELPVANE_CHANGELOG}")
endif()
file(CHMOD "${KELPVANE_MAN_PAGE_DIR}/kelpvane.8.gz" "${KELPVANE_DOC_DIR}/changelog.gz"
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
