# corvane_cjson: the cJSON library for firmware code.
#  - host builds: Debian's libcjson-dev (pkg-config "libcjson");
#  - device build: cJSON.c from Debian's cjson source package, which
#    scripts/setup.sh unpacks into third_party/cjson (outside version
#    control). Without it the target is not defined.
if(TARGET corvane_cjson)
  return()
endif()

set(CORVANE_CJSON_SOURCE_DIR ${PROJECT_SOURCE_DIR}/third_party/cjson CACHE PATH
    "Folder holding cJSON.c and cJSON.h for the device build")

if(CORVANE_HOST)
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(CJSON QUIET IMPORTED_TARGET libcjson)
  endif()
  if(TARGET PkgConfig::CJSON)
    add_library(corvane_cjson INTERFACE)
    target_link_libraries(corvane_cjson INTERFACE PkgConfig::CJSON)
  else()
    find_path(CJSON_INCLUDE_DIR cJSON.h PATH_SUFFIXES cjson)
    find_library(CJSON_LIBRARY cjson)
    if(CJSON_INCLUDE_DIR AND CJSON_LIBRARY)
      add_library(corvane_cjson INTERFACE)
      target_include_directories(corvane_cjson INTERFACE ${CJSON_INCLUDE_DIR})
      target_link_libraries(corvane_cjson INTERFACE ${CJSON_LIBRARY})
    endif()
  endif()
elseif(EXISTS ${CORVANE_CJSON_SOURCE_DIR}/cJSON.c)
  add_library(corvane_cjson STATIC ${CORVANE_CJSON_SOURCE_DIR}/cJSON.c)
  target_include_directories(corvane_cjson PUBLIC ${CORVANE_CJSON_SOURCE_DIR})
  # Not our code: its warnings are not ours to fix.
  target_compile_options(corvane_cjson PRIVATE -w)
endif()

if(NOT TARGET corvane_cjson)
  message(STATUS "cJSON not found: the toolbox is left out (run scripts/setup.sh)")
endif()
