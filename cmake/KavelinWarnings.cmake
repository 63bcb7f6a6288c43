# Warnings are on for our own targets and kept clean.
function(kavelin_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
endfunction()
