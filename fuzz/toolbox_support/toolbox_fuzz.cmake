# corvane_toolbox_fuzz(NAME SOURCE): see CMakeLists.txt of this folder.
function(corvane_toolbox_fuzz name source test_name)
  set(support ${PROJECT_SOURCE_DIR}/fuzz/toolbox_support)
  add_executable(fuzz_${name}_replay ${source} ${support}/replay_main.cpp ${support}/ram_storage.cpp)
  target_include_directories(fuzz_${name}_replay PRIVATE ${support})
  target_link_libraries(fuzz_${name}_replay PRIVATE corvane_toolbox)
  corvane_link_board(fuzz_${name}_replay)
  add_test(NAME ${test_name} COMMAND fuzz_${name}_replay)
  set_tests_properties(${test_name} PROPERTIES TIMEOUT 300)

  file(GLOB_RECURSE toolbox_sources ${PROJECT_SOURCE_DIR}/toolbox/*.cpp)
  list(FILTER toolbox_sources EXCLUDE REGEX ".*/toolbox/tar/.*")
  corvane_libfuzzer(fuzz_${name} BOARD
    SOURCES ${source} ${support}/ram_storage.cpp ${toolbox_sources}
    INCLUDES ${support} ${PROJECT_SOURCE_DIR} $<TARGET_PROPERTY:corvane_storage,INTERFACE_INCLUDE_DIRECTORIES>
    LIBRARIES corvane_core corvane_cjson)
endfunction()
