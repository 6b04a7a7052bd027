# Shared build rules: warning flags, sanitizers, and helpers for modules, tests,
# benchmarks and fuzz targets.

set(QEL_WARNINGS -Wall -Wextra)
if(QEL_WERROR)
  list(APPEND QEL_WARNINGS -Werror)
endif()

if(QEL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # Sanitized test executables carry most of their size in debug sections;
  # compressing them at link time keeps a full build's footprint down by a third.
  add_link_options(-Wl,--compress-debug-sections=zlib)
endif()
if(QEL_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Executables are not position-independent: the linker then resolves the
# addresses inside the constant descriptor tables, where a position-independent
# executable would have the loader patch every one of them at start-up.
add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)

# The generated sources (below gen/) among a target's SOURCES.
function(qel_gen_sources_of_ target out_var)
  get_target_property(srcs ${target} SOURCES)
  set(found)
  foreach(s ${srcs})
    string(FIND "${s}" "${CMAKE_BINARY_DIR}/gen/" at)
    if(at EQUAL 0)
      list(APPEND found ${s})
    endif()
  endforeach()
  set(${out_var} ${found} PARENT_SCOPE)
endfunction()

# Ninja makes a generator step attached to a target wait for everything that
# target links, as if the step compiled against it. A second target of no
# dependencies, NAME_generated, owns the target's generator steps too, and
# Ninja keeps only what both targets wait for: nothing. The steps then wait
# for their inputs alone, and what reads the generated files (the
# module-boundary check) compiles nothing first.
function(qel_own_generated_ name)
  qel_gen_sources_of_(${name} gen)
  if(gen)
    add_custom_target(${name}_generated DEPENDS ${gen})
  endif()
endfunction()

# qel_library(NAME SOURCES a.cpp ... DEPS lib ... [PRIVATE_HEADERS a.h ...])
# A module library; its include root is src/, so headers are included as "base/error.h".
# PRIVATE_HEADERS (paths relative to the module's folder) are internal to the
# module, as are headers in an internal/ folder and those named *_internal.h:
# the build fails when another module includes one.
function(qel_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_HEADERS" ${ARGN})
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(h ${ARG_PRIVATE_HEADERS})
    set_property(GLOBAL APPEND PROPERTY QEL_PRIVATE_HEADERS "${rel}/${h}")
  endforeach()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/gen)
  target_compile_options(${name} PRIVATE ${QEL_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  qel_own_generated_(${name})
endfunction()

# qel_test(NAME SOURCES a_test.cpp ... DEPS lib ... LABEL module)
# A GoogleTest executable registered with CTest under the module's label.
function(qel_test name)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;DEPS" ${ARGN})
  if(QEL_FUZZ)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  # Case tables give only the members a case needs.
  target_compile_options(${name} PRIVATE ${QEL_WARNINGS} -Wno-missing-field-initializers)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src)
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABEL}"
    ENVIRONMENT "QEL_SOURCE_DIR=${CMAKE_SOURCE_DIR};QEL_BUILD_DIR=${CMAKE_BINARY_DIR}")
  qel_own_generated_(${name})
endfunction()

