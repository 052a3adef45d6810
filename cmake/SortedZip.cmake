# Run by CPack (CPACK_POST_BUILD_SCRIPTS) once it has made the zip: the zip
# is written again from its staging folder by Info-ZIP's zip, with only
# what a Windows user unpacks and nothing of the machine that made it:
#   - the entries in sorted order (CPack adds them in the order the
#     folder's directory lists them, which depends on the filesystem: ext4
#     hashes the names, tmpfs lists the newest first);
#   - no extra fields (zip -X): CPack's carry each file's access and birth
#     times from the staging folder, which nothing fixes;
#   - each entry's time SOURCE_DATE_EPOCH (string(TIMESTAMP) takes it; the
#     time of this run when it is not set), written in UTC;
#   - the modes the install() rules set (0644, tumble.exe 0755), no folder
#     entries, as CPack's.
find_program(TUMBLE_ZIP zip REQUIRED)
string(TIMESTAMP epoch "%s" UTC)
set(ENV{TZ} UTC0)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.zip$")
    continue()
  endif()
  # The folder the entries' names start from: the staging folder itself,
  # or its parent when the zip has the one top folder.
  set(top ${CPACK_TEMPORARY_DIRECTORY})
  if(CPACK_INCLUDE_TOPLEVEL_DIRECTORY)
    get_filename_component(top ${top} DIRECTORY)
  endif()
  file(GLOB_RECURSE entries LIST_DIRECTORIES false RELATIVE ${top} ${CPACK_TEMPORARY_DIRECTORY}/*)
  list(SORT entries)
  execute_process(COMMAND touch -d @${epoch} ${entries} WORKING_DIRECTORY ${top}
                  RESULT_VARIABLE status)
  list(JOIN entries "\n" list)
  file(WRITE ${package}.list "${list}\n")
  file(REMOVE ${package}.sorted)
  if(status EQUAL 0)
    execute_process(COMMAND ${TUMBLE_ZIP} -X -D -9 -q ${package}.sorted -@
                    INPUT_FILE ${package}.list WORKING_DIRECTORY ${top} RESULT_VARIABLE status)
  endif()
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "could not write ${package} again in sorted order")
  endif()
  file(RENAME ${package}.sorted ${package})
  file(REMOVE ${package}.list)
endforeach()
