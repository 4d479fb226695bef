# Application shell: image loading (non-GUI, also used by the benchmarks), and the application
# object with its state, run orchestration, shortcuts, dropped files and presets.
kestrin_component(NAME image
    SOURCES src/gui/image_loader.cpp
    DEPS base
    LIBS PkgConfig::SPNG PkgConfig::TURBOJPEG)

kestrin_test(NAME image_tests
    SOURCES
        tests/gui/image_loader_test.cpp
        tests/gui/image_fixtures.cpp
    COMPONENTS image test_support)

kestrin_fuzzer(NAME fuzz_image_decode
    SOURCES fuzz/image_decode_fuzz.cpp
    COMPONENTS image
    CORPUS fuzz/corpus/image_decode)
