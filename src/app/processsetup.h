#pragma once

#include <vector>

namespace tarnwell {

// What the process needs before the application object exists; run first in main().
void setUpProcess(const std::vector<const char*>& arguments);

} // namespace tarnwell
