#include "processsetup.h"

#include "platformchoice.h"

#include <QByteArray>

#include <csignal>
#include <optional>

namespace tarnwell {

void setUpProcess(const std::vector<const char*>& arguments) {
    // A full disk quota, a file-size limit or a closed standard error becomes an
    // error return from the write that meets it, instead of a signal that ends
    // the program.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);

    if (const std::optional<QByteArray> platform = preferredPlatform(arguments)) {
        qputenv("QT_QPA_PLATFORM", *platform);
    }
}

} // namespace tarnwell
