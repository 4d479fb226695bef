# Window shell: fonts, theme, version text, the shell's own windows (About, Keyboard Shortcuts,
# Database Viewer), the prefetch worker threads, the frame loop and the tamberlyn executable.
if(TAMBERLYN_GUI)

kestrin_component(NAME window_ui GUI
    SOURCES
        src/gui/version.cpp
        src/gui/theme.cpp
        src/gui/fonts.cpp
        src/gui/ui.cpp
        src/gui/widgets/toast.cpp
        src/gui/widgets/loading.cpp
        src/gui/views/about.cpp
        src/gui/views/shortcuts.cpp
    DEPS base)

kestrin_test(NAME window_ui_tests
    SOURCES
        tests/gui/theme_test.cpp
        tests/gui/fonts_test.cpp
        tests/gui/version_test.cpp
    COMPONENTS window_ui test_support)

endif()
