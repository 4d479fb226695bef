# Foundation: result type, logging facade, JSON reader and writer, engine value types, sensor data,
# per-user and application directories.
kestrin_component(NAME base
    SOURCES
        src/core/log.cpp
        src/core/json_reader.cpp
        src/core/json_writer.cpp
        src/core/types.cpp
        src/core/sensor_data.cpp
        src/core/user_dirs.cpp
        src/core/storage.cpp
        src/core/utf8.cpp
        src/core/cell_memory.cpp
        src/core/file_io.cpp
    LIBS simdjson::simdjson nlohmann_json::nlohmann_json)

kestrin_component(NAME test_support TESTONLY
    SOURCES tests/support/capture_sink.cpp tests/support/temp_dir.cpp
            tests/support/one_cell_maps.cpp tests/support/poses.cpp
            tests/support/old_log_files.cpp
    DEPS base)
target_include_directories(kc_test_support PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(kc_test_support PUBLIC GTest::gtest)

kestrin_test(NAME base_tests
    SOURCES
        tests/core/json_reader_test.cpp
        tests/core/json_writer_test.cpp
        tests/core/types_test.cpp
        tests/core/sensor_data_test.cpp
        tests/core/storage_test.cpp
        tests/core/log_test.cpp
        tests/core/utf8_test.cpp
        tests/core/cell_memory_test.cpp
        tests/core/file_io_test.cpp
    COMPONENTS base engine test_support)

kestrin_fuzzer(NAME fuzz_json_record
    SOURCES fuzz/json_record_fuzz.cpp
    COMPONENTS base
    CORPUS fuzz/corpus/json_record)
