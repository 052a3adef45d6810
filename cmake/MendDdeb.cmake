# Run by CPack (CPACK_POST_BUILD_SCRIPTS) once it has built the packages:
# the debug symbols package is mended as scripts/mend-ddeb.sh says.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.ddeb$")
    execute_process(COMMAND ${CPACK_TUMBLE_SOURCE_DIR}/scripts/mend-ddeb.sh ${package}
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "scripts/mend-ddeb.sh failed on ${package}")
    endif()
  endif()
endforeach()
