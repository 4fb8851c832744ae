# One INTERFACE target carries warnings, floating-point and sanitizer flags to
# every target of the project; nothing goes through global CMAKE_CXX_FLAGS.
add_library(nuvo_flags INTERFACE)
add_library(nuvo::flags ALIAS nuvo_flags)
target_compile_options(nuvo_flags INTERFACE
  -Wall -Wextra
  # Results must not depend on whether the compiler fuses multiply-adds.
  -ffp-contract=off)
if(NUVO_WERROR)
  target_compile_options(nuvo_flags INTERFACE -Werror)
endif()
if(NUVO_BUILD_FUZZ)
  # Instrument every target for coverage, so the fuzzers see into the readers.
  target_compile_options(nuvo_flags INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  target_link_options(nuvo_flags INTERFACE -fsanitize=address,undefined)
endif()
if(NUVO_SANITIZE)
  target_compile_options(nuvo_flags INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(nuvo_flags INTERFACE -fsanitize=address,undefined)
endif()
if(NUVO_TSAN)
  # GCC's object-size tracking misreads some copies into freshly allocated objects
  # once the code is instrumented (stringop-overflow on a vtable pointer).
  target_compile_options(nuvo_flags INTERFACE -fsanitize=thread -fno-omit-frame-pointer
    $<$<CXX_COMPILER_ID:GNU>:-Wno-stringop-overflow>)
  target_link_options(nuvo_flags INTERFACE -fsanitize=thread)
endif()

# nuvo_install_target(<target>): export <target> in the installed CMake package.
function(nuvo_install_target tgt)
  set_property(GLOBAL APPEND PROPERTY NUVO_INSTALL_TARGETS ${tgt})
endfunction()

# nuvo_add_subdirectories([EXCLUDE <dir>...]): adds every sub-folder of the current
# folder that has a CMakeLists.txt, in name order.
function(nuvo_add_subdirectories)
  cmake_parse_arguments(ARG "" "" "EXCLUDE" ${ARGN})
  file(GLOB _dirs LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _dirs)
  foreach(_d ${_dirs})
    if(NOT _d IN_LIST ARG_EXCLUDE AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_d}/CMakeLists.txt)
      add_subdirectory(${_d})
    endif()
  endforeach()
endfunction()
