// The Setup tab headlessly: real App and state, real fonts, real database and map generator,
// scripted pointer; the tab bar, the inputs panel, the status card, the shared widgets, the
// overlay, tooltips and toasts.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/sensor_data.hpp"
#include "core/storage.hpp"
#include "gui/app.hpp"
#include "gui/database.hpp"
#include "gui/db_logger.hpp"
#include "gui/fonts.hpp"
#include "gui/image_fixtures.hpp"
#include "gui/logger.hpp"
#include "gui/setup_steps.hpp"
#include "gui/test_app.hpp"
#include "gui/theme.hpp"
#include "gui/views/inputs_panel.hpp"
#include "gui/views/tabs.hpp"
#include "gui/widgets/loading.hpp"
#include "gui/widgets/toast.hpp"
#include "gui/widgets/tooltip.hpp"
#include "support/capture_sink.hpp"
#include "support/headless_ui.hpp"
#include "support/synthetic_map.hpp"
#include "support/temp_dir.hpp"

namespace kestrin_core::gui::views {
namespace {

using testing::HeadlessUi;

// Draws body inside a plain window at the origin whose content area is exactly w × h.
void in_window(ImVec2 size, const std::function<void()>& body) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(size);
    // Window padding is read when Begin places the content, so it is pushed before Begin and
    // popped right after; with zero padding and no title bar the content area starts at (0, 0) and
    // is exactly size, the numbers the layout checks compare against.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("view", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoScrollbar);
    ImGui::PopStyleVar();
    body();
    ImGui::End();
}

// The toolkit window whose name contains the fragment (child windows carry their parent's name).
ImGuiWindow* window_named(ImGuiContext* ctx, std::string_view fragment) {
    // Walks the context's window list in its stored order and returns the first match; a window
    // counts only while Active, that is, submitted in the latest frame, so a column the last
    // layout no longer drew reads as nullptr even though the context still keeps it.
    for (ImGuiWindow* w : ctx->Windows) {
        if (std::string_view(w->Name).find(fragment) != std::string_view::npos && w->Active) {
            return w;
        }
    }
    return nullptr;
}

// Every label lookup in this file goes through here, so all of them pass false as find's second
// argument; lookups of clickable items call ui.find with the text alone.
const gui::ui::ProbedItem* find_label(const HeadlessUi& ui, std::string_view text) {
    return ui.find(text, false);
}

// Default content area for frame(): 1200 wide puts setup_layout on its wide, two-column path (900
// and up), and the height leaves room for the panel with its sections open while staying inside
// the 1600 × 3200 headless screen.
const ImVec2 kView(1200, 3100);

// Drives the real main tabs against an App whose storage lives in a fresh temporary directory;
// each test gets its own directory, App and headless context.
class SetupTabTest : public ::testing::Test {
  protected:
    // make_app reads dir, which works only because dir is declared before app: members are built
    // in declaration order, not in initialiser-list order, so moving dir below app would hand
    // make_app an unconstructed path.
    SetupTabTest() : app(make_app()) {}

    app::App make_app() {
        state::AppState s;
        // Storage with no first part and a data directory under the temporary tree; maps are
        // pointed at a sibling directory so nothing outside the test directory is read.
        auto storage = core::storage::StorageManager::from_parts(std::nullopt, dir / "data");
        storage.set_maps_override(dir / "maps");
        // Created on disk so the maps directory exists: the checks below count step 2 (maps
        // directory) as complete in the default state, and the status card's 60% rests on that.
        std::filesystem::create_directories(dir / "maps");
        s.service_state.core.storage = storage;
        // The state is moved into the App; tests then reach it through app.state, never through s.
        return testing::app_with(std::move(s));
    }

    // One frame of the main tabs in a content area of `size`.
    void frame(ImVec2 size = kView) {
        // Wraps draw in one headless frame; the checks that follow read the items, windows and
        // vertices this latest frame recorded.
        ui.frame([&] { draw(size); });
    }
    void draw(ImVec2 size) {
        // The theme is applied from app.state.dark_mode in every frame, so flipping dark_mode
        // shows from the next frame; the returned palette is kept in the member so assertions
        // compare against the colours this frame drew with.
        palette = theme::apply_theme(ui.context(), app.state.dark_mode);
        in_window(size, [&] { tabs::show_main_tabs(ui.context(), app, palette); });
    }
    // Clicks after one more frame, so that the layout the pointer aims at is the settled one
    // (right-aligned groups measure themselves in the frame before).
    bool click(std::string_view label, ImVec2 size = kView) {
        // The extra frame lets right-aligned rows and stored section rectangles reach their final
        // place; ui.click then drives its own frames through draw, and callers assert on its
        // result, so a label that is not on screen fails the check.
        frame(size);
        return ui.click(label, [&] { draw(size); });
    }
    // Hovers the centre of a probed item and draws one more frame.
    void hover(const gui::ui::ProbedItem& item, ImVec2 size = kView) {
        // The pointer moves first; the two frames after it let the hover be detected and then let
        // whatever depends on it, such as a tooltip or a hover fill, be drawn before the caller
        // looks.
        ui.move_pointer(testing::centre(item));
        frame(size);
        frame(size);
    }

