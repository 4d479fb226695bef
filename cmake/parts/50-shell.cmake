# Application shell: image loading (non-GUI, also used by the benchmarks), and the application
# object with its state, run orchestration, shortcuts, dropped files and presets.
kestrin_component(NAME image
    SOURCES src/gui/image_loader.cpp
    DEPS base
    LIBS PkgConfig::SPNG PkgConfig::TURBOJPEG)

# PNG and JPEG files made in memory, shared by every test that needs an image.
kestrin_component(NAME image_fixtures TESTONLY
    SOURCES tests/gui/image_fixtures.cpp
    DEPS test_support
    LIBS PkgConfig::SPNG PkgConfig::TURBOJPEG)

kestrin_test(NAME image_tests
    SOURCES tests/gui/image_loader_test.cpp
    COMPONENTS image image_fixtures test_support)

kestrin_fuzzer(NAME fuzz_image_decode
    SOURCES fuzz/image_decode_fuzz.cpp
    COMPONENTS image
    CORPUS fuzz/corpus/image_decode)

if(TAMBERLYN_GUI)

# Everything the shell owns builds into the drawing library, also the files that do not draw;
# none of them includes the toolkit except where a view is added beside the state it shows.
kestrin_component(NAME shell GUI
    SOURCES
        src/gui/presets.cpp
        src/gui/frame_input.cpp
        src/gui/image_gallery.cpp
        src/gui/state_adapter.cpp
        src/gui/state.cpp
        src/gui/input_handlers.cpp
        src/gui/app.cpp
        src/gui/db_status.cpp
        src/gui/widgets/osm_map_downloader.cpp
        src/gui/widgets/image_viewer.cpp
        src/gui/widgets/settings_panel.cpp
        src/gui/widgets/log_viewer.cpp
        src/gui/views/database_viewer.cpp
        src/gui/setup_steps.cpp
        src/gui/file_dialog.cpp
        src/gui/views/tabs.cpp
        src/gui/views/inputs_panel.cpp
        src/gui/views/results_panel.cpp
        src/gui/widgets/score_table.cpp
        src/gui/widgets/empty_state.cpp
        src/gui/widgets/image_gallery_widget.cpp
        src/gui/widgets/image_detail_modal.cpp
        src/gui/widgets/prefetch_dashboard.cpp
    DEPS image engine persistence prefetch)

# The log viewer's locator and log rows, shared by its state tests and its window's tests.
kestrin_component(NAME log_sources TESTONLY
    SOURCES tests/support/log_sources.cpp
    DEPS shell test_support)

kestrin_test(NAME shell_tests
    SOURCES
        tests/gui/presets_test.cpp
        tests/gui/state_test.cpp
        tests/gui/input_handlers_test.cpp
        tests/gui/app_test.cpp
        tests/gui/widgets/widget_state_test.cpp
    COMPONENTS shell image_fixtures log_sources test_support)

endif()
