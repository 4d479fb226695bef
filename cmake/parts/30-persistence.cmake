# Persistence and logging: the SQLite application database, the database log sink and file
# logging with rotation.
kestrin_component(NAME persistence
    SOURCES
        src/gui/database.cpp
    DEPS base
    LIBS SQLite::SQLite3 spdlog::spdlog date::date)

kestrin_test(NAME persistence_tests
    SOURCES
        tests/gui/database_test.cpp
    COMPONENTS persistence test_support
    LIBS SQLite::SQLite3)
