// The application the view and window tests drive: their own displayed state and a service with
// the default configuration; and what its toasts say.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/service.hpp"
#include "core/storage.hpp"
#include "gui/app.hpp"
#include "gui/state.hpp"

namespace kestrin_core::testing {

inline gui::app::App app_with(gui::state::AppState state,
                              gui::app::PrefetchStarter start_prefetch_processing = {}) {
    auto service = core::service::LocalizationService::create(core::service::ServiceConfig{});
    EXPECT_TRUE(service.ok());
    return gui::app::App(std::move(state), std::move(service.value()),
                         std::move(start_prefetch_processing));
}

// A displayed state whose selected maps directory is the empty folder `dir`/maps (made here),
// with the per-user data under `dir`/data: a run there succeeds without a pose.
inline gui::state::AppState state_with_empty_maps(const std::filesystem::path& dir) {
    gui::state::AppState s;
    auto storage = core::storage::StorageManager::from_parts(std::nullopt, dir / "data");
    storage.set_maps_override(dir / "maps");
    std::filesystem::create_directories(dir / "maps");
    s.service_state.core.storage = storage;
    s.service_state.core.selected_maps_dir = dir / "maps";
    return s;
}

// The messages of the shown toasts, oldest first.
inline std::vector<std::string> toast_texts(const gui::state::AppState& state) {
    std::vector<std::string> out;
    for (const auto& t : state.toasts) {
        out.push_back(t.message);
    }
    return out;
}

}  // namespace kestrin_core::testing
