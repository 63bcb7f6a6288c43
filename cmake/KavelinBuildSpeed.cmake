# What keeps the build cheap as the code grows: a compiler cache shared by every clone of the
# repository, unity builds, less debug information by default and a fast linker.

# ccache, keyed on paths relative to the source root so that a second clone (CI's, another
# worktree) reuses the first one's objects. The build directory is hashed out, and absolute paths
# are mapped away from what the compiler writes, so objects do not depend on where the clone is.
# Each build directory keeps its own statistics log, which scripts/build-stats.sh reads.
find_program(KAVELIN_CCACHE ccache)
if(KAVELIN_CCACHE)
  set(kavelin_launcher ${KAVELIN_CCACHE})
  set(kavelin_launcher_env "")
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # clang's precompiled header differs between clones: its objects are keyed on a checksum of
    # what it was built from instead (cmake/ccache-clang-pch.sh).
    set(kavelin_launcher bash ${CMAKE_SOURCE_DIR}/cmake/ccache-clang-pch.sh ${CMAKE_SOURCE_DIR} ${KAVELIN_CCACHE})
    set(kavelin_launcher_env CCACHE_PCH_EXTSUM=true)
  endif()
  set(CMAKE_CXX_COMPILER_LAUNCHER
    ${CMAKE_COMMAND} -E env
      CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
      CCACHE_NOHASHDIR=true
      CCACHE_SLOPPINESS=include_file_mtime,include_file_ctime,time_macros,locale,pch_defines
      CCACHE_COMPILERCHECK=content
      CCACHE_STATSLOG=${CMAKE_BINARY_DIR}/ccache-stats.log
      ${kavelin_launcher_env}
    ${kavelin_launcher})
endif()
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=)

# Unity builds: each target compiles its sources in batches, which parses the Qt, QCoro and JSON
# headers once per batch instead of once per file. File-local helpers therefore need names unique
# to their file (or a named namespace), and no `using namespace` may stand at file scope.
option(KAVELIN_UNITY "Compile each target in unity batches" ON)
set(KAVELIN_UNITY_BATCH 8 CACHE STRING "Source files per unity batch")
# The module's batches are the largest: its files share the most headers, and a cold build of the
# module in batches of 64 costs about a third less CPU than in batches of 16 (32: a fifth less). An
# edit then recompiles some 30 s of batch: -DKAVELIN_MODULE_UNITY_BATCH=16 for a quicker edit loop.
set(KAVELIN_MODULE_UNITY_BATCH 64 CACHE STRING "Source files per unity batch of the module")
# A test suite's files include much the same module headers and emit the same inline and template
# code: the suites that batches of 16 rebatch cost about a quarter less than in batches of 8
# (tests/CMakeLists.txt).
set(KAVELIN_TEST_UNITY_BATCH 16 CACHE STRING "Source files per unity batch of a test suite")
# The stand-in's files share its tables' and JSON's headers: all of them in one batch cost about
# half the CPU of batches of 8, for a cold build that is never edited (CI's, -DKAVELIN_STANDIN_UNITY_BATCH=64).
set(KAVELIN_STANDIN_UNITY_BATCH ${KAVELIN_UNITY_BATCH} CACHE STRING "Source files per unity batch of the stand-in")
if(KAVELIN_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${KAVELIN_UNITY_BATCH})
endif()

# kavelin_unity_by_folder(<target> <batch>): unity batches drawn per folder instead of along the
# whole target's file list. A file added to a folder then moves only that folder's batches, so a
# merge that adds files leaves every other batch (and its cached object) as it was. A folder with
# fewer than half a batch of files joins its parent's; each folder's files are split into batches of
# about `batch`, evenly.
function(kavelin_unity_by_folder target batch)
  if(NOT KAVELIN_UNITY)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(root ${target} SOURCE_DIR)
  math(EXPR fold_below "${batch} / 2")
  # Folders are keyed "." (the target's own), "./data", "./data/outbox", …
  set(queue "")
  foreach(source ${sources})
    if(NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    get_source_file_property(skip ${source} SKIP_UNITY_BUILD_INCLUSION)
    if(skip)
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${root} OUTPUT_VARIABLE path)
    cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${root} OUTPUT_VARIABLE relative)
    cmake_path(GET relative PARENT_PATH folder)
    set(folder "./${folder}")
    string(REGEX REPLACE "/$" "" folder "${folder}")
    string(MAKE_C_IDENTIFIER "in${folder}" key)
    if(NOT DEFINED ${key})
      kavelin_unity_rank("${folder}" entry)
      list(APPEND queue "${entry}")
    endif()
    list(APPEND ${key} ${source})
  endforeach()
  # Deepest folders first, so that a small folder's files reach its parent before the parent is weighed.
  list(SORT queue)
  set(kept "")
  while(queue)
    list(POP_FRONT queue entry)
    string(REGEX REPLACE "^[0-9]+\\|" "" folder "${entry}")
    string(MAKE_C_IDENTIFIER "in${folder}" key)
    list(LENGTH ${key} count)
    if(count LESS fold_below AND NOT folder STREQUAL ".")
      cmake_path(GET folder PARENT_PATH parent)
      string(MAKE_C_IDENTIFIER "in${parent}" parent_key)
      if(NOT DEFINED ${parent_key})
        kavelin_unity_rank("${parent}" parent_entry)
        list(APPEND queue "${parent_entry}")
        list(SORT queue)
      endif()
      list(APPEND ${parent_key} ${${key}})
      unset(${key})
    else()
      list(APPEND kept "${folder}")
    endif()
  endwhile()
  foreach(folder ${kept})
    string(MAKE_C_IDENTIFIER "in${folder}" key)
    set(files ${${key}})
    list(SORT files)
    list(LENGTH files count)
    math(EXPR parts "(${count} + ${batch} - 1) / ${batch}")
    string(MAKE_C_IDENTIFIER "${folder}" name)
    set(index 0)
    foreach(file ${files})
      math(EXPR part "${index} * ${parts} / ${count}")
      set_property(SOURCE ${file} TARGET_DIRECTORY ${target} PROPERTY UNITY_GROUP "${name}_${part}")
      math(EXPR index "${index} + 1")
    endforeach()
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD_MODE GROUP)
endfunction()

