# Shared build settings and helpers for every layer.
include(CTest)
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

add_compile_options(-Wall -Wextra)
# GCC 12 takes the copies inside std::string and std::vector, once inlined
# at -O2 and above, for overlapping or out-of-bounds accesses that cannot
# happen (known false reports, pointing into the standard library's own
# headers). Builds for use leave these checks off; newer compilers and the
# sanitizer build, which catches real out-of-bounds accesses as they
# happen, keep them.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13 AND NOT MORVANE_SANITIZE)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-restrict> $<$<COMPILE_LANGUAGE:CXX>:-Wno-array-bounds>
    $<$<COMPILE_LANGUAGE:CXX>:-Wno-stringop-overread> $<$<COMPILE_LANGUAGE:CXX>:-Wno-stringop-overflow>)
endif()
if(MORVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(MORVANE_FUZZ)
  # Libraries get coverage instrumentation; the fuzz executables add the driver.
  # Stop at the first report of undefined behaviour, as at a memory error:
  # a finding that only prints scrolls by and is lost.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()

# The hardening Debian builds its packages with (dpkg-buildflags with
# hardening=+all): fortified libc calls, stack protector, position-
# independent executables, full RELRO. Sanitizer builds bring their own
# checks, and _FORTIFY_SOURCE would hide their findings.
if(NOT MORVANE_SANITIZE AND NOT MORVANE_FUZZ)
  include(CheckPIESupported)
  check_pie_supported()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  add_compile_options(-fstack-protector-strong -fstack-clash-protection -Wformat -Werror=format-security)
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    add_compile_definitions(_FORTIFY_SOURCE=2)
  endif()
  add_link_options(-Wl,-z,relro -Wl,-z,now)
  # Relative relocations packed as a bitmap (DT_RELR, glibc 2.36): a program
  # applies a few kilobytes of them at start instead of reading 450 KB.
  include(CheckLinkerFlag)
  check_linker_flag(CXX "LINKER:-z,pack-relative-relocs" MORVANE_LINKER_RELR)
  if(MORVANE_LINKER_RELR)
    add_link_options(LINKER:-z,pack-relative-relocs)
  endif()
endif()

if(MORVANE_TESTS AND NOT MORVANE_FUZZ)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# The programs use mimalloc process-wide. Sanitizers bring their own
# allocator, so those builds keep the system one.
set(MORVANE_USE_MIMALLOC OFF)
if(NOT MORVANE_SANITIZE AND NOT MORVANE_FUZZ)
  find_package(mimalloc CONFIG QUIET)
  if(mimalloc_FOUND)
    set(MORVANE_USE_MIMALLOC ON)
  endif()
endif()

# morvane_loaded_library(<prefix> <pkg-config module> <library name>): a
# library loaded on first use (dlopen) instead of linked. Sets
# <prefix>_INCLUDE_DIRS for its header and <prefix>_SONAME, the name of the
# shared object to load, read from the library itself.
function(morvane_loaded_library prefix module name)
  pkg_check_modules(${prefix} REQUIRED ${module})
  find_library(${prefix}_LIBRARY NAMES ${name} HINTS ${${prefix}_LIBRARY_DIRS} REQUIRED)
  execute_process(COMMAND objdump -p ${${prefix}_LIBRARY} OUTPUT_VARIABLE dynamic)
  string(REGEX MATCH "SONAME +([^\n ]+)" soname "${dynamic}")
  if(NOT CMAKE_MATCH_1)
    message(FATAL_ERROR "No SONAME in ${${prefix}_LIBRARY}")
  endif()
  set(${prefix}_SONAME ${CMAKE_MATCH_1} PARENT_SCOPE)
  set(${prefix}_INCLUDE_DIRS ${${prefix}_INCLUDE_DIRS} PARENT_SCOPE)
endfunction()

# morvane_program(<target>): link the process-wide allocator first, with
# its settings (program_allocator.cpp).
function(morvane_program target)
  if(MORVANE_USE_MIMALLOC)
    target_link_libraries(${target} PRIVATE mimalloc)
    target_sources(${target} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/program_allocator.cpp)
  endif()
endfunction()

# Console programs (target property MORVANE_CONSOLE set) run often and do
# little each time: loading and relocating shared libraries would be most of
# a small command's time. morvane_link_deps(<target> <shared>
# STATIC <names> SHARED <libs>): every other program links <shared> (a
# pkg-config target); a console program links the static archives of
# <names> ("zstd" for libzstd.a) and the shared <libs> in its place. Only
# the objects it uses come out of an archive, and nothing is loaded at
# start but libc, libstdc++ and what has no static archive.
function(morvane_link_deps target shared)
  cmake_parse_arguments(D "" "" "STATIC;SHARED" ${ARGN})
  set(archives)
  foreach(name ${D_STATIC})
    find_library(MORVANE_STATIC_${name} NAMES lib${name}.a REQUIRED)
    list(APPEND archives ${MORVANE_STATIC_${name}})
  endforeach()
  set(console "$<BOOL:$<TARGET_PROPERTY:MORVANE_CONSOLE>>")
  target_link_libraries(${target} PUBLIC "$<$<NOT:${console}>:${shared}>" "$<${console}:${archives};${D_SHARED}>")
endfunction()

# morvane_console_program(<target>): marks a console program (see above);
# its unused shared libraries are dropped as well.
function(morvane_console_program target)
  set_property(TARGET ${target} PROPERTY MORVANE_CONSOLE ON)
  target_link_options(${target} PRIVATE LINKER:--as-needed)
endfunction()

# morvane_layer(<name> <dir>): one static library from <dir>'s sources
# (recursively), one GoogleTest binary from its *_test.cpp files, one
# libFuzzer executable per *_fuzz.cpp and one benchmark per *_bench.cpp.
function(morvane_layer name dir)
  file(GLOB_RECURSE all_src CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  set(lib_src ${all_src})
  list(FILTER lib_src EXCLUDE REGEX "(_test|_fuzz|_bench)\\.cpp$")
  set(test_src ${all_src})
  list(FILTER test_src INCLUDE REGEX "_test\\.cpp$")
  set(fuzz_src ${all_src})
  list(FILTER fuzz_src INCLUDE REGEX "_fuzz\\.cpp$")
  set(bench_src ${all_src})
  list(FILTER bench_src INCLUDE REGEX "_bench\\.cpp$")

  if(NOT lib_src)
    # A layer whose first sources have not landed yet still links.
    set(lib_src ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${lib_src} "")
  endif()
  add_library(${name} STATIC ${lib_src})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})

  if(MORVANE_TESTS AND NOT MORVANE_FUZZ AND test_src)
    add_executable(${name}_tests ${test_src})
    target_link_libraries(${name}_tests PRIVATE ${name} GTest::gtest GTest::gmock GTest::gtest_main)
    # Only tests need the source path; keeping it off the libraries lets
    # a compiler cache share their objects between checkouts.
    target_compile_definitions(${name}_tests PRIVATE MORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "MORVANE_BUILD_DIR=${PROJECT_BINARY_DIR}")
  endif()
  if(MORVANE_FUZZ)
    foreach(f ${fuzz_src})
      get_filename_component(stem ${f} NAME_WE)
      add_executable(${stem} ${f})
      target_link_libraries(${stem} PRIVATE ${name})
      target_link_options(${stem} PRIVATE -fsanitize=fuzzer)
    endforeach()
  endif()
  if(MORVANE_BENCH AND NOT MORVANE_SANITIZE AND NOT MORVANE_FUZZ AND bench_src)
    find_package(benchmark REQUIRED)
    foreach(b ${bench_src})
      get_filename_component(stem ${b} NAME_WE)
      add_executable(${stem} ${b})
      target_link_libraries(${stem} PRIVATE ${name} benchmark::benchmark benchmark::benchmark_main)
      morvane_program(${stem})
    endforeach()
  endif()
  set(${name}_TESTS ${name}_tests PARENT_SCOPE)
