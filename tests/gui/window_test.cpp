#include "gui/window.hpp"
#include "gui/test_app.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <fmt/format.h>
#include <imgui_internal.h>

#include "core/sensor_data.hpp"
#include "gui/app.hpp"
#include "gui/frame_pacing.hpp"
#include "gui/image_loader.hpp"
#include "gui/setup_steps.hpp"
#include "gui/ui.hpp"
#include "gui/views/inputs_panel.hpp"
#include "gui/views/tabs.hpp"
#include "gui/workers.hpp"
#include "support/headless_ui.hpp"
#include "support/temp_dir.hpp"

namespace kestrin_core::gui::window {
namespace {

using frame_input::Key;
using namespace std::chrono_literals;

TEST(WindowKeysTest, OnlyTheHandlersKeysAreNamed) {
    EXPECT_EQ(key_from_glfw(GLFW_KEY_R), Key::R);
    EXPECT_EQ(key_from_glfw(GLFW_KEY_ESCAPE), Key::Escape);
    EXPECT_EQ(key_from_glfw(GLFW_KEY_SLASH), Key::Slash);
    for (int other :
         {GLFW_KEY_O, GLFW_KEY_L, GLFW_KEY_ENTER, GLFW_KEY_KP_DIVIDE, GLFW_KEY_UNKNOWN}) {
        EXPECT_EQ(key_from_glfw(other), Key::Other) << other;
    }
}

TEST(WindowKeysTest, ModifiersMapOneToOne) {
    EXPECT_EQ(modifiers_from_glfw(0), frame_input::Modifiers{});
    const auto all = modifiers_from_glfw(GLFW_MOD_CONTROL | GLFW_MOD_SHIFT | GLFW_MOD_ALT |
                                         GLFW_MOD_SUPER | GLFW_MOD_CAPS_LOCK);
    EXPECT_TRUE(all.ctrl && all.shift && all.alt && all.command);
    const auto cmd = modifiers_from_glfw(GLFW_MOD_SUPER);
    EXPECT_TRUE(cmd.command);
    EXPECT_FALSE(cmd.ctrl || cmd.alt || cmd.shift);
}

// ---- when the loop wakes without input ----

struct DeadlineCase {
    const char* name;
    bool animating;
    std::optional<std::chrono::milliseconds> toast_in;  // from now; negative: overdue
    std::optional<std::chrono::milliseconds> poll_in;
    std::optional<std::chrono::milliseconds> expected_in;  // none: wait for input alone
};

class FrameDeadline : public ::testing::TestWithParam<DeadlineCase> {};

TEST_P(FrameDeadline, IsTheEarliestDutyAndNeverBeforeNow) {
    const auto& p = GetParam();
    const Clock::time_point now = Clock::now();
    IdleDuties d;
    d.animating = p.animating;
    if (p.toast_in) {
        d.next_toast_expiry = now + *p.toast_in;
    }
    if (p.poll_in) {
        d.next_status_poll = now + *p.poll_in;
    }
    const Clock::time_point got = next_frame_deadline(d, now);
    if (p.expected_in) {
        EXPECT_EQ(got - now, *p.expected_in);
    } else {
        EXPECT_EQ(got, Clock::time_point::max());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameDeadline,
    ::testing::Values(DeadlineCase{"NothingToDo", false, std::nullopt, std::nullopt, std::nullopt},
                      DeadlineCase{"OnlyThePoll", false, std::nullopt, 2000ms, 2000ms},
                      DeadlineCase{"ToastBeforePoll", false, 1200ms, 1900ms, 1200ms},
                      DeadlineCase{"PollBeforeToast", false, 2999ms, 400ms, 400ms},
                      DeadlineCase{"AnimatingAtTheBusyPace", true, std::nullopt, 2000ms, 100ms},
                      DeadlineCase{"ToastSoonerThanTheBusyPace", true, 30ms, 2000ms, 30ms},
                      DeadlineCase{"OverdueToastIsNow", false, -5ms, 2000ms, 0ms},
                      DeadlineCase{"OverduePollIsNow", true, 3000ms, -1500ms, 0ms}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FrameDeadline, WaitsRoundUpToTheNextMillisecond) {
    const Clock::time_point now = Clock::now();
    EXPECT_EQ(wait_seconds(now, now), 0.0);
    EXPECT_EQ(wait_seconds(now - 1ms, now), 0.0);
    EXPECT_DOUBLE_EQ(wait_seconds(now + 2000ms, now), 2.0);
    EXPECT_DOUBLE_EQ(wait_seconds(now + 1500us, now), 0.002);
    EXPECT_DOUBLE_EQ(wait_seconds(now + 1ns, now), 0.001);
}

// The application's duties from its state: what moves, the oldest toast's expiry, the poll.
class AppDuties : public ::testing::Test {
  protected:
    AppDuties() : app(make_app()) {}
    static app::App make_app() { return testing::app_with(state::AppState{}); }
    // A download started by a case ends before its folder goes.
    void TearDown() override {
        if (!app.state.osm_download_task) {
            return;
        }
        while (auto m = app.state.osm_download_task->receiver().recv_for(20s)) {
            if (m->is_final()) {
                break;
            }
        }
    }
    app::App app;
    testing::TempDir tmp;
};

TEST_F(AppDuties, QuietStateWaitsForThePollAlone) {
    const Clock::time_point now = Clock::now();
    const auto& poll = workers::last_status_poll(now);
    Clock::time_point last;
    {
        std::lock_guard lock(poll->mutex);
        last = poll->last;
    }
    const IdleDuties d = app.idle_duties();
    EXPECT_FALSE(d.animating);
    EXPECT_FALSE(d.next_toast_expiry.has_value());
    EXPECT_EQ(d.next_status_poll, last + 2s);  // more than one whole second after the last
}

TEST_F(AppDuties, TheOldestToastExpiresFirst) {
    const Clock::time_point t0 = Clock::now();
    app.state.toasts.push_back({"later", t0 + 500ms, 3000});
    app.state.toasts.push_back({"first", t0, 3000});
    app.state.toasts.push_back({"short", t0 + 100ms, 3500});
    EXPECT_EQ(app.idle_duties().next_toast_expiry, t0 + 3000ms);
}

// Makes the status poll due at `now` (the last poll 3 s before).
void make_poll_due(Clock::time_point now) {
    const auto& poll = workers::last_status_poll(now);
    std::lock_guard lock(poll->mutex);
    poll->last = now - 3s;
}

Clock::time_point last_poll() {
    const auto& poll = workers::last_status_poll();
    std::lock_guard lock(poll->mutex);
    return poll->last;
}

// A deadline that brings only the status poll runs it without a frame; a frame follows only
// when the poll brought a status other than the one shown, or when something else is due.
TEST_F(AppDuties, ThePollAloneDrawsOnlyANewStatus) {
    const Clock::time_point now = Clock::now();
    make_poll_due(now);
    EXPECT_FALSE(app.run_timed_duties(now));  // no service, empty slot: nothing to show
    EXPECT_EQ(last_poll(), now);              // but the poll ran

    core::prefetch_integration::PrefetchStatus status;
    status.queue_length = 3;
    const auto publish = [&] {
        const auto& slot = workers::prefetch_status_slot();
        std::lock_guard lock(slot->mutex);
        slot->status = status;
    };
    publish();
    EXPECT_FALSE(app.run_timed_duties(now + 1s));  // not due yet: the slot stays
    make_poll_due(now + 4s);
    EXPECT_TRUE(app.run_timed_duties(now + 4s));
    EXPECT_EQ(app.state.prefetch_status, status);
    publish();  // the same status again
    make_poll_due(now + 8s);
    EXPECT_FALSE(app.run_timed_duties(now + 8s));
    status.active_downloads = 1;
    publish();
    make_poll_due(now + 12s);
    EXPECT_TRUE(app.run_timed_duties(now + 12s));
    EXPECT_EQ(app.state.prefetch_status, status);
}

TEST_F(AppDuties, ADueToastOrSomethingMovingNeedsAFrameAndLeavesThePoll) {
    const Clock::time_point now = Clock::now();
    make_poll_due(now);
    const Clock::time_point before = last_poll();
    app.state.toasts.push_back({"done", now - 3000ms, 3000});
    EXPECT_TRUE(app.run_timed_duties(now));
    app.state.toasts.clear();
    app.state.is_running = true;
    EXPECT_TRUE(app.run_timed_duties(now));
    EXPECT_EQ(last_poll(), before);  // the frame polls, in its own step
    app.state.is_running = false;
    app.state.toasts.push_back({"later", now, 3000});
    EXPECT_FALSE(app.run_timed_duties(now));  // a toast still showing changes nothing
}

struct MovingCase {
    const char* name;
    void (*set)(state::AppState&, const std::filesystem::path& tmp);
};

class AppDutiesMoving : public AppDuties, public ::testing::WithParamInterface<MovingCase> {};

TEST_P(AppDutiesMoving, KeepTheBusyPace) {
    EXPECT_FALSE(app.idle_duties().animating);
    GetParam().set(app.state, tmp.path());
    EXPECT_TRUE(app.idle_duties().animating);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppDutiesMoving,
    ::testing::Values(
        MovingCase{"Running", [](state::AppState& s, const auto&) { s.is_running = true; }},
        MovingCase{"LoadingAnImage",
                   [](state::AppState& s, const auto&) { s.image_loading = true; }},
        MovingCase{"LoadingMaps",
                   [](state::AppState& s, const auto&) { s.status_message = "Loading maps"; }},
        MovingCase{"LoadingAMap",
                   [](state::AppState& s, const auto&) { s.status_message = "Map 2 of 3"; }},
        MovingCase{"DatabaseViewerOpen",
                   [](state::AppState& s, const auto&) { s.show_database_viewer = true; }},
        MovingCase{"Downloading",
                   [](state::AppState& s, const std::filesystem::path& tmp) {
                       // Nothing listens there: the download fails on its own thread, soon.
                       osm_downloader::OsmDownloadSettings settings;
                       settings.overpass_url = "http://127.0.0.1:1/";
                       settings.storage = [tmp] {
                           return core::storage::StorageResult<core::storage::StorageManager>(
                               core::storage::StorageManager::from_parts(
                                   core::user_dirs::ProjectDirs{tmp / "data", tmp / "cache"},
                                   std::nullopt));
                       };
                       settings.step_wait = std::chrono::milliseconds(1);
                       s.osm_download_task.emplace(std::move(settings));
                       s.osm_download_task->start_download((tmp / "out").string(), 0, 0, 0.1);
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

// The shadow reaches beyond the frame by spread + blur (shifted by the offset) and fades out.
TEST(ShadowTest, SoftShadowSurroundsTheFrame) {
    testing::HeadlessUi ui;
    ImVec2 lo(100, 100);
    ImVec2 hi(300, 200);
    const auto body = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(600, 400));
        ImGui::Begin("shadow");
        ui::paint_shadow(ImGui::GetWindowDrawList(), lo, hi, 12.0f, ImVec2(0, 2), 8.0f, 0.0f,
                         theme::rgba(0, 0, 0, 120));
        ImGui::End();
    };
    ui.frame(body);
    ui.frame(body);  // a new window is drawn from its second frame
    ImGuiContext* ctx = ui.context();
    ImGui::SetCurrentContext(ctx);
    const ImDrawData* dd = ImGui::GetDrawData();
    ASSERT_NE(dd, nullptr);
    float min_y = 1e9f;
    float max_y = -1e9f;
    int alpha_sum_layers = 0;
    for (int l = 0; l < dd->CmdListsCount; ++l) {
        for (const ImDrawVert& v : dd->CmdLists[l]->VtxBuffer) {
            if ((v.col & 0x00FFFFFFu) == 0 && (v.col >> 24) > 0 && (v.col >> 24) < 120) {
                min_y = std::min(min_y, v.pos.y);
                max_y = std::max(max_y, v.pos.y);
                ++alpha_sum_layers;
            }
        }
    }
    EXPECT_GT(alpha_sum_layers, 0);
    EXPECT_NEAR(min_y, lo.y + 2 - 8, 1.0f);
    EXPECT_NEAR(max_y, hi.y + 2 + 8, 1.0f);
}

// ---- the frames the loop draws after input ----

// The shell's loop without a window: a turn is the platform's events, the frame they start and
// the frames the pacer asks for after it; then the loop would sleep until the next event.
class SettlingLoop : public ::testing::Test {
  public:
    explicit SettlingLoop(ImVec2 display = ImVec2(1600, 3200)) : ui(display), app(make_app()) {
        ImGui::GetIO().KeyMap[ImGuiKey_Enter] = GLFW_KEY_ENTER;
        turn([] {});
    }
    app::App make_app() { return testing::app_with(testing::state_with_empty_maps(tmp.path())); }

    void draw(bool input_event) {
        ImGui::SetCurrentContext(ui.context());
        pacer.before_frame(ImGui::GetIO());
        ui.frame([&] { app.update({}); });
        pacer.after_frame(*ui.context(), input_event, app.take_repaint_request());
    }
    void settle() {
        for (int drawn = 0; pacer.frame_due(); ++drawn) {
            ASSERT_LT(drawn, 100) << "the loop never goes to sleep";
            draw(false);
        }
    }
    void turn(const std::function<void()>& events) {
        events();
        draw(true);
        settle();
    }
    // A click whose press and release reach the loop between the same two frames: the
    // platform layer shows the press for one frame, the release from the next one on.
    void quick_click(ImVec2 at, bool ctrl = false) {
        turn([&] { ui.move_pointer(at); });
        ImGuiIO& io = ImGui::GetIO();
        io.KeyCtrl = ctrl;
        ui.set_button(true);
        draw(true);
        ui.set_button(false);
        settle();
        if (ctrl) {
            turn([&] { io.KeyCtrl = false; });
        }
    }
    // A key that goes down and up between two frames, as the platform layer reports it.
    void tap(int key) {
        ImGuiIO& io = ImGui::GetIO();
        pacer.taps.on_key(key, true);
        io.KeysDown[key] = true;
        pacer.taps.on_key(key, false);
        io.KeysDown[key] = false;
    }

    testing::TempDir tmp;
    testing::HeadlessUi ui;
    app::App app;
    frame_pacing::FramePacer pacer;
};

struct FieldCase {
    const char* name;
    std::function<void(SettlingLoop&)> prepare;
    // Where a click lands on the field, from the items of the last frame.
    std::function<ImVec2(const testing::HeadlessUi&)> field;
    const char* typed;
    std::function<double(const app::App&)> value;
    double expected;
};

void PrintTo(const FieldCase& c, std::ostream* os) {
    *os << c.name;
}

class TypedField : public SettlingLoop, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(TypedField, EnterAfterTypingEndsTheEditWithinTheFramesOfTheLoop) {
    const FieldCase& c = GetParam();
    c.prepare(*this);
    turn([] {});
    quick_click(c.field(ui), true);
    ImGuiContext& g = *ui.context();
    ASSERT_NE(g.ActiveId, 0u) << "the Ctrl+click did not reach the field";
    ASSERT_TRUE(ImGui::GetIO().WantTextInput) << "the field is not in typing mode";

    turn([&] {
        for (const char* ch = c.typed; *ch != '\0'; ++ch) {
            ImGui::GetIO().AddInputCharacter(static_cast<unsigned int>(*ch));
        }
    });
    EXPECT_NE(g.ActiveId, 0u) << "typing alone ended the edit";
    turn([&] { tap(GLFW_KEY_ENTER); });
    // The last frame the loop drew before sleeping shows the field closed, the value applied.
    EXPECT_EQ(g.ActiveId, 0u);
    EXPECT_EQ(g.ActiveIdPreviousFrame, 0u);
    EXPECT_FALSE(ImGui::GetIO().WantTextInput);
    EXPECT_FALSE(ImGui::GetIO().KeysDown[GLFW_KEY_ENTER]) << "the tapped key stays down";
    EXPECT_DOUBLE_EQ(c.value(app), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    NumberFields, TypedField,
    ::testing::Values(
        FieldCase{"Bx", [](SettlingLoop&) {},
                  [](const testing::HeadlessUi& ui) {
                      const ui::ProbedItem* label = ui.find("Bx", false);
                      EXPECT_NE(label, nullptr);
                      return label ? ImVec2(label->min.x + 20.0f, label->max.y + 10.0f) : ImVec2();
                  },
                  "12.5", [](const app::App& a) { return a.state.service_state.core.magnetic->bx; },
                  12.5},
        FieldCase{"ParticleCount",
                  [](SettlingLoop& loop) {
                      loop.app.state.service_state.core.fusion_type =
                          fusion::FusionType::ParticleFilter;
                      const ui::ProbedItem* header = loop.ui.find("Advanced Configuration");
                      ASSERT_NE(header, nullptr);
                      loop.quick_click(testing::centre(*header));
                  },
                  [](const testing::HeadlessUi& ui) {
                      const ui::ProbedItem* label = ui.find("Particle Count:", false);
                      EXPECT_NE(label, nullptr);
                      return label ? ImVec2(label->max.x + 40.0f,
                                            (label->min.y + label->max.y) * 0.5f)
                                   : ImVec2();
                  },
                  "300",
                  [](const app::App& a) {
                      return static_cast<double>(a.state.service_state.core.particle_count);
                  },
                  300.0},
        FieldCase{"SettingsFontSize",
                  [](SettlingLoop& loop) {
                      loop.app.state.show_settings = true;
                      loop.app.state.settings_section = "ui";
                  },
                  [](const testing::HeadlessUi& ui) {
                      const ui::ProbedItem* field = ui.find("##font_size");
                      EXPECT_NE(field, nullptr);
                      return field ? testing::centre(*field) : ImVec2();
                  },
                  "17", [](const app::App& a) { return double(a.state.settings_state.font_size); },
                  17.0}),
    [](const auto& info) { return std::string(info.param.name); });

class NarrowSettlingLoop : public SettlingLoop {
  protected:
    NarrowSettlingLoop() : SettlingLoop(ImVec2(900, 700)) {}
};

TEST_F(NarrowSettlingLoop, ChecklistClickScrollsItsSectionIntoViewWithoutFurtherInput) {
    ImGuiWindow* column = nullptr;
    for (ImGuiWindow* w : ui.context()->Windows) {
        if (w->Active && std::string_view(w->Name).find("setup_scroll") != std::string_view::npos) {
            column = w;
        }
    }
    ASSERT_NE(column, nullptr);
    // The checklist sits under the inputs panel: scroll to the end to reach it.
    ImGui::SetScrollY(column, column->ScrollMax.y);
    turn([] {});
    const auto shown = [&](std::string_view label) {
        const ui::ProbedItem* item = ui.find(label, false);
        return item != nullptr && item->min.y >= column->InnerRect.Min.y &&
               item->max.y <= column->InnerRect.Max.y;
    };
    const ui::ProbedItem* row = ui.find("Sensor data");
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(shown("Sensor data"));
    ASSERT_FALSE(shown("Sensor Data")) << "the section is in view before the click";

    quick_click(testing::centre(*row));
    EXPECT_FALSE(app.state.scroll_to_step.has_value());
    EXPECT_TRUE(shown("Sensor Data")) << "scrolled to " << column->Scroll.y;
}

// The wide Setup tab of a 1600 x 1000 window as a user has it mid-setup: an image in step 1 and a
// scan in step 4, whose list only draws the entries in view, with Advanced Configuration open or
// closed. A checklist click must bring its section to the column's top by itself: the loop keeps
// drawing until the column has settled there, then sleeps.
class WideChecklistLoop : public SettlingLoop, public ::testing::WithParamInterface<bool> {
  protected:
    WideChecklistLoop() : SettlingLoop(ImVec2(1600, 1000)) {}

    void SetUp() override {
        state::AppState& st = app.state;
        for (int i = 0; i < 40; ++i) {
            st.service_state.core.wifi_access_points.push_back(core::sensor_data::WiFiAccessPoint{
                fmt::format("aa:bb:cc:00:00:{:02x}", i), fmt::format("net-{}", i), -40.0 - i, 2412,
                std::nullopt});
        }
        image_loader::ImageMetadata meta;
        meta.file_name = "photo.png";
        meta.path = tmp.path() / "photo.png";
        meta.width = 640;
        meta.height = 480;
        meta.format = "PNG";
        meta.file_size = 20480;
        st.image_path = meta.path;
        st.current_image_metadata = meta;
        turn([] {});
        if (GetParam()) {
            // The header sits below step 5: scroll down to it first.
            ImGuiWindow* w = column();
            ASSERT_NE(w, nullptr);
            ImGui::SetScrollY(w, w->ScrollMax.y);
            turn([] {});
            const ui::ProbedItem* header = ui.find("Advanced Configuration");
            ASSERT_NE(header, nullptr);
            quick_click(testing::centre(*header));
            ASSERT_NE(ui.find("Particle Filter"), nullptr) << "the advanced section did not open";
        }
    }

    ImGuiWindow* column() const {
        for (ImGuiWindow* w : ui.context()->Windows) {
            if (w->Active &&
                std::string_view(w->Name).find("setup_inputs_column") != std::string_view::npos) {
                return w;
            }
        }
        return nullptr;
    }

    // What the column shows after the loop went to sleep.
    struct Settled {
        float scroll = 0.0f;
        std::optional<views::inputs_panel::StoredStepRect> target;
        float scroll_max = 0.0f;
        std::optional<uint8_t> highlighted;
        std::optional<uint8_t> in_band;
    };
    Settled settled(uint8_t step) const {
        const ImGuiWindow* w = column();
        Settled s;
        if (w == nullptr) {
            ADD_FAILURE() << "no inputs column";
            return s;
        }
        s.scroll = w->Scroll.y;
        s.scroll_max = w->ScrollMax.y;
        s.target = views::inputs_panel::stored_step_rect(&w->StateStorage, step);
        std::array<std::optional<views::tabs::StepSpan>, 5> spans;
        for (int n = 1; n <= 5; ++n) {
            if (auto r = views::inputs_panel::stored_step_rect(&w->StateStorage, n)) {
                spans[static_cast<std::size_t>(n - 1)] = views::tabs::StepSpan{r->top, r->bottom};
            }
        }
        s.in_band = views::tabs::step_in_view(s.scroll, spans);
        s.highlighted = app.state.active_setup_step;
        return s;
    }

    void click_row(uint8_t step) {
        const ui::ProbedItem* row = ui.find(setup_steps::find(step)->checklist_title);
        ASSERT_NE(row, nullptr);
        quick_click(testing::centre(*row));
    }
};

TEST_P(WideChecklistLoop, EveryClickSettlesAtItsSectionWithoutFurtherInput) {
    for (uint8_t first = 1; first <= 5; ++first) {
        for (uint8_t second = 1; second <= 5; ++second) {
            if (first == second) {
                continue;
            }
            SCOPED_TRACE(fmt::format("row {} then row {}", first, second));
            click_row(first);
            ASSERT_FALSE(pacer.frame_due()) << "the loop did not go idle";
            click_row(second);
            ASSERT_FALSE(pacer.frame_due()) << "the loop did not go idle";
            EXPECT_FALSE(app.state.scroll_to_step.has_value());
            const Settled s = settled(second);
            ASSERT_TRUE(s.target.has_value());
            // At the section's top, or as near as the column can scroll.
            EXPECT_NEAR(s.scroll, std::min(s.target->top, s.scroll_max), 2.0f)
                << "section top " << s.target->top << ", scroll range " << s.scroll_max;
            EXPECT_EQ(s.highlighted, s.in_band);
            // Settled: one more frame moves neither the column nor the section.
            draw(false);
            const Settled again = settled(second);
            EXPECT_EQ(again.scroll, s.scroll);
            ASSERT_TRUE(again.target.has_value());
            EXPECT_EQ(again.target->top, s.target->top);
            EXPECT_EQ(again.highlighted, s.highlighted);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AdvancedSection, WideChecklistLoop, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Open" : "Closed"; });

// Views that ask the toolkit for the same thing every frame (a log that follows its end, the
// live Database Viewer) still let the loop sleep once that is reached.
TEST_F(SettlingLoop, RepeatedRequestsOfOpenWindowsLetTheLoopSleep) {
    app.state.show_logs = true;
    app.state.show_database_viewer = true;
    app.state.show_settings = true;
    turn([] {});
    turn([] {});
    EXPECT_FALSE(pacer.frame_due());
}

}  // namespace
}  // namespace kestrin_core::gui::window
