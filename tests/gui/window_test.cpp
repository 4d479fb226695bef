#include "gui/window.hpp"

#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "gui/ui.hpp"
#include "support/headless_ui.hpp"

namespace kestrin_core::gui::window {
namespace {

using frame_input::Key;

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

}  // namespace
}  // namespace kestrin_core::gui::window
