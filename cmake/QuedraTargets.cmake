# quedra_library(<folder> SOURCES ... DEPS ...): one static library per src/ folder,
# named quedra_<folder>, whose headers are included as "<folder>/Header.h".
function(quedra_library folder)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(quedra_${folder} STATIC ${ARG_SOURCES})
  target_include_directories(quedra_${folder} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(quedra_${folder} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  target_compile_options(quedra_${folder} PRIVATE -Wall -Wextra)
endfunction()

# quedra_test(<name> SOURCES ... DEPS ... [LABELS ...]): one QtTest executable run by ctest, in a
# sandbox of its own (cmake/isolated-test.sh): home, XDG and runtime directories, TMPDIR, no session
# bus; it fails when it leaves a process behind.
set(QUEDRA_ISOLATED_TEST ${CMAKE_CURRENT_LIST_DIR}/isolated-test.sh)
set(QUEDRA_WITH_XVFB ${CMAKE_CURRENT_LIST_DIR}/with-xvfb.sh)
function(quedra_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS;ENV;WRAPPER" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test ${ARG_DEPS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  add_test(NAME ${name} COMMAND ${QUEDRA_ISOLATED_TEST} ${ARG_WRAPPER} $<TARGET_FILE:${name}>)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QUEDRA_BUILD_DIR=${PROJECT_BINARY_DIR};${ARG_ENV}")
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()
