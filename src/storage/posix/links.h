// The symbolic links a store follows itself, guarded as the kernel guards the links it
// follows.
#pragma once

#include <string>

namespace tarnwell::posix {

// The file a store must replace: symbolic links are followed so that a link survives the
// store. A link inside a sticky folder that everyone may write (such as /tmp) is followed
// only when the running user or the folder's owner owns it, the rule the kernel's
// protected_symlinks setting applies: otherwise another user could plant a link there
// that makes this program rewrite a file of the user's own, or root's. Throws "Unable to
// create file" (path) for such a link, a link that cannot be read, or a loop.
std::string resolveLinks(const std::string& path);

} // namespace tarnwell::posix
