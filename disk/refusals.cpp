/*
 * Turns facts gathered elsewhere about links, files, owners and lock files into refusals, without
 * touching the disk itself. The Judge functions throw Error at the first rule broken and return
 * quietly when none is; the others only build the sentence and leave its use to the caller.
 * JudgeReplace starts with JudgeRead, which takes its words from NotAFile, and LockFileUnusable
 * takes its message from LockFileRefused.
 */
#include "refusals.h"

#include <utility>

namespace brimtick::fsys {

// The message has to be built before `facts` is moved from. It is, because the base class is
// initialised before the member; `facts_` then keeps the details for whoever catches the error.
LockFileUnusable::LockFileUnusable(LockFileFacts facts)
    : Error(refusals::LockFileRefused(facts)), facts_(std::move(facts)) {}

}  // namespace brimtick::fsys

namespace brimtick::refusals {

void JudgeLink(const fsys::LinkFacts& link) {
    // Either condition alone lets the link through: it lies outside an open folder, or it is the
    // user's or the folder owner's. Past this line the link is refused, and `maker` only decides
    // the wording.
    if (!link.in_open_folder || link.ours_or_folder_owners) return;
    if (!link.maker)
        throw Error(link.shown +
                    " is a link in a folder anyone may write in, where anyone could have made "
                    "it; it was not followed");
    throw Error(link.shown + " is a link that " + *link.maker +
                " made in a folder anyone may write in, where only links of yours or of the "
                "folder's owner are followed; it was not followed");
}

std::string NoFolder(const std::string& folder) { return "there is no folder " + folder; }

std::string NotAFolder(const std::string& folder) { return folder + " is not a folder"; }

std::string InUse(const std::string& name) { return name + " is in use by another program"; }

std::string NotAFile(const std::string& name, fsys::Kind kind) {
    switch (kind) {
        case fsys::Kind::kFolder:
            return name + " is a folder, not a file";
        case fsys::Kind::kPipe:
            return name + " is a named pipe, not a file";
        case fsys::Kind::kCharacterDevice:
            return name + " is a character device, not a file";
        case fsys::Kind::kBlockDevice:
            return name + " is a block device, not a file";
        case fsys::Kind::kSocket:
            return name + " is a socket, not a file";
        case fsys::Kind::kDevice:
            return name + " is a device, not a file";
        // Neither kind has a more exact word, so both take the general sentence below. JudgeRead
        // does not come here with kFile.
        case fsys::Kind::kFile:
        case fsys::Kind::kOther:
            break;
    }
    return name + " is not a regular file";
}

std::string LockFileRefused(const fsys::LockFileFacts& facts) {
    const std::string lock(fsys::kLockFileName);
    const std::string remake = "; remove it, and a writer makes the file again";
    // The link and not-writable cases share this opening and add only their endings; kNotAFile
    // leaves the switch for a sentence of its own. The not-writable endings go without `remake`,
    // since there the remedy is a permission from whoever owns or made the file.
    const std::string refused =
        "cannot lock the folder " + facts.folder + ": its lock file " + lock;
    switch (facts.fault) {
        case fsys::LockFileFacts::Fault::kLink:
            return refused + " is a link, which is not followed" +
                   (facts.owner ? " (" + *facts.owner + " made it)" : "") + remake;
        case fsys::LockFileFacts::Fault::kLinkToNothing:
            return refused + " is a link to a missing file, which is not followed" + remake;
        case fsys::LockFileFacts::Fault::kNotWritable:
            // Only its owner can let others write it: named where the
            // system shows who that is.
            if (facts.owner)
                return refused + " belongs to " + *facts.owner + " and is not writable for you";
            return refused +
                   " is not writable for you; whoever made it can let the folder's writers "
                   "write it";
        case fsys::LockFileFacts::Fault::kNotAFile:
            break;
    }
    return "the lock file " + lock + " in " + facts.folder + " is not a file" + remake;
}

void JudgeRead(const fsys::ReplaceFacts& facts, const std::string& name) {
    if (facts.kind != fsys::Kind::kFile) throw Error(NotAFile(name, facts.kind));
}

void JudgeReplace(const fsys::ReplaceFacts& facts, const std::string& name) {
    // The kind is judged first, so a folder that is also read-only is reported as a folder. Only
    // the first cause found is named: a file that is read-only and has hard links shows the second
    // refusal once the first is lifted.
    JudgeRead(facts, name);
    // Each cause with what lifts it, since the user can act on both.
    if (facts.read_only_attribute)
        throw Error(name +
                    " is read-only (its Read-only attribute is set; clear it in the file's " +
                    "Properties, or run attrib -r " + name + ")");
    if (facts.read_only)
        throw Error(name + " is read-only for you (you have no write permission; its owner can " +
                    "give it, e.g. chmod u+w " + name + ")");
    if (facts.read_only_volume) throw Error(name + " is on a read-only file system");
    // The count leaves out `name` itself, so a single other name is already enough to refuse.
    if (facts.other_names > 0)
        throw Error(name + " has " + std::to_string(facts.other_names) +
                    " other name(s) (hard links), which would keep the old content");
}

std::string OwnerText(const fsys::ForeignOwner& owner, const std::string& name) {
    if (owner.group) return name + " belongs to the group " + owner.name + ", which you are not in";
    return name + " belongs to " + owner.name;
}

std::string AccessNotKept(const fsys::AccessLoss& loss, const std::string& name) {
    using Part = fsys::AccessLoss::Part;
    std::string what;
    switch (loss.part) {
        case Part::kOwner:
            what = "the owner of " + name;
            break;
        case Part::kPermissions:
            what = "the permissions of " + name;
            break;
        case Part::kAttribute:
            // Linux keeps a POSIX access control list in this extended attribute, so it is named
            // in plain words; another attribute is shown by its own name.
            what = (loss.attribute == "system.posix_acl_access"
                        ? std::string("the access control list")
                        : "the extended attribute " + loss.attribute) +
                   " of " + name;
            break;
        case Part::kWindowsAttributes:
            what = "the Windows attributes of " + name;
            break;
        case Part::kAccess:
            what = "who may read and write " + name;
            break;
    }
    // With no reason given, the sentence ends after `what` and no colon is left hanging.
    return "cannot keep " + what + (loss.reason.empty() ? "" : ": " + loss.reason);
}

}  // namespace brimtick::refusals
