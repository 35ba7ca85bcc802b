// Keeping who may read and write a file across a replace, on Windows:
// owner, group and access control list (and what Wine makes of them), the
// encryption of the file (EFS), and the access a new lock file gets. What
// to do when something cannot be kept is the replace steps' to decide
// (profile_file.cpp).

#include <windows.h>
// after windows.h
#include <aclapi.h>
#include <sddl.h>

#include <cstring>
#include <utility>

#include "access.h"
#include "win32_calls.h"
#include "win32_support.h"

namespace brimtick::fsys {

namespace {

// An open file's owner, group and access control list, self-relative.
std::optional<std::vector<BYTE>> SecurityOf(HANDLE file) {
    const SECURITY_INFORMATION what =
        OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    DWORD size = 0;
    Calls().get_security(file, what, nullptr, 0, &size);
    std::vector<BYTE> security(size);
    if (size == 0 || !Calls().get_security(file, what, security.data(), size, &size))
        return std::nullopt;
    return security;
}

PSID OwnerOf(std::vector<BYTE>& security) {
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    GetSecurityDescriptorOwner(security.data(), &owner, &defaulted);
    return owner;
}

PSID GroupOf(std::vector<BYTE>& security) {
    PSID group = nullptr;
    BOOL defaulted = FALSE;
    GetSecurityDescriptorGroup(security.data(), &group, &defaulted);
    return group;
}

PACL DaclOf(std::vector<BYTE>& security) {
    PACL dacl = nullptr;
    BOOL present = FALSE, defaulted = FALSE;
    GetSecurityDescriptorDacl(security.data(), &present, &dacl, &defaulted);
    return present ? dacl : nullptr;
}

bool SameDacl(PACL a, PACL b) {
    if (a == nullptr || b == nullptr) return a == b;
    return a->AclSize == b->AclSize && std::memcmp(a, b, a->AclSize) == 0;
}

std::string AccountOf(PSID sid) {
    wchar_t name[256], domain[256];
    DWORD name_size = 256, domain_size = 256;
    SID_NAME_USE use;
    if (LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use))
        return Utf8Of(std::wstring(domain) + L"\\" + name);
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return "another user";
    std::string shown = Utf8Of(text);
    LocalFree(text);
    return shown;
}

// Whether the volume that holds `file` keeps access control lists (FAT and
// some shares do not: there is nothing to keep then).
bool KeepsAcls(HANDLE file) {
    DWORD flags = 0;
    if (!GetVolumeInformationByHandleW(file, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0))
        return true;  // then keeping them is tried, and a failure refuses the write
    return (flags & FILE_PERSISTENT_ACLS) != 0;
}

std::optional<std::vector<BYTE>> CreatorSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::nullopt;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> user(size);
    const bool got =
        size != 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size) != 0;
    CloseHandle(token);
    if (!got) return std::nullopt;
    const PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    const auto* bytes = static_cast<const BYTE*>(sid);
    return std::vector<BYTE>(bytes, bytes + GetLengthSid(sid));
}

}  // namespace

void LimitToTarget(CreationSecurity& creation, const Path& target) {
    Handle file(CreateFileW(LongPath(target).c_str(), READ_CONTROL,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr));
    if (!file.valid()) {
        if (IsMissing(GetLastError())) return;  // a new file gets the folder's defaults
        Fail("cannot read who may read and write " + NameOf(target), GetLastError());
    }
    creation.acls = KeepsAcls(file.get());
    if (!creation.acls) return;
    auto security = SecurityOf(file.get());
    if (!security) Fail("cannot read who may read and write " + NameOf(target), GetLastError());
    creation.security = std::move(*security);
    PACL dacl = DaclOf(creation.security);
    if (dacl != nullptr && Calls().under_wine()) {
        for (DWORD i = 0; i < dacl->AceCount; ++i) {
            ACE_HEADER* ace = nullptr;
            if (GetAce(dacl, i, reinterpret_cast<void**>(&ace)) &&
                ace->AceType == ACCESS_ALLOWED_ACE_TYPE)
                reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace)->Mask &= ~FILE_EXECUTE;
        }
    }
    InitializeSecurityDescriptor(&creation.descriptor, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&creation.descriptor, TRUE, dacl, FALSE);
    SetSecurityDescriptorControl(&creation.descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    creation.attributes.lpSecurityDescriptor = &creation.descriptor;
}

