# The self-extractor's portable core (payload finding, the ZIP reader, the
# extraction loop) built for this machine: the stub runs the same code under
# Windows, and here it is tested and fuzzed directly.
find_package(ZLIB REQUIRED)
set(sfx_dir ${CMAKE_CURRENT_LIST_DIR})
add_library(morvane_sfx_core STATIC ${sfx_dir}/stub_core.cpp ${sfx_dir}/payload_zip.cpp)
target_include_directories(morvane_sfx_core PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(morvane_sfx_core PUBLIC morvane_base ZLIB::ZLIB)

if(MORVANE_TESTS AND NOT MORVANE_FUZZ)
  add_executable(morvane_sfx_tests ${sfx_dir}/stub_core_test.cpp ${sfx_dir}/payload_zip_test.cpp)
  target_link_libraries(morvane_sfx_tests PRIVATE morvane_sfx_core morvane_formats GTest::gtest GTest::gtest_main)
  gtest_discover_tests(morvane_sfx_tests DISCOVERY_TIMEOUT 60)
endif()
if(MORVANE_FUZZ)
  add_executable(sfx_payload_fuzz ${sfx_dir}/payload_zip_fuzz.cpp)
  target_link_libraries(sfx_payload_fuzz PRIVATE morvane_sfx_core)
  target_link_options(sfx_payload_fuzz PRIVATE -fsanitize=fuzzer)
endif()