    // Declared first: it is built before app uses it in make_app and destroyed after the App, so
    // the storage paths stay valid for the App's whole life.
    testing::TempDir dir;
    // Tall enough that the whole inputs panel with open sections fits on the screen.
    HeadlessUi ui{ImVec2(1600, 3200)};
    app::App app;
    // Light palette until the first draw replaces it with the one apply_theme returns.
    theme::ThemePalette palette = theme::ThemePalette::for_mode(false);
};

// ---- tab bar and layout ----

TEST(SetupLayout, WideColumnsAndNarrowBelow900) {
    // One width and the split setup_layout is expected to give for it.
    struct Case {
        float w;
        bool wide;
        float left, gap, right;
    };
    // The numbers fit a fixed 40-point gap with the right column at 35% of the rest and never
    // below 320: at 1000 the rest is 960, so right is 336 and left 624; at 900, 35% of 860 is 301,
    // so right is held at 320 and left gets 540. Below 900 left takes the whole width and gap and
    // right are 0.
    const Case cases[] = {
        {900.0f, true, 540.0f, 40.0f, 320.0f},
        {1000.0f, true, 624.0f, 40.0f, 336.0f},
        {2000.0f, true, 1274.0f, 40.0f, 686.0f},
        {899.9f, false, 899.9f, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w);
        // setup_layout is a pure function of the width, so it is checked without drawing a frame.
        const tabs::SetupLayout layout = tabs::setup_layout(c.w);
        EXPECT_EQ(layout.wide, c.wide);
        // A tolerance of 1e-3 absorbs float rounding in the split; 899.9 is not exact in binary.
        EXPECT_NEAR(layout.left, c.left, 1e-3);
        EXPECT_NEAR(layout.gap, c.gap, 1e-3);
        EXPECT_NEAR(layout.right, c.right, 1e-3);
    }
}

TEST_F(SetupTabTest, DrawnColumnsFollowTheLayout) {
    // 1000 × 900 is the 1000-point row of the layout table, so the drawn columns must match its
    // 624, 40 and 336.
    frame(ImVec2(1000, 900));
    ImGuiWindow* left = window_named(ui.context(), "setup_inputs_column");
    ImGuiWindow* right = window_named(ui.context(), "setup_status_column");
    ASSERT_NE(left, nullptr);
    ASSERT_NE(right, nullptr);
    // Exact comparisons: the columns are given these widths, not measured from their content.
    EXPECT_FLOAT_EQ(left->Size.x, 624.0f);
    EXPECT_FLOAT_EQ(right->Size.x, 336.0f);
    // The gap is measured between the windows: the right column's left edge less the left column's
    // right edge.
    EXPECT_FLOAT_EQ(right->Pos.x - (left->Pos.x + left->Size.x), 40.0f);

    // Narrow: one scroll area holding both the panel and the card.
    ui.frame([&] { draw(ImVec2(899.9f, 900)); });
    // The narrow frame is drawn directly; since window_named only returns windows drawn in the
    // latest frame, the wide column left in the context from the frame before reads as absent,
    // while the single scroll area is present and both headings still show.
    EXPECT_NE(window_named(ui.context(), "setup_scroll"), nullptr);
    EXPECT_EQ(window_named(ui.context(), "setup_inputs_column"), nullptr);
    EXPECT_TRUE(ui.has_text("Setup Configuration"));
    EXPECT_TRUE(ui.has_text("Setup Status"));
}

// The badge depends on two things, a pose being present and the selected tab; each pair is set
// directly in state and one frame drawn.
TEST_F(SetupTabTest, BadgeOnlyWithAPoseAndNotOnResults) {
    struct Case {
        bool pose;
        uint8_t tab;
        bool shown;
    };
    // All six combinations: without a pose no tab shows it, and with a pose only the Results tab
    // hides it.
    const Case cases[] = {
        {false, tabs::kSetupTab, false},   {false, tabs::kGalleryTab, false},
        {false, tabs::kResultsTab, false}, {true, tabs::kSetupTab, true},
        {true, tabs::kGalleryTab, true},   {true, tabs::kResultsTab, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.pose << " tab " << int(c.tab));
        // Reset every time so a pose from an earlier case does not carry over; a
        // default-constructed pose is enough, since only its presence is checked.
        app.state.service_state.core.current_pose.reset();
        if (c.pose) {
            app.state.service_state.core.current_pose = core::types::PoseWithCovariance{};
        }
        // The tab is chosen through state, not by clicking, so the badge check does not depend on
        // the tab bar's hit testing.
        app.state.selected_tab = c.tab;
        frame();
        EXPECT_EQ(ui.has_text("New results available"), c.shown);
    }
}

TEST_F(SetupTabTest, TabClickSwitchesTheBodyInTheSameFrame) {
    // The first frame shows the Setup body, confirming the starting tab before any click.
    frame();
    ASSERT_TRUE(ui.has_text("Setup Status"));
    // The gallery body is already in the frame that handled the release: the tab switch has to
    // take effect before the body is chosen in that frame, or the old body would still show here.
    ASSERT_TRUE(click("Gallery"));
    // The release frame already drew the gallery body.
    EXPECT_EQ(app.state.selected_tab, tabs::kGalleryTab);
    EXPECT_TRUE(ui.has_text("Image Gallery"));
    EXPECT_FALSE(ui.has_text("Setup Status"));
    // Clicking back restores the Setup tab and its status card.
    ASSERT_TRUE(click("Setup"));
    EXPECT_EQ(app.state.selected_tab, tabs::kSetupTab);
    EXPECT_TRUE(ui.has_text("Setup Status"));
}

TEST_F(SetupTabTest, ScrollRequestPutsTheSectionTopAtTheColumnTopAndIsConsumed) {
    // The column of a 1600 x 1000 window: the sections reach well below it.
    const ImVec2 size(1200, 800);
    // Two frames before any request: the sections store their rectangles in the column's state
    // storage while drawing, and an aim can only use a top recorded in an earlier frame.
    frame(size);
    frame(size);
    // In and out of order, so that each request moves the column from somewhere else.
    for (const uint8_t step : {4, 5, 1, 3, 2, 5, 4}) {
        // Steps repeat and jump both ways (4 to 5, 5 back to 1, 2 to 5), so each request starts
        // from an offset another step left behind.
        SCOPED_TRACE(int(step));
        // A request is a one-shot value in state; the column reads and clears it in the same
        // frame, as the next check confirms.
        app.state.scroll_to_step = step;
        frame(size);
        EXPECT_FALSE(app.state.scroll_to_step.has_value());
        const ImGuiWindow* left = window_named(ui.context(), "setup_inputs_column");
        ASSERT_NE(left, nullptr);
        // The rectangle is read back from the left column's own state storage, where the panel
        // stored it; its top is in the column's content coordinates, which is why it compares
        // directly with Scroll.y.
        const auto rect = inputs_panel::stored_step_rect(&left->StateStorage, step);
        ASSERT_TRUE(rect.has_value());
        // Exact equality: the aim sets the offset to the stored top at once, with no easing over
        // several frames.
        EXPECT_FLOAT_EQ(left->Scroll.y, rect->top);
        // The section's title is drawn at the top of the column, under the card's margin.
        const auto* title = find_label(ui, setup_steps::find(step)->title);
        ASSERT_NE(title, nullptr);
        EXPECT_GE(title->min.y, left->InnerRect.Min.y + 16.0f);
        EXPECT_LE(title->min.y, left->InnerRect.Min.y + 40.0f);
        // Its row is the highlighted one; section 1 is shorter than the part of section 2 that
        // the 600-point band then holds, so the band gives 2 there.
        EXPECT_EQ(app.state.active_setup_step, std::optional<uint8_t>(step == 1 ? 2 : step));
    }
}

// The first aim uses the section top an earlier frame recorded. A section above that changes
// height in the frame the request is served (here step 1 closes) moves the top: the column aims
// again until offset and top agree, and then stops.
TEST_F(SetupTabTest, ScrollRequestFollowsASectionThatMovedBeforeItWasServed) {
    const ImVec2 size(1200, 800);
    // Two settling frames, so section 5 has a stored top for the first aim to use.
    frame(size);
    frame(size);
    app.state.scroll_to_step = 5;
    // Step 1 collapses in the same frame the request is served: the aim still uses the top
    // recorded with step 1 open, so once step 1 shrinks the offset lands below section 5's new
    // top.
    app.state.step_collapsed[0] = true;
    frame(size);
    const ImGuiWindow* left = window_named(ui.context(), "setup_inputs_column");
    ASSERT_NE(left, nullptr);
    auto rect = inputs_panel::stored_step_rect(&left->StateStorage, 5);
    ASSERT_TRUE(rect.has_value());
    // More than 50 points past the new top shows the first aim really used the stale position;
    // otherwise the loop below would have nothing to correct.
    ASSERT_GT(left->Scroll.y, rect->top + 50.0f) << "the first aim did not overshoot";
    // The aim stays in state while offset and top disagree; that is what keeps the column
    // re-aiming on later frames.
    ASSERT_TRUE(app.state.step_scroll_aim.has_value());

    int frames = 0;
    // Frames are drawn until the aim clears, capped at 20 so a column that never settles fails the
    // count below instead of looping forever.
    for (; app.state.step_scroll_aim && frames < 20; ++frames) {
        frame(size);
    }
    EXPECT_FALSE(app.state.step_scroll_aim.has_value());
    // The follow-up must settle within four frames.
    EXPECT_LE(frames, 4);
    // The stored rectangle is re-read after the collapse, since section 5's top has moved.
    left = window_named(ui.context(), "setup_inputs_column");
    rect = inputs_panel::stored_step_rect(&left->StateStorage, 5);
    ASSERT_TRUE(rect.has_value());
    // min with ScrollMax: section 5 is near the end of the panel, so the column may not be able to
    // scroll its top all the way up once the content above it is shorter; within a point either
    // way.
    EXPECT_NEAR(left->Scroll.y, std::min(rect->top, left->ScrollMax.y), 1.0f);
    // Once settled, the section with the most visible height in the band is the requested one.
    EXPECT_EQ(app.state.active_setup_step, std::optional<uint8_t>(5));
}

// The wheel during the aim, or another tab, ends it: the column stays where the user put it.
TEST_F(SetupTabTest, WheelOrAnotherTabEndsAScrollAim) {
    const ImVec2 size(1200, 800);
    frame(size);
    frame(size);
    const ImGuiWindow* left = window_named(ui.context(), "setup_inputs_column");
    ASSERT_NE(left, nullptr);
    // The pointer sits 100 points inside the column so the wheel below goes to this column and not
    // to another window.
    ui.move_pointer(ImVec2(left->InnerRect.Min.x + 100.0f, left->InnerRect.Min.y + 100.0f));

    app.state.scroll_to_step = 5;
    app.state.step_collapsed[0] = true;
    frame(size);
    ASSERT_TRUE(app.state.step_scroll_aim.has_value());
    // Written straight into the toolkit's input state and picked up by the next frame: one notch
    // while the aim is still running.
    ImGui::GetIO().MouseWheel = 1.0f;
    frame(size);
    // The wheel ends the aim in the frame it arrives, so the column no longer pulls against the
    // user.
    EXPECT_FALSE(app.state.step_scroll_aim.has_value());
    // One frame lets the wheel's scroll settle; the offset is then recorded and must stay
    // unchanged in the frame after.
    frame(size);
    // left still points at the same window: the toolkit keeps window objects across frames, so the
    // pointer read before the request stays valid.
    const float scroll = left->Scroll.y;
    frame(size);
    EXPECT_EQ(left->Scroll.y, scroll);

    // A second aim: reopening step 1 moves the section tops again, so the aim is still live after
    // its first frame.
    app.state.scroll_to_step = 3;
    app.state.step_collapsed[0] = false;
    frame(size);
    ASSERT_TRUE(app.state.step_scroll_aim.has_value());
    // Switching tabs in state while the aim is live must drop it in that frame.
    app.state.selected_tab = tabs::kGalleryTab;
    frame(size);
    EXPECT_FALSE(app.state.step_scroll_aim.has_value());
}

TEST_F(SetupTabTest, NarrowLayoutBringsTheRequestedSectionIntoView) {
    // 899.9 wide is just under the narrow threshold, and only 400 high, so section 3 starts below
    // the visible part of the single scroll area.
    const ImVec2 size(899.9f, 400);
    frame(size);
    frame(size);
    ImGuiWindow* column = window_named(ui.context(), "setup_scroll");
    ASSERT_NE(column, nullptr);
    // The area starts at the top, so any offset after the request comes from the request.
    ASSERT_FLOAT_EQ(column->Scroll.y, 0.0f);
    app.state.scroll_to_step = 3;
    frame(size);
    // The narrow layout also consumes the request in the frame that reads it.
    EXPECT_FALSE(app.state.scroll_to_step.has_value());
    // One more frame so the scroll applied for the request shows in the window and in the title's
    // probed position.
    frame(size);
    column = window_named(ui.context(), "setup_scroll");
    // Step 3's title; the narrow layout scrolls only until the section comes into view, not to the
    // top of the area.
    const auto* title = find_label(ui, "Localization Modules");
    ASSERT_NE(title, nullptr);
    EXPECT_GT(column->Scroll.y, 0.0f);
    // Scrolled just enough: the section's top edge (its title 16 points of margin and the
    // toggle's padding below it) reaches the bottom of the visible area.
    const float card_top = title->min.y - 16.0f;
    // The top edge may sit up to 20 points above the visible bottom or up to 8 below it, allowing
    // for the toggle's padding, but is not pulled up to the top.
    EXPECT_GE(card_top, column->InnerRect.Max.y - 20.0f);
    EXPECT_LE(card_top - 8.0f, column->InnerRect.Max.y);
}

TEST_F(SetupTabTest, CurrentStepFollowsTheBandAndStaysWithoutOverlap) {
    // 1000 wide is the wide layout, and 300 high leaves a short column, so the lower steps start
    // off screen.
    const ImVec2 size(1000, 300);
    frame(size);
    frame(size);
    ASSERT_TRUE(app.state.active_setup_step.has_value());
    // At the top of the panel the highlight is one of the first two steps.
    EXPECT_LE(*app.state.active_setup_step, 2);
    app.state.scroll_to_step = 5;
    // Two frames after the request: one serves the aim, the next recomputes the highlighted step
    // from the new offset.
    frame(size);
    frame(size);
    ASSERT_TRUE(app.state.active_setup_step.has_value());
    // Scrolled to step 5, the highlight has moved down to step 3 or later.
    EXPECT_GE(*app.state.active_setup_step, 3);
}

TEST(StepInView, LargestVisibleHeightWinsLowerOnTiesNoneWithoutOverlap) {
    using Spans = std::array<std::optional<tabs::StepSpan>, 5>;
    // Each case gives a scroll offset and up to five spans, index i standing for step i + 1; a
    // missing span is a section with no recorded rectangle.
    struct Case {
        const char* name;
        float offset;
        Spans spans;
        std::optional<uint8_t> expected;
    };
    // Three sections with 16-point gaps between them: 0–200, 216–700 and 716–900.
    const tabs::StepSpan a{0, 200}, b{216, 700}, c{716, 900};
    // Worked with a 600-point band from the offset: at 0 the band is 0–600, where a shows 200 and
    // b 384, so 2; the two 300-point spans tie and step 1 wins; at 650 the band is 650–1250, where
    // b shows 50 and c 184, so 3; at 5000 nothing overlaps, and with no spans there is nothing to
    // pick.
    const Case cases[] = {
        {"first screen", 0.0f, {a, b, c, std::nullopt, std::nullopt}, 2},
        {"tie keeps the lower step", 0.0f, {tabs::StepSpan{0, 300}, tabs::StepSpan{300, 600}}, 1},
        {"band is 600 high", 650.0f, {a, b, c, std::nullopt, std::nullopt}, 3},
        {"nothing overlaps", 5000.0f, {a, b, c, std::nullopt, std::nullopt}, std::nullopt},
        {"no rectangles", 0.0f, {}, std::nullopt},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // step_in_view returns an empty optional, not a fallback step, when nothing is visible.
        EXPECT_EQ(tabs::step_in_view(k.offset, k.spans), k.expected);
    }
}

TEST_F(SetupTabTest, NoOverlappingStepKeepsTheHighlightedStep) {
    // Rectangles recorded far below the band: the highlight stays where it was.
    app.state.active_setup_step = 4;
    // The highlight is set to 4 before the frame, and the rectangles are built by hand in a
    // separate child window rather than by drawing the tabs, so their tops can be placed where no
    // band reaches.
    ui.frame([&] {
        palette = theme::apply_theme(ui.context(), false);
        in_window(ImVec2(1000, 900), [&] {
            // A 600 × 600 probe child; its scroll offset is 0, so its band covers only its first
            // 600 points.
            ImGui::BeginChild("setup_inputs_column_probe", ImVec2(600, 600));
            for (int n = 1; n <= 5; ++n) {
                // Step n gets 5000 + 100n to 5050 + 100n, so step 1 is 5100–5150 and step 5 is
                // 5500–5550, all far below the band.
                inputs_panel::store_step_rect(ImGui::GetStateStorage(), n,
                                              {5000.0f + n * 100.0f, 5050.0f + n * 100.0f});
            }
            std::array<std::optional<tabs::StepSpan>, 5> spans;
            for (int n = 1; n <= 5; ++n) {
                // Read back from the same storage, so store and load must round-trip both edges
                // for every step.
                auto r = inputs_panel::stored_step_rect(ImGui::GetStateStorage(), n);
                ASSERT_TRUE(r.has_value());
                spans[n - 1] = tabs::StepSpan{r->top, r->bottom};
            }
            // With nothing overlapping the band yields no step, the case that must leave the
            // highlight alone.
            EXPECT_EQ(tabs::step_in_view(ImGui::GetScrollY(), spans), std::nullopt);
            ImGui::EndChild();
        });
    });
    // The highlight is still 4: an empty result neither clears nor resets it.
    EXPECT_EQ(app.state.active_setup_step, std::optional<uint8_t>(4));
}

// ---- setup status card ----

TEST_F(SetupTabTest, StatusCardPercentagesWordsAndBlocks) {
    struct Case {
        const char* name;
        bool modules_on;
        bool running;
        const char* percent;
        const char* word;
        bool run_button;
    };
    // The percentage counts complete steps out of five: by default steps 2, 3 and 5 are complete,
    // 3 of 5 = 60%; with all modules off step 3 drops out, 2 of 5 = 40%; during a run step 5 no
    // longer counts, again 40%.
    const Case cases[] = {
        {"defaults", true, false, "60%", "Ready", true},
        {"all modules off", false, false, "40%", "Ready", true},
        {"during a run", true, true, "40%", "In progress", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The three modules are set together because step 3 only asks for at least one to be on.
        app.state.enable_visual = app.state.enable_rf = app.state.enable_magnetic = c.modules_on;
        // is_running changes the word and replaces the run button with Not Ready.
        app.state.is_running = c.running;
        frame();
        const auto* percent = find_label(ui, c.percent);
        ASSERT_NE(percent, nullptr);
        EXPECT_TRUE(ui.has_text(c.word));
        // Ready means only not running here: all modules off still reads Ready and keeps the run
        // button.
        const bool ready = !c.running;
        // Ready shows the success colour; otherwise 2 of 5 is muted.
        const theme::Rgba colour =
            theme::readable_on(ready ? palette[9] : theme::muted_text(false), palette[2]);
        // readable_on adjusts the chosen colour against the card background palette[2], so the
        // expected colour is computed the same way before being looked for among the percentage's
        // vertices.
        EXPECT_TRUE(ui.has_vertex_colour(colour.u32(), percent->min, percent->max));
        // The adjusted colour must also pass the text contrast threshold on that background.
        EXPECT_GE(theme::contrast_ratio(colour, palette[2]), theme::kTextContrast);
        // In each case the card shows exactly one of the run button and Not Ready.
        EXPECT_EQ(ui.find("Run Localization") != nullptr, c.run_button);
        EXPECT_EQ(ui.find("Not Ready") != nullptr, !c.run_button);
    }
    // A valid run in progress: "Not Ready" with no message under it.
    EXPECT_FALSE(ui.has_text("Please enable at least one module"));
}

// A request is only recorded here; with all modules off the card still offers the button, and
// clicking it sets run_requested.
TEST_F(SetupTabTest, RunButtonOfTheCardRequestsARunEvenWithAllModulesOff) {
    app.state.enable_visual = app.state.enable_rf = app.state.enable_magnetic = false;
    frame();
    ASSERT_TRUE(click("Run Localization"));
    EXPECT_TRUE(app.state.run_requested);
}

TEST_F(SetupTabTest, ImageBlockShowsFileNameSizeInKilobytes) {
    struct Case {
        uint64_t bytes;
        const char* line;
    };
    // 2048 and 1000 bytes both print with one decimal as whole kilobytes whether divided by 1000
    // or 1024 (2.048 or 2.0; 1.0 or 0.977 rounded up), joined to the pixel size with a bullet.
    for (const Case c : {Case{2048, "640 × 480 • 2.0 KB"}, Case{1000, "640 × 480 • 1.0 KB"}}) {
        image_loader::ImageMetadata meta;
        meta.file_name = "street.png";
        meta.width = 640;
        meta.height = 480;
        meta.file_size = c.bytes;
        // The path and its metadata are set together, as a loaded image would have them.
        app.state.image_path = "/tmp/street.png";
        app.state.current_image_metadata = meta;
        frame();
        EXPECT_TRUE(ui.has_text("street.png"));
        EXPECT_TRUE(ui.has_text(c.line)) << c.line;
    }
}

TEST_F(SetupTabTest, ChecklistRowClickLeavesAScrollRequest) {
    frame();
    // The Sensor data row stands for step 4; clicking it leaves a request in state rather than
    // scrolling directly.
    ASSERT_TRUE(click("Sensor data"));
    // Consumed by the wide layout's column in the frame after the click.
    frame();
    // The request was read and cleared by that frame.
    EXPECT_FALSE(app.state.scroll_to_step.has_value());
    ImGuiWindow* left = window_named(ui.context(), "setup_inputs_column");
    ASSERT_NE(left, nullptr);
    // Towards the section's top, as far as a column that nearly holds the whole panel scrolls.
    const auto rect = inputs_panel::stored_step_rect(&left->StateStorage, 4);
    ASSERT_TRUE(rect.has_value());
    // With the 3100-point column the whole panel fits, so ScrollMax is 0 and the offset is the
    // smaller of top and 0, that is 0: a request never pushes the column past its content.
    EXPECT_FLOAT_EQ(left->Scroll.y, std::min(rect->top, left->ScrollMax.y));
    // This column shows the whole panel: no room is added below it to scroll into.
    EXPECT_FLOAT_EQ(left->ScrollMax.y, 0.0f);
}

// ---- step sections ----

TEST_F(SetupTabTest, CompletedStepWithAMessageShowsTheAttentionLook) {
    app.state.enable_visual = app.state.enable_rf = app.state.enable_magnetic = false;
    // Every section collapsed, so only headers are drawn and their state marks are what gets
    // counted.
    app.state.step_collapsed = {true, true, true, true, true};
    frame();
    // Step 5 is complete (maps directory available) but has the run check's message.
    EXPECT_EQ(ui.texts_containing("⚠").size(), 2u);  // steps 3 and 5 carry the mark
    // Step 2 is complete, step 5 complete with a message, and step 3, with no module on,
    // incomplete with its own message, so ⚠ and ✓ Complete each count two.
    const auto complete = ui.texts_containing("✓ Complete");
    EXPECT_EQ(complete.size(), 2u);  // steps 2 and 5
    // Step 5's title anchors the search for its card fill in a box 80 points left, 200 right and
    // 30 above and below the title.
    const auto* title = find_label(ui, "Run Localization");
    ASSERT_NE(title, nullptr);
    // The card's fill is the opaque attention tint.
    EXPECT_TRUE(ui.has_vertex_colour(theme::attention_fill(false).u32(),
                                     ImVec2(title->min.x - 80, title->min.y - 30),
                                     ImVec2(title->max.x + 200, title->max.y + 30)));
}

TEST_F(SetupTabTest, CollapsedSectionsShowTheirStateAndNoBody) {
    // Collapsed headers show the state: steps 2, 3 and 5 are complete with the default modules, 1
    // and 4 have no input yet.
    app.state.step_collapsed = {true, true, true, true, true};
    frame();
    EXPECT_EQ(ui.texts_containing("✓ Complete").size(), 3u);    // 2, 3, 5
    EXPECT_EQ(ui.texts_containing("○ Incomplete").size(), 2u);  // 1, 4
    // A collapsed section draws no body, neither its fields nor its hint.
    EXPECT_FALSE(ui.has_text("Visual Matching"));
    EXPECT_FALSE(ui.has_text("Add an image for visual matching (optional but recommended)"));
    // Empty braces set all five flags to false, opening every section.
    app.state.step_collapsed = {};
    frame();
    EXPECT_TRUE(ui.has_text("Visual Matching"));
    EXPECT_TRUE(ui.has_text("Add an image for visual matching (optional but recommended)"));
    // Open sections carry no ✓ Complete text, so the state words appear only while collapsed.
    EXPECT_TRUE(ui.texts_containing("✓ Complete").empty());
}

TEST_F(SetupTabTest, HeaderToggleCollapsesItsOwnSectionFromTheNextFrame) {
    frame();
    // The first ▼ found is the toggle of step 1, the top section.
    const auto* first = ui.find("▼");
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(click("▼"));
    // Only index 0, step 1, flips; its neighbour stays open, so the toggle writes its own flag and
    // no other.
    EXPECT_TRUE(app.state.step_collapsed[0]);
    EXPECT_FALSE(app.state.step_collapsed[1]);
}

// ---- state looks and layout numbers of the step cards ----

TEST(StepCardLook, OpaqueTintsNoDimmerThanPendingWithReadableTexts) {
    // Light and dark palettes each give three looks: pending, complete, and complete with a
    // message.
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const theme::ThemePalette pal = theme::ThemePalette::for_mode(dark);
        // After palette and mode come completed and needs-attention, in that order, as the three
        // calls show.
        const auto pending = inputs_panel::step_card_look(pal, dark, false, false);
        const auto done = inputs_panel::step_card_look(pal, dark, true, false);
        const auto attention = inputs_panel::step_card_look(pal, dark, true, true);
        // The pending card takes the palette's card colour; the other two take their tint
        // functions, and attention adds a border in palette[11].
        EXPECT_EQ(pending.fill, pal[2]);
        EXPECT_EQ(done.fill, theme::success_fill(dark));
        EXPECT_EQ(attention.fill, theme::attention_fill(dark));
        EXPECT_EQ(attention.border, pal[11]);
        // A completed card is never greyer or dimmer than a pending one.
        EXPECT_GE(theme::relative_luminance(done.fill), theme::relative_luminance(pending.fill));
        for (const auto& look : {pending, done, attention}) {
            // Alpha 255: the fills are opaque, so text contrast depends on the fill alone and not
            // on what lies beneath.
            EXPECT_EQ(look.fill.a, 255);
            // Every text that can sit on a card, body text, muted text and the look's success and
            // attention shades, must reach the contrast threshold on each of the three fills.
            const theme::Rgba texts[] = {pal[5], theme::muted_text(dark), look.success_text,
                                         look.attention_text};
            for (const theme::Rgba& text : texts) {
                EXPECT_GE(theme::contrast_ratio(text, look.fill), theme::kTextContrast)
                    << int(text.r) << ", " << int(text.g) << ", " << int(text.b);
            }
            // The badge's text is checked against the badge's own fill, not the card's.
            EXPECT_GE(theme::contrast_ratio(look.badge_text, look.badge_fill),
                      theme::kTextContrast);
        }
    }
}

TEST_F(SetupTabTest, CardsAndChecklistDrawTheirOpaqueTintsAndShades) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        app.state.dark_mode = dark;
        // All collapsed so each header shows its state mark and the probed items are headers only.
        app.state.step_collapsed = {true, true, true, true, true};
        frame();
        const theme::ThemePalette pal = theme::ThemePalette::for_mode(dark);
        // Expected colours come from the same look function the panel uses, for the mode drawn.
        const auto done = inputs_panel::step_card_look(pal, dark, true, false);
        // Step 2 (maps directory) is complete: its card carries the success tint and its
        // "✓ Complete" the readable shade of c9.
        const auto* title = find_label(ui, "Maps Directory");
        ASSERT_NE(title, nullptr);
        // The success fill must appear near the Maps Directory title, in a box 80 points left, 200
        // right and 30 below it.
        EXPECT_TRUE(ui.has_vertex_colour(done.fill.u32(), ImVec2(title->min.x - 80, title->min.y),
                                         ImVec2(title->max.x + 200, title->max.y + 30)));
        // No translucent palette[9] (alpha 25 in dark, 15 in light) is drawn anywhere in the view:
        // the completed state is painted only with the opaque fill.
        EXPECT_FALSE(
            ui.has_vertex_colour(pal[9].with_alpha(dark ? 25 : 15).u32(), ImVec2(0, 0), kView));
        const auto* complete = find_label(ui, "✓ Complete");
        ASSERT_NE(complete, nullptr);
        // The first ✓ Complete found is drawn in the look's success shade.
        EXPECT_TRUE(ui.has_vertex_colour(done.success_text.u32(), complete->min, complete->max));
        // The checklist's done row "Maps directory" in its own tint and mark shade.
        const auto row = tabs::checklist_row_look(pal, dark, true, false);
        const auto* item = ui.find("Maps directory");
        ASSERT_NE(item, nullptr);
        // The row's fill is sought within the probed item's own rectangle.
        EXPECT_TRUE(ui.has_vertex_colour(row.fill.u32(), item->min, item->max));
        // All three row states, done, active and neither, are checked in both their normal and
        // hover fills.
        for (const auto& look : {row, tabs::checklist_row_look(pal, dark, false, true),
                                 tabs::checklist_row_look(pal, dark, false, false)}) {
            for (const theme::Rgba& fill : {look.fill, look.hover_fill}) {
                EXPECT_EQ(fill.a, 255);
                // Each text that may sit on a row, the row's mark included, must read on each
                // opaque fill.
                for (const theme::Rgba& text :
                     {look.mark, pal[5], theme::strong_text(dark), theme::muted_text(dark)}) {
                    EXPECT_GE(theme::contrast_ratio(text, fill), theme::kTextContrast);
                }
            }
        }
        // The selected tab's white label reads on its fill.
        EXPECT_GE(
            theme::contrast_ratio(theme::rgb(255, 255, 255), tabs::selected_tab_fill(pal, dark)),
            theme::kTextContrast);
    }
}

