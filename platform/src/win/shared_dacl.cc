// The access list of the objects that the programs driving controllers share
// (a port's mutex, the agent's events): Administrators, and the local group
// "kavor" when the machine has one. Not the NULL list the Linux stand-in
// records: on Windows that opens an object to every account, and whoever
// holds a port's mutex stalls that controller.
#include <mutex>

#include "platform/security.h"

namespace {

// The list is the same for every object, so it is built once; descriptors
// point to it, so it lives as long as the program (or the DLL).
struct SharedAcl {
  alignas(DWORD) BYTE storage[512];
  bool built = false;
  DWORD error = ERROR_SUCCESS;
};

SharedAcl& Acl() {
  static SharedAcl acl;
  return acl;
}

bool AddAllowed(PACL acl, PSID sid) {
  return AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, sid) != FALSE;
}

void Build(SharedAcl& shared) {
  PACL acl = reinterpret_cast<PACL>(shared.storage);
  if (!InitializeAcl(acl, sizeof shared.storage, ACL_REVISION)) {
    shared.error = GetLastError();
    return;
  }
  BYTE administrators[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof administrators;
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size) ||
      !AddAllowed(acl, administrators)) {
    shared.error = GetLastError();
    return;
  }
  // The group of the accounts that drive controllers, when there is one.
  BYTE group[SECURITY_MAX_SID_SIZE];
  DWORD group_size = sizeof group;
  char domain[256];
  DWORD domain_size = sizeof domain;
  SID_NAME_USE use;
  if (LookupAccountNameA(nullptr, "kavor", group, &group_size, domain, &domain_size, &use) &&
      (use == SidTypeAlias || use == SidTypeGroup) && !AddAllowed(acl, group)) {
    shared.error = GetLastError();
    return;
  }
  shared.built = true;
}

}  // namespace

extern "C" BOOL KavSetSharedObjectDacl(PSECURITY_DESCRIPTOR descriptor) {
  static std::once_flag once;
  SharedAcl& shared = Acl();
  std::call_once(once, [&shared] { Build(shared); });
  if (!shared.built) {
    SetLastError(shared.error != ERROR_SUCCESS ? shared.error : ERROR_INVALID_ACL);
    return FALSE;
  }
  return SetSecurityDescriptorDacl(descriptor, TRUE, reinterpret_cast<PACL>(shared.storage), FALSE);
}
