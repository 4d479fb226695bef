# Map acquisition: the asynchronous runtime and HTTPS client, the OSM loader, the local Overpass
# test server, their tests, fuzzers and the conversion benchmark.
kestrin_component(NAME runtime
    SOURCES src/core/runtime.cpp src/core/http.cpp
    DEPS base
    LIBS kestrin_asio CURL::libcurl)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Under clang Asio enables co_await only with <experimental/coroutine>; libstdc++ has the
    # standard <coroutine>, which clang 14 supports.
    target_compile_definitions(kc_runtime PUBLIC ASIO_HAS_CO_AWAIT=1)
    # clang 14 cannot emit coroutines instrumented by -fsanitize=function ("Cannot represent a
    # difference across sections"); the rest of UBSan stays on.
    if(TAMBERLYN_SANITIZE MATCHES "undefined")
        target_compile_options(kc_runtime PUBLIC -fno-sanitize=function)
    endif()
endif()

kestrin_test(NAME runtime_tests TSAN
    SOURCES tests/core/runtime_test.cpp
    COMPONENTS runtime test_support)

if(TAMBERLYN_TESTS)
    # Debian's cpp-httplib keeps its implementation in a shared library next to the header.
    find_library(KESTRIN_HTTPLIB_LIBRARY NAMES cpp-httplib REQUIRED)
    kestrin_component(NAME overpass_server TESTONLY
        SOURCES tests/support/overpass_server.cpp tests/support/recorded_overpass.cpp
        DEPS test_support
        LIBS kestrin_httplib ${KESTRIN_HTTPLIB_LIBRARY})
    # Only the test server reads files of the checkout (its canned answers).
    target_compile_definitions(kc_overpass_server PRIVATE
        TAMBERLYN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

    kestrin_test(NAME http_tests TSAN
        SOURCES tests/core/http_test.cpp
        COMPONENTS runtime overpass_server test_support)
endif()

kestrin_component(NAME maps
    SOURCES src/maps/osm_loader.cpp
    DEPS runtime)

if(TAMBERLYN_TESTS)
    kestrin_test(NAME maps_tests
        SOURCES
            tests/maps/osm_box_test.cpp
            tests/maps/osm_convert_test.cpp
            tests/maps/osm_cache_test.cpp
            tests/maps/osm_download_test.cpp
        COMPONENTS maps overpass_server test_support)

    # The export read back by the fingerprint modules, in an executable of its own so that the
    # loader's tests do not depend on the engine's modules.
    kestrin_test(NAME maps_export_tests
        SOURCES tests/maps/osm_export_modules_test.cpp
        COMPONENTS maps fingerprints overpass_server test_support)
endif()

if(TAMBERLYN_BENCH)
    kestrin_executable(NAME osm_convert_bench
        SOURCES bench/osm_convert_bench.cpp
        COMPONENTS maps)
    if(TAMBERLYN_TESTS)
        # Generator and benchmark on a small synthetic answer, with cache file and export.
        set(_osm_smoke ${CMAKE_CURRENT_BINARY_DIR}/osm_convert_smoke)
        add_test(NAME osm_convert_bench_generate
            COMMAND osm_convert_bench --generate ${_osm_smoke} --elements 2000
                    --center 37.7749,-122.4194 --radius-km 2)
        add_test(NAME osm_convert_bench_smoke
            COMMAND osm_convert_bench --buildings ${_osm_smoke}/buildings.json
                    --landmarks ${_osm_smoke}/landmarks.json --center 37.7749,-122.4194
                    --radius-km 2 --repeat 1 --export ${_osm_smoke}/maps
                    --cache ${_osm_smoke}/cache)
        set_tests_properties(osm_convert_bench_smoke PROPERTIES
            DEPENDS osm_convert_bench_generate
            PASS_REGULAR_EXPRESSION "elements_per_sec=[0-9]+")
    endif()
endif()

kestrin_fuzzer(NAME fuzz_overpass_answer
    SOURCES fuzz/overpass_answer_fuzz.cpp
    COMPONENTS maps
    CORPUS fuzz/corpus/overpass_answer)

kestrin_fuzzer(NAME fuzz_osm_cache
    SOURCES fuzz/osm_cache_fuzz.cpp
    COMPONENTS maps
    CORPUS fuzz/corpus/osm_cache)
