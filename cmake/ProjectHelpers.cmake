# Shared build rules. Each folder is one static library made of its *.cc files,
# less the unit tests (*_test.cc), program entry points (*_main.cc) and any
# file the folder names in EXCLUDE.

# The include directory of the folder's libraries: <build>/layers/<folder>,
# holding links to the folders (and single headers) the folder may include,
# as scripts/check-includes gives them, so that a library's own sources
# cannot reach a header of a layer above them. Programs, tests, benchmarks
# and fuzz targets include from the source tree.
function(project_layer_includes target)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(layer ${CMAKE_BINARY_DIR}/layers/${folder})
  execute_process(
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/check-includes --allowed ${folder}
    OUTPUT_VARIABLE entries RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "no include layer for ${folder}/")
  endif()
  string(REPLACE "\n" ";" entries "${entries}")
  foreach(entry IN LISTS entries)
    if(entry STREQUAL "")
      continue()
    endif()
    get_filename_component(parent ${layer}/${entry} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    if(NOT EXISTS ${layer}/${entry})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${entry} ${layer}/${entry} SYMBOLIC)
    endif()
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/scripts/check-includes)
  target_include_directories(${target} PRIVATE ${layer})
endfunction()

function(project_folder_library name)
  cmake_parse_arguments(ARG "" "" "EXCLUDE;DEPENDS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  list(FILTER sources EXCLUDE REGEX "_(test|main)\\.cc$")
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    project_layer_includes(${name})
    target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPENDS})
  endif()
endfunction()

# One GoogleTest executable per folder from its *_test.cc files, linked with
# the folder's library and anything else named. Tests find the built
# programs through PROJECT_BIN_DIR. Tests on a real X display
# (*_desktop_test.cc) go into a second executable, <name>_desktop, whose
# tests never run at the same time as each other: they share one display
# and its keyboard focus.
function(project_test_executable name sources timeout lock)
  add_executable(${name} ${sources})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_TEST_BIN_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE
    PROJECT_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    PROJECT_TEST_BIN_DIR="${PROJECT_TEST_BIN_DIR}"
    PROJECT_SOURCE_ROOT="${PROJECT_SOURCE_DIR}")
  set(properties TIMEOUT ${timeout}
    # One variable only: a list here would be split into properties. (Leak
    # checking is on by default in the asan build.)
    ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/scripts/lsan.supp:print_suppressions=0")
  if(lock)
    list(APPEND properties RESOURCE_LOCK ${lock})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${properties})
  # Tests of the channel run twice: on the fast path (the default) and on
  # the socket alone, as a host that offers no shared region gets it.
  if(ARG_BOTH_CHANNELS)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST TEST_SUFFIX ".socket_only"
      PROPERTIES ${properties} ENVIRONMENT_MODIFICATION "QLINK_SHM=set:0")
  endif()
endfunction()

# BOTH_CHANNELS: run every test a second time with QLINK_SHM=0.
function(project_unit_tests name)
  cmake_parse_arguments(ARG "BOTH_CHANNELS" "TIMEOUT" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
  set(desktop_tests ${tests})
  list(FILTER desktop_tests INCLUDE REGEX "_desktop_test\\.cc$")
  list(FILTER tests EXCLUDE REGEX "_desktop_test\\.cc$")
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  if(tests)
    project_test_executable(${name} "${tests}" ${ARG_TIMEOUT} "")
  endif()
  if(desktop_tests)
    project_test_executable(${name}_desktop "${desktop_tests}" ${ARG_TIMEOUT} x_display)
  endif()
endfunction()

# A program in <build>/bin. Outside the sanitizer and fuzz builds the C++
# run-time is linked in: loading and relocating libstdc++ at each start
# costs a short-lived program (a string tool, a headless tablink) about half
# a millisecond, as long as the rest of its start to the attach. Each shared
# library a start loads costs it more page faults and relocations, so a
# program is linked only with the libraries it calls (--as-needed): one that
# calls no maths function drops the libm the compiler driver adds (the
# drawing takes its maths from libm when it first draws, draw_maths.h).
function(project_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT PROJECT_SANITIZE AND NOT PROJECT_FUZZ)
    target_link_options(${name} PRIVATE -static-libstdc++ -static-libgcc "LINKER:--as-needed")
  endif()
endfunction()

# Include every immediate subfolder of the current folder that has a
# CMakeLists.txt (tests/, bench/ and fuzz/ group their contents by area).
function(project_add_area_subdirectories)
  file(GLOB entries RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  list(SORT entries)
  foreach(entry IN LISTS entries)
    get_filename_component(dir ${entry} DIRECTORY)
    add_subdirectory(${dir})
  endforeach()
endfunction()
