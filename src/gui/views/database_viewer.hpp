// The Database Viewer window's record: which table is shown and the refresh settings. The
// window's drawing is added to this module by the views; this part holds no toolkit types.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrin_core::gui::views::database_viewer {

struct DbViewerState {
    std::string selected_table = "logs";
    std::chrono::steady_clock::time_point last_refresh = std::chrono::steady_clock::now();
    int32_t row_limit = 1000;
    bool auto_refresh = false;
};

struct TableInfo {
    std::string_view key;
    std::string_view label;
};

// Selector order.
inline constexpr std::array<TableInfo, 7> kTables{{
    {"logs", "📋 Logs"},
    {"maps", "🗺️ Maps"},
    {"images", "🖼️ Images"},
    {"runs", "🎯 Runs"},
    {"poses", "📍 Poses"},
    {"settings", "⚙️ Settings"},
    {"osm", "🌍 OSM"},
}};

}  // namespace kestrin_core::gui::views::database_viewer
