# Warnings are on for our own targets and kept clean. -Wsubobject-linkage is off because unity
# batches make GCC see a test class that holds a file-local type as if it lived in a header.
function(kavelin_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers
                         $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endfunction()
