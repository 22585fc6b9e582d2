# kelvane_module(NAME [SOURCES ...] [LIBS ...]): one library per module group, also known as
# kelvane::<NAME without "kelvane_">. A module with no sources yet is a header-only INTERFACE library.
function(kelvane_module name)
  cmake_parse_arguments(M "" "" "SOURCES;LIBS" ${ARGN})
  if(M_SOURCES)
    add_library(${name} STATIC ${M_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${M_LIBS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${M_LIBS})
  endif()
  string(REGEX REPLACE "^kelvane_" "" short ${name})
  add_library(kelvane::${short} ALIAS ${name})
  set_property(GLOBAL APPEND PROPERTY KELVANE_MODULES ${name})
endfunction()

# kelvane_test(NAME SOURCES ... [LIBS ...] [WHOLE] [OWN_NETWORK] [SERIAL] [TIMEOUT s] [LABEL l]
#              [SKIP_REGULAR_EXPRESSION re]):
# one GoogleTest binary. Its cases are CTest entries of their own, labelled NAME, unless WHOLE makes
# the binary one entry (a suite whose fixture is one costly outside program); such an entry writes
# GoogleTest's report of its cases to gtest-reports/NAME.xml in the build tree, where scripts/test
# reads what each case did. OWN_NETWORK runs the binary as one such entry in a network namespace of
# its own (fixed port numbers are then its own). SERIAL keeps it from running beside any other suite
# (a real OBS).
function(kelvane_test name)
  cmake_parse_arguments(T "WHOLE;OWN_NETWORK;SERIAL" "TIMEOUT;LABEL;SKIP_REGULAR_EXPRESSION" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE kelvane_test_main kelvane_test_support ${T_LIBS} GTest::gmock)
  if(NOT T_LABEL)
    set(T_LABEL ${name})
  endif()
  set(props LABELS ${T_LABEL})
  if(T_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  if(T_TIMEOUT)
    list(APPEND props TIMEOUT ${T_TIMEOUT})
  endif()
  if(T_SKIP_REGULAR_EXPRESSION)
    list(APPEND props SKIP_REGULAR_EXPRESSION ${T_SKIP_REGULAR_EXPRESSION})
  endif()
  if(T_WHOLE OR T_OWN_NETWORK)
    set(command $<TARGET_FILE:${name}> --gtest_output=xml:${CMAKE_BINARY_DIR}/gtest-reports/${name}.xml)
    if(T_OWN_NETWORK)
      list(PREPEND command ${PROJECT_SOURCE_DIR}/tests/support/own_network.sh)
    endif()
    add_test(NAME ${name} COMMAND ${command})
    set_tests_properties(${name} PROPERTIES ${props})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
  endif()
endfunction()

# kelvane_embedded_assets(NAME): a library holding the page folder as Brotli streams. The page is
# ui/dist, built with `npm run build` when the page project exists and KELVANE_BUILD_UI is on;
# otherwise a small fallback page. The page build depends on every file of the page project: its
# own tool decides what it reads, so the list is whatever the folders hold.
function(kelvane_embedded_assets name)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
  set(ui ${PROJECT_SOURCE_DIR}/ui)
  if(KELVANE_BUILD_APP AND KELVANE_BUILD_UI AND EXISTS ${ui}/package.json)
    file(GLOB_RECURSE ui_inputs CONFIGURE_DEPENDS ${ui}/src/* ${ui}/public/*)
    list(APPEND ui_inputs ${ui}/index.html ${ui}/package.json ${ui}/vite.config.ts)
    set(stamp ${CMAKE_CURRENT_BINARY_DIR}/ui-dist.stamp)
    add_custom_command(OUTPUT ${stamp}
      COMMAND npm run build
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      WORKING_DIRECTORY ${ui}
      DEPENDS ${ui_inputs}
      COMMENT "Building the page"
      VERBATIM)
    set(page_dir ${ui}/dist)
    set(page_deps ${stamp})
  else()
    set(page_dir ${PROJECT_SOURCE_DIR}/tools/fallback_page)
    file(GLOB_RECURSE page_deps CONFIGURE_DEPENDS ${page_dir}/*)
  endif()
  add_custom_command(OUTPUT ${out}
    COMMAND asset_pack ${page_dir} ${out}
    DEPENDS asset_pack ${page_deps}
    COMMENT "Packing the page's files"
    VERBATIM)
  add_library(${name} STATIC ${out})
  target_link_libraries(${name} PUBLIC kelvane::shell_core)
endfunction()
