# qdx_add_test(NAME SOURCES files... LIBS targets... [LABELS labels...])
# One GoogleTest executable; its tests are listed to ctest when ctest runs.
function(qdx_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  # Test code is compiled without optimisation: the assertion macros make -O2 slow to
  # build, and the code under test keeps the build's own flags in its libraries.
  target_compile_options(${name} PRIVATE -O0)
  set(props TIMEOUT 300)
  list(LENGTH T_LABELS label_count)
  if(label_count EQUAL 1)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  if(T_ENVIRONMENT)
    # Several NAME=VALUE entries travel as one property value.
    string(REPLACE ";" "\\;" env "${T_ENVIRONMENT}")
    list(APPEND props ENVIRONMENT "${env}")
  endif()
  # tests-<label> builds every test program of a label (a sanitizer build can
  # build one part of the suite and run just that).
  foreach(label IN LISTS T_LABELS)
    if(NOT TARGET tests-${label})
      add_custom_target(tests-${label})
    endif()
    add_dependencies(tests-${label} ${name})
  endforeach()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
  if(label_count GREATER 1)
    # The discovery hands property values through several list expansions, which
    # split a list of labels apart; they are set once the tests are known instead.
    set(relabel "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
    file(WRITE "${relabel}"
         "if(${name}_TESTS)\n"
         "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${T_LABELS}\")\n"
         "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${relabel}")
  endif()
endfunction()
