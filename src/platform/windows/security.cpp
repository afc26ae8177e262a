// Who may reach the files on Windows: the security of the files the program makes, and the
// replaced file's that the result takes over, on Windows and in Wine's mode bits.
#include <windows.h>
// After windows.h, which they build on.
#include <aclapi.h>
#include <sddl.h>

#include <string>

#include "platform/windows/native.h"

namespace qsh::platform::windows {

namespace {

// The SID of the user this process runs as, in buffer.
PSID UserSid(unsigned char (&buffer)[256]) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  DWORD size = 0;
  const bool known = ::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) != 0;
  ::CloseHandle(token);
  return known ? reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid : nullptr;
}

// Wine's access is the Unix mode, and the DACL it shows is made from the user's and the
// others' bits (the group's are not in it, and read stands for execute too). The result gets
// the user's read and write and the others' through entries that Wine maps onto exactly those
// bits (see OwnerOnly), set as they are: SetSecurityInfo would add the directory's inheritable
// entries, which Wine maps onto the bits too. The group gets what the others get: never more
// than before where it had at least their rights, the one case Wine's DACL cannot tell.
void TakeOverWineMode(HANDLE h, PACL dacl) {
  alignas(TOKEN_USER) unsigned char user_buffer[256];
  const PSID user = UserSid(user_buffer);
  SID_IDENTIFIER_AUTHORITY world_authority = SECURITY_WORLD_SID_AUTHORITY;
  PSID world = nullptr;
  ::AllocateAndInitializeSid(&world_authority, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &world);
  DWORD user_mask = 0;
  DWORD world_mask = 0;
  ACL_SIZE_INFORMATION size{};
  if (dacl != nullptr && ::GetAclInformation(dacl, &size, sizeof size, AclSizeInformation)) {
    for (DWORD i = 0; i < size.AceCount; ++i) {
      void* ace = nullptr;
      if (!::GetAce(dacl, i, &ace)) continue;
      if (static_cast<const ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
      const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
      PSID sid = const_cast<DWORD*>(&allowed->SidStart);
      if (user != nullptr && ::EqualSid(sid, user)) user_mask |= allowed->Mask;
      if (world != nullptr && ::EqualSid(sid, world)) world_mask |= allowed->Mask;
    }
  }
  if (world != nullptr) ::FreeSid(world);
  auto rights = [](DWORD mask) {
    std::wstring r;
    if (mask & FILE_READ_DATA) r += L"FR";
    if (mask & FILE_WRITE_DATA) r += L"FW";
    return r;
  };
  std::wstring sddl = L"O:SYD:P(A;;SD" + rights(user_mask) + L";;;SY)";
  if (const std::wstring others = rights(world_mask); !others.empty()) {
    sddl += L"(A;;" + others + L";;;WD)";
  }
  PSECURITY_DESCRIPTOR made = nullptr;
  if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &made,
                                                             nullptr)) {
    ::SetKernelObjectSecurity(h, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, made);
    ::LocalFree(made);
  }
}

}  // namespace

OwnerOnly::OwnerOnly() {
  std::wstring sddl;
  if (OnWine()) {
    sddl = L"O:SYD:P(A;;FRFWSD;;;SY)";
  } else {
    alignas(TOKEN_USER) unsigned char buffer[256];
    LPWSTR sid = nullptr;
    const PSID user = UserSid(buffer);
    if (user == nullptr || !::ConvertSidToStringSidW(user, &sid)) return;
    sddl = L"D:P(A;;FA;;;" + std::wstring(sid) + L")";
    ::LocalFree(sid);
  }
  if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                             &descriptor_, nullptr)) {
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = descriptor_;
    attributes_.bInheritHandle = FALSE;
  }
}

OwnerOnly::~OwnerOnly() {
  if (descriptor_ != nullptr) ::LocalFree(descriptor_);
}

bool OwnedByUser(const std::wstring& path) {
  const HANDLE h = ::CreateFileW(path.c_str(), READ_CONTROL,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const bool known = ::GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                       nullptr, nullptr, nullptr, &descriptor) == ERROR_SUCCESS;
  ::CloseHandle(h);
  alignas(TOKEN_USER) unsigned char buffer[256];
  const PSID user = UserSid(buffer);
  const bool mine = known && owner != nullptr && user != nullptr && ::EqualSid(owner, user);
  if (descriptor != nullptr) ::LocalFree(descriptor);
  return mine;
}

ReplacedAccess::ReplacedAccess(const std::wstring& target) {
  const HANDLE old = ::CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (old == INVALID_HANDLE_VALUE) return;
  basic_known_ = ::GetFileInformationByHandleEx(old, FileBasicInfo, &basic_, sizeof basic_) != 0;
  const SECURITY_INFORMATION wanted =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  if (::GetSecurityInfo(old, SE_FILE_OBJECT, wanted, &owner_, &group_, &dacl_, nullptr,
                        &descriptor_) != ERROR_SUCCESS) {
    descriptor_ = nullptr;
  }
  ::CloseHandle(old);
}

ReplacedAccess::~ReplacedAccess() {
  if (descriptor_ != nullptr) ::LocalFree(descriptor_);
}

void ReplacedAccess::TakeOver(HANDLE h) const {
  if (basic_known_) {
    FILE_BASIC_INFO mine{};
    mine.CreationTime = basic_.CreationTime;
    constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    mine.FileAttributes = basic_.FileAttributes & kKept;
    if (mine.FileAttributes == 0) mine.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    ::SetFileInformationByHandle(h, FileBasicInfo, &mine, sizeof mine);
  }
  if (descriptor_ == nullptr) return;
  if (OnWine()) {
    TakeOverWineMode(h, dacl_);
    return;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ::GetSecurityDescriptorControl(descriptor_, &control, &revision);
  const SECURITY_INFORMATION protection = (control & SE_DACL_PROTECTED) != 0
                                              ? PROTECTED_DACL_SECURITY_INFORMATION
                                              : UNPROTECTED_DACL_SECURITY_INFORMATION;
  // The DACL first: without it the file keeps its owner-only one. Owner and group only
  // where the process may set them.
  if (::SetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | protection, nullptr, nullptr,
                        dacl_, nullptr) == ERROR_SUCCESS) {
    ::SetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION,
                      owner_, group_, nullptr, nullptr);
  }
}

}  // namespace qsh::platform::windows
