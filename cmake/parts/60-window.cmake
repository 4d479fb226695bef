# Window shell: fonts, theme, version text, the shell's panels and its own windows (About,
# Keyboard Shortcuts, the Database Viewer's frame), the prefetch worker threads, the GLFW window,
# the tamberlyn executable, the headless and Xvfb tests and the frame benchmark.

# The prefetch worker threads draw nothing; they build (and run under ThreadSanitizer) also
# without the window. The fuzz configuration builds only fuzzers.
if(NOT TAMBERLYN_FUZZ)
    kestrin_component(NAME workers
        SOURCES src/gui/workers.cpp
        DEPS prefetch)
    if(TAMBERLYN_SANITIZE MATCHES "thread")
        # Asio's handlers use std::atomic_thread_fence, which g++ flags under -fsanitize=thread.
        target_compile_options(kc_workers PRIVATE -Wno-tsan)
    endif()

    kestrin_test(NAME workers_tests TSAN
        SOURCES tests/gui/workers_test.cpp
        COMPONENTS workers test_support)
endif()

if(TAMBERLYN_GUI)

kestrin_component(NAME window_ui GUI
    SOURCES
        src/gui/version.cpp
        src/gui/theme.cpp
        src/gui/fonts.cpp
        src/gui/ui.cpp
        src/gui/frame_pacing.cpp
        src/gui/shell_panels.cpp
        src/gui/widgets/toast.cpp
        src/gui/widgets/loading.cpp
        src/gui/widgets/tooltip.cpp
        src/gui/textures.cpp
        src/gui/views/about.cpp
        src/gui/views/shortcuts.cpp
    DEPS base)

# The frame loop and start-up live in the shell's app.cpp and the Database Viewer's drawing in
# its database_viewer.cpp: the shell's objects need these components.
set_property(GLOBAL APPEND PROPERTY KESTRIN_DEPS_shell window_ui workers)
target_link_libraries(kc_shell PUBLIC kc_window_ui kc_workers)

kestrin_component(NAME window GUI
    SOURCES src/gui/window.cpp src/gui/ui_probe_dump.cpp
    DEPS window_ui)

kestrin_executable(NAME tamberlyn
    SOURCES src/bin/tamberlyn/main.cpp
    COMPONENTS window shell)
set_target_properties(tamberlyn PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})

kestrin_component(NAME headless_ui GUI TESTONLY
    SOURCES tests/support/headless_ui.cpp
    DEPS window_ui test_support)

kestrin_test(NAME window_ui_tests
    SOURCES
        tests/gui/theme_test.cpp
        tests/gui/fonts_test.cpp
        tests/gui/version_test.cpp
    COMPONENTS window_ui test_support)

kestrin_test(NAME window_tests
    SOURCES tests/gui/window_test.cpp
    COMPONENTS window shell headless_ui test_support
    LIBS SQLite::SQLite3)

kestrin_test(NAME startup_tests
    SOURCES tests/gui/startup_test.cpp
    COMPONENTS shell test_support
    LIBS SQLite::SQLite3)

kestrin_test(NAME frame_loop_tests
    SOURCES
        tests/gui/frame_loop_test.cpp
        tests/gui/database_viewer_test.cpp
        tests/gui/db_status_test.cpp
    COMPONENTS shell headless_ui test_support
    LIBS SQLite::SQLite3)

# The views, each group of them driven headlessly through the real App.
kestrin_test(NAME setup_tab_tests
    SOURCES tests/gui/views/setup_tab_test.cpp
    COMPONENTS shell headless_ui image_fixtures test_support
    LIBS SQLite::SQLite3)

kestrin_test(NAME setup_steps_tests
    SOURCES
        tests/gui/views/setup_steps_test.cpp
        tests/gui/file_dialog_test.cpp
    COMPONENTS shell headless_ui image_fixtures test_support overpass_server
        osm_download_settings
    LIBS SQLite::SQLite3)

kestrin_test(NAME results_gallery_tests
    SOURCES tests/gui/views/results_gallery_test.cpp
    COMPONENTS shell headless_ui image_fixtures test_support
    LIBS SQLite::SQLite3)

kestrin_test(NAME window_views_tests
    SOURCES tests/gui/widgets/windows_test.cpp
    COMPONENTS shell headless_ui log_sources test_support
    LIBS SQLite::SQLite3)

if(TAMBERLYN_TESTS)
    # The real program under Xvfb with Mesa's software OpenGL: the start-up smoke test, a
    # researcher's session and a killed program, through real X input (XTest) and the window's
    # item dump; a stub zenity answers the file dialogs. Needs the X11 and XTest headers
    # (libx11-dev, libxtst-dev) and xvfb-run.
    find_package(X11)
    find_program(XVFB_RUN xvfb-run)
    if(X11_FOUND AND X11_XTest_FOUND AND XVFB_RUN)
        kestrin_component(NAME session_support TESTONLY
            SOURCES tests/gui/session_support.cpp
            DEPS base test_support
            LIBS X11::X11 X11::Xtst PkgConfig::SPNG SQLite::SQLite3)
        add_executable(session_zenity_stub tests/gui/session_zenity_stub.cpp)
        target_compile_definitions(kc_session_support PRIVATE
            TAMBERLYN_ZENITY_STUB="$<TARGET_FILE:session_zenity_stub>")
        foreach(t IN ITEMS window_smoke crash_safety session)
            add_executable(${t}_test tests/gui/${t}_test.cpp)
            target_link_libraries(${t}_test PRIVATE kestrin_common GTest::gtest GTest::gtest_main)
            kestrin_link_components(${t}_test session_support)
            add_dependencies(${t}_test tamberlyn session_zenity_stub)
            # The screen is tall enough for the session's picture of the whole Setup tab. Xvfb
            # tests take the display one at a time: xvfb-run -a races for a free number.
            add_test(NAME ${t}
                     COMMAND ${XVFB_RUN} -a -s "-screen 0 1920x3800x24" $<TARGET_FILE:${t}_test>
                     WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
            set_tests_properties(${t} PROPERTIES
                ENVIRONMENT "TAMBERLYN_BINARY=$<TARGET_FILE:tamberlyn>;LIBGL_ALWAYS_SOFTWARE=1"
                TIMEOUT 400
                LABELS "xvfb"
                RESOURCE_LOCK xvfb_display)
        endforeach()
        # The killed export plants the OSM cache file that the download then reads.
        kestrin_link_components(crash_safety_test maps)
        # The session compares its run with the benchmark tool's run on the same inputs.
        target_compile_definitions(session_test PRIVATE
            TAMBERLYN_MAKE_SYNTHETIC_MAP="$<TARGET_FILE:make_synthetic_map>"
            TAMBERLYN_LOCALIZE_BENCH="$<TARGET_FILE:localize_bench>")
        add_dependencies(session_test make_synthetic_map localize_bench)
    else()
        message(WARNING "Xvfb tests not built: they need the X11 and XTest headers and xvfb-run")
    endif()
endif()

if(TAMBERLYN_BENCH)
    kestrin_executable(NAME frame_bench
        SOURCES bench/frame_bench.cpp
        COMPONENTS shell headless_ui test_support
        LIBS benchmark::benchmark GTest::gtest)
    target_include_directories(frame_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
endif()

endif()
