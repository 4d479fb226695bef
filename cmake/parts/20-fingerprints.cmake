# Fingerprint modules: the map cell files and the visual, RF, magnetic, barometric and sky
# matchers; the synthetic map generator for the benchmarks.
kestrin_component(NAME fingerprints
    SOURCES
        src/fingerprints/rf.cpp
        src/fingerprints/visual.cpp
        src/fingerprints/magnetic.cpp
        src/fingerprints/barometric.cpp
        src/fingerprints/sky.cpp
    DEPS base
    # The module interface header brings in the fusion engine's declarations (Eigen types).
    LIBS Eigen3::Eigen)

kestrin_test(NAME fingerprints_tests
    SOURCES
        tests/fingerprints/rf_test.cpp
        tests/fingerprints/visual_test.cpp
        tests/fingerprints/magnetic_test.cpp
        tests/fingerprints/cell_files_test.cpp
    COMPONENTS fingerprints test_support)

kestrin_fuzzer(NAME fuzz_cell_files
    SOURCES fuzz/cell_files_fuzz.cpp
    COMPONENTS fingerprints
    CORPUS fuzz/corpus/cell_files)

# The generator also gives the window tests their maps, so it builds whenever tests or
# benchmarks do (not in the fuzz configuration).
if((TAMBERLYN_BENCH OR TAMBERLYN_TESTS) AND NOT TAMBERLYN_FUZZ)
    kestrin_executable(NAME make_synthetic_map
        SOURCES bench/make_synthetic_map.cpp
        COMPONENTS fingerprints)
    if(TAMBERLYN_TESTS)
        # The generator reads its own output back through the modules and fails on a mismatch.
        set(_smoke ${CMAKE_CURRENT_BINARY_DIR}/synthetic_map_smoke)
        add_test(NAME make_synthetic_map_smoke
            COMMAND make_synthetic_map --out ${_smoke} --cells 50 --aps-per-cell 6
                    --seed 3 --rf-scan ${_smoke}/scan.json)
    endif()
endif()
