# The parts of the Windows build after tumble.exe itself: the zip for
# Windows users and the tests that run here, under Wine.

# `make package-windows`: tumble.exe, the README and the licence, as text
# files with Windows line ends.
configure_file(README.md README.txt @ONLY NEWLINE_STYLE CRLF)
configure_file(LICENSE LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
install(TARGETS tumble RUNTIME DESTINATION .)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.txt ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt
        DESTINATION .)
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME tumble)
set(CPACK_PACKAGE_VENDOR "The tumble developers")
set(CPACK_PACKAGE_FILE_NAME tumble-${PROJECT_VERSION}-windows-x86_64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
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

# tumble.exe is a console program that needs no DLL beyond Windows' own.
find_program(MINGW_OBJDUMP NAMES ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32-objdump objdump REQUIRED)
add_test(NAME windows_exe_test
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/windows_exe_test.sh
                 $<TARGET_FILE:tumble> ${MINGW_OBJDUMP})
set_tests_properties(windows_exe_test PROPERTIES TIMEOUT 30 LABELS unit)
