# zuv_library(NAME DEPS <targets...> [LIBS <libraries...>])
# Builds every .cpp of the calling folder into the static library zuv_NAME.
# Headers are included by their folder: #include "core/zuv_string.h".
function(zuv_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    add_library(zuv_${name} INTERFACE)
    target_include_directories(zuv_${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(zuv_${name} INTERFACE ${ARG_DEPS} ${ARG_LIBS})
    return()
  endif()
  add_library(zuv_${name} STATIC ${sources})
  target_include_directories(zuv_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(zuv_${name} PUBLIC ${ARG_DEPS} ${ARG_LIBS})
endfunction()

# zuv_tests(NAME DEPS <targets...> [PATTERN glob] [EXCLUDE regex])
# Builds every *_test.cpp of the calling folder into one GoogleTest binary zuv_NAME_tests.
# PATTERN narrows the files taken (default *_test.cpp); EXCLUDE drops files
# whose names match a regular expression, so two binaries can share a folder.
function(zuv_tests name)
  cmake_parse_arguments(ARG "" "PATTERN;EXCLUDE" "DEPS" ${ARGN})
  if(NOT ARG_PATTERN)
    set(ARG_PATTERN "*_test.cpp")
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_PATTERN})
  if(ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  if(NOT sources)
    return()
  endif()
  add_executable(zuv_${name}_tests ${sources})
  target_link_libraries(zuv_${name}_tests PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main)
  gtest_discover_tests(zuv_${name}_tests
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "ZUV_SOURCE_DIR=${PROJECT_SOURCE_DIR};ZUV_BINARY_DIR=${PROJECT_BINARY_DIR}")
endfunction()
