#include "processsetup.h"

namespace tarnwell {

// Nothing to do on Windows: a failed write reports an error instead of raising a signal, the
// windows platform is the only one, and Qt itself makes the process aware of each monitor's
// pixel density before the first window.
void setUpProcess(const std::vector<const char*>&) {}

} // namespace tarnwell
