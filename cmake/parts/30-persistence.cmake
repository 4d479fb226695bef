# Persistence and logging: the SQLite application database, the database log sink and file
# logging with rotation.
kestrin_component(NAME persistence
    SOURCES
        src/gui/database.cpp
        src/gui/db_logger.cpp
        src/gui/logger.cpp
    DEPS base engine
    LIBS SQLite::SQLite3 spdlog::spdlog date::date)

kestrin_test(NAME persistence_tests
    SOURCES
        tests/gui/database_test.cpp
        tests/gui/db_logger_test.cpp
        tests/gui/logger_test.cpp
    COMPONENTS persistence test_support
    LIBS SQLite::SQLite3)

# The concurrency tests, also run under ThreadSanitizer.
kestrin_test(NAME persistence_tsan_tests TSAN
    SOURCES tests/gui/db_logger_concurrency_test.cpp
    COMPONENTS persistence test_support)

if(TAMBERLYN_BENCH)
    kestrin_executable(NAME db_logger_bench
        SOURCES bench/db_logger_bench.cpp
        COMPONENTS persistence
        LIBS SQLite::SQLite3 benchmark::benchmark benchmark::benchmark_main)
endif()
