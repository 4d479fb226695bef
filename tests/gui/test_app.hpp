// The application the view and window tests drive: their own displayed state and a service with
// the default configuration.
#pragma once

#include <utility>

#include <gtest/gtest.h>

#include "core/service.hpp"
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

}  // namespace kestrin_core::testing
