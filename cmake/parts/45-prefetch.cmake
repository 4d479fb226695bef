# Prefetch: request identifiers, planning, the download queue, the prefetch service and the user
# OSM download worker (non-GUI).
kestrin_component(NAME prefetch
    SOURCES
        src/core/ksuid.cpp
        src/core/prefetch.cpp
        src/core/network.cpp
        src/core/prefetch_integration.cpp
        src/gui/osm_downloader.cpp
    DEPS maps)

if(TAMBERLYN_TESTS)
    # The user download's settings against the local Overpass server, for the worker's tests
    # and the Setup tab's.
    kestrin_component(NAME osm_download_settings TESTONLY
        SOURCES tests/support/osm_download_settings.cpp
        DEPS prefetch overpass_server)
endif()

kestrin_test(NAME prefetch_tests
    SOURCES
        tests/core/ksuid_test.cpp
        tests/core/prefetch_test.cpp
        tests/core/network_test.cpp
        tests/core/prefetch_integration_test.cpp
        tests/gui/osm_downloader_test.cpp
    COMPONENTS prefetch overpass_server osm_download_settings test_support)

# The prefetch threads meeting through the service: also run under ThreadSanitizer.
kestrin_test(NAME prefetch_thread_tests TSAN
    SOURCES tests/core/prefetch_threads_test.cpp
    COMPONENTS prefetch overpass_server test_support)
