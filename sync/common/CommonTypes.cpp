/*
 * Checks and builds the records behind items read from the server. A server path is accepted only
 * within the byte and component limits, and only when every '/'-separated name passes the
 * platform's name judge. FromServerJson turns one JSON object into a SyncFileInfo and refuses
 * anything that fails these checks or could not be stored in the state files, logging path and
 * text problems. SyncFileInfo also offers checksum comparisons that ignore letter case and a
 * 32-bit change mark mixed from file times and the inode. SyncTaskInfo ties a unified-tree task to
 * its local and server partners and to a source node held in a variant.
 */
#include "sync/common/CommonTypes.h"

#include <algorithm>
#include <string_view>

#include <log4cpp/Category.hh>
#include <rapidjson/document.h>

#include "platform/text.h"
#include "sync/common/BaseFunc.h"
#include "sync/common/SyncLog.h"
#include "sync/common/unicode.h"

namespace {

// A node reference or checksum the state files can hold: valid UTF-8 without control
// characters (XML carries none of them, so a record holding one could never be saved).
bool IsStorableText(std::string_view text) {
    // Invalid UTF-8 is refused before the byte scan. The scan refuses bytes 0x00–0x1F and 0x7F,
    // while bytes of multi-byte sequences pass.
    if (!plat::IsValidUtf8(text)) return false;
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F;
    });
}

// Uses the stored length, so a string with embedded zero bytes is copied whole.
std::string TextOf(const rapidjson::Value& v) { return std::string(v.GetString(), v.GetStringLength()); }

// The start of a text too long for a log line, with its length.
std::string LogExcerpt(std::string_view text) { return plat::ExcerptForLog(text, 200); }

// Accepts a JSON integer that fits in int64, or a string parsed with separators, so "1,048,576"
// gives 1048576. Negative values, overflowing strings and other types fail and leave size
// untouched.
bool ReadSize(const rapidjson::Value& value, std::uint64_t& size) {
    std::int64_t parsed = 0;
    if (value.IsInt64()) {
        parsed = value.GetInt64();
    } else if (!value.IsString() ||
               !BaseFunc::TryParseInt64WithSeparators(BaseFunc::AnsiToWide(TextOf(value)), parsed)) {
        return false;
    }
    if (parsed < 0) return false;
    size = static_cast<std::uint64_t>(parsed);
    return true;
}

}  // namespace

// One leading '/' is dropped, then each component is judged in turn and the first refusal is
// returned, so "/a/b" judges "a" and then "b". The empty component in "a//b", or after a trailing
// '/', is judged as an empty name.
plat::NameRefusal JudgeServerPath(std::string_view path) {
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    while (true) {
        const std::size_t slash = path.find('/');
        const plat::NameRefusal refusal = plat::JudgeName(path.substr(0, slash), plat::NameLength::kAny);
        if (refusal != plat::NameRefusal::kOk || slash == std::string_view::npos) return refusal;
        path.remove_prefix(slash + 1);
    }
}

// The byte limit is checked first. Components are counted as runs of non-'/' bytes, so repeated or
// trailing slashes add none: "/a//b/" has 2.
bool IsServerPathWithinLimits(std::string_view path) {
    if (path.size() > kMaxServerPathBytes) return false;
    std::size_t components = 0;
    bool inName = false;
    for (char c : path) {
        if (c == '/') {
            inName = false;
        } else if (!inName) {
            inName = true;
            if (++components > kMaxServerPathComponents) return false;
        }
    }
    return true;
}

// A null name becomes an empty name.
SyncFileInfo::SyncFileInfo(const char* name) : name(name == nullptr ? "" : name) {}

SyncFileInfo::SyncFileInfo(const std::string& name) : name(name) {}

// The name is the text after the last '\\', or after the last '/' only when the path holds no '\\'
// at all. So "x/y\\z" gives "z", and "a\\b/c" gives "b/c".
SyncFileInfo::SyncFileInfo(std::uint32_t isFile, std::uint32_t mark, std::uint64_t size, const std::string& path)
    : isFile(isFile), mark(mark), size(size) {
    std::size_t cut = path.rfind('\\');
    if (cut == std::string::npos) cut = path.rfind('/');
    name = cut == std::string::npos ? path : path.substr(cut + 1);
}

SyncFileInfo& SyncFileInfo::operator=(const SyncFileInfo& other) {
    if (this != &other) {
        name = other.name;
        isFile = other.isFile;
        mark = other.mark;
        timeMark = other.timeMark;
        checksum = other.checksum;
        nodeRef = other.nodeRef;
        size = other.size;
    }
    return *this;
}

SyncFileInfo& SyncFileInfo::operator=(SyncFileInfo&& other) noexcept {
    if (this != &other) {
        name = std::move(other.name);
        isFile = other.isFile;
        mark = other.mark;
        timeMark = other.timeMark;
        checksum = std::move(other.checksum);
        nodeRef = std::move(other.nodeRef);
        size = other.size;
    }
    return *this;
}

void SyncFileInfo::Clear() {
    name.clear();
    isFile = 0;
    mark = 0;
    timeMark = 0;
    checksum.clear();
    nodeRef.clear();
    size = 0;
}

