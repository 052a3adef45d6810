# Run by CPack (CPACK_POST_BUILD_SCRIPTS) once it has built the packages:
# tumble's .deb and its debug symbols package are mended as
# scripts/mend-debs.sh says, the latter written under its Debian name
# (tumble-dbgsym_VERSION_ARCH.deb) beside the .deb.  CPack copies its own
# .ddeb there too, which `make package` removes.
set(deb "")
set(ddeb "")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.ddeb$")
    set(ddeb ${package})
  elseif(package MATCHES "\\.deb$")
    set(deb ${package})
  endif()
endforeach()
if(NOT deb OR NOT ddeb)
  message(FATAL_ERROR "CPack made no .deb and debug symbols package to mend: ${CPACK_PACKAGE_FILES}")
endif()
execute_process(COMMAND ${CPACK_TUMBLE_SOURCE_DIR}/scripts/mend-debs.sh ${deb} ${ddeb}
                        ${CPACK_OBJCOPY_EXECUTABLE} ${CPACK_OUTPUT_FILE_PREFIX}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "scripts/mend-debs.sh failed on ${deb} and ${ddeb}")
endif()
