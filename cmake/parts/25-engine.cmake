# Localization engine: fusion (weighted mean, Kalman filter, particle filter), the localizer and
# the localization service, engine state, run logging and the in-process metrics.
set(KESTRIN_ENGINE_SOURCES
    src/fusion/fusion.cpp
    src/fusion/ekf.cpp
    src/fusion/particle_filter.cpp
    src/core/metrics.cpp
    src/core/logging.cpp
    src/core/core_state.cpp
    src/core/localizer.cpp
    src/core/service.cpp)
set(KESTRIN_ENGINE_TESTS
    tests/fusion/ekf_test.cpp
    tests/fusion/particle_filter_test.cpp
    tests/fusion/fusion_test.cpp
    tests/core/metrics_test.cpp
    tests/core/logging_test.cpp
    tests/core/core_state_test.cpp
    tests/core/localizer_test.cpp
    tests/core/service_test.cpp)

kestrin_component(NAME engine
    SOURCES ${KESTRIN_ENGINE_SOURCES}
    DEPS base fingerprints
    LIBS Eigen3::Eigen)

kestrin_test(NAME engine_tests TSAN
    SOURCES ${KESTRIN_ENGINE_TESTS}
    COMPONENTS engine test_support)

# The window's session test compares its run with this tool's, so it builds with the tests too.
if((TAMBERLYN_BENCH OR TAMBERLYN_TESTS) AND NOT TAMBERLYN_FUZZ)
    kestrin_executable(NAME localize_bench
        SOURCES bench/localize_bench.cpp
        COMPONENTS engine image)
    if(TAMBERLYN_TESTS)
        # Named pipes among its inputs: skipped or refused, never waited on.
        add_test(NAME localize_bench_fifo
            COMMAND ${PROJECT_SOURCE_DIR}/tests/bench/localize_bench_fifo.sh
                    $<TARGET_FILE:localize_bench> $<TARGET_FILE:make_synthetic_map>)
        set_tests_properties(localize_bench_fifo PROPERTIES TIMEOUT 120)
    endif()
endif()