# qel_executable(NAME SOURCES ... DEPS ...)
function(qel_executable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${QEL_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  qel_own_generated_(${name})
endfunction()

# qel_fuzz(NAME SOURCES ... DEPS ...): built only in the fuzz configuration.
# Its corpus seeds, if any, are in fuzz/corpus/NAME.
function(qel_fuzz name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT QEL_FUZZ)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  # The targets share fuzz/check.h, included as "fuzz/check.h".
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  set_property(GLOBAL APPEND PROPERTY QEL_FUZZ_TARGETS ${name})
  qel_own_generated_(${name})
endfunction()

# qel_bench(NAME SOURCES ... DEPS ...): a benchmark program in bin/bench/.
function(qel_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT QEL_BENCH OR QEL_FUZZ)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${QEL_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/bench/common)
  target_compile_definitions(${name} PRIVATE QEL_FRESH_RUN="${CMAKE_BINARY_DIR}/bench/tools/fresh-run")
  add_dependencies(${name} fresh-run)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  set_property(GLOBAL APPEND PROPERTY QEL_BENCH_TARGETS ${name})
  qel_own_generated_(${name})
endfunction()

# qel_bench_missing(NAME PEER): the benchmark NAME cannot be built because its
# peer is missing; in its place a program that says so and fails, so that a
# run of every benchmark fails instead of leaving one out.
function(qel_bench_missing name peer)
  if(NOT QEL_BENCH OR QEL_FUZZ)
    return()
  endif()
  message(STATUS "${name}: ${peer} missing; the benchmark fails when run")
  set(script ${CMAKE_BINARY_DIR}/bench/${name})
  file(WRITE ${script} "#!/bin/sh\necho \"${name}: FAILED: the peer ${peer} is missing (install it and configure again)\" >&2\nexit 1\n")
  file(CHMOD ${script} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endfunction()

# The generated sources (below gen/) of the targets of DIR and the folders below it.
function(qel_generated_sources_ dir out_var)
  set(found)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${targets})
    qel_gen_sources_of_(${t} gen)
    list(APPEND found ${gen})
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(d ${subdirs})
    qel_generated_sources_(${d} more)
    list(APPEND found ${more})
  endforeach()
  list(REMOVE_DUPLICATES found)
  set(${out_var} ${found} PARENT_SCOPE)
endfunction()

# Module boundaries: once every module has been read, one build step checks
# that no file includes another module's internal header, nor a module of its own
# layer or above (the layer table of docs/architecture.md; cmake/check_includes.py).
# The generated files count as their modules' own, so the step runs once they are
# written.
function(qel_module_boundaries_)
  get_property(private GLOBAL PROPERTY QEL_PRIVATE_HEADERS)
  list(SORT private)
  string(JOIN "\n" text ${private})
  set(list_file ${CMAKE_BINARY_DIR}/private_headers.txt)
  file(CONFIGURE OUTPUT ${list_file} CONTENT "${text}\n")
  set(globs)
  foreach(area src tests bench fuzz tools)
    foreach(ext h hpp cpp cc)
      list(APPEND globs ${CMAKE_SOURCE_DIR}/${area}/*.${ext})
    endforeach()
  endforeach()
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${globs})
  qel_generated_sources_(${CMAKE_SOURCE_DIR} generated)
  list(FILTER generated INCLUDE REGEX "\\.(h|hpp|cpp|cc)$")  # the files it reads
  set(stamp ${CMAKE_BINARY_DIR}/module_boundaries.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/check_includes.py ${CMAKE_SOURCE_DIR} ${list_file} ${stamp}
            --gen ${CMAKE_BINARY_DIR}/gen
    DEPENDS ${files} ${generated} ${list_file} ${CMAKE_SOURCE_DIR}/cmake/check_includes.py
            ${CMAKE_SOURCE_DIR}/docs/architecture.md
    COMMENT "Checking module boundaries"
    VERBATIM)
  add_custom_target(module_boundaries ALL DEPENDS ${stamp})
  # Errors are wrapped, never rebuilt from another error's text (cmake/check_errors.py).
  set(errors_stamp ${CMAKE_BINARY_DIR}/error_wrapping.stamp)
  add_custom_command(OUTPUT ${errors_stamp}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/check_errors.py ${CMAKE_SOURCE_DIR} ${errors_stamp}
    DEPENDS ${files} ${CMAKE_SOURCE_DIR}/cmake/check_errors.py
    COMMENT "Checking error wrapping"
    VERBATIM)
  add_custom_target(error_wrapping ALL DEPENDS ${errors_stamp})
  if(NOT QEL_FUZZ)
    add_test(NAME module_boundaries_check COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/check_includes_test.py)
    set_tests_properties(module_boundaries_check PROPERTIES LABELS build)
    add_test(NAME error_wrapping_check COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/check_errors_test.py)
    set_tests_properties(error_wrapping_check PROPERTIES LABELS build)
    # Every path and target the README and docs/ name exists.
    add_test(NAME documents_check COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/check_docs.py ${CMAKE_SOURCE_DIR})
    add_test(NAME documents_check_test COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/check_docs_test.py)
    set_tests_properties(documents_check documents_check_test PROPERTIES LABELS build)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL qel_module_boundaries_)

# qel_add_subfolders(DIR): adds every folder of DIR that has a CMakeLists.txt,
# in name order, so module owners stay out of each other's files.
function(qel_add_subfolders dir)
  file(GLOB children LIST_DIRECTORIES true "${dir}/*")
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
