# libFuzzer targets, each in a folder of its own under tests/<part>/fuzz, built in two
# ways:
#  - inside the project with -DLUMORA_FUZZ=ON and clang as the C++ compiler;
#  - on its own (cmake -S tests/<part>/fuzz -DCMAKE_CXX_COMPILER=clang++), which is
#    what scripts/run-fuzz.sh does so that the normal GCC build needs no clang.
# Inside the project each also becomes a test (label "fuzz") that runs the fuzzer for a
# short, bounded time over the folder's committed corpus.

get_filename_component(lumora_fuzz_repo_root ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

if(CMAKE_SOURCE_DIR STREQUAL CMAKE_CURRENT_SOURCE_DIR)
  set(CMAKE_CXX_STANDARD 20)
  set(CMAKE_CXX_STANDARD_REQUIRED ON)
  set(lumora_fuzz_standalone ON)
else()
  option(LUMORA_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
  set(LUMORA_FUZZ_SECONDS 20 CACHE STRING "How long the fuzz test runs the fuzzer")
  set(lumora_fuzz_standalone OFF)
endif()

# lumora_fuzz_target(<name> FUZZER <file in this folder> SOURCES <files under src/>...
#                    [JSON])
# JSON: the code under test reads JSON with nlohmann_json.
function(lumora_fuzz_target name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "JSON" "FUZZER" "SOURCES")
  if(lumora_fuzz_standalone OR LUMORA_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      message(FATAL_ERROR "The fuzz targets need clang (-DCMAKE_CXX_COMPILER=clang++)")
    endif()
    list(TRANSFORM arg_SOURCES PREPEND ${lumora_fuzz_repo_root}/src/)
    add_executable(${name} ${arg_FUZZER} ${arg_SOURCES})
    target_include_directories(${name} PRIVATE ${lumora_fuzz_repo_root}/src)
    if(arg_JSON)
      if(lumora_fuzz_standalone)
        find_package(nlohmann_json 3.10 REQUIRED)
      endif()
      target_link_libraries(${name} PRIVATE nlohmann_json::nlohmann_json)
    endif()
    set(flags -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    target_compile_options(${name} PRIVATE ${flags} -Wall -Wextra -Wpedantic)
    target_link_options(${name} PRIVATE ${flags})
  endif()

  if(NOT lumora_fuzz_standalone)
    # The in-tree target when this build has it, else run-fuzz.sh builds it with clang
    # in its own directory.
    set(binary "")
    if(LUMORA_FUZZ)
      set(binary $<TARGET_FILE:${name}>)
    endif()
    file(RELATIVE_PATH folder ${lumora_fuzz_repo_root} ${CMAKE_CURRENT_SOURCE_DIR})
    add_test(NAME ${name}
      COMMAND bash ${lumora_fuzz_repo_root}/scripts/run-fuzz.sh ${lumora_fuzz_repo_root} ${folder} ${name}
              ${CMAKE_BINARY_DIR}/fuzz/${name} ${LUMORA_FUZZ_SECONDS} ${binary})
    set_tests_properties(${name} PROPERTIES TIMEOUT 600 LABELS fuzz)
  endif()
endfunction()
