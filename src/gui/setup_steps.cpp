/*
 * Looks up step rows by number and applies each step's completion rule to the inputs;
 * completed_count runs every row of kSteps through completed.
 */
#include "gui/setup_steps.hpp"

namespace kestrin_core::gui::setup_steps {

const Step* find(int number) {
    // The table is ordered by number, so step 3 is kSteps[2].
    if (number < 1 || number > kStepCount) {
        return nullptr;
    }
    return &kSteps[static_cast<std::size_t>(number - 1)];
}

bool completed(int number, const StepInputs& inputs, View view) {
    switch (number) {
        case 1:
            return inputs.image_set;
        case 2:
            return inputs.maps_dir_available;
        case 3:
            return inputs.any_module_enabled;
        case 4:
            // With only magnetic_nonzero set, step 4 is complete in View::Panel but not in
            // View::Checklist.
            return inputs.sensor_entered || (view == View::Panel && inputs.magnetic_nonzero);
        case 5:
            // Step 5 looks only at the maps directory and the running flag, not at steps 1, 3 or
            // 4.
            return inputs.maps_dir_available && !inputs.is_running;
        default:
            return false;
    }
}

int completed_count(const StepInputs& inputs, View view) {
    int count = 0;
    // Only step 4 depends on the view, so the two views' counts differ by at most one.
    for (const Step& step : kSteps) {
        count += completed(step.number, inputs, view) ? 1 : 0;
    }
    return count;
}

}  // namespace kestrin_core::gui::setup_steps
