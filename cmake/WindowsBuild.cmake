# The parts of the Windows build after tumble.exe itself: the zip for
# Windows users and the tests that run here, under Wine.

# `make package-windows`: tumble.exe, the README for Windows users and the
# licences of tumble and of what tumble.exe has built in (Allegro,
# AllegroGL, MinGW-w64's run-time code), as text files with Windows line
# ends, which every Notepad shows.  tumble.exe.debug stays beside the zip.
# windows_text_file(SOURCE DESTINATION [HEADING...]): HEADING's strings,
# joined, come first.
function(windows_text_file source destination)
  file(READ ${source} text)
  string(JOIN "" heading ${ARGN})
  string(REPLACE "\r\n" "\n" text "${heading}${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${destination} "${text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${destination} DESTINATION .)
endfunction()
# MinGW-w64's run-time code is in every program it builds.
find_file(MINGW_RUNTIME_COPYRIGHT copyright
          PATHS /usr/share/doc/mingw-w64-x86-64-dev NO_DEFAULT_PATH REQUIRED)
set(TUMBLE_README_TITLE "tumble ${PROJECT_VERSION} for 64-bit Windows")
string(LENGTH "${TUMBLE_README_TITLE}" title_length)
string(REPEAT "=" ${title_length} TUMBLE_README_RULE)
configure_file(data/windows/README.txt.in README.txt @ONLY NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.txt DESTINATION .)
windows_text_file(${PROJECT_SOURCE_DIR}/LICENSE LICENSE.txt)
windows_text_file(${ALLEGRO_LICENSE} LICENSE-Allegro.txt
  "tumble.exe has Allegro ${ALLEGRO_VERSION} built in, under this licence.\n\n")
windows_text_file(${ALLEGROGL_LICENSE} LICENSE-AllegroGL.txt
  "tumble.exe has AllegroGL, the OpenGL add-on of Allegro ${ALLEGRO_VERSION}, built in.\n"
  "AllegroGL may be used under the GPL or the zlib licence; tumble uses it under\n"
  "the zlib licence, which follows.\n\n")
windows_text_file(${MINGW_RUNTIME_COPYRIGHT} LICENSE-MinGW-w64.txt
  "tumble.exe has parts of the MinGW-w64 run-time library built in (its start-up\n"
  "code and C library functions).  These are their licences, as Debian lists them.\n\n")
install(TARGETS tumble RUNTIME DESTINATION .)
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME tumble)
set(CPACK_PACKAGE_VENDOR "The tumble developers")
set(CPACK_PACKAGE_FILE_NAME tumble-${PROJECT_VERSION}-windows-x86_64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
# tumble.exe is stripped already, its debug information moved out.
set(CPACK_STRIP_FILES OFF)
# Its entries in sorted order, whatever the filesystem.
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/SortedZip.cmake)
include(CPack)

include(CTest)
if(NOT BUILD_TESTING)
  return()
endif()

# GoogleTest has no MinGW build in Debian; its sources (package googletest)
# are built here with the same compiler.
set(TUMBLE_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources")
if(NOT EXISTS ${TUMBLE_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest's sources are not in ${TUMBLE_GOOGLETEST_SOURCE} "
                      "(Debian package googletest)")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${TUMBLE_GOOGLETEST_SOURCE} googletest EXCLUDE_FROM_ALL SYSTEM)

# The unit test of the angles, run through the cross-compiling emulator
# (Wine, in a prefix of its own: scripts/wine-run.sh).  One CTest test for
# the whole program, so that Wine starts once.
add_executable(angles_test tests/angles_test.cpp)
target_link_libraries(angles_test PRIVATE tumble_angles GTest::gtest_main tumble_warnings)
target_link_options(angles_test PRIVATE -static)
add_test(NAME angles_test COMMAND angles_test)
set_tests_properties(angles_test PROPERTIES TIMEOUT 120 LABELS unit)

# tumble.exe is a console program that needs no DLL beyond Windows' own,
# hardened, with its icon, version information and manifest, and its debug
# information beside it.
find_program(MINGW_OBJDUMP NAMES ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32-objdump objdump REQUIRED)
add_test(NAME windows_exe_test
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/windows_exe_test.sh
                 $<TARGET_FILE:tumble> ${MINGW_OBJDUMP} ${PROJECT_VERSION} ${PROJECT_SOURCE_DIR})
set_tests_properties(windows_exe_test PROPERTIES TIMEOUT 30 LABELS unit)

# The zip, made as `make package-windows` makes it, in a folder of the test's own.
add_test(NAME windows_zip_test
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/windows_zip_test.sh
                 ${CMAKE_CURRENT_BINARY_DIR}/CPackConfig.cmake $<TARGET_FILE:tumble>)
set_tests_properties(windows_zip_test PROPERTIES TIMEOUT 60 LABELS unit)