// The hover fill of a checklist row is opaque. Under the pointer the active row keeps its 2-point
// c11 border on all four sides, over that fill.
TEST_F(SetupTabTest, HoveredActiveChecklistRowKeepsItsBorder) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        app.state.dark_mode = dark;
        // The pointer is parked off screen so nothing is hovered while the highlight is computed;
        // two frames let the active step be derived from stored rectangles.
        ui.move_pointer(ImVec2(-100, -100));
        frame();
        frame();
        ASSERT_TRUE(app.state.active_setup_step.has_value());
        const setup_steps::Step* step = setup_steps::find(*app.state.active_setup_step);
        ASSERT_NE(step, nullptr);
        // The checklist row of whichever step is highlighted; its title comes from the same step
        // table the panel uses.
        const ui::ProbedItem* row = ui.find(step->checklist_title);
        ASSERT_NE(row, nullptr);
        hover(*row);
        // Looked up again after hovering: probed items are recorded per frame, so the earlier
        // pointer may refer to an older frame's records.
        row = ui.find(step->checklist_title);
        ASSERT_NE(row, nullptr);
        const theme::ThemePalette pal = theme::ThemePalette::for_mode(dark);
        // Whether the step counts as done in the checklist view decides which row look applies;
        // the checklist and panel views can disagree, as StepRules shows.
        const bool done = setup_steps::completed(step->number, app.state.step_inputs(),
                                                 setup_steps::View::Checklist);
        const auto look = tabs::checklist_row_look(pal, dark, done, true);
        // The row's centre; its y is shared by the margin probe and the side-edge probes.
        const ImVec2 c = testing::centre(*row);
        // The hover fill is there: in the right margin, away from the texts.
        EXPECT_EQ(ui.top_colour_at(ImVec2(row->max.x - 5.0f, c.y)), look.hover_fill.u32());
        // And the border is drawn over it.
        const ImVec2 edges[] = {{c.x, row->min.y + 0.5f},
                                {c.x, row->max.y - 0.5f},
                                {row->min.x + 0.5f, c.y},
                                {row->max.x - 0.5f, c.y}};
        // Half a point inside each edge, on the row's centre lines, falls within the 2-point
        // border; palette[11] as the top colour there means the border is drawn after the hover
        // fill and not covered by it.
        for (const ImVec2& p : edges) {
            EXPECT_EQ(ui.top_colour_at(p), pal[11].u32()) << p.x << ", " << p.y;
        }
    }
}

