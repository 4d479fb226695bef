// How many frames the window shell draws without waiting for events. The toolkit settles an
// interaction over the frames after the input (an item deactivates, a scroll request moves its
// window, a tapped key goes up again), so the shell keeps drawing until nothing is pending and
// only then sleeps. Nothing here touches the platform: the shell feeds it, tests drive it alike.
#pragma once

#include <vector>

#include <imgui.h>

namespace kestrin_core::gui::frame_pacing {

// The toolkit's key table holds only whether a key is down when a frame starts, so a key that
// goes down and up between two frames (a quick tap, a scripted key) would never be seen. Taps
// are shown as down for one frame and up in the next.
class KeyTaps {
  public:
    // From the platform's key callback, in the order the events come; `key` indexes the
    // toolkit's key table.
    void on_key(int key, bool down);
    // Before the toolkit's frame starts: writes the taps into the key table.
    void before_frame(ImGuiIO& io);
    // Whether a tapped key still has to be shown going up, which needs one more frame.
    bool release_pending() const { return !shown_down_.empty(); }

  private:
    std::vector<int> pressed_;     // went down since the last frame
    std::vector<int> released_;    // went up since the last frame
    std::vector<int> shown_down_;  // tapped keys shown down in the last frame
};

// Scroll requests of the toolkit's windows between two frames. A request is pending while it
// is new or its window still moves; a request made again every frame at a scroll already
// reached (a log that follows its end) is not.
class ScrollRequests {
  public:
    // After a frame: whether a window drawn in it holds a request that its next frame applies.
    bool pending_after_frame(const ImGuiContext& ctx);

  private:
    struct Seen {
        ImGuiID window = 0;
        ImVec2 target;
        ImVec2 scroll;
    };
    std::vector<Seen> last_;
};

// Whether the toolkit settles something in the next frame: an item became active or inactive
// in the frame just drawn, or a text field closed and the toolkit still reports text input.
bool focus_settling(const ImGuiContext& ctx);

// The loop's side of it: frames to draw without waiting. Two after a frame that input started
// (pointer moves and clicks settle over two frames), and one more after every frame that leaves
// something pending: the application's ask, a scroll request, an item or text field changing
// state, a tapped key still to go up, a held mouse button.
class FramePacer {
  public:
    KeyTaps taps;  // fed by the platform's key callback

    // Before the toolkit's frame starts.
    void before_frame(ImGuiIO& io) { taps.before_frame(io); }
    // After the frame; `input_event`: input (or a wake-up) started it; `app_asks`: the
    // application wants another frame.
    void after_frame(const ImGuiContext& ctx, bool input_event, bool app_asks);
    // Whether the next frame is due at once; counts it.
    bool frame_due();

  private:
    ScrollRequests scrolls_;
    int ahead_ = 2;  // the first frames of the window
};

}  // namespace kestrin_core::gui::frame_pacing
