# The main function of every test program (tests/support/test_main.cpp).
add_library(tovik_test_main STATIC ${PROJECT_SOURCE_DIR}/tests/support/test_main.cpp)
target_link_libraries(tovik_test_main PUBLIC GTest::gtest GTest::gmock)
tovik_warnings(tovik_test_main)

# One GoogleTest executable per folder of tests: every *_test.cpp in the calling folder.
#   tovik_gtest(NAME name LABEL unit|net|e2e LIBS lib...)
function(tovik_gtest)
  cmake_parse_arguments(T "" "NAME;LABEL" "LIBS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT _srcs)
    return()
  endif()
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  add_executable(${T_NAME} ${_srcs})
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} tovik_test_main)
  target_compile_definitions(${T_NAME} PRIVATE
    TOVIK_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TOVIK_BINARY_DIR="${PROJECT_BINARY_DIR}")
  tovik_warnings(${T_NAME})
  gtest_discover_tests(${T_NAME} PROPERTIES LABELS ${T_LABEL} DISCOVERY_TIMEOUT 60)
endfunction()