TEST_F(SetupTabTest, StepHeaderRowHasOneHeightInEveryState) {
    struct Case {
        const char* name;
        bool completed;
        std::optional<std::string> message;
    };
    // Three header states; the attention case also passes a message, which a collapsed header must
    // absorb without growing.
    const Case cases[] = {
        {"pending", false, std::nullopt},
        {"complete", true, std::nullopt},
        {"needs attention", true, std::string("Enable at least one localization module")},
    };
    // The reference is kept per collapsed state: collapsed and open headers are measured
    // differently and never compared with each other.
    for (const bool collapsed : {true, false}) {
        std::optional<float> reference;
        for (const Case& c : cases) {
            if (!collapsed && c.message) {
                continue;  // the message row sits between header and body
            }
            SCOPED_TRACE(::testing::Message() << c.name << (collapsed ? " collapsed" : " open"));
            // The response carries the card's rectangle; the frame's body writes it and the checks
            // read it after the frame.
            inputs_panel::StepSectionResponse r;
            auto body = [&] {
                palette = theme::apply_theme(ui.context(), false);
                in_window(ImVec2(700, 400), [&] {
                    // Step 3 drawn alone in a 700 × 400 window, with a body of one label, so the
                    // body's top marks where the header ends.
                    r = inputs_panel::show_step_section(
                        palette, false, 3, "Localization Modules", "Enable at least one module",
                        c.completed, collapsed, c.message, [] { gui::ui::label("body text"); });
                });
            };
            // The right-end mark measures itself in the first frame.
            ui.frame(body);
            ui.frame(body);
            // Collapsed: the whole card's height. Open: the distance from the card's top to the
            // body's first label, that is, the header row plus spacing.
            const float height = collapsed ? r.card.max.y - r.card.min.y
                                           : find_label(ui, "body text")->min.y - r.card.min.y;
            // The first case of each loop sets the reference; the others must match it exactly.
            if (!reference) {
                reference = height;
            }
            EXPECT_FLOAT_EQ(height, *reference);
        }
    }
}

TEST_F(SetupTabTest, PresetRowRunsRightToLeft) {
    // Two frames: the preset row is right-aligned and takes its width from the frame before.
    frame();
    frame();
    // Before any preset is chosen the list reads Presets; with sections open the toggle reads
    // Collapse All.
    const auto* list = ui.find("Presets");
    const auto* toggle = ui.find("Collapse All");
    ASSERT_NE(list, nullptr);
    ASSERT_NE(toggle, nullptr);
    // The list at the far right, the button left of it with 8 points between.
    EXPECT_GT(list->min.x, toggle->max.x);
    // 8 points between the toggle's right edge and the list's left edge, within half a point.
    EXPECT_NEAR(list->min.x - toggle->max.x, 8.0f, 0.5f);
    ImGuiWindow* column = window_named(ui.context(), "setup_inputs_column");
    ASSERT_NE(column, nullptr);
    // The panel's right edge: the column's content edge less the frame margin of 12.
    EXPECT_NEAR(list->max.x, column->WorkRect.Max.x - 12.0f, 1.0f);
}

TEST_F(SetupTabTest, ResultsBadgeIsCentredOnTheTabs) {
    // Any pose makes the badge appear on the Setup tab, the one selected by default.
    app.state.service_state.core.current_pose = core::types::PoseWithCovariance{};
    frame();
    frame();
    const auto* badge = find_label(ui, "New results available");
    const auto* tab = ui.find("Setup");
    ASSERT_NE(badge, nullptr);
    ASSERT_NE(tab, nullptr);
    // Vertical centres are compared, since badge and tab text may differ in height; within one
    // point.
    EXPECT_NEAR((badge->min.y + badge->max.y) * 0.5f, (tab->min.y + tab->max.y) * 0.5f, 1.0f);
    // The bar keeps its height whether the badge shows or not.
    const float with_badge = find_label(ui, "Setup Configuration")->min.y;
    // With the pose removed the badge goes; two frames later the heading below the bar must sit at
    // the same height, so the badge never makes the bar taller.
    app.state.service_state.core.current_pose.reset();
    frame();
    frame();
    EXPECT_FLOAT_EQ(find_label(ui, "Setup Configuration")->min.y, with_badge);
}

