// What a new file must be given to stand in for an old one on Windows besides its content.
#pragma once

#include <windows.h>

namespace tarnwell::windows {

// Gives to the access rules (inherited from the folder or its own) and checks that it has
// the owner of from, so that a replace does not change who may read or write the file. False
// when either cannot be given. to is open with WRITE_DAC and READ_CONTROL, from with
// READ_CONTROL.
bool copySecurity(HANDLE from, HANDLE to);

} // namespace tarnwell::windows
