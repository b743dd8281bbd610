# xb_room(<target> [NO_CONVERSION] [DEPS <targets>...])
#
# One room is one folder and one static library. Sources are globbed so that
# adding a file needs no edit here; `foo_test.cpp` files beside the code form the
# room's test program `<target>_test`, registered with CTest.
function(xb_room target)
  cmake_parse_arguments(ROOM "NO_CONVERSION" "" "DEPS" ${ARGN})
  file(GLOB _all CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  set(_src "")
  set(_tests "")
  foreach(f IN LISTS _all)
    if(f MATCHES "_test\\.cpp$")
      list(APPEND _tests "${f}")
    else()
      list(APPEND _src "${f}")
    endif()
  endforeach()
  if(_src)
    add_library(${target} STATIC ${_src})
    target_include_directories(${target} PUBLIC "${CMAKE_SOURCE_DIR}")
    target_link_libraries(${target} PUBLIC ${ROOM_DEPS} PRIVATE xb_warnings)
    if(NOT ROOM_NO_CONVERSION)
      target_link_libraries(${target} PRIVATE xb_conversion_warnings)
    endif()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${CMAKE_SOURCE_DIR}")
    target_link_libraries(${target} INTERFACE ${ROOM_DEPS})
  endif()
  if(XB_BUILD_TESTS AND _tests)
    add_executable(${target}_test ${_tests})
    target_link_libraries(${target}_test PRIVATE ${target} xb_testing GTest::gmock GTest::gtest_main
                                                 xb_warnings)
    target_link_libraries(${target}_test PRIVATE xb_conversion_warnings)
    xb_discover_tests(${target}_test ENVIRONMENT "XB_CORPUS_DIR=${XB_CORPUS_DIR}")
  endif()
endfunction()

# Test suites that walk the corpus, run the built programs, compare with peer readers or
# stress the trees carry the CTest label `slow`; `ctest -LE slow` is the quick inner loop.
# New suites join the slow tier by name (…Corpus, …Sweep, …Peer…, …Stress, …Program).
set(XB_SLOW_SUITES
    "*Corpus*:*Sweep*:BigFile*:*Peer*:*Stress*:*Program*:*Concurrency*:*Fault*:Dbfsql*:Dbfview*:Examples*:RunDbfsql*:CdxWrite*:MdxWrite*:IndexCountTest*:SQLiteBuildTest*"
)

# xb_discover_tests(<test target> [ENVIRONMENT <var=value;...>])
function(xb_discover_tests target)
  cmake_parse_arguments(T "" "" "ENVIRONMENT" ${ARGN})
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST TEST_FILTER "-${XB_SLOW_SUITES}"
                       WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
                       PROPERTIES ENVIRONMENT "${T_ENVIRONMENT}")
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST TEST_FILTER "${XB_SLOW_SUITES}"
                       WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
                       PROPERTIES LABELS slow ENVIRONMENT "${T_ENVIRONMENT}")
endfunction()