TEST(StepRules, OneTableForPanelChecklistAndValidation) {
    using setup_steps::View;
    struct Case {
        const char* name;
        setup_steps::StepInputs in;
        int step;
        bool panel;
        bool checklist;
    };
    // Three input sets: only a nonzero magnetic field; maps available during a run; maps available
    // and idle.
    setup_steps::StepInputs magnetic;
    magnetic.magnetic_nonzero = true;
    setup_steps::StepInputs running;
    running.maps_dir_available = true;
    running.is_running = true;
    setup_steps::StepInputs maps;
    maps.maps_dir_available = true;
    // completed takes step number, inputs and view: the magnetic value completes step 4 in the
    // panel but not in the checklist, a run in progress blocks step 5 in both, and step 6, which
    // does not exist, is never complete.
    const Case cases[] = {
        {"magnetic counts only in the panel", magnetic, 4, true, false},
        {"nothing entered", {}, 4, false, false},
        {"run step while running", running, 5, false, false},
        {"run step with maps", maps, 5, true, true},
        {"no such step", maps, 6, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(setup_steps::completed(c.step, c.in, View::Panel), c.panel);
        EXPECT_EQ(setup_steps::completed(c.step, c.in, View::Checklist), c.checklist);
    }
}

TEST_F(SetupTabTest, MagneticValueCompletesTheSensorStep) {
    struct Case {
        double bz;
        bool complete;
    };
    // 0.1 counts as nonzero and completes step 4; 0.0 does not.
    for (const Case c : {Case{0.1, true}, Case{0.0, false}}) {
        core::sensor_data::MagneticReading m;
        m.bz = c.bz;
        app.state.service_state.core.magnetic = m;
        // Only step 4 is collapsed, and open sections show no state text, so exactly one ✓ or ○
        // comes from step 4's header.
        app.state.step_collapsed = {false, false, false, true, false};
        frame();
        EXPECT_EQ(ui.texts_containing("✓ Complete").size(), c.complete ? 1u : 0u) << c.bz;
        EXPECT_EQ(ui.texts_containing("○ Incomplete").size(), c.complete ? 0u : 1u) << c.bz;
    }
    // After the loop bz is 0.0, yet validate_step gives step 4 no message.
    EXPECT_EQ(app.state.validate_step(4), std::nullopt);
}

// ---- preset selector and Collapse All ----

TEST_F(SetupTabTest, PresetChoiceShowsInTheListUntilReset) {
    frame();
    // Opens the preset list; the next click picks an entry from it.
    ASSERT_TRUE(click("Presets"));
    ASSERT_TRUE(click("GPS Only"));
    // GPS Only records the preset and switches modules: visual off, sky on.
    EXPECT_EQ(app.state.selected_preset, presets::PresetKind::GpsOnly);
    EXPECT_FALSE(app.state.enable_visual);
    EXPECT_TRUE(app.state.enable_sky);
    // The toast list starts empty, so exactly one toast means the choice was announced once.
    ASSERT_EQ(app.state.toasts.size(), 1u);
    EXPECT_EQ(app.state.toasts.back().message, "✅ Applied preset: GPS Only");
    frame();
    // The list button now carries the preset's name instead of Presets.
    ASSERT_NE(ui.find("GPS Only"), nullptr);
    EXPECT_EQ(ui.find("Presets"), nullptr);
    // Clicking the list under its new name opens it again, where Reset to Defaults is an entry.
    ASSERT_TRUE(click("GPS Only"));  // opens the list again
    ASSERT_TRUE(click("Reset to Defaults"));
    // Reset clears the preset and restores the default modules: visual, RF and magnetic on, sky
    // and barometric off.
    EXPECT_FALSE(app.state.selected_preset.has_value());
    EXPECT_TRUE(app.state.enable_visual && app.state.enable_rf && app.state.enable_magnetic);
    EXPECT_FALSE(app.state.enable_sky || app.state.enable_barometric);
    EXPECT_EQ(app.state.toasts.back().message, "✅ Reset to default configuration");
    frame();
    // With no preset the list reads Presets again.
    EXPECT_NE(ui.find("Presets"), nullptr);
}

TEST_F(SetupTabTest, FullAccuracyTurnsEveryModuleOnWithTheKalmanFilter) {
    frame();
    ASSERT_TRUE(click("Presets"));
    // Full Accuracy turns on all five modules and sets the fusion type to EKF.
    ASSERT_TRUE(click("Full Accuracy"));
    EXPECT_TRUE(app.state.enable_visual && app.state.enable_rf && app.state.enable_magnetic &&
                app.state.enable_barometric && app.state.enable_sky);
    EXPECT_EQ(app.state.service_state.core.fusion_type, fusion::FusionType::EKF);
}

TEST_F(SetupTabTest, CollapseAllThenExpandAll) {
    // Four collapsed and one open: with any section open the toggle offers Collapse All.
    app.state.step_collapsed = {true, true, true, true, false};
    frame();
    ASSERT_TRUE(click("Collapse All"));
    // Collapse All sets every flag, the open one included.
    EXPECT_EQ(app.state.step_collapsed, (std::array<bool, 5>{true, true, true, true, true}));
    // A frame after the click relabels the toggle to Expand All, and clicking that clears all five
    // flags.
    frame();
    ASSERT_TRUE(click("Expand All"));
    EXPECT_EQ(app.state.step_collapsed, (std::array<bool, 5>{}));
}

// ---- modules step and run step ----

TEST_F(SetupTabTest, AllModulesOffRunTooltipListsBothSteps) {
    app.state.enable_visual = app.state.enable_rf = app.state.enable_magnetic = false;
    frame();
    frame();  // the layout settles once the attention rows are measured
    // The run step's button, told apart from the status card's by its rocket prefix.
    const auto* run = ui.find("🚀 Run Localization");
    ASSERT_NE(run, nullptr);
    // With no module on, the run step shows its own message row under the button.
    EXPECT_TRUE(ui.has_text("⚠️ Please enable at least one module"));
    // Hovering the button shows a tooltip listing every unfinished step's message, one line per
    // step after a Missing: heading, in step order.
    hover(*run);
    EXPECT_TRUE(
        ui.has_text("Missing:\nStep 3: Enable at least one localization module\n"
                    "Step 5: Please enable at least one module"));
    // The button still responds and sets run_requested; the tooltip explains but does not block.
    ASSERT_TRUE(click("🚀 Run Localization"));
    EXPECT_TRUE(app.state.run_requested);
}

TEST_F(SetupTabTest, RunStepDuringARunIsDisabledAndSaysProcessing) {
    // During a run the run step's button is relabelled Processing...; the click reaches it, but no
    // request is recorded.
    app.state.is_running = true;
    frame();
    EXPECT_EQ(ui.find("🚀 Run Localization"), nullptr);
    ASSERT_TRUE(click("🚀 Processing..."));
    EXPECT_FALSE(app.state.run_requested);
}

TEST_F(SetupTabTest, ModuleToggleIsLogged) {
    // Collects the log records made while in scope, so the toggle's record can be picked out from
    // others.
    testing::ScopedCapture capture;
    frame();
    // The probe label names the module's toggle; barometric starts off, so one click turns it on.
    ASSERT_TRUE(click("module_toggle Barometric"));
    EXPECT_TRUE(app.state.enable_barometric);
    bool found = false;
    for (const auto& r : capture.sink().records()) {
        // The exact text carries old and new value; the record's target is the inputs panel's
        // module path and its level Info.
        if (r.message == "Module 'Barometric' toggled: false -> true") {
            found = true;
            EXPECT_EQ(r.target, "kestrin_core::gui::views::inputs_panel");
            EXPECT_EQ(r.level, core::log::Level::Info);
        }
    }
    EXPECT_TRUE(found);
}

TEST_F(SetupTabTest, ResultBoxLooksFollowTheMarks) {
    using Kind = inputs_panel::ResultLook::Kind;
    struct Case {
        const char* text;
        Kind kind;
    };
    // The look follows the marks in the text: ✅ gives Success, ⚠️ and ❌ give Error, no mark
    // Neutral; with both ✅ and ❌ present, Success wins.
    const Case cases[] = {
        {"✅ Pose: (1.00, 2.00, 0.00)", Kind::Success},
        {"⚠️ No pose found", Kind::Error},
        {"❌ Failed", Kind::Error},
        {"✅ one ❌ other", Kind::Success},
        {"Loaded 3 images", Kind::Neutral},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The pure look function is checked first; the same look is then expected in the drawn
        // result box.
        EXPECT_EQ(inputs_panel::result_look(c.text, palette, false).kind, c.kind);
        app.state.result_text = c.text;
        frame();
        const auto* label = find_label(ui, c.text);
        ASSERT_NE(label, nullptr);
        const auto look = inputs_panel::result_look(c.text, palette, false);
        EXPECT_TRUE(ui.has_vertex_colour(look.text.u32(), label->min, label->max));
        // The fill is sought in a box 12 points wider than the label on every side, where the
        // result box's padding lies.
        EXPECT_TRUE(ui.has_vertex_colour(look.fill.u32(),
                                         ImVec2(label->min.x - 12, label->min.y - 12),
                                         ImVec2(label->max.x + 12, label->max.y + 12)));
    }
}

// ---- shared widgets ----

TEST_F(SetupTabTest, DisabledModernButtonReportsNoClick) {
    struct Case {
        bool enabled;
        bool clicked;
    };
    // An enabled and a disabled button each get one click.
    for (const Case c : {Case{true, true}, Case{false, false}}) {
        bool clicked = false;
        auto body = [&] {
            theme::apply_theme(ui.context(), false);
            in_window(ImVec2(400, 200), [&] {
                // clicked accumulates over every frame the click drives, so a click reported in
                // any of them is caught.
                clicked |= inputs_panel::show_modern_button("Go", palette[7], palette[8], c.enabled,
                                                            "📁", 36.0f)
                               .clicked;
            });
        };
        ui.frame(body);
        // The button's probed label is its icon and text joined by a space.
        ASSERT_TRUE(ui.click("📁 Go", body));
        EXPECT_EQ(clicked, c.clicked);
        // Disabled colours replace the given fill.
        const auto* item = ui.find("📁 Go");
        ASSERT_NE(item, nullptr);
        // A disabled button is painted with a fixed disabled colour instead of the fill it was
        // given.
        const theme::Rgba fill = c.enabled ? palette[7] : theme::rgb(220, 225, 230);
        EXPECT_TRUE(ui.has_vertex_colour(fill.u32(), item->min, item->max));
    }
}

TEST_F(SetupTabTest, ModernButtonTextStaysReadableOnItsFill) {
    struct Case {
        bool dark;
        int fill;  // palette index
        theme::Rgba text;
    };
    // The text colour follows the fill: on the light palette's pale palette[2] the strong text
    // colour, on the other fills white.
    const Case cases[] = {
        {false, 2, theme::strong_text(false)},  // pale blue: white would vanish
        {true, 2, theme::rgb(255, 255, 255)},   {false, 7, theme::rgb(255, 255, 255)},
        {false, 11, theme::rgb(255, 255, 255)},  // the run button keeps white
        {false, 9, theme::rgb(255, 255, 255)},
    };
    for (const Case& c : cases) {
        const theme::ThemePalette pal = theme::ThemePalette::for_mode(c.dark);
        auto body = [&] {
            theme::apply_theme(ui.context(), c.dark);
            in_window(ImVec2(400, 200), [&] {
                inputs_panel::show_modern_button("Add Network", pal[c.fill], pal[6], true, "➕",
                                                 32.0f);
            });
        };
        ui.frame(body);
        ui.frame(body);
        const auto* item = ui.find("➕ Add Network");
        ASSERT_NE(item, nullptr);
        EXPECT_TRUE(ui.has_vertex_colour(c.text.u32(), item->min, item->max))
            << "dark " << c.dark << ", fill c" << c.fill;
    }
}

TEST_F(SetupTabTest, FieldsInsideACardAreOutlined) {
    for (const bool dark : {false, true}) {
        const theme::ThemePalette pal = theme::ThemePalette::for_mode(dark);
        float value = 3.0f;
        ImVec2 lo;
        ImVec2 hi;
        ui.frame([&] {
            theme::apply_theme(ui.context(), dark);
            in_window(ImVec2(600, 300), [&] {
                // A card with no override for fill or border; the slider inside reports its
                // rectangle through lo and hi.
                inputs_panel::show_modern_card_with_bg_and_border(
                    pal, dark, std::nullopt, std::nullopt, [&] {
                        ImGui::SliderFloat("##s", &value, 1.0f, 10.0f);
                        lo = ImGui::GetItemRectMin();
                        hi = ImGui::GetItemRectMax();
                    });
            });
        });
        // The slider's track has the card's own fill, so only its outline shows it.
        const theme::Rgba outline = dark ? theme::rgb(60, 65, 70) : pal[6];
        // The outline differs by mode: a fixed colour in dark, palette[6] in light.
        EXPECT_TRUE(ui.has_vertex_colour(outline.u32(), lo, hi)) << "dark " << dark;
    }
}

TEST_F(SetupTabTest, StatusBadgeAndInputGroup) {
    double x = 1.5;
    double y = -2.0;
    // Fields hold pointers to the doubles, so the group edits x and y in place.
    const std::array<inputs_panel::InputField, 2> fields = {{{"X", &x}, {"Y", &y}}};
    ui.frame([&] {
        theme::apply_theme(ui.context(), false);
        in_window(ImVec2(600, 200), [&] {
            // The expected colours below use the success badge fill, not the palette[2] passed
            // here, as the badge's background.
            inputs_panel::show_status_badge("✓", "Loaded", palette[2], palette[9], false, true);
            inputs_panel::show_modern_input_group(fields, false);
        });
    });
    const auto* text = find_label(ui, "Loaded");
    ASSERT_NE(text, nullptr);
    const theme::Rgba badge = theme::success_badge_fill(false);
    // The text shade is palette[9] made readable on that badge fill, and it must pass the contrast
    // threshold.
    const theme::Rgba shade = theme::readable_on(palette[9], badge);
    EXPECT_TRUE(ui.has_vertex_colour(shade.u32(), text->min, text->max));
    EXPECT_GE(theme::contrast_ratio(shade, badge), theme::kTextContrast);
    EXPECT_TRUE(ui.has_vertex_colour(badge.u32(), ImVec2(text->min.x - 40, text->min.y - 10),
                                     ImVec2(text->max.x + 10, text->max.y + 10)));
    const auto* label_x = find_label(ui, "X");
    const auto* label_y = find_label(ui, "Y");
    ASSERT_NE(label_x, nullptr);
    ASSERT_NE(label_y, nullptr);
    // Both labels in one row: X ends before Y starts and their tops match.
    EXPECT_LT(label_x->max.x, label_y->min.x);  // one row
    EXPECT_FLOAT_EQ(label_x->min.y, label_y->min.y);
}

// ---- frame and right alignment of gui/ui ----

class UiFrameTest : public ::testing::Test {
  protected:
    // Responses of the two frames from the latest draw, read after the frame.
    gui::ui::Response outer;
    gui::ui::Response inner;
    // Set by the outer frame's behind callback, which receives the frame's response and paints
    // before the content.
    bool behind_saw_hover = false;
    bool clicked = false;

    void draw() {
        theme::apply_theme(ui.context(), false);
        in_window(ImVec2(600, 400), [&] {
            gui::ui::FrameStyle o;
            // Margins as the checks read them: left 10, right 20, top 6, bottom 4.
            o.inner = gui::ui::Margin{10, 20, 6, 4};
            o.fill = theme::rgb(10, 20, 30);
            // fill_width stretches the outer frame to the window's 600 points.
            o.fill_width = true;
            o.behind = [&](ImDrawList*, const gui::ui::Response& r) {
                behind_saw_hover = r.hovered;
            };
            outer = gui::ui::frame(o, [&] {
                gui::ui::FrameStyle i;
                i.inner = gui::ui::Margin::all(5);
                i.fill = theme::rgb(40, 50, 60);
                // A click id makes the inner frame clickable as a whole; it is then recorded as
                // the probe item inner frame so ui.click can find it.
                i.click_id = ImGui::GetID("inner_frame");
                inner = gui::ui::frame(i, [&] { gui::ui::label("inside"); });
                gui::ui::probe::record_item("inner frame", true);
                clicked |= inner.clicked;
                gui::ui::label("left");
                // The right-aligned group takes its width from the frame before, so it lands in
                // place only from the second frame.
                gui::ui::right_aligned("right_end", [&] { gui::ui::label("right"); });
            });
        });
    }
    HeadlessUi ui{ImVec2(800, 600)};
};

TEST_F(UiFrameTest, NestedFramesKeepTheirMarginsAndPaintBehindTheContent) {
    ui.frame([&] { draw(); });
    ui.frame([&] { draw(); });
    const auto* text = find_label(ui, "inside");
    ASSERT_NE(text, nullptr);
    // The inner frame starts at the outer margins (10, 6); its label is inset by the inner margin
    // of 5, at (15, 11), and the inner frame ends 5 past the label.
    EXPECT_FLOAT_EQ(inner.min.x, 10.0f);
    EXPECT_FLOAT_EQ(inner.min.y, 6.0f);
    EXPECT_FLOAT_EQ(text->min.x, 15.0f);
    EXPECT_FLOAT_EQ(text->min.y, 11.0f);
    EXPECT_FLOAT_EQ(inner.max.x, text->max.x + 5.0f);
    // Filling the width puts the outer frame's right edge at the window's 600.
    EXPECT_FLOAT_EQ(outer.max.x, 600.0f);  // fills the width
    // At least the bottom margin of 4 below the inner frame.
    EXPECT_GE(outer.max.y, inner.max.y + 4.0f);
    // Both fills are painted.
    EXPECT_TRUE(ui.has_vertex_colour(theme::rgb(10, 20, 30).u32(), outer.min, outer.max));
    EXPECT_TRUE(ui.has_vertex_colour(theme::rgb(40, 50, 60).u32(), inner.min, inner.max));
}

TEST_F(UiFrameTest, RightMarginLimitsTheContentAndRightAlignment) {
    ui.frame([&] { draw(); });
    ui.frame([&] { draw(); });
    const auto* right = find_label(ui, "right");
    const auto* left = find_label(ui, "left");
    ASSERT_NE(right, nullptr);
    ASSERT_NE(left, nullptr);
    // Right alignment stops at the right margin: 600 − 20 = 580.
    EXPECT_FLOAT_EQ(right->max.x, 600.0f - 20.0f);
    // Same row as the left label.
    EXPECT_FLOAT_EQ(right->min.y, left->min.y);
}

TEST(FieldLabel, SharesTheBaselineOfTheFieldText) {
    HeadlessUi ui{ImVec2(800, 600)};
    // Four label sizes, each aligned against the same field.
    for (const float size : {10.0f, 11.0f, 13.0f, 14.0f}) {
        SCOPED_TRACE(size);
        float value = 1.0f;
        ImVec2 field;
        float field_ascent = 0.0f;
        float label_ascent = 0.0f;
        float pad = 0.0f;
        float next_row = 0.0f;
        float frame_height = 0.0f;
        float spacing = 0.0f;
        ui.frame([&] {
            theme::apply_theme(ui.context(), false);
            in_window(ImVec2(600, 400), [&] {
                // field_label takes the text and a style holding the size; SameLine puts the field
                // after it on the same row.
                gui::ui::field_label("Latitude:", {size});
                ImGui::SameLine();
                ImGui::DragFloat("##value", &value);
                field = ImGui::GetItemRectMin();
                field_ascent = ImGui::GetFont()->Ascent;
                pad = ImGui::GetStyle().FramePadding.y;
                frame_height = ImGui::GetFrameHeight();
                spacing = ImGui::GetStyle().ItemSpacing.y;
                {
                    // The same font at the label's size is pushed just to read its ascent and
                    // popped at the end of the block.
                    const fonts::ScopedFont font(size);
                    label_ascent = ImGui::GetFont()->Ascent;
                }
                next_row = ImGui::GetCursorPosY();
            });
        });
        const auto* label = find_label(ui, "Latitude:");
        ASSERT_NE(label, nullptr);
        // Baselines match: label top plus its ascent equals field top plus frame padding plus the
        // field font's ascent, within half a point.
        EXPECT_NEAR(label->min.y + label_ascent, field.y + pad + field_ascent, 0.5f);
        // The row stays about one field high.
        EXPECT_LE(next_row, frame_height + spacing + 3.0f);
    }
}

TEST_F(UiFrameTest, HoverAndClick) {
    struct Case {
        ImVec2 pointer;
        bool outer_hovered;
        bool inner_hovered;
    };
    // (12, 9) is inside the inner frame, which starts at (10, 6); (300, 15) is inside the outer
    // frame but right of the short inner one; (700, 500) is outside the 600 × 400 window.
    for (const Case c : {Case{{12, 9}, true, true}, Case{{300, 15}, true, false},
                         Case{{700, 500}, false, false}}) {
        ui.move_pointer(c.pointer);
        ui.frame([&] { draw(); });
        // Two frames per pointer position; hover is read from the latest draw.
        ui.frame([&] { draw(); });
        EXPECT_EQ(outer.hovered, c.outer_hovered) << c.pointer.x;
        // The behind callback sees the same hover as the outer frame's response.
        EXPECT_EQ(behind_saw_hover, c.outer_hovered) << c.pointer.x;
        EXPECT_EQ(inner.hovered, c.inner_hovered) << c.pointer.x;
    }
    // Hovering alone never counts as a click.
    EXPECT_FALSE(clicked);
    // Clicking the probed inner frame reports clicked through its response.
    ASSERT_TRUE(ui.click("inner frame", [&] { draw(); }));
    EXPECT_TRUE(clicked);
}

// ---- overlay, tooltips, toasts ----

class OverlayTest : public ::testing::Test {
  protected:
    // Stores p in progress before the frame, then gives the overlay both the value and references
    // to the running flag, status, progress and overlay flag, through which it can clear them.
    void draw(std::optional<float> p, bool cancel) {
        progress = p;
        ui.frame([&] {
            palette = theme::apply_theme(ui.context(), true);
            in_window(ImVec2(800, 600), [&] {
                widgets::loading::show_loading_overlay(
                    "Running", palette, true, progress, cancel,
                    {is_running, status, progress, overlay_flag});
            });
        });
    }
    HeadlessUi ui{ImVec2(800, 600)};
    // Dark palette, matching the dark mode every draw applies.
    theme::ThemePalette palette = theme::ThemePalette::for_mode(true);
    // State the overlay can change through the references; it starts as a run in progress.
    bool is_running = true;
    std::string status = "Running localization...";
    std::optional<float> progress;
    bool overlay_flag = true;
};

TEST_F(OverlayTest, ProgressBarIsClampedButThePercentageIsNot) {
    struct Case {
        std::optional<float> p;
        const char* percent;  // null: none drawn
        float filled;         // points of bar fill
    };
    // The bar is 300 points wide centred at 400, so it starts at 250: 1.3 fills it fully (300)
    // while still printing 130%; −0.2 fills nothing and prints −20%; 0.5 fills 150. Without
    // progress neither percentage nor track is drawn.
    const Case cases[] = {
        {1.3f, "130%", 300.0f},
        {-0.2f, "-20%", 0.0f},
        {0.5f, "50%", 150.0f},
        {std::nullopt, nullptr, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.percent ? c.percent : "none");
        draw(c.p, false);
        EXPECT_TRUE(ui.has_text("Running"));
        // Some % text exists exactly when a percentage is expected.
        EXPECT_TRUE(ui.texts_containing("%").empty() == (c.percent == nullptr));
        if (c.percent != nullptr) {
            EXPECT_TRUE(ui.has_text(c.percent));
        }
        const float left = 400.0f - 150.0f;
        const ImU32 bar = palette[7].u32();
        const ImU32 track = theme::rgba(255, 255, 255, 30).u32();
        // The track's translucent white appears only with a progress value, even one below zero.
        EXPECT_EQ(ui.has_vertex_colour(track, ImVec2(0, 0), ImVec2(800, 600)), c.p.has_value());
        if (c.percent == nullptr) {
            continue;
        }
        // The bar's row lies just above the percentage (below the spinner, also in c7).
        const float row_bottom = ui.find(c.percent, false)->min.y;
        // The bar's row is taken as the 20 points above the percentage text.
        const float row_top = row_bottom - 20.0f;
        // The bar colour appears within a point of the fill's end only when something is filled,
        // and nowhere from 5 points past the end to 5 past the bar's right edge, so the fill never
        // runs beyond the bar.
        EXPECT_EQ(ui.has_vertex_colour(bar, ImVec2(left + c.filled - 1, row_top),
                                       ImVec2(left + c.filled + 1, row_bottom)),
                  c.filled > 0.0f);
        EXPECT_FALSE(ui.has_vertex_colour(bar, ImVec2(left + c.filled + 5, row_top),
                                          ImVec2(left + 305, row_bottom)));
    }
}

TEST_F(OverlayTest, CancelClearsTheRunningStateAndLogs) {
    testing::ScopedCapture capture;
    // A first frame with a cancel button and 40% progress.
    draw(0.4f, true);
    // Same overlay as draw but without assigning progress, so the frames the click drives keep the
    // 0.4 already set.
    auto body = [&] {
        palette = theme::apply_theme(ui.context(), true);
        in_window(ImVec2(800, 600), [&] {
            widgets::loading::show_loading_overlay("Running", palette, true, progress, true,
                                                   {is_running, status, progress, overlay_flag});
        });
    };
    ASSERT_TRUE(ui.click("Cancel", body));
    // Cancelling clears all four values through their references.
    EXPECT_FALSE(is_running);
    EXPECT_TRUE(status.empty());
    EXPECT_FALSE(progress.has_value());
    EXPECT_FALSE(overlay_flag);
    const auto records = capture.sink().records();
    ASSERT_FALSE(records.empty());
    // The last record is the cancellation, with the app's module path as target.
    EXPECT_EQ(records.back().message, "User cancelled processing");
    EXPECT_EQ(records.back().target, "kestrin_core::gui::app");
    // Drawn afterwards without the cancel option, the overlay shows no Cancel button.
    draw(std::nullopt, false);
    EXPECT_EQ(ui.find("Cancel"), nullptr);
}

TEST(Tooltip, LongTextWrapsAt300Points) {
    HeadlessUi ui;
    const std::string long_text(
        "Download publicly available map data from OpenStreetMap. Free, no API key required. "
        "The map lands in a region folder inside the selected maps directory.");
    // Returns a drawing lambda for a given text; it captures the view by value, and both texts
    // outlive the frames that use it.
    auto body = [&](std::string_view text) {
        return [&ui, text] {
            theme::apply_theme(ui.context(), false);
            in_window(ImVec2(600, 400), [&] { widgets::tooltip::with_tooltip(true, text); });
        };
    };
    // The pointer sits at (100, 100); with_tooltip is told it is hovered, so the tooltip appears
    // near the pointer.
    ui.move_pointer(ImVec2(100, 100));
    ui.frame(body("short"));
    ui.frame(body("short"));
    ImGuiWindow* tip = window_named(ui.context(), "##with_tooltip");
    ASSERT_NE(tip, nullptr);
    // Height of a one-line tooltip, the yardstick for the wrapped one.
    const float one_line = tip->Size.y;
    ui.frame(body(long_text));
    ui.frame(body(long_text));
    tip = window_named(ui.context(), "##with_tooltip");
    ASSERT_NE(tip, nullptr);
    EXPECT_TRUE(ui.has_text(long_text));
    // Content at most 300 points wide, plus one for rounding, and more than 1.8 lines high: the
    // long text wrapped.
    EXPECT_LE(tip->ContentSize.x, 300.0f + 1.0f);
    EXPECT_GT(tip->Size.y, one_line * 1.8f);
    // Beside the pointer, not over it.
    EXPECT_GE(tip->Pos.x, 100.0f);
    EXPECT_GE(tip->Pos.y, 100.0f);

    // Not hovered: no tooltip.
    ui.frame([&] {
        theme::apply_theme(ui.context(), false);
        in_window(ImVec2(600, 400), [&] { widgets::tooltip::with_tooltip(false, long_text); });
    });
    // With the hovered flag false, no tooltip is drawn in that same frame.
    EXPECT_FALSE(ui.has_text(long_text));
}

// tooltip() after SameLine senses the rest of the row from the cursor rightwards; hovering there
// shows the text.
TEST(Tooltip, RestOfRowSensesOnlyTheSpaceAfterTheCursor) {
    HeadlessUi ui;
    auto body = [&] {
        theme::apply_theme(ui.context(), false);
        in_window(ImVec2(600, 400), [&] {
            gui::ui::label("Maps Directory");
            ImGui::SameLine();
            widgets::tooltip::tooltip("Directory containing map files");
        });
    };
    struct Case {
        ImVec2 pointer;
        bool shown;
    };
    // (400, 8) lies right of the label on its row; (10, 8) is over the label itself; (400, 200) is
    // below the row.
    for (const Case c : {Case{{400, 8}, true}, Case{{10, 8}, false}, Case{{400, 200}, false}}) {
        ui.move_pointer(c.pointer);
        ui.frame(body);
        ui.frame(body);
        EXPECT_EQ(ui.has_text("Directory containing map files"), c.shown)
            << c.pointer.x << "," << c.pointer.y;
    }
}

TEST(ToastStack, VeilAndBorderFollowTheMode) {
    struct Case {
        bool dark;
        uint8_t fill;
        uint8_t border;
    };
    // Veil and border alpha per mode: 160 and 40 in light, 200 and 60 in dark.
    for (const Case c : {Case{false, 160, 40}, Case{true, 200, 60}}) {
        // A fresh headless context per mode, so the stack's size from one case does not carry into
        // the next.
        HeadlessUi ui;
        const std::array<std::string_view, 2> messages = {"✅ Localization complete", "second"};
        auto body = [&] {
            theme::apply_theme(ui.context(), c.dark);
            widgets::toast::show_toast_stack(messages, c.dark);
        };
        ui.frame(body);  // the stack sizes itself in its first frame
        ui.frame(body);
        const auto* first = ui.find("✅ Localization complete", false);
        ASSERT_NE(first, nullptr);
        // The first toast sits at least 20 points from the top-left corner.
        EXPECT_GE(first->min.x, 20.0f);
        EXPECT_GE(first->min.y, 20.0f);
        const ImVec2 lo(0, 0), hi(800, 200);
        // Both colours are sought in the screen's top band, 800 × 200, where the stack is drawn.
        EXPECT_TRUE(ui.has_vertex_colour(IM_COL32(0, 0, 0, c.fill), lo, hi)) << c.dark;
        EXPECT_TRUE(ui.has_vertex_colour(IM_COL32(255, 255, 255, c.border), lo, hi)) << c.dark;
    }
}

// ---- a whole run from the Setup tab ----

class SetupRunTest : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        // Without the generator the run is skipped rather than failed.
        if (!testing::synthetic_map_available()) {
            GTEST_SKIP() << "map generator not built";
        }
        // The generator writes a map into the maps directory and an RF scan file beside it; 8 and
        // 6 are passed to it as they stand.
        ASSERT_TRUE(testing::make_synthetic_map(dir / "maps", 8, 6, dir / "scan.json"));
        // The database lives in the temporary directory; opening must succeed before its value is
        // kept.
        auto db = database::Database::open_at(dir / "localization.db");
        ASSERT_TRUE(db.ok());
        database = db.value();
        // The logger is replaced with one that writes to the database: the previous logger and
        // level are saved first so TearDown can put them back, and the global database is cleared
        // before and set after the new logger is installed.
        db_logger::reset_global_db_for_tests();
        previous_logger = core::log::current_logger();
        previous_level = core::log::max_level();
        core::log::replace_logger_for_tests(std::make_shared<db_logger::DbLogger>(
            core::log::LevelFilter::Info, logger::default_sink_format()));
        // Info level so the run's Info records reach the database.
        core::log::set_max_level(core::log::LevelFilter::Info);
        db_logger::set_global_db(*database);
    }
    // Restores the saved logger and level and clears the global database, so later tests log as
    // before.
    void TearDown() override {
        core::log::replace_logger_for_tests(previous_logger);
        core::log::set_max_level(previous_level);
        db_logger::reset_global_db_for_tests();
    }

    // An App ready to run: maps selected, an RF scan from the generator's file, a nonzero magnetic
    // vector, a 64 × 48 PNG and the database.
    app::App make_app() {
        state::AppState s;
        auto storage = core::storage::StorageManager::from_parts(std::nullopt, dir / "data");
        storage.set_maps_override(dir / "maps");
        s.service_state.core.storage = storage;
        s.service_state.core.selected_maps_dir = dir / "maps";
        // Only the scan's Wi-Fi access points go into state.
        auto scan = core::sensor_data::parse_rf_reading(testing::read_file(dir / "scan.json"));
        // EXPECT rather than ASSERT: a fatal assertion cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(scan.ok());
        s.service_state.core.wifi_access_points = scan.value().wifi;
        s.service_state.core.magnetic = core::sensor_data::MagneticReading{};
        s.service_state.core.magnetic->bx = 22.0;
        s.service_state.core.magnetic->by = -4.5;
        s.service_state.core.magnetic->bz = 41.0;
        testing::write_test_png(dir / "photo.png", 64, 48);
        s.image_path = dir / "photo.png";
        // The App shares the database the logger writes to.
        s.db = database;
        return testing::app_with(std::move(s));
    }

    testing::TempDir dir;
    std::optional<database::Database> database;
    std::shared_ptr<core::log::Sink> previous_logger;
    core::log::LevelFilter previous_level = core::log::LevelFilter::Info;
};

