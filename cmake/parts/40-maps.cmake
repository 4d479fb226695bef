# Map acquisition: the asynchronous runtime and HTTPS client, the OSM loader, the local Overpass
# test server, their tests, fuzzers and the conversion benchmark.
kestrin_component(NAME runtime
    SOURCES src/core/runtime.cpp src/core/http.cpp
    DEPS base
    LIBS kestrin_asio CURL::libcurl)

kestrin_test(NAME runtime_tests TSAN
    SOURCES tests/core/runtime_test.cpp
    COMPONENTS runtime test_support)
