/*
 * Helpers for edit copies: a folder name built from a reference's id part, a retry delay that
 * doubles up to a cap, the test of whether a watch goes on, and EditCopyRecord's JSON text. ToText
 * and FromText both walk kMembers, so the seven string members are written and read under one set
 * of names and in one order; serverVersion is optional in both directions.
 */
#include "client/core/EditRecords.h"

#include <utility>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "client/core/TransferRecords.h"

std::string EditTaskFolderName(const std::string& reference) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string name;
    for (const char c : ReferenceIdPart(reference)) {
        const auto u = static_cast<unsigned char>(c);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_';
        if (plain) {
            name += c;
        } else {
            name += '%';
            name += kHex[u >> 4];
            name += kHex[u & 0x0F];
        }
    }
    return name;
}

std::int64_t EditRetryDelay(int failures, std::int64_t firstMs, std::int64_t maxMs) {
    std::int64_t delay = firstMs < 1 ? 1 : firstMs;
    // Doubles once for each failure after the first, without overflowing past maxMs: firstMs 500,
    // maxMs 4000, failures 5 gives 500, 1000, 2000, 4000, and the loop stops there. Failures of 0
    // or 1 return firstMs, a firstMs below 1 counts as 1, and a firstMs above maxMs returns maxMs.
    for (int i = 1; i < failures && delay < maxMs; ++i) delay = delay <= maxMs / 2 ? delay * 2 : maxMs;
    return delay < maxMs ? delay : maxMs;
}

bool EditWatchLasts(bool fileInUse, std::int64_t msSinceLastWrite, std::int64_t graceMs) {
    return fileInUse || msSinceLastWrite < graceMs;
}

namespace {

// The members of the record as they are named in its text.
const std::pair<const char*, std::string EditCopyRecord::*> kMembers[] = {
    {"reference", &EditCopyRecord::reference},
    {"parentRef", &EditCopyRecord::parentRef},
    {"remoteFolderPath", &EditCopyRecord::remoteFolderPath},
    {"remoteName", &EditCopyRecord::remoteName},
    {"account", &EditCopyRecord::account},
    {"server", &EditCopyRecord::server},
    {"uploadedMD5", &EditCopyRecord::uploadedMD5},
};

// Written only when known, so that a record without it reads as before.
constexpr const char* kVersionKey = "serverVersion";

}  // namespace

std::string EditCopyRecord::ToText() const {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    for (const auto& [key, member] : kMembers) {
        const std::string& value = this->*member;
        writer.Key(key);
        writer.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
    }
    if (!serverVersion.empty()) {
        writer.Key(kVersionKey);
        writer.String(serverVersion.c_str(), static_cast<rapidjson::SizeType>(serverVersion.size()));
    }
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

bool EditCopyRecord::FromText(const std::string& text) {
    rapidjson::Document doc;
    doc.Parse<rapidjson::kParseValidateEncodingFlag>(text.data(), text.size());
    // A parse error, invalid UTF-8 or a value that is not an object fails the read and leaves
    // *this as it was.
    if (doc.HasParseError() || !doc.IsObject()) return false;
    EditCopyRecord read;
    for (const auto& [key, member] : kMembers) {
        const auto it = doc.FindMember(key);
        // Each of the seven members must be present and a string; keys that are not listed are
        // ignored.
        if (it == doc.MemberEnd() || !it->value.IsString()) return false;
        (read.*member).assign(it->value.GetString(), it->value.GetStringLength());
    }
    if (const auto it = doc.FindMember(kVersionKey); it != doc.MemberEnd()) {
        // A serverVersion that is present but not a string fails the whole read, while a missing
        // one leaves it empty.
        if (!it->value.IsString()) return false;
        read.serverVersion.assign(it->value.GetString(), it->value.GetStringLength());
    }
    *this = std::move(read);
    return true;
}
