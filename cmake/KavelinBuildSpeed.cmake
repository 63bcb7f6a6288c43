# What keeps the build cheap as the code grows: a compiler cache shared by every clone of the
# repository, unity builds, less debug information by default and a fast linker.

# ccache, keyed on paths relative to the source root so that a second clone (CI's, another
# worktree) reuses the first one's objects. The build directory is hashed out, and absolute paths
# are mapped away from what the compiler writes, so objects do not depend on where the clone is.
# Each build directory keeps its own statistics log, which scripts/build-stats.sh reads.
find_program(KAVELIN_CCACHE ccache)
if(KAVELIN_CCACHE)
  set(CMAKE_CXX_COMPILER_LAUNCHER
    ${CMAKE_COMMAND} -E env
      CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
      CCACHE_NOHASHDIR=true
      CCACHE_SLOPPINESS=include_file_mtime,include_file_ctime,time_macros,locale
      CCACHE_COMPILERCHECK=content
      CCACHE_STATSLOG=${CMAKE_BINARY_DIR}/ccache-stats.log
    ${KAVELIN_CCACHE})
endif()
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=)

# Unity builds: each target compiles its sources in batches, which parses the Qt, QCoro and JSON
# headers once per batch instead of once per file. File-local helpers therefore need names unique
# to their file (or a named namespace), and no `using namespace` may stand at file scope.
option(KAVELIN_UNITY "Compile each target in unity batches" ON)
set(KAVELIN_UNITY_BATCH 8 CACHE STRING "Source files per unity batch")
if(KAVELIN_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${KAVELIN_UNITY_BATCH})
endif()

# Line tables are enough for sanitizer reports and backtraces, and cost a fraction of full
# debug information; -DKAVELIN_DEBUG_INFO=full brings back variables for a debugger.
set(KAVELIN_DEBUG_INFO "line" CACHE STRING "Debug information: none, line or full")
if(KAVELIN_DEBUG_INFO STREQUAL "line")
  set(kavelin_g "-g1")
elseif(KAVELIN_DEBUG_INFO STREQUAL "none")
  set(kavelin_g "-g0")
else()
  set(kavelin_g "-g")
endif()
foreach(config DEBUG RELWITHDEBINFO)
  string(REGEX REPLACE "(^| )-g[0-9]*( |$)" " " CMAKE_CXX_FLAGS_${config} "${CMAKE_CXX_FLAGS_${config}}")
  set(CMAKE_CXX_FLAGS_${config} "${CMAKE_CXX_FLAGS_${config}} ${kavelin_g}")
endforeach()

# lld links the test executables several times faster than the default linker.
find_program(KAVELIN_LLD ld.lld)
if(KAVELIN_LLD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_link_options(-fuse-ld=lld)
endif()
