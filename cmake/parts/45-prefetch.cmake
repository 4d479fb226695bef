# Prefetch: request identifiers, planning, the download queue, the prefetch service and the user
# OSM download worker.
kestrin_component(NAME prefetch
    SOURCES
        src/core/ksuid.cpp
        src/core/prefetch.cpp
    DEPS base)

kestrin_test(NAME prefetch_tests
    SOURCES
        tests/core/ksuid_test.cpp
        tests/core/prefetch_test.cpp
    COMPONENTS prefetch test_support)