endfunction()

# morvane_ubsan_clone(<static library> <new name> <library names to map>):
# the same library compiled with UBSan only. AddressSanitizer reserves
# terabytes of address space for its shadow memory, so an ASan program
# cannot start where the address space is limited (`ulimit -v`); a sanitizer
# build therefore also makes a console program that can, with undefined
# behaviour still stopping it.
function(morvane_ubsan_clone target out)
  set(mapped ${ARGN})
  get_target_property(srcs ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  set(abs)
  foreach(s ${srcs})
    if(IS_ABSOLUTE "${s}")
      list(APPEND abs "${s}")
    else()
      list(APPEND abs "${dir}/${s}")
    endif()
  endforeach()
  add_library(${out} STATIC ${abs})
  foreach(p INCLUDE_DIRECTORIES COMPILE_DEFINITIONS INTERFACE_INCLUDE_DIRECTORIES
            INTERFACE_SYSTEM_INCLUDE_DIRECTORIES INTERFACE_COMPILE_DEFINITIONS POSITION_INDEPENDENT_CODE
            LINK_LIBRARIES INTERFACE_LINK_LIBRARIES COMPILE_OPTIONS)
    get_target_property(v ${target} ${p})
    if(v)
      foreach(m ${mapped})
        string(REGEX REPLACE "(^|[;:<>])${m}($|[;:<>])" "\\1${m}_ubsan\\2" v "${v}")
      endforeach()
      string(REPLACE "-fsanitize=address,undefined" "-fsanitize=undefined" v "${v}")
      set_property(TARGET ${out} PROPERTY ${p} "${v}")
    endif()
  endforeach()
endfunction()
