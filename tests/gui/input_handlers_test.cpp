/*
 * Tests how dropped files and keyboard shortcuts change AppState. Drops are built as FrameInput
 * values and passed to handle_dropped_files. The tests check the gallery ids, the selection, the
 * current image, result_text, the toasts and the log records captured by ScopedCapture. Shortcut
 * tests pass key presses with modifiers to handle_keyboard_shortcuts and check the request and
 * window flags it sets.
 */
#include "gui/input_handlers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "gui/image_fixtures.hpp"
#include "gui/test_app.hpp"
#include "support/capture_sink.hpp"
#include "support/temp_dir.hpp"

namespace kestrin_core::gui::input_handlers {
namespace {

using frame_input::DroppedFile;
using frame_input::FrameInput;
using frame_input::Key;
using frame_input::KeyPress;
using frame_input::Modifiers;
using state::AppState;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::TempDir;
using testing::toast_texts;

// One DroppedFile per path, in the given order, so results that depend on order, such as which
// image ends up selected, follow the list.
FrameInput drop(std::initializer_list<std::filesystem::path> paths) {
    FrameInput in;
    for (const auto& p : paths) {
        in.dropped_files.push_back(DroppedFile{p});
    }
    return in;
}

// Each test gets a fresh directory and a default state, so gallery ids start from 1.
class Drops : public ::testing::Test {
  protected:
    TempDir dir;
    AppState state;
};

TEST_F(Drops, UpperCaseJpgLoadsSelectsAndBecomesTheRunImage) {
    const auto path = dir / "photo.JPG";
    testing::write_test_jpeg(path, 8, 6);
    // The view and hover settings start away from their defaults, so the checks below show that a
    // successful load resets them.
    state.image_zoom = 3.0f;
    state.image_pan = {5.0f, -2.0f};
    state.image_fit = false;
    state.drop_zone_hovered = true;
    testing::ScopedCapture capture;

    handle_dropped_files(state, drop({path}));

    ASSERT_EQ(state.gallery.images.size(), 1u);
    EXPECT_EQ(state.gallery.images[0].id, 1u);
    EXPECT_EQ(state.gallery.selected, 1u);
    EXPECT_EQ(state.gallery.next_id, 2u);
    EXPECT_EQ(state.image_path, path);
    ASSERT_TRUE(state.current_image.has_value());
    EXPECT_EQ(state.current_image->width, 8u);
    ASSERT_TRUE(state.current_image_metadata.has_value());
    EXPECT_EQ(state.current_image_metadata->format, "JPG");
    // A new image resets the view to zoom 1, no pan and fit-to-window.
    EXPECT_FLOAT_EQ(state.image_zoom, 1.0f);
    EXPECT_EQ(state.image_pan, (widgets::image_viewer::Vec2{0.0f, 0.0f}));
    EXPECT_TRUE(state.image_fit);
    EXPECT_EQ(state.result_text, "✅ Loaded photo.JPG");
    const std::string size = state.current_image_metadata->file_size_human();
    // The toast shows the same human-readable size as the metadata, so the expected text is built
    // from it rather than written out.
    EXPECT_THAT(toast_texts(state), ElementsAre("✅ Image loaded: 8 × 6 (" + size + ")"));
    EXPECT_FALSE(state.image_loading);
    EXPECT_TRUE(state.status_message.empty());
    EXPECT_FALSE(state.drop_zone_hovered);
    EXPECT_TRUE(state.repaint_requested);

    const auto messages = capture.sink().messages();
    // {:?} prints the path as a quoted, escaped string, matching the handler's log line.
    EXPECT_THAT(messages,
                ::testing::Contains(fmt::format("User dropped image file: {:?}", path.string())));
    EXPECT_THAT(messages,
                ::testing::Contains(fmt::format(
                    "Image loaded from drag & drop - File: photo.JPG, Size: 8x6, Size: {}", size)));
}

TEST_F(Drops, TifIsNotAcceptedAndNamesTheSupportedFormats) {
    const auto path = dir / "scan.tif";
    testing::write_test_png(path, 2, 2);  // content does not matter: the extension decides
    handle_dropped_files(state, drop({path}));
    // A rejected file adds nothing and leaves image_path empty, and the toast lists the accepted
    // formats.
    EXPECT_TRUE(state.gallery.images.empty());
    EXPECT_THAT(
        toast_texts(state),
        ElementsAre("⚠️ Failed to load 1 file(s). Supported formats: JPG, PNG, BMP, TIFF."));
    EXPECT_EQ(state.result_text, "❌ Error loading 1 file(s)");
    EXPECT_FALSE(state.image_path.has_value());
}

TEST_F(Drops, TwoFilesOneBadCountsTheFailure) {
    const auto good = dir / "good.png";
    const auto bad = dir / "bad.png";
    testing::write_test_png(good, 3, 3);
    testing::write_file(bad, "not a png");
    testing::ScopedCapture capture;

    // The bad file comes first, so this shows that a failure does not stop the later file from
    // loading and being selected.
    handle_dropped_files(state, drop({bad, good}));

    EXPECT_EQ(state.gallery.images.size(), 1u);
    EXPECT_EQ(state.image_path, good);
    EXPECT_EQ(state.result_text, "✅ Loaded 1 image(s)");
    EXPECT_THAT(toast_texts(state), ElementsAre("✅ Loaded 1 image(s) (1 failed)"));
    bool logged = false;
    // The error record starts with the quoted path followed by the loader's own error, prefix
    // included.
    for (const auto& r : capture.sink().records()) {
        if (r.level == core::log::Level::Error &&
            r.message.rfind(fmt::format("Failed to load dropped image from {:?}: Failed to load "
                                        "image: ",
                                        bad.string()),
                            0) == 0) {
            logged = true;
        }
    }
    EXPECT_TRUE(logged);
}

TEST_F(Drops, SeveralGoodFilesGetIncreasingIdsAndTheLastIsSelected) {
    testing::write_test_png(dir / "a.png", 2, 2);
    testing::write_test_jpeg(dir / "b.jpeg", 2, 2);
    handle_dropped_files(state, drop({dir / "a.png", dir / "b.jpeg"}));
    ASSERT_EQ(state.gallery.images.size(), 2u);
    EXPECT_EQ(state.gallery.images[0].id, 1u);
    EXPECT_EQ(state.gallery.images[1].id, 2u);
    // Ids rise in drop order, and the last good file becomes both the selection and image_path.
    EXPECT_EQ(state.gallery.selected, 2u);
    EXPECT_EQ(state.image_path, dir / "b.jpeg");
    EXPECT_EQ(state.result_text, "✅ Loaded 2 image(s)");
    EXPECT_THAT(toast_texts(state), ElementsAre("✅ Loaded 2 image(s)"));
}

TEST_F(Drops, BmpIsAcceptedButFailsToDecode) {
    // BMP passes the extension check but is not decoded. The missing PNG fails as well, for a
    // count of 2.
    testing::write_file(dir / "x.bmp", "BM....");
    handle_dropped_files(state, drop({dir / "x.bmp", dir / "missing.png"}));
    EXPECT_THAT(
        toast_texts(state),
        ElementsAre("⚠️ Failed to load 2 file(s). Supported formats: JPG, PNG, BMP, TIFF."));
    EXPECT_EQ(state.result_text, "❌ Error loading 2 file(s)");
}

TEST_F(Drops, ItemsWithoutPathGiveNoMessage) {
    FrameInput in;
    // A drop item without a path is skipped with no toast and no change to result_text, but the
    // hover flag is still cleared.
    in.dropped_files.push_back(DroppedFile{std::nullopt});
    state.drop_zone_hovered = true;
    state.result_text = "before";
    handle_dropped_files(state, in);
    EXPECT_TRUE(state.toasts.empty());
    EXPECT_EQ(state.result_text, "before");
    EXPECT_FALSE(state.drop_zone_hovered);
}

TEST_F(Drops, IgnoredWhileARunExecutesAndHoverIsCopied) {
    testing::write_test_png(dir / "a.png", 2, 2);
    auto in = drop({dir / "a.png"});
    in.files_hovered = true;
    // While a run executes, drops are ignored, yet files_hovered is still copied from the input on
    // every call. The empty input afterwards clears it.
    state.is_running = true;
    handle_dropped_files(state, in);
    EXPECT_TRUE(state.gallery.images.empty());
    EXPECT_TRUE(state.toasts.empty());
    EXPECT_TRUE(state.files_hovered);

    state.is_running = false;
    handle_dropped_files(state, FrameInput{});
    EXPECT_FALSE(state.files_hovered);
}

// Builds a frame whose only input is the given key presses.
FrameInput keys(std::initializer_list<KeyPress> presses) {
    FrameInput in;
    in.keys_pressed = presses;
    return in;
}

Modifiers ctrl() {
    Modifiers m;
    m.ctrl = true;
    return m;
}

TEST(Shortcuts, CtrlOrCmdRRequestsARun) {
    Modifiers cmd;
    cmd.command = true;
    // Both Ctrl and Command are accepted, and a successful request raises no toast.
    for (const auto& m : {ctrl(), cmd}) {
        AppState s;
        handle_keyboard_shortcuts(s, keys({{Key::R, m}}));
        EXPECT_TRUE(s.run_requested);
        EXPECT_TRUE(s.toasts.empty());
    }
    AppState plain;
    // Without a modifier, R does nothing. During a run, the request is refused.
    handle_keyboard_shortcuts(plain, keys({{Key::R, {}}}));
    EXPECT_FALSE(plain.run_requested);

    AppState running;
    running.is_running = true;
    handle_keyboard_shortcuts(running, keys({{Key::R, ctrl()}}));
    EXPECT_FALSE(running.run_requested);
}

TEST(Shortcuts, CtrlRWithAllModulesOffToastsInsteadOfRequesting) {
    AppState s;
    // With every module off a run cannot start, so the handler shows a toast instead of setting
    // run_requested.
    s.enable_visual = s.enable_rf = s.enable_magnetic = false;
    handle_keyboard_shortcuts(s, keys({{Key::R, ctrl()}}));
    EXPECT_FALSE(s.run_requested);
    EXPECT_THAT(toast_texts(s), ElementsAre("⚠️ Please enable at least one module"));
}

TEST(Shortcuts, EscapeClosesFiveWindowsButNotSettings) {
    AppState s;
    s.show_about = s.show_shortcuts = s.show_database_viewer = s.show_logs = s.show_image_detail =
        s.show_settings = true;
    // Escape closes five windows and leaves show_settings as it was.
    handle_keyboard_shortcuts(s, keys({{Key::Escape, {}}}));
    EXPECT_FALSE(s.show_about || s.show_shortcuts || s.show_database_viewer || s.show_logs ||
                 s.show_image_detail);
    EXPECT_TRUE(s.show_settings);
}

TEST(Shortcuts, AltSlashOpensTheShortcutsWindow) {
    AppState s;
    // Slash alone and Alt with another key are both ignored; only Alt with Slash opens the window.
    handle_keyboard_shortcuts(s, keys({{Key::Slash, {}}}));
    EXPECT_FALSE(s.show_shortcuts);
    Modifiers alt;
    alt.alt = true;
    handle_keyboard_shortcuts(s, keys({{Key::Other, alt}}));
    EXPECT_FALSE(s.show_shortcuts);
    handle_keyboard_shortcuts(s, keys({{Key::Slash, alt}}));
    EXPECT_TRUE(s.show_shortcuts);
}

}  // namespace
}  // namespace kestrin_core::gui::input_handlers
