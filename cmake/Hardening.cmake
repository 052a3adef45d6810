# The Linux build hardened as Debian builds its packages (dpkg-buildflags
# with hardening=+all), for tumble's own code (everything built with
# tumble_warnings), on amd64 and arm64 alike:
#   -fstack-protector-strong, -fstack-clash-protection
#   -D_FORTIFY_SOURCE=3 (2 where the C library has no level 3), in the
#     optimised builds only, where it can work, and not under the sanitizers,
#     which check the same calls themselves
#   -Wl,-z,relro,-z,now: relocations read-only, bound at start-up
#   PIE
#   -fcf-protection on x86 (its branch and return checks), and
#     -mbranch-protection=standard on arm64 (pointer authentication and BTI),
#     where the compiler has it.
# Each is left out when the caller's flags (CXXFLAGS, CPPFLAGS, LDFLAGS:
# cmake/CallerFlags.cmake) already choose it, on or off, so a packager's
# own choice stands and nothing is given twice.

include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckPIESupported)

set(caller_flags "${CMAKE_CXX_FLAGS} ${CMAKE_EXE_LINKER_FLAGS}")
add_library(tumble_hardening INTERFACE)

if(NOT caller_flags MATCHES "-f(no-)?stack-protector")
  target_compile_options(tumble_hardening INTERFACE -fstack-protector-strong)
endif()
check_cxx_compiler_flag(-fstack-clash-protection TUMBLE_HAVE_STACK_CLASH_PROTECTION)
if(TUMBLE_HAVE_STACK_CLASH_PROTECTION AND NOT caller_flags MATCHES "-f(no-)?stack-clash-protection")
  target_compile_options(tumble_hardening INTERFACE -fstack-clash-protection)
endif()

# The compiler may define _FORTIFY_SOURCE itself (Ubuntu's does); then it
# stands as the caller's choice would.
if(NOT caller_flags MATCHES "_FORTIFY_SOURCE" AND NOT TUMBLE_SANITIZE)
  check_cxx_source_compiles("
    #include <cstring>
    #ifdef _FORTIFY_SOURCE
    #error the compiler chooses the level itself
    #endif
    int main() { return 0; }" TUMBLE_FORTIFY_UNSET)
  set(CMAKE_REQUIRED_FLAGS -O2)
  set(CMAKE_REQUIRED_DEFINITIONS -D_FORTIFY_SOURCE=3)
  check_cxx_source_compiles("
    #include <cstring>
    #if !defined(__USE_FORTIFY_LEVEL) || __USE_FORTIFY_LEVEL < 3
    #error the C library has no level 3
    #endif
    int main() { return 0; }" TUMBLE_HAVE_FORTIFY_3)
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_DEFINITIONS)
  if(TUMBLE_FORTIFY_UNSET)
    if(TUMBLE_HAVE_FORTIFY_3)
      set(fortify_level 3)
    else()
      set(fortify_level 2)
    endif()
    target_compile_definitions(tumble_hardening INTERFACE
      $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=${fortify_level}>)
  endif()
endif()

set(relro_options "")
if(NOT caller_flags MATCHES "-z,? *(no)?relro")
  list(APPEND relro_options LINKER:-z,relro)
endif()
if(NOT caller_flags MATCHES "-z,? *(now|lazy)")
  list(APPEND relro_options LINKER:-z,now)
endif()
target_link_options(tumble_hardening INTERFACE ${relro_options})

if(NOT caller_flags MATCHES "-f(no-)?(pie|PIE)|-(no-)?pie")
  check_pie_supported(LANGUAGES CXX)
  set_property(TARGET tumble_hardening PROPERTY INTERFACE_POSITION_INDEPENDENT_CODE ON)
endif()

if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|i.86")
  set(control_flow -fcf-protection)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "aarch64|arm64")
  set(control_flow -mbranch-protection=standard)
endif()
if(control_flow AND NOT caller_flags MATCHES "-fcf-protection|-mbranch-protection")
  check_cxx_compiler_flag(${control_flow} TUMBLE_HAVE_CONTROL_FLOW_PROTECTION)
  if(TUMBLE_HAVE_CONTROL_FLOW_PROTECTION)
    target_compile_options(tumble_hardening INTERFACE ${control_flow})
  endif()
endif()

target_link_libraries(tumble_warnings INTERFACE tumble_hardening)