TEST_P(SetupRunTest, RunButtonRunsAndSelectsResults) {
    app::App app = make_app();
    // The run step's button sits below the other sections: keep only the run step open.
    app.state.step_collapsed = {true, true, true, true, false};
    // Tall enough for the whole status card with its image block.
    HeadlessUi ui(ImVec2(1600, 1200));
    // A whole App frame through update, not just the tabs.
    auto body = [&] { app.update({}); };
    ui.frame(body);
    ui.frame(body);  // right-aligned groups measure themselves in the first frame
    ASSERT_TRUE(ui.has_text("Setup Status"));
    // GetParam is the label to click: the status card's button or the run step's rocket button.
    ASSERT_TRUE(ui.click(GetParam(), body));
    // By the time click returns the request is consumed, the Results tab is selected and a pose is
    // set, so the run completes within the click's frames.
    EXPECT_FALSE(app.state.run_requested);
    EXPECT_EQ(app.state.selected_tab, tabs::kResultsTab);
    ASSERT_TRUE(app.state.service_state.core.current_pose.has_value());
    // rfind from position 0 checks the prefix only.
    EXPECT_EQ(app.state.result_text.rfind("✅ Pose: (", 0), 0u) << app.state.result_text;

    // Log records reach the database asynchronously, so up to 20 seconds are allowed before it is
    // read.
    ASSERT_TRUE(db_logger::wait_until_stored(std::chrono::seconds(20)));
    auto rows = database->list_logs(std::nullopt);
    ASSERT_TRUE(rows.ok());
    std::vector<std::string> messages;
    for (const auto& row : rows.value()) {
        messages.push_back(row.message);
    }
    // True if any stored message starts with the prefix; the success message goes on with a
    // duration, so only its prefix is matched.
    auto has = [&](std::string_view prefix) {
        return std::any_of(messages.begin(), messages.end(),
                           [&](const std::string& m) { return m.rfind(prefix, 0) == 0; });
    };
    EXPECT_TRUE(has("User triggered localization run"));
    EXPECT_TRUE(has("Localization successful - pose computed in"));
    // The next frame draws the Results tab without the new-results badge.
    ui.frame(body);
    // The next frame draws the Results tab, where the badge is not shown, and the setup card is
    // gone.
    EXPECT_FALSE(ui.has_text("New results available"));
    EXPECT_FALSE(ui.has_text("Setup Status"));

    // What the Results tab shows is the run's outcome: image, RF scan and magnetic vector give
    // one candidate per module, so the rating is high.
    const auto& mirror = app.state.service_state;
    ASSERT_TRUE(mirror.last_result.has_value());
    const auto& scores = mirror.last_result->module_scores;
    // Three inputs, three module scores.
    ASSERT_EQ(scores.size(), 3u);
    EXPECT_TRUE(ui.has_text("🟢"));
    EXPECT_TRUE(ui.has_text("High"));
    const auto& pose = *app.state.service_state.core.current_pose;
    EXPECT_TRUE(ui.has_text(fmt::format("x: {:.2f}", pose.position.x)));
    EXPECT_TRUE(ui.has_text(fmt::format("y: {:.2f}", pose.position.y)));
    EXPECT_TRUE(ui.has_text(fmt::format("z: {:.2f}", pose.position.z)));
    EXPECT_FALSE(ui.has_text("No Results Yet"));
    float last_row_y = -1.0f;
    // Each score's module name, its score to three decimals and its pose to one decimal are on
    // screen, and the names run top to bottom in the scores' order.
    for (const auto& score : scores) {
        const auto* name = ui.find(score.module_name, false);
        ASSERT_NE(name, nullptr) << score.module_name;
        EXPECT_GT(name->min.y, last_row_y) << "rows keep the modules' order";
        last_row_y = name->min.y;
        EXPECT_TRUE(ui.has_text(fmt::format("{:.3f}", score.score))) << score.module_name;
        const auto& p = score.pose.position;
        EXPECT_TRUE(ui.has_text(fmt::format("({:.1f}, {:.1f}, {:.1f})", p.x, p.y, p.z)));
    }
}

