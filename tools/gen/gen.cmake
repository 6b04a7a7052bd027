# rt_generate(<out-var> NAME <name> [DIR <subdir>] DEFS <file>... [CHUNKS <n>])
#
# Runs tools/gen/gen.py at build time on the definition files (paths relative
# to the project root, or absolute) and sets <out-var> to the generated
# sources: build/<cfg>/gen/<subdir>/<name>.h, <name>_table.cpp and
# <name>_0.cpp .. <name>_<n-1>.cpp (the descriptors split over n translation
# units; default 1). Add the sources to a qel_library linking `rt`; include
# the header as "<subdir>/<name>.h".
#
# Modules under src/ are configured before tools/, so callers include this
# file themselves:
#   include(${CMAKE_SOURCE_DIR}/tools/gen/gen.cmake)
include_guard(GLOBAL)

function(rt_generate out_var)
  set(script ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/gen.py)
  cmake_parse_arguments(ARG "" "NAME;DIR;CHUNKS" "DEFS" ${ARGN})
  if(NOT ARG_NAME OR NOT ARG_DEFS)
    message(FATAL_ERROR "rt_generate needs NAME and DEFS")
  endif()
  if(NOT ARG_CHUNKS)
    set(ARG_CHUNKS 1)
  endif()
  set(outdir ${CMAKE_BINARY_DIR}/gen)
  set(prefix "")
  if(ARG_DIR)
    set(outdir ${outdir}/${ARG_DIR})
    set(prefix ${ARG_DIR})
  endif()
  set(outputs ${outdir}/${ARG_NAME}.h ${outdir}/${ARG_NAME}_fwd.h ${outdir}/${ARG_NAME}_table.cpp)
  math(EXPR last "${ARG_CHUNKS} - 1")
  foreach(i RANGE ${last})
    list(APPEND outputs ${outdir}/${ARG_NAME}_${i}.cpp)
  endforeach()
  set(defs)
  foreach(d ${ARG_DEFS})
    if(IS_ABSOLUTE ${d})
      list(APPEND defs ${d})
    else()
      list(APPEND defs ${CMAKE_SOURCE_DIR}/${d})
    endif()
  endforeach()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${Python3_EXECUTABLE} ${script} --out ${outdir} --name ${ARG_NAME}
            --chunks ${ARG_CHUNKS} --include-prefix "${prefix}" ${defs}
    DEPENDS ${script} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/definitions.py ${defs}
    COMMENT "Generating records ${ARG_NAME}"
    VERBATIM)
  # The generated units hold constant tables and defaulted members: line
  # tables are debug information enough for them, their constant tables need
  # no sanitizer redzones (which would also have to be registered at start-up,
  # one by one), and the undefined-behaviour checks of compiler-written
  # member-wise copies double their build time and quadruple their code.
  # AddressSanitizer stays on. Optimised builds take -O1 for them: their code
  # is member-wise glue that -O2 hardly speeds up, at a third more build time.
  set(gen_opts)
  if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    list(APPEND gen_opts -g1)
  else()
    list(APPEND gen_opts -O1)
  endif()
  if(QEL_SANITIZE OR QEL_FUZZ)
    list(APPEND gen_opts -fno-sanitize=undefined)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      list(APPEND gen_opts --param=asan-globals=0)
    else()
      list(APPEND gen_opts -mllvm -asan-globals=0)
    endif()
  endif()
  set(units ${outputs})
  list(FILTER units INCLUDE REGEX "\\.cpp$")
  set_source_files_properties(${units} PROPERTIES COMPILE_OPTIONS "${gen_opts}")
  set(${out_var} ${outputs} PARENT_SCOPE)
endfunction()

# rt_static_init_test(<test-name> <library> <label>): fails when an object of
# the library (its generated descriptor units above all) runs code before main.
function(rt_static_init_test name lib label)
  if(QEL_FUZZ)
    return()
  endif()
  add_test(NAME ${name}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/gen/check_static_init.py $<TARGET_OBJECTS:${lib}>)
  set_tests_properties(${name} PROPERTIES LABELS "${label}")
endfunction()

# methods_generate(<out-var> DEF <file> DIR <subdir>): the request wrappers of
# a method list (tools/gen/gen_methods.py) into gen/<subdir>/methods.{h,cpp},
# the header included as "<subdir>/methods.h".
function(methods_generate out_var)
  cmake_parse_arguments(ARG "" "DEF;DIR" "" ${ARGN})
  set(def ${CMAKE_SOURCE_DIR}/${ARG_DEF})
  set(outdir ${CMAKE_BINARY_DIR}/gen/${ARG_DIR})
  add_custom_command(
    OUTPUT ${outdir}/methods.h ${outdir}/methods.cpp
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/gen/gen_methods.py --out ${outdir}
            --header ${ARG_DIR}/methods.h ${def}
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/gen/gen_methods.py ${def}
    COMMENT "Generating request wrappers of ${ARG_DEF}"
    VERBATIM)
  set(${out_var} ${outdir}/methods.h ${outdir}/methods.cpp PARENT_SCOPE)
endfunction()
