// The five numbered setup steps in one table: numbers, section titles and descriptions, checklist
// titles and hints, and the rules that say when a step is complete and when it has a problem.
// The inputs panel, the status card's checklist and the input validation all read this table.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrin_core::gui::setup_steps {

inline constexpr int kStepCount = 5;

// What the completion rules look at, taken from the displayed state once per use.
struct StepInputs {
    bool image_set = false;           // an image path is set or the gallery holds an image
    bool maps_dir_available = false;  // a maps directory is selected or the default resolves
    bool any_module_enabled = false;  // at least one of the five module toggles is on
    bool sensor_entered = false;      // GPS fix, IMU sample, audio clip or an access point
    bool magnetic_nonzero = false;    // a magnetic component differs from 0.0
    bool is_running = false;
};

// The panel's sections count a magnetic value as sensor data; the checklist does not.
enum class View { Panel, Checklist };

// How a step reports a problem to the validation.
enum class Validation {
    None,            // never blocks
    WhenIncomplete,  // `problem` while the step is not complete
    RunCheck,        // the run check's own message
};

struct Step {
    int number = 0;
    std::string_view title;        // section heading
    std::string_view description;  // under the heading while the section is open
    std::string_view checklist_title;
    std::string_view checklist_hint;
    Validation validation = Validation::None;
    std::string_view problem;  // with Validation::WhenIncomplete
};

inline constexpr std::array<Step, kStepCount> kSteps = {{
    {1,
     "Image Input",
     "Add an image for visual matching (optional but recommended)",
     "Image input",
     "Add image for visual matching",
     Validation::None,
     {}},
    {2,
     "Maps Directory",
     "Select maps directory and load map files",
     "Maps directory",
     "Select maps directory",
     Validation::None,
     {}},
    {3, "Localization Modules", "Enable at least one module for localization", "Module enabled",
     "Enable at least one localization module", Validation::WhenIncomplete,
     "Enable at least one localization module"},
    {4,
     "Sensor Data",
     "Provide sensor inputs (optional but improves accuracy)",
     "Sensor data",
     "Provide sensor inputs (optional)",
     Validation::None,
     {}},
    {5,
     "Run Localization",
     "All required steps complete - ready to run",
     "Ready to run",
     "All required steps complete",
     Validation::RunCheck,
     {}},
}};

// The row of step `number` (1..5); null for any other number.
const Step* find(int number);

// Whether step `number` is complete for that view; false for numbers outside 1..5.
bool completed(int number, const StepInputs& inputs, View view);

// Number of complete steps (0..5) for that view.
int completed_count(const StepInputs& inputs, View view);

}  // namespace kestrin_core::gui::setup_steps
