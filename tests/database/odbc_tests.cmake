# The ODBC tests: the back end against the SQLite3 driver and against
# psqlODBC on a PostgreSQL server that a CTest fixture starts (and always
# stops) for the run, on loopback with a free port.
if(NOT TARGET zuv_database)
  return()
endif()
set(odbc_postgres_state ${CMAKE_CURRENT_BINARY_DIR}/odbc_postgres)
add_test(NAME odbc_postgres_start
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/odbc_postgres.sh start ${odbc_postgres_state})
add_test(NAME odbc_postgres_stop
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/odbc_postgres.sh stop ${odbc_postgres_state})
set_tests_properties(odbc_postgres_start PROPERTIES FIXTURES_SETUP odbc_postgres TIMEOUT 120)
set_tests_properties(odbc_postgres_stop PROPERTIES FIXTURES_CLEANUP odbc_postgres TIMEOUT 60)

file(GLOB odbc_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/odbc_*_test.cpp)
add_executable(zuv_odbc_tests ${odbc_test_sources})
target_link_libraries(zuv_odbc_tests PRIVATE zuv_database GTest::gtest GTest::gtest_main)
target_compile_definitions(zuv_odbc_tests PRIVATE
  ZUV_ODBC_POSTGRES_STATE_DIR="${odbc_postgres_state}"
  ZUV_ODBC_POSTGRES_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/odbc_postgres.sh")
gtest_discover_tests(zuv_odbc_tests
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  DISCOVERY_TIMEOUT 60
  PROPERTIES FIXTURES_REQUIRED odbc_postgres)

# The end-to-end tests: the real zuvd with the real zuv.so and a module built
# against the public header only.
add_library(zuv_test_odbc_guestbook MODULE odbc_guestbook_module.c)
target_include_directories(zuv_test_odbc_guestbook PRIVATE ${PROJECT_SOURCE_DIR}/sdk/include)
set_target_properties(zuv_test_odbc_guestbook PROPERTIES
  PREFIX "" SUFFIX ".so" OUTPUT_NAME Guestbook C_VISIBILITY_PRESET hidden)
add_dependencies(zuv_odbc_tests zuvd zuv zuv_test_odbc_guestbook)
target_compile_definitions(zuv_odbc_tests PRIVATE
  ZUVD_PATH="$<TARGET_FILE:zuvd>"
  ZUV_EXTENSION_PATH="$<TARGET_FILE:zuv>"
  ZUV_GUESTBOOK_MODULE="$<TARGET_FILE:zuv_test_odbc_guestbook>")
