# Warnings for our own code (third-party headers come in as SYSTEM includes).
add_library(kelvane_warnings INTERFACE)
target_compile_options(kelvane_warnings INTERFACE -Wall -Wextra -Wno-unused-parameter)

# Collects the C++ sources of the given folders (recursively) into VAR.
function(kelvane_glob_sources VAR)
  set(_all)
  foreach(_dir IN LISTS ARGN)
    file(GLOB_RECURSE _found CONFIGURE_DEPENDS
         ${CMAKE_SOURCE_DIR}/${_dir}/*.cpp ${CMAKE_SOURCE_DIR}/${_dir}/*.c)
    list(APPEND _all ${_found})
  endforeach()
  set(${VAR} ${_all} PARENT_SCOPE)
endfunction()
