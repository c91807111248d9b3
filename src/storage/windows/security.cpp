/*
 * Copies the access rules of one open file onto another and checks that both have the same owner.
 * One GetSecurityInfo call gives the old file's owner, rules and protection flag, and these are
 * all used before the descriptor that holds them is freed. The new file's owner is read back and
 * compared, not set.
 */
#include "security.h"

#include <memory>

#include <aclapi.h>

namespace tarnwell::windows {

namespace {

// Frees the buffer that GetSecurityInfo returns, which it allocates with LocalAlloc.
struct LocalMemory {
    void operator()(void* memory) const { ::LocalFree(memory); }
};
using SecurityDescriptor = std::unique_ptr<void, LocalMemory>;

} // namespace

bool copySecurity(HANDLE from, HANDLE to) {
    PSID owner = nullptr;
    PACL rules = nullptr;
    PSECURITY_DESCRIPTOR raw = nullptr;
    if (::GetSecurityInfo(from, SE_FILE_OBJECT,
                          OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                          &rules, nullptr, &raw) != ERROR_SUCCESS) {
        return false;
    }
    // owner and rules point into raw, so this must stay alive until the EqualSid below.
    const SecurityDescriptor descriptor(raw);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!::GetSecurityDescriptorControl(raw, &control, &revision)) {
        return false;
    }
    // Keeps the rules protected or inheriting from the folder, as they are on the old file.
    const SECURITY_INFORMATION inheritance = (control & SE_DACL_PROTECTED) != 0
                                                 ? PROTECTED_DACL_SECURITY_INFORMATION
                                                 : UNPROTECTED_DACL_SECURITY_INFORMATION;
    if (::SetSecurityInfo(to, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | inheritance, nullptr,
                          nullptr, rules, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    // The creator owns the new file; a user cannot give it another owner.
    PSID newOwner = nullptr;
    PSECURITY_DESCRIPTOR rawNew = nullptr;
    if (::GetSecurityInfo(to, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &newOwner, nullptr,
                          nullptr, nullptr, &rawNew) != ERROR_SUCCESS) {
        return false;
    }
    const SecurityDescriptor newDescriptor(rawNew);
    // A null owner on either side counts as a mismatch.
    return owner != nullptr && newOwner != nullptr && ::EqualSid(owner, newOwner);
}

} // namespace tarnwell::windows
