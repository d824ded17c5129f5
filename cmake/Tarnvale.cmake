# Shared build helpers and third-party targets.
include_guard(GLOBAL)

find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(ZLIB REQUIRED)

# A returned address of a local is an error; clang names the same check return-stack-address.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(TV_WARNINGS -Wall -Wextra -Wno-unused-parameter -Werror=return-stack-address)
else()
  set(TV_WARNINGS -Wall -Wextra -Wno-unused-parameter -Werror=return-local-addr)
endif()

# DuckDB, fetched by scripts/bootstrap into .deps/duckdb.
set(TV_DUCKDB_DIR ${CMAKE_SOURCE_DIR}/.deps/duckdb CACHE PATH "Folder with libduckdb.so and include/duckdb.h")
if(EXISTS ${TV_DUCKDB_DIR}/libduckdb.so)
  add_library(duckdb::duckdb SHARED IMPORTED GLOBAL)
  set_target_properties(duckdb::duckdb PROPERTIES
    IMPORTED_LOCATION ${TV_DUCKDB_DIR}/libduckdb.so
    IMPORTED_NO_SONAME TRUE
    INTERFACE_INCLUDE_DIRECTORIES ${TV_DUCKDB_DIR}/include)
else()
  message(FATAL_ERROR "DuckDB not found in ${TV_DUCKDB_DIR}: run scripts/bootstrap")
endif()

# tv_test(NAME <name> SOURCES <files...> [LIBS <targets...>] [ENV <k=v...>])
# One GoogleTest executable, registered with ctest as one test.
function(tv_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_compile_options(${T_NAME} PRIVATE ${TV_WARNINGS})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(T_ENV)
    set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${T_ENV}")
  endif()
endfunction()

# tv_bench(NAME <name> SOURCES <files...> [LIBS <targets...>])
function(tv_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark)
  set_property(GLOBAL APPEND PROPERTY TV_BENCHMARKS ${B_NAME})
endfunction()
