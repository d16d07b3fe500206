# The shared precompiled headers: QtCore, QCoro's tasks and the standard library, which nearly every
# file includes and which took about a third of a test file's compile time to parse. One target
# builds them once; every target compiling our own sources reuses them.
#
# Only headers that test no per-target macro belong here (QtTest does: QT_GUI_LIB,
# QT_TESTCASE_BUILDDIR), or GCC would refuse the set for most targets and parse everything again.
set(QUEDRA_COMMON_HEADERS
    <QObject> <QString> <QStringList> <QByteArray> <QList> <QHash> <QMap> <QSet> <QVariant> <QUrl>
    <QDateTime> <QFile> <QDir> <QFileInfo> <QSaveFile> <QJsonDocument> <QJsonObject> <QJsonArray>
    <QTimer> <QPointer> <QThread> <QMutex> <QUuid> <QCoreApplication> <QLoggingCategory>
    <QCoroTask> <QCoroSignal> <QCoroTimer> <QCoroFuture>
    <algorithm> <chrono> <functional> <memory> <optional> <utility> <variant> <vector>)

# QtTest without the definitions Qt6::Test gives each target (QT_TESTCASE_BUILDDIR and _SOURCEDIR,
# for QFINDTESTDATA, which no test uses): with them no two test programs could share headers.
add_library(quedra_qttest INTERFACE)
target_link_libraries(quedra_qttest INTERFACE $<LINK_ONLY:Qt6::Test> Qt6::Core)
target_include_directories(quedra_qttest SYSTEM INTERFACE $<TARGET_PROPERTY:Qt6::Test,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_definitions(quedra_qttest INTERFACE QT_TESTLIB_LIB)

if(QUEDRA_PRECOMPILED_HEADERS)
  add_library(quedra_pch STATIC ${CMAKE_CURRENT_LIST_DIR}/pch.cpp)
  set_target_properties(quedra_pch PROPERTIES AUTOMOC OFF)
  target_link_libraries(quedra_pch PRIVATE Qt6::Core QCoro6::Core)
  target_precompile_headers(quedra_pch PRIVATE ${QUEDRA_COMMON_HEADERS})

endif()
if(QUEDRA_PRECOMPILED_HEADERS AND QUEDRA_BUILD_TESTS)
  # The test programs' set adds QtTest with QtGui and QtNetwork: every test program links those
  # two, so that QtTest's own checks of QT_GUI_LIB and QT_NETWORK_LIB come out the same in all.
  add_library(quedra_test_pch STATIC ${CMAKE_CURRENT_LIST_DIR}/pch.cpp)
  set_target_properties(quedra_test_pch PROPERTIES AUTOMOC OFF)
  target_link_libraries(quedra_test_pch PRIVATE quedra_qttest Qt6::Gui Qt6::Network QCoro6::Core)
  target_precompile_headers(quedra_test_pch PRIVATE ${QUEDRA_COMMON_HEADERS}
    <QTest> <QSignalSpy> <QTemporaryDir> <QNetworkAccessManager> <QNetworkReply>)
endif()

# Applies the shared headers to every target below dir that compiles a source file of ours (Qt's
# generated targets, such as the QML module's caches, include none of them). A program's moc file
# collection is left out: its classes include their moc output themselves, so the collection is
# nearly always empty, and loading the headers would cost more than it holds.
function(quedra_share_precompiled_headers dir)
  if(NOT QUEDRA_PRECOMPILED_HEADERS)
    return()
  endif()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(target MATCHES "^quedra_(test_)?pch$" OR NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    get_target_property(test_program ${target} QUEDRA_TEST_PROGRAM)
    set(headers quedra_pch)
    if(test_program)
      set(headers quedra_test_pch)
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    foreach(source IN LISTS sources)
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} OUTPUT_VARIABLE source)
      if(source MATCHES "\\.cpp$" AND source MATCHES "^${PROJECT_SOURCE_DIR}/" AND NOT source MATCHES "^${PROJECT_BINARY_DIR}/")
        target_precompile_headers(${target} REUSE_FROM ${headers})
        if(type STREQUAL "EXECUTABLE")
          get_target_property(binary_dir ${target} BINARY_DIR)
          set_source_files_properties(${binary_dir}/${target}_autogen/mocs_compilation.cpp
            TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
        endif()
        break()
      endif()
    endforeach()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    quedra_share_precompiled_headers(${subdir})
  endforeach()
endfunction()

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
  target_link_libraries(${name} PRIVATE quedra_qttest Qt6::Gui Qt6::Network ${ARG_DEPS})
  set_target_properties(${name} PROPERTIES QUEDRA_TEST_PROGRAM ON)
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