void MakeLockSecurity(LockSecurity& lock, const Path& folder, const Path& guarded) {
    const auto open = [](const Path& path) {
        return CreateFileW(LongPath(path).c_str(), READ_CONTROL,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    };
    Handle source(guarded.empty() ? INVALID_HANDLE_VALUE : open(guarded));
    if (!guarded.empty() && !source.valid() && !IsMissing(GetLastError())) return;
    const bool inherited = !source.valid();
    if (inherited) source.Reset(open(folder));
    if (!source.valid() || !KeepsAcls(source.get())) return;
    auto security = SecurityOf(source.get());
    auto creator = CreatorSid();
    if (!security || !creator) return;
    const PACL dacl = DaclOf(*security);
    if (dacl == nullptr) return;
    constexpr ACCESS_MASK kWrites = FILE_WRITE_DATA | GENERIC_WRITE | GENERIC_ALL;
    constexpr ACCESS_MASK kLockAccess = FILE_GENERIC_READ | FILE_GENERIC_WRITE;
    BYTE creator_owner[SECURITY_MAX_SID_SIZE];
    DWORD creator_owner_size = sizeof creator_owner;
    CreateWellKnownSid(WinCreatorOwnerSid, nullptr, creator_owner, &creator_owner_size);
    std::vector<std::pair<bool, PSID>> entries;  // allowed?, whom
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACE_HEADER* header = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void**>(&header))) continue;
        const bool allowed = header->AceType == ACCESS_ALLOWED_ACE_TYPE;
        if (!allowed && header->AceType != ACCESS_DENIED_ACE_TYPE) continue;
        // Both types share the layout of the allowed one.
        auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
        const PSID sid = &ace->SidStart;
        if (!(ace->Mask & kWrites)) continue;
        if (inherited ? !(header->AceFlags & OBJECT_INHERIT_ACE) || EqualSid(sid, creator_owner)
                      : (header->AceFlags & INHERIT_ONLY_ACE) != 0)
            continue;
        entries.emplace_back(allowed, sid);
    }
    std::size_t size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + creator->size();
    for (const auto& [allowed, sid] : entries)
        size += sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid);
    lock.acl.assign(size, 0);
    const auto acl = reinterpret_cast<PACL>(lock.acl.data());
    if (!InitializeAcl(acl, static_cast<DWORD>(size), ACL_REVISION) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, kLockAccess, creator->data()))
        return;
    for (const auto& [allowed, sid] : entries)
        if (!(allowed ? AddAccessAllowedAce(acl, ACL_REVISION, kLockAccess, sid)
                      : AddAccessDeniedAce(acl, ACL_REVISION, kLockAccess, sid)))
            return;
    if (!InitializeSecurityDescriptor(&lock.descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&lock.descriptor, TRUE, acl, FALSE) ||
        !SetSecurityDescriptorControl(&lock.descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
        return;
    lock.attributes.lpSecurityDescriptor = &lock.descriptor;
}

// Whether the file is encrypted (EFS); not when it cannot be looked at.
bool Encrypted(const Path& path) {
    const DWORD attributes = Calls().get_attributes(LongPath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_ENCRYPTED);
}

// The new copy gets the old file's owner, group and access control list,
// set here and checked, so that ReplaceFileW has nothing left to merge
// that could fail.
AccessTaken KeepAccess(HANDLE old, HANDLE file, const std::string& target_name,
                       const std::string& temporary) {
    auto wanted = SecurityOf(old);
    if (!wanted) Fail("cannot read who may read and write " + target_name, GetLastError());
    const auto other_owner = [&] {
        return AccessTaken{ForeignOwner{false, AccountOf(OwnerOf(*wanted))}, std::nullopt};
    };
    const auto lost = [](DWORD error) {
        return AccessTaken{std::nullopt,
                           AccessLoss{AccessLoss::Part::kAccess, {}, error ? Reason(error) : ""}};
    };
    if (Calls().under_wine()) {
        // Wine would turn the list into Unix permissions again, without the
        // umask and with the group's bits the owner's: 0600 would become
        // 0770. The file was created with the closest it can keep; what
        // Wine shows of it must be what it shows of the old file.
        auto mine = SecurityOf(file);
        if (!mine) Fail("cannot look at " + temporary, GetLastError());
        if (!EqualSid(OwnerOf(*wanted), OwnerOf(*mine))) return other_owner();
        if (!SameDacl(DaclOf(*wanted), DaclOf(*mine))) return lost(0);
        return {};
    }
    // The call made for files: it also inherits from the folder, or not,
    // as the old file did. Its entries that came from the folder are
    // inherited afresh then, the rest kept as they are.
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(wanted->data(), &control, &revision);
    SECURITY_INFORMATION what =
        GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
        (control & SE_DACL_PROTECTED ? PROTECTED_DACL_SECURITY_INFORMATION
                                     : UNPROTECTED_DACL_SECURITY_INFORMATION);
    // Naming even oneself the owner takes a right not every user has.
    PSID owner = nullptr;
    auto mine = SecurityOf(file);
    if (!mine || !EqualSid(OwnerOf(*wanted), OwnerOf(*mine))) {
        what |= OWNER_SECURITY_INFORMATION;
        owner = OwnerOf(*wanted);
    }
    const DWORD error = Calls().set_security_info(file, SE_FILE_OBJECT, what, owner,
                                                  GroupOf(*wanted), DaclOf(*wanted), nullptr);
    if (error == ERROR_SUCCESS) return {};
    if (error == ERROR_INVALID_OWNER) return other_owner();
    return lost(error);
}

}  // namespace brimtick::fsys
