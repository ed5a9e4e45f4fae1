# Strict warnings for the project's own targets only; third-party code keeps its own flags.
# The fuzzing build uses another compiler, whose extra warnings are not made errors there.
option(TOVIK_WARNINGS_AS_ERRORS "Treat warnings of the project's own code as errors" ON)
function(tovik_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion)
  if(TOVIK_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# One static library per source folder: every *.cpp in the calling folder. LIBS lists what the
# library may use; a layer that is not listed cannot be included.
#   tovik_library(NAME name LIBS lib...)
function(tovik_library)
  cmake_parse_arguments(L "" "NAME" "LIBS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${L_NAME} STATIC ${_srcs})
  target_include_directories(${L_NAME} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${L_NAME} PUBLIC ${L_LIBS})
  tovik_warnings(${L_NAME})
endfunction()
