# quorin_embed_files(<target> <function> <header> <dir> <file>...): adds to
# <target> a generated source in which <function>() returns the files'
# texts (line ends as CR LF), see EmbedFiles.cmake.
function(quorin_embed_files target function header dir)
  set(names ${ARGN})
  list(TRANSFORM names PREPEND ${dir}/ OUTPUT_VARIABLE inputs)
  string(REPLACE ";" "," joined "${names}")
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${function}Data.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN_DIR=${dir} -DOUT=${out} -DNAMES=${joined}
            -DFUNCTION=${function} -DHEADER=${header} -P ${PROJECT_SOURCE_DIR}/cmake/EmbedFiles.cmake
    DEPENDS ${inputs} ${PROJECT_SOURCE_DIR}/cmake/EmbedFiles.cmake
    COMMENT "Embedding ${function}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
