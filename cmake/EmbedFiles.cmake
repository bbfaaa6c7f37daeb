# embed_files(TARGET OUT_DIR DIR FILE SYMBOL [FILE SYMBOL ...]): compiles each FILE (a path, absolute
# or under DIR) into TARGET as LMX::<SYMBOL>(), through a source generated at build time by
# EmbedFile.cmake.
function(embed_files target out_dir dir)
  set(_args ${ARGN})
  set(_sources)
  while(_args)
    list(POP_FRONT _args _file _symbol)
    get_filename_component(_in ${_file} ABSOLUTE BASE_DIR ${dir})
    if(NOT EXISTS ${_in})
      message(FATAL_ERROR "${_in} is missing: run scripts/setup (it installs the font packages).")
    endif()
    set(_out ${out_dir}/${_symbol}.cpp)
    add_custom_command(OUTPUT ${_out}
      COMMAND ${CMAKE_COMMAND} -DINPUT=${_in} -DOUTPUT=${_out} -DSYMBOL=${_symbol}
              -P ${CMAKE_SOURCE_DIR}/cmake/EmbedFile.cmake
      DEPENDS ${_in} ${CMAKE_SOURCE_DIR}/cmake/EmbedFile.cmake
      COMMENT "Embedding ${_in}"
      VERBATIM)
    list(APPEND _sources ${_out})
  endwhile()
  target_sources(${target} PRIVATE ${_sources})
endfunction()