std::uint32_t SyncFileInfo::TimeMark(std::int64_t seconds, std::int64_t nanoseconds, std::uint64_t inode,
                                     std::int64_t changedSeconds, std::int64_t changedNanoseconds) {
    // Each input goes through a 64-bit mixer (splitmix64's finaliser) before the next joins.
    const auto mix = [](std::uint64_t x) {
        x ^= x >> 30;
        x *= 0xbf58476d1ce4e5b9ULL;
        x ^= x >> 27;
        x *= 0x94d049bb133111ebULL;
        return x ^ (x >> 31);
    };
    std::uint64_t h = mix(static_cast<std::uint64_t>(seconds) + 0x9e3779b97f4a7c15ULL);
    h = mix(h ^ static_cast<std::uint64_t>(nanoseconds));
    h = mix(h ^ inode);
    h = mix(h ^ static_cast<std::uint64_t>(changedSeconds));
    h = mix(h ^ static_cast<std::uint64_t>(changedNanoseconds));
    const auto folded = static_cast<std::uint32_t>(h ^ (h >> 32));
    // Folds the two 32-bit halves together. A result of 0 becomes 1, so a computed mark never
    // equals 0.
    return folded != 0 ? folded : 1;
}

// Both comparisons are false when either checksum is empty, so ChecksumDiffers is not the negation
// of SameChecksum: an item without a checksum neither differs nor matches.
bool SyncFileInfo::ChecksumDiffers(const SyncFileInfo& other) const {
    return !checksum.empty() && !other.checksum.empty() && !BaseFunc::EqualNoCase(checksum, other.checksum);
}

bool SyncFileInfo::SameChecksum(const SyncFileInfo& other) const {
    return !checksum.empty() && !other.checksum.empty() && BaseFunc::EqualNoCase(checksum, other.checksum);
}

// All five members must be present. nodeRef, name, type and checksum must be strings, and size
// must be a non-negative integer or numeric string. `path` receives the name member before the
// later checks, so after those refusals it holds the refused path.
std::unique_ptr<SyncFileInfo> SyncFileInfo::FromServerJson(const rapidjson::Value& item, std::string& path) {
    if (!item.IsObject()) return nullptr;
    const auto nodeRef = item.FindMember("nodeRef");
    const auto name = item.FindMember("name");
    const auto type = item.FindMember("type");
    const auto size = item.FindMember("size");
    const auto checksum = item.FindMember("checksum");
    const auto end = item.MemberEnd();
    if (nodeRef == end || name == end || type == end || size == end || checksum == end) return nullptr;
    if (!nodeRef->value.IsString() || !name->value.IsString() || !type->value.IsString() ||
        !checksum->value.IsString()) {
        return nullptr;
    }
    std::uint64_t bytes = 0;
    if (!ReadSize(size->value, bytes)) return nullptr;
    auto record = std::make_unique<SyncFileInfo>();
    const std::string refText = TextOf(nodeRef->value);
    record->nodeRef = refText;
    path = TextOf(name->value);
    const std::string typeText = TextOf(type->value);
    // An empty reference, name or type refuses the item.
    if (record->nodeRef.empty() || path.empty() || typeText.empty()) return nullptr;
    const std::size_t slash = path.rfind('/');
    // The name member is a full server path and must contain a '/'. The record's name is the text
    // after the last one, so "/docs/a.txt" gives "a.txt".
    if (slash == std::string::npos) return nullptr;
    if (!IsServerPathWithinLimits(path)) {
        SyncLog().alert("Server path beyond the limits refused (" + std::to_string(kMaxServerPathComponents) +
                        " components, " + std::to_string(kMaxServerPathBytes) + " bytes) '" +
                        LogExcerpt(path) + "' filepath:CommonTypes");
        return nullptr;
    }
    if (const plat::NameRefusal refusal = JudgeServerPath(path); refusal != plat::NameRefusal::kOk) {
        SyncLog().alert(std::string("Unsafe server path refused (") + plat::NameRefusalText(refusal) + ") '" +
                        EscapeForLog(path) + "' filepath:CommonTypes line:168");
        return nullptr;
    }
    record->name = path.substr(slash + 1);
    // Any type text containing "content" sets isFile to 1; every other type gives 0.
    record->isFile = typeText.find("content") != std::string::npos ? 1 : 0;
    record->checksum = TextOf(checksum->value);
    // The reference and the checksum must both pass, or the record built so far is dropped with a
    // log line.
    if (!IsStorableText(refText) || !IsStorableText(record->checksum.str())) {
        SyncLog().alert("Server item with a node reference or checksum that cannot be stored refused '" +
                        EscapeForLog(path) + "' filepath:CommonTypes");
        return nullptr;
    }
    record->size = bytes;
    return record;
}

SyncTaskInfo::SyncTaskInfo(std::uint32_t kind, const std::string& name, std::uint32_t aspect, std::uint32_t task,
                           std::uint32_t flag, TreeNode<SyncFileInfo>* localPartner,
                           TreeNode<SyncFileInfo>* serverPartner)
    : SyncTaskInfo(kind, name, 0, aspect, task, flag, localPartner, serverPartner) {}

SyncTaskInfo::SyncTaskInfo(std::uint32_t kind, const std::string& name, std::uint32_t linked, std::uint32_t aspect,
                           std::uint32_t task, std::uint32_t flag, TreeNode<SyncFileInfo>* localPartner,
                           TreeNode<SyncFileInfo>* serverPartner)
    : name(name), kind(kind), linked(linked), aspect(aspect), task(task), flag(flag),
      localPartner(localPartner), serverPartner(serverPartner) {}

// A default task with only its name set, to "Uniform".
SyncTaskInfo SyncTaskInfo::CreateUniformRoot() {
    SyncTaskInfo root;
    root.name = "Uniform";
    return root;
}

// Null unless the variant currently holds a task-node pointer; a stored null pointer also gives
// null.
TreeNode<SyncTaskInfo>* SyncTaskInfo::SourceTaskNode() const {
    const auto* node = std::get_if<TreeNode<SyncTaskInfo>*>(&source);
    return node == nullptr ? nullptr : *node;
}

TreeNode<SyncFileInfo>* SyncTaskInfo::SourceFileNode() const {
    const auto* node = std::get_if<TreeNode<SyncFileInfo>*>(&source);
    return node == nullptr ? nullptr : *node;
}