# "<rank>|<folder>", the rank sorting deeper folders first.
function(kavelin_unity_rank folder out)
  string(REGEX REPLACE "[^/]" "" slashes "${folder}")
  string(LENGTH "${slashes}" depth)
  math(EXPR rank "1099 - ${depth}")
  set(${out} "${rank}|${folder}" PARENT_SCOPE)
endfunction()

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
if(KAVELIN_LLD AND CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$")
  add_link_options(-fuse-ld=lld)
endif()

# One precompiled header for the whole build: the Qt, standard-library, QCoro and JSON headers
# that most files include (cmake/pch/kavelin_pch.h), parsed once instead of once per unity batch.
# It is built by a target of its own with the fewest macros (GCC refuses a header built with a
# macro the user lacks), and every target that links Qt reuses it: libraries with -fPIC, and
# executables too, whose Qt-imposed -fPIC comes last. The compiler cache keeps the header too,
# so a second clone gets the same bytes and its objects still hit (a clang header is keyed by its
# checksum instead, see above). Off, every file parses its headers itself,
# which also shows a missing include the header hides.
if(CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$")
  set(kavelin_pch_default ON)
else()
  set(kavelin_pch_default OFF)
endif()
option(KAVELIN_PCH "Share one precompiled header of the outside headers between the targets" ${kavelin_pch_default})
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # No time stamps in the header, so that one served by the cache matches files checked out later;
  # users load it without also naming its source header, whose absolute path would key every
  # object to the clone.
  set(CMAKE_CXX_COMPILE_OPTIONS_CREATE_PCH -Xclang -emit-pch -Xclang -fno-pch-timestamp -Xclang -include -Xclang <PCH_HEADER> -x c++-header)
  set(CMAKE_CXX_COMPILE_OPTIONS_USE_PCH -Xclang -include-pch -Xclang <PCH_FILE>)
endif()

# Whether `target` links Qt6::Core, directly or through what it links.
function(kavelin_links_qt_core target out)
  get_property(known GLOBAL PROPERTY kavelin_qt_core_${target} SET)
  if(known)
    get_property(answer GLOBAL PROPERTY kavelin_qt_core_${target})
    set(${out} ${answer} PARENT_SCOPE)
    return()
  endif()
  set_property(GLOBAL PROPERTY kavelin_qt_core_${target} OFF) # a cycle answers no
  set(answer OFF)
  if(target STREQUAL "Qt6::Core")
    set(answer ON)
  else()
    get_target_property(type ${target} TYPE)
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${target} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND links ${interface})
    endif()
    foreach(link ${links})
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      if(TARGET ${link})
        kavelin_links_qt_core(${link} linked)
        if(linked)
          set(answer ON)
          break()
        endif()
      endif()
    endforeach()
  endif()
  set_property(GLOBAL PROPERTY kavelin_qt_core_${target} ${answer})
  set(${out} ${answer} PARENT_SCOPE)
endfunction()

function(kavelin_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    kavelin_collect_targets(${subdir} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Called once every target exists (end of the top-level CMakeLists.txt).
function(kavelin_share_precompiled_header)
  if(NOT KAVELIN_PCH)
    return()
  endif()
  set(pch_source ${CMAKE_BINARY_DIR}/kavelin_pch.cpp)
  if(NOT EXISTS ${pch_source})
    file(WRITE ${pch_source} "// Only carries the shared precompiled header.\n")
  endif()
  add_library(kavelin_pch OBJECT ${pch_source})
  target_link_libraries(kavelin_pch PRIVATE Qt6::Core QCoro6::Core nlohmann_json::nlohmann_json)
  set_target_properties(kavelin_pch PROPERTIES AUTOMOC OFF UNITY_BUILD OFF)
  target_precompile_headers(kavelin_pch PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch/kavelin_pch.h)
  # The test suites' header: the shared one and QtTest, built with the macros every suite has.
  if(TARGET kavelin_test_support)
    set(test_pch_source ${CMAKE_BINARY_DIR}/kavelin_test_pch.cpp)
    if(NOT EXISTS ${test_pch_source})
      file(WRITE ${test_pch_source} "// Only carries the test suites' precompiled header.\n")
    endif()
    add_library(kavelin_test_pch OBJECT ${test_pch_source})
    target_link_libraries(kavelin_test_pch PRIVATE Qt6::Test Qt6::Widgets Qt6::Network QCoro6::Core
                                                   nlohmann_json::nlohmann_json)
    set_target_properties(kavelin_test_pch PROPERTIES AUTOMOC OFF UNITY_BUILD OFF)
    target_precompile_headers(kavelin_test_pch PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch/kavelin_test_pch.h)
  endif()
  # The suites that link the module and the stand-in: theirs and their fixtures' headers, built with
  # the macros the module and the stand-in give every such suite.
  if(TARGET kavelin_test_pch AND TARGET kavelin_test_services AND TARGET kavelin_standin)
    set(standin_test_pch_source ${CMAKE_BINARY_DIR}/kavelin_standin_test_pch.cpp)
    if(NOT EXISTS ${standin_test_pch_source})
      file(WRITE ${standin_test_pch_source} "// Only carries the stand-in suites' precompiled header.\n")
    endif()
    add_library(kavelin_standin_test_pch OBJECT ${standin_test_pch_source})
    target_link_libraries(kavelin_standin_test_pch PRIVATE kavelin_test_support kavelin_module kavelin_standin
                                                           Qt6::Test Qt6::Widgets Qt6::Network QCoro6::Core
                                                           nlohmann_json::nlohmann_json)
    set_target_properties(kavelin_standin_test_pch PROPERTIES AUTOMOC OFF UNITY_BUILD OFF)
    target_precompile_headers(kavelin_standin_test_pch PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch/kavelin_standin_test_pch.h)
  endif()

  # Options every target has (a sanitizer build's flags, say) are the header's own as well.
  get_directory_property(shared_options DIRECTORY ${PROJECT_SOURCE_DIR} COMPILE_OPTIONS)
  kavelin_collect_targets(${PROJECT_SOURCE_DIR} targets)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$"
       OR target MATCHES "^kavelin(_test|_standin_test)?_pch$")
      continue()
    endif()
    # Flags the header was not built with: hidden visibility (`app`), per-target sanitizers.
    get_target_property(visibility ${target} CXX_VISIBILITY_PRESET)
    get_target_property(options ${target} COMPILE_OPTIONS)
    if(options AND shared_options)
      list(REMOVE_ITEM options ${shared_options})
    endif()
    if(visibility OR "${options}" MATCHES "-fsanitize|-fvisibility")
      continue()
    endif()
    kavelin_links_qt_core(${target} qt)
    set(standin_suite OFF)
    if(TARGET kavelin_standin_test_pch AND target MATCHES "^test_")
      get_target_property(direct ${target} LINK_LIBRARIES)
      if("kavelin_module" IN_LIST direct AND "kavelin_standin" IN_LIST direct)
        set(standin_suite ON)
      endif()
    endif()
    if(qt AND standin_suite)
      target_precompile_headers(${target} REUSE_FROM kavelin_standin_test_pch)
    elseif(qt AND TARGET kavelin_test_pch AND target MATCHES "^test_")
      target_precompile_headers(${target} REUSE_FROM kavelin_test_pch)
    elseif(qt)
      target_precompile_headers(${target} REUSE_FROM kavelin_pch)
      # A program's moc unit is empty or nearly so (its classes are moc'ed in their own files):
      # loading the header would cost it about 2 CPU seconds for nothing.
      get_target_property(automoc ${target} AUTOMOC)
      if(type STREQUAL "EXECUTABLE" AND automoc)
        get_target_property(binary_dir ${target} BINARY_DIR)
        set_source_files_properties(${binary_dir}/${target}_autogen/mocs_compilation.cpp
          TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endif()
  endforeach()
endfunction()

# moc follows every #include of the file it reads, to learn the macros in effect. Through Qt's
# headers that is the whole standard library, some 550 files for each header moc'ed, and two
# thirds of moc's time. The compiler's own include directories (the standard library, the
# system's headers) declare nothing moc looks for, so moc runs without them: what it writes is
# the same byte for byte, at a third of the CPU. Called once every target exists.
function(kavelin_lean_moc)
  if(NOT CMAKE_HOST_UNIX OR NOT TARGET Qt6::moc)
    return()
  endif()
  get_target_property(kavelin_moc Qt6::moc LOCATION)
  set(kavelin_moc_skip "")
  foreach(dir ${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES})
    string(APPEND kavelin_moc_skip " \"${dir}\"")
  endforeach()
  set(wrapper ${CMAKE_BINARY_DIR}/kavelin-moc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/moc-lean.sh.in ${wrapper} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
  kavelin_collect_targets(${PROJECT_SOURCE_DIR} targets)
  foreach(target ${targets})
    get_target_property(automoc ${target} AUTOMOC)
    if(automoc)
      set_target_properties(${target} PROPERTIES AUTOMOC_EXECUTABLE ${wrapper})
    endif()
  endforeach()
endfunction()
