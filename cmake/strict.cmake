# korvalin_strict: the project's own libraries and programs build with KORVALIN_WARNINGS (set by
# the including project) and, but for programs, without exceptions.
function(korvalin_strict target)
  target_compile_options(${target} PRIVATE ${KORVALIN_WARNINGS})
  get_target_property(kind ${target} TYPE)
  if(NOT kind STREQUAL "EXECUTABLE")
    target_compile_options(${target} PRIVATE -fno-exceptions)
  endif()
endfunction()
