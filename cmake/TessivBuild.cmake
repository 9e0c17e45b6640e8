# Warnings and sanitizers are INTERFACE targets that every target links.
add_library(tessiv_warnings INTERFACE)
add_library(Tessiv::warnings ALIAS tessiv_warnings)
# No -Wnull-dereference: GCC runs that analysis only when optimising, and
# there it fills a build with reports on coroutine frames and Qt's
# containers, whose pointers it cannot follow.
target_compile_options(tessiv_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Woverloaded-virtual -Wimplicit-fallthrough -Wno-missing-field-initializers)

add_library(tessiv_sanitizers INTERFACE)
add_library(Tessiv::sanitizers ALIAS tessiv_sanitizers)
if(TESSIV_SANITIZE)
  target_compile_options(tessiv_sanitizers INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(tessiv_sanitizers INTERFACE -fsanitize=address,undefined)
endif()

# Common settings for every target of ours.
function(tessiv_target_defaults target)
  target_link_libraries(${target} PRIVATE tessiv_warnings tessiv_sanitizers)
  target_compile_definitions(${target} PRIVATE QT_NO_KEYWORDS)
endfunction()

# tessiv_add_library(NAME <target> ALIAS <Tessiv::x> SOURCES ... PUBLIC_LIBS ... PRIVATE_LIBS ...)
# A static library whose headers are included by their path from the source
# root ("ui/BrandConfiguration.h" for Tessiv/ui).
function(tessiv_add_library)
  cmake_parse_arguments(ARG "" "NAME;ALIAS;INCLUDE_ROOT" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${ARG_NAME} STATIC ${ARG_SOURCES})
  if(ARG_ALIAS)
    add_library(${ARG_ALIAS} ALIAS ${ARG_NAME})
  endif()
  if(NOT ARG_INCLUDE_ROOT)
    get_filename_component(ARG_INCLUDE_ROOT "${CMAKE_CURRENT_SOURCE_DIR}/.." ABSOLUTE)
  endif()
  target_include_directories(${ARG_NAME} PUBLIC ${ARG_INCLUDE_ROOT})
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  tessiv_target_defaults(${ARG_NAME})
endfunction()

# tessiv_add_test(NAME <exe> SOURCES ... LIBS ... LABELS <subsystem> [finer ...] [GUI] [TEST_PREFIX p.]
#                 [RESOURCE_LOCK name] [PRIVATE_FOLDERS])
# PRIVATE_FOLDERS gives each run of the program its own TMPDIR and XDG
# configuration, data, cache and state folders, for tests that start cores
# or write state.
# RESOURCE_LOCK keeps tests that share a machine-wide resource from running at
# the same time (for example the cores' work directories under /tmp).
# One GoogleTest executable; every test in it carries the given CTest labels.
# TEST_PREFIX is put before every discovered name ("panel." gives "panel.Suite.Case").
# GUI tests get a QApplication (offscreen), the others a QCoreApplication.
function(tessiv_add_test)
  cmake_parse_arguments(ARG "GUI;PRIVATE_FOLDERS" "NAME;TIMEOUT;TEST_PREFIX;RESOURCE_LOCK" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  if(ARG_GUI)
    set(main tessiv_testmain_gui)
  else()
    set(main tessiv_testmain)
  endif()
  if(ARG_PRIVATE_FOLDERS)
    string(APPEND main _private)
  endif()
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} Tessiv::testsupport GTest::gtest GTest::gmock ${main})
  tessiv_target_defaults(${ARG_NAME})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(env "QT_QPA_PLATFORM=offscreen" "TESSIV_BUILD_DIR=${CMAKE_BINARY_DIR}"
          "TESSIV_SOURCE_DIR=${CMAKE_SOURCE_DIR}" "TESSIV_APP_DIR=${TESSIV_APP_DIR}" ${ARG_ENVIRONMENT})
  gtest_discover_tests(${ARG_NAME}
    TEST_PREFIX "${ARG_TEST_PREFIX}"
    DISCOVERY_TIMEOUT 60
    DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  # Discovery passes properties on as one flat list, which keeps only the
  # first element of a list value (several labels, several variables). So
  # labels and environment are set by a script CTest reads after discovery,
  # on the test names discovery left in <name>_TESTS.
  set(lock "")
  if(ARG_RESOURCE_LOCK)
    set(lock "RESOURCE_LOCK [==[${ARG_RESOURCE_LOCK}]==]")
  endif()
  set(properties_file "${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}_properties.cmake")
  file(WRITE ${properties_file}
    "if(${ARG_NAME}_TESTS)\n"
    "  set_tests_properties(\${${ARG_NAME}_TESTS} PROPERTIES\n"
    "    LABELS [==[${ARG_LABELS}]==] ENVIRONMENT [==[${env}]==] ${lock})\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${properties_file})
endfunction()

# The application's sources build under obj/Tessiv/ so that the application
# directory Tessiv/ in the build tree holds only what is installed.
function(tessiv_add_subdirectory_if_present dir)
  if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt")
    if(dir MATCHES "^Tessiv/")
      add_subdirectory(${dir} ${CMAKE_BINARY_DIR}/obj/${dir})
    else()
      add_subdirectory(${dir})
    endif()
  endif()
endfunction()

# Every child folder of <parent> that has a CMakeLists.txt, in name order.
function(tessiv_add_subdirectories parent)
  file(GLOB children RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}/${parent}" "${CMAKE_CURRENT_SOURCE_DIR}/${parent}/*")
  list(SORT children)
  foreach(child IN LISTS children)
    if(NOT child STREQUAL "support")
      tessiv_add_subdirectory_if_present(${parent}/${child})
    endif()
  endforeach()
endfunction()

# The named children of <parent>, in the given order (lower floors first).
function(tessiv_add_subdirectories_in_order parent)
  foreach(child IN LISTS ARGN)
    tessiv_add_subdirectory_if_present(${parent}/${child})
  endforeach()
endfunction()

# Every child folder of the current source folder that has a CMakeLists.txt,
# in name order (the screens and their tests: one folder per screen).
function(tessiv_add_child_directories)
  file(GLOB children RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/*")
  list(SORT children)
  foreach(child IN LISTS children)
    if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt")
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
