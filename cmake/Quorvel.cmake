# Helpers shared by the component CMakeLists.

# qv_component(NAME SOURCES a.cpp ... DEPS target ...): one static library per folder. DEPS are the
# components (and libraries) it may use. Its headers are seen through its own include root, in
# which only its folder appears (build/include/NAME/<folder> links to src/<folder>): a target sees
# its own headers and those of the components it links, so an include of a higher layer fails.
function(qv_component name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  set(root ${CMAKE_BINARY_DIR}/include/${name})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${folder} SYMBOLIC)
  target_include_directories(${name} PUBLIC ${root})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# qv_test(NAME SOURCES a_test.cpp ... DEPS target ...): one GoogleTest executable, cases registered with CTest.
# It sees tests/ and the headers of the components it links, as a component does.
function(qv_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    QV_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    QV_BINARY_DIR="${CMAKE_BINARY_DIR}"
    QV_SHARED_DATA_DIR="${QUORVEL_SHARED_DATA_DIR}")
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endfunction()

# qv_folder_component(NAME DEPS ...): a component made of every .cpp in the calling folder.
function(qv_folder_component name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  qv_component(${name} SOURCES ${sources} DEPS ${ARG_DEPS})
endfunction()

# qv_folder_test(NAME DEPS ...): one test executable of every *_test.cpp in the calling folder.
function(qv_folder_test name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(sources)
    qv_test(${name} SOURCES ${sources} DEPS ${ARG_DEPS})
  endif()
endfunction()

# qv_generated_source(TARGET SCRIPT tools/x.cmake OUTPUT file.cpp DEFINES -DNAME=value ... DEPENDS input ...
#                     COMMENT text): a source of TARGET written at build time by a CMake script.
function(qv_generated_source target)
  cmake_parse_arguments(ARG "" "SCRIPT;OUTPUT;COMMENT" "DEFINES;DEPENDS" ${ARGN})
  add_custom_command(
    OUTPUT ${ARG_OUTPUT}
    COMMAND ${CMAKE_COMMAND} ${ARG_DEFINES} -DOUTPUT=${ARG_OUTPUT} -P ${ARG_SCRIPT}
    DEPENDS ${ARG_DEPENDS} ${ARG_SCRIPT}
    COMMENT "${ARG_COMMENT}"
    VERBATIM)
  target_sources(${target} PRIVATE ${ARG_OUTPUT})
endfunction()