// A parameterised fixture used with TEST_F: GetParam is never called, and SetUp still builds the
// map and database.
TEST_F(SetupRunTest, StatusColumnScrollsWhenTheCardIsTallerThanTheWindow) {
    app::App app = make_app();
    // 700 high, too short for the status card with its run button.
    HeadlessUi ui(ImVec2(1600, 700));
    auto body = [&] { app.update({}); };
    ui.frame(body);
    ui.frame(body);
    const auto* run = ui.find("Run Localization");
    ASSERT_NE(run, nullptr);
    const ImGuiWindow* column = window_named(ui.context(), tabs::kStatusColumnId);
    ASSERT_NE(column, nullptr);
    // The run button's bottom lies below the column's visible area.
    EXPECT_GT(run->max.y, column->InnerRect.Max.y) << "the card overflows at this height";
    EXPECT_GT(column->ScrollMax.y, 0.0f);
    EXPECT_TRUE(column->ScrollbarY) << "so the column shows a scroll bar to reach its run button";
    // The column scrolls, shows a vertical scroll bar and keeps wheel scrolling on.
    EXPECT_FALSE(column->Flags & ImGuiWindowFlags_NoScrollWithMouse);
}

// Each TEST_P runs once per label: the status card's button and the run step's button.
INSTANTIATE_TEST_SUITE_P(StatusCardAndRunStep, SetupRunTest,
                         ::testing::Values("Run Localization", "🚀 Run Localization"));

