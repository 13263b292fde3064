# corvane_toolbox_fuzz(NAME SOURCE): see CMakeLists.txt of this folder.
function(corvane_toolbox_fuzz name source test_name)
  set(support ${PROJECT_SOURCE_DIR}/fuzz/toolbox_support)
  add_executable(fuzz_${name}_replay ${source} ${support}/replay_main.cpp ${support}/ram_storage.cpp)
  target_include_directories(fuzz_${name}_replay PRIVATE ${support})
  target_link_libraries(fuzz_${name}_replay PRIVATE corvane_toolbox)
  corvane_link_board(fuzz_${name}_replay)
  add_test(NAME ${test_name} COMMAND fuzz_${name}_replay)
  set_tests_properties(${test_name} PROPERTIES TIMEOUT 300)

  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    include(CheckCXXSourceCompiles)
    set(CMAKE_REQUIRED_FLAGS "-fsanitize=fuzzer")
    check_cxx_source_compiles("
      #include <cstdint>
      #include <cstddef>
      extern \"C\" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }" CORVANE_TOOLBOX_HAVE_LIBFUZZER)
    unset(CMAKE_REQUIRED_FLAGS)
    if(CORVANE_TOOLBOX_HAVE_LIBFUZZER)
      file(GLOB_RECURSE toolbox_sources ${PROJECT_SOURCE_DIR}/toolbox/*.cpp)
      list(FILTER toolbox_sources EXCLUDE REGEX ".*/toolbox/tar/.*")
      add_executable(fuzz_${name} ${source} ${support}/ram_storage.cpp ${toolbox_sources})
      target_include_directories(fuzz_${name} PRIVATE ${support} ${PROJECT_SOURCE_DIR})
      target_link_libraries(fuzz_${name} PRIVATE corvane_core corvane_cjson)
      target_include_directories(fuzz_${name} PRIVATE
        $<TARGET_PROPERTY:corvane_storage,INTERFACE_INCLUDE_DIRECTORIES>)
      corvane_link_board(fuzz_${name})
      target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
      target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    endif()
  endif()
endfunction()
