# qv_add_layer(NAME target DEPS ... [TESTDATA_SUITES suite...]): one static library per layer
# folder, built from every source under src/, with the include root src/ so that includes name
# their library.
# When tests are on, every <folder>/tests/*.cpp joins one GoogleTest executable per layer, run
# by one CTest test. The GoogleTest suites named in TESTDATA_SUITES read the public conformance
# suites outside the project (qv_test/testdata.h) and skip without them: each runs as a CTest
# test of its own, <target>_tests.<suite>, which CTest reports as "Skipped" when its tests
# skipped. They run apart because CTest's skip marker hides any failure in the same run; inside
# one such suite every test skips on the same missing folder, so a skip never hides a failure.

# Every target of ours compiles with -Wall -Wextra. Warnings stop the build only when
# QV_WARNINGS_AS_ERRORS is on (CMakeLists.txt): the project's own builds turn it on, while a
# packager's build with other flags or a newer compiler, which may warn where ours does not, still
# completes, with the warnings in its log.
set(QV_WARNINGS -Wall -Wextra)
if(QV_WARNINGS_AS_ERRORS)
  list(APPEND QV_WARNINGS -Werror)
endif()

function(qv_add_layer)
  cmake_parse_arguments(L "" "NAME" "DEPS;TEST_DEPS;TESTDATA_SUITES" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(srcs)
    add_library(${L_NAME} STATIC ${srcs})
    target_include_directories(${L_NAME} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${L_NAME} PUBLIC ${L_DEPS})
  else()
    add_library(${L_NAME} INTERFACE)
    target_include_directories(${L_NAME} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${L_NAME} INTERFACE ${L_DEPS})
  endif()
  if(srcs)
    target_compile_options(${L_NAME} PRIVATE ${QV_WARNINGS})
  endif()
  if(QV_BUILD_TESTS)
    file(GLOB test_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
    if(test_srcs)
      add_executable(${L_NAME}_tests ${test_srcs})
      target_link_libraries(${L_NAME}_tests PRIVATE ${L_NAME} ${L_TEST_DEPS} GTest::gtest GTest::gtest_main)
      # Test support shared by every layer's tests (qv_test/...), kept beside the lowest layer's.
      target_include_directories(${L_NAME}_tests PRIVATE ${PROJECT_SOURCE_DIR}/platform/tests/support)
      target_compile_options(${L_NAME}_tests PRIVATE ${QV_WARNINGS})
      target_compile_definitions(${L_NAME}_tests PRIVATE
        QV_TESTDATA_DIR="${PROJECT_SOURCE_DIR}/../shared/testdata")
      if(L_TESTDATA_SUITES)
        list(TRANSFORM L_TESTDATA_SUITES APPEND ".*" OUTPUT_VARIABLE data_filters)
        list(JOIN data_filters ":" data_filter)
        add_test(NAME ${L_NAME}_tests COMMAND ${L_NAME}_tests --gtest_filter=-${data_filter})
        foreach(suite IN LISTS L_TESTDATA_SUITES)
          add_test(NAME ${L_NAME}_tests.${suite} COMMAND ${L_NAME}_tests --gtest_filter=${suite}.*)
          set_tests_properties(${L_NAME}_tests.${suite} PROPERTIES
            SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]" LABELS testdata)
        endforeach()
      else()
        add_test(NAME ${L_NAME}_tests COMMAND ${L_NAME}_tests)
      endif()
    endif()
  endif()
endfunction()