// ---- faces and emoji colours ----

// The strong and bold texts of the tab are drawn in the bold face at their sizes, the others in
// the regular one.
TEST_F(SetupTabTest, StrongAndBoldTextsUseTheBoldFace) {
    using fonts::Face;
    using fonts::Family;
    // Two frames so right-aligned and measured items settle before fonts are read.
    frame();
    frame();
    struct Expect {
        const char* label;
        Family family;
        float size;
        Face face;
    };
    // Each label with the family, size and face it must be drawn in; the item's recorded font is
    // compared by identity with what fonts::font returns for that triple.
    const Expect cases[] = {
        {"Setup Configuration", Family::Proportional, 20, Face::Bold},
        {"Complete each step to configure localization", Family::Proportional, 11, Face::Regular},
        {"Setup Status", Family::Proportional, 22, Face::Bold},
        {"Checklist", Family::Proportional, 16, Face::Bold},
        {"1 ○", Family::Proportional, 14, Face::Bold},
        {"Magnetic Field (µT)", Family::Proportional, 11, Face::Bold},
        {"Wi-Fi Networks", Family::Proportional, 11, Face::Bold},
        {"🌐 Download from OpenStreetMap", Family::Proportional, 13, Face::Bold},
        {"📍 Location", Family::Proportional, 11, Face::Bold},
        {"🛰️ GPS/GNSS", Family::Proportional, 11, Face::Bold},
        {"❓", Family::Proportional, 11, Face::Regular},
    };
    for (const Expect& c : cases) {
        const auto* item = find_label(ui, c.label);
        ASSERT_NE(item, nullptr) << c.label;
        EXPECT_EQ(item->font, fonts::font(c.family, c.size, c.face))
            << c.label << " drawn in " << item->font->GetDebugName();
    }
    // The percentage of the status card: monospace, bold, 32.
    const auto percent = std::find_if(ui.items().begin(), ui.items().end(), [](const auto& item) {
        // The first probed label ending in % is the card's percentage, found this way since its
        // number depends on state.
        return !item.label.empty() && item.label.back() == '%';
    });
    ASSERT_NE(percent, ui.items().end());
    EXPECT_EQ(percent->font, fonts::font(Family::Monospace, 32, Face::Bold));
}

// An emoji-led text in a colour of its own draws its emoji in that colour (a monochrome glyph);
// its colour bitmap is not drawn. Both themes.
TEST_F(SetupTabTest, ColouredEmojiTakeTheTextColour) {
    // All modules off: the modules and run steps show their "⚠️" rows; one network: its "🗑".
    app.state.enable_visual = app.state.enable_rf = app.state.enable_magnetic = false;
    core::sensor_data::WiFiAccessPoint ap;
    ap.bssid = "aa:bb:cc:dd:ee:ff";
    // One network with an address, so its row shows a delete icon.
    app.state.service_state.core.wifi_access_points = {ap};
    // Both modes; two frames after each switch so colours follow the new palette.
    for (bool dark : {false, true}) {
        app.state.dark_mode = dark;
        frame();
        frame();
        struct Expect {
            const char* label;
            theme::Rgba colour;
        };
        // The validation row's mark is in the attention text's shade of c11 on its card.
        const theme::Rgba attention =
            inputs_panel::step_card_look(theme::ThemePalette::for_mode(dark), dark, false, true)
                .attention_text;
        // Expected tint of each emoji: the help mark a fixed colour, the delete icon palette[11],
        // the warning the attention shade and the location icon the body text colour palette[5].
        const Expect cases[] = {
            {"❓", theme::rgb(150, 150, 150)},
            {"🗑", palette[11]},
            {"⚠️", attention},
            {"📍 Location", palette[5]},
        };
        for (const Expect& c : cases) {
            SCOPED_TRACE(fmt::format("{} dark {}", c.label, dark));
            const auto* item = find_label(ui, c.label);
            ASSERT_NE(item, nullptr);
            // Colours of the item's first glyph drawn as a tinted monochrome emoji; there must be
            // some, all in the expected colour.
            const auto tinted = ui.first_glyph_colours(*item, fonts::EmojiLook::Tinted);
            ASSERT_FALSE(tinted.empty()) << "the monochrome glyph is drawn";
            for (ImU32 col : tinted) {
                EXPECT_EQ(col, c.colour.u32());
            }
            // No colour-bitmap version of that glyph is drawn.
            EXPECT_TRUE(ui.first_glyph_colours(*item, fonts::EmojiLook::Colour).empty())
                << "the colour glyph is not drawn";
        }
    }
}

}  // namespace
}  // namespace kestrin_core::gui::views
