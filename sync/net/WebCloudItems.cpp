// The server-side item operations of the commit-to-server thread: create a folder, copy,
// move, delete and rename. Each is one JSON POST whose reply object decides success.
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "sync/common/BaseFunc.h"
#include "sync/net/WebCloud.h"
#include "WebCloudInternal.h"

using webcloud::LogAlert;
using webcloud::Quoted;

namespace {

constexpr std::string_view kAcceptJson = "application/json, text/javascript, */*; q=0.01";
constexpr std::string_view kAcceptAny = "*/*";

// Writes one JSON object; the members are added by `fill`.
template <typename Fill>
std::string JsonObject(Fill fill) {
    // The text is copied out by its size, so it does not rely on a terminator; for example, a fill
    // that adds Member "prop_cm_name" with "a" gives {"prop_cm_name":"a"}.
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    fill(writer);
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// The string is written with its explicit length, so every byte of `value` goes into the JSON
// text, embedded null bytes included.
void Member(JsonWriter& writer, const char* name, const std::string& value) {
    writer.Key(name);
    writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
}

// Wraps the single value in a one-element array, as in "nodeRefs":["x"], because copy, move and
// delete each send one item.
void ArrayMember(JsonWriter& writer, const char* name, const std::string& value) {
    writer.Key(name);
    writer.StartArray();
    writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
    writer.EndArray();
}

// Only a literal boolean true counts; a missing member, or one holding the string "true", gives
// false. Callers check that `object` is an object before calling.
bool IsTrue(const rapidjson::Value& object, const char* name) {
    const auto it = object.FindMember(name);
    return it != object.MemberEnd() && it->value.IsBool() && it->value.GetBool();
}

// The reply says the call failed: its member `name` is the boolean false.
bool SaysFalse(const rapidjson::Value& reply, const char* name) {
    // A reply that is not an object, or a member that is missing or not a boolean, is not a
    // refusal. Only an explicit false makes the call a failure.
    if (!reply.IsObject()) return false;
    const auto it = reply.FindMember(name);
    return it != reply.MemberEnd() && it->value.IsBool() && !it->value.GetBool();
}

// The reply's message `name` is there but lacks the word of success.
bool SaysFailed(const rapidjson::Value& reply, const char* name, std::string_view word) {
    // A missing or non-string message gives false, so the caller treats the outcome as unknown
    // rather than failed.
    std::string message;
    return reply.IsObject() && webcloud::StringMember(reply, name, message) && !webcloud::HoldsWord(message, word);
}

// A reply that was read but does not answer the call (no member that says success or
// failure) leaves the call's outcome unknown; one that says it failed does not.
int NotDone(bool saysFailed) {
    // Always returns 0. Its only effect is the thread's unknown flag: for example,
    // {"message":"Error"} sets it false, while {} sets it true.
    webcloud::SetOutcomeUnknown(!saysFailed);
    return 0;
}

}  // namespace

// `client` points at the slot the operation keeps, so Client can build or reuse the connection in
// it. `parseLine` is the number logged when the reply is not JSON.
struct CWebCloud::JsonCall {
    std::unique_ptr<WinHttpClient>* client;
    std::string path;  // after the base address
    std::string body;
    std::string_view accept;
    int parseLine;
};

// Returns -1 when the request could not be sent. It returns 0 when there is no cookie, the body
// could not be set, or the reply is not JSON. It returns 1 with `reply` filled. The lambda may run
// more than once, which is why its state is reset at the top.
int CWebCloud::PostJson(const JsonCall& call, CSyncBase* checkpoint, SyncOperationSlot* operation,
                        rapidjson::Document& reply) {
    int outcome = 0;
    // A call refused for a lost session goes again with the new one.
    WithSession(checkpoint, [&] {
        // Resetting here keeps a retry from inheriting the flag or outcome of the pass before it.
        webcloud::SetOutcomeUnknown(false);
        outcome = 0;
        const std::string cookie = LoginCookie();
        if (cookie.empty()) return 0;
        const Config config = Settings();
        const ServerAddress address = config.address.value_or(ServerAddress{});
        // With no configured address, the client is given an empty URL.
        WinHttpClient& client = Client(*call.client, checkpoint, config.address ? address.url + call.path : "");
        if (!client.SetPostData(call.body.data(), call.body.size())) return 0;
        client.SetAdditionalRequestHeaders(webcloud::JsonHeaderBlock(address, call.accept, call.body.size(), cookie));
        const bool sent = client.SendHttpRequest("POST", operation, nullptr);
        // The body is cleared whether or not the send succeeded, so the reused client in this slot
        // never carries it into a later call.
        client.ClearPostData();
        if (!sent) {
            RequestFailed(client);
            // A negative outcome lets each caller log its own send-failure line before any reply
            // is inspected.
            outcome = -1;
            return 0;
        }
        if (!webcloud::ParseReply(client.GetResponseContent(), reply)) {
            // The call went through and the server answered: what it did is unknown.
            webcloud::SetOutcomeUnknown(true);
            LogAlert("解析JSON失败 filepath:", call.parseLine);
            return 0;
        }
        outcome = 1;
        return 1;
    });
    return outcome;
}

int CWebCloud::iCreateFolder(CSyncBase* checkpoint, SyncOperationSlot* operation, const std::string& parent,
                             const std::string& name) {
    // Checked here so no body is built without a login; PostJson checks again on each pass.
    if (LoginCookie().empty()) return 0;
    // Backslashes become slashes and leading slashes are dropped, so "\\a\\b" becomes "a/b". A
    // name made only of slashes ends up empty, because erase(0, npos) removes everything.
    std::string folder = ReplaceCharString(name, '\\', '/');
    folder.erase(0, folder.find_first_not_of('/'));
    const std::string body = JsonObject([&](JsonWriter& w) {
        Member(w, "alf_destination", parent);
        Member(w, "prop_cm_name", folder);
        Member(w, "prop_cm_title", std::string());
        Member(w, "prop_cm_description", std::string());
    });
    rapidjson::Document reply;
    const int result = PostJson({&createFolderClient_, "/file/createFolder", body, kAcceptJson, 1051}, checkpoint,
                                operation, reply);
    if (result < 0) {
        LogAlert("发送请求失败 Des='" + Quoted(parent) + "' Src='" + Quoted(name) + "' filepath:", 1034);
        return 0;
    }
    if (result == 0) return 0;
    std::string message;
    std::string created;
    // Success needs the word "Success" in the message and a non-empty persistedObject, which is
    // kept in createdNodeRef_.
    if (webcloud::StringMember(reply, "message", message) && webcloud::HoldsWord(message, "Success") &&
        webcloud::StringMember(reply, "persistedObject", created) && !created.empty()) {
        createdNodeRef_ = created;
        return 1;
    }
    LogAlert("创建目录结果失败 filepath:", 1074);
    // A message without the word is a failure. A missing message leaves the outcome unknown, even
    // when persistedObject is present.
    return NotDone(SaysFailed(reply, "message", "Success"));
}

int CWebCloud::iCopy(CSyncBase* checkpoint, SyncOperationSlot* operation, const std::string& sourceParent,
                     const std::string& source, const std::string& target) {
    return CopyOrMove(false, checkpoint, operation, sourceParent, source, target);
}

int CWebCloud::iMove(CSyncBase* checkpoint, SyncOperationSlot* operation, const std::string& sourceParent,
                     const std::string& source, const std::string& target) {
    return CopyOrMove(true, checkpoint, operation, sourceParent, source, target);
}

int CWebCloud::CopyOrMove(bool move, CSyncBase* checkpoint, SyncOperationSlot* operation,
                          const std::string& sourceParent, const std::string& source, const std::string& target) {
    if (LoginCookie().empty()) return 0;
    const std::optional<std::string> reference = UrlReference(target);
    // Returns 0 before any request is made, without touching the thread's unknown flag.
    if (!reference) return 0;
    const std::string body = JsonObject([&](JsonWriter& w) {
        ArrayMember(w, "nodeRefs", source);
        Member(w, "parentId", sourceParent);
    });
    rapidjson::Document reply;
    // The target travels in the URL path, as in "/file/move/<reference>", while the body carries
    // the source and its parent.
    const JsonCall call = move ? JsonCall{&moveClient_, "/file/move/" + *reference, body, kAcceptAny, 1293}
                               : JsonCall{&copyClient_, "/file/copy/" + *reference, body, kAcceptAny, 1157};
    const int result = PostJson(call, checkpoint, operation, reply);
    if (result < 0) {
        if (move) {
            LogAlert("发送请求失败 filepath:", 1279);
        } else {
            LogAlert("发送请求失败 SID='" + Quoted(source) + "' filepath:", 1143);
        }
        return 0;
    }
    if (result == 0) return 0;
    // Only the first results entry is read, since one node was sent. It must have success true and
    // a non-empty nodeRef, which is kept in resultNodeRef_.
    if (reply.IsObject() && IsTrue(reply, "overallSuccess")) {
        const auto results = reply.FindMember("results");
        if (results != reply.MemberEnd() && results->value.IsArray() && !results->value.Empty()) {
            const rapidjson::Value& first = results->value[0];
            std::string nodeRef;
            if (first.IsObject() && IsTrue(first, "success") && webcloud::StringMember(first, "nodeRef", nodeRef) &&
                !nodeRef.empty()) {
                resultNodeRef_ = nodeRef;
                return 1;
            }
        }
    }
    if (move) {
        LogAlert("移动返回结果失败 filepath:", 1324);
    } else {
        LogAlert("复制返回结果失败 filepath:", 1211);
    }
    // A reply that says no (overall, or for the item) is a failure; any other leaves the
    // outcome unknown.
    bool saysNo = SaysFalse(reply, "overallSuccess");
    // For example, {"overallSuccess":true,"results":[{"success":false}]} is a failure, while
    // {"overallSuccess":true,"results":[]} leaves the outcome unknown.
    if (!saysNo && reply.IsObject()) {
        const auto results = reply.FindMember("results");
        saysNo = results != reply.MemberEnd() && results->value.IsArray() && !results->value.Empty() &&
                 SaysFalse(results->value[0], "success");
    }
    return NotDone(saysNo);
}

int CWebCloud::iDelete(CSyncBase* checkpoint, SyncOperationSlot* operation, const std::string& parent,
                       const std::string& item) {
    if (LoginCookie().empty()) return 0;
    const std::string body = JsonObject([&](JsonWriter& w) {
        // The delete body names its array "nodeRef", where copy and move use "nodeRefs".
        ArrayMember(w, "nodeRef", item);
        Member(w, "parentId", parent);
    });
    rapidjson::Document reply;
    const int result = PostJson({&deleteClient_, "/file/delete", body, kAcceptAny, 1400}, checkpoint, operation, reply);
    // Only a failed send reaches this branch; the status is read from deleteClient_, the slot that
    // PostJson used.
    if (result < 0) {
        // The server refuses with 400 an item that is gone already: the delete is done.
        if (deleteClient_->lastError == 400) return 1;
        LogAlert("发送请求失败 filepath:", 1386);
        return 0;
    }
    if (result == 0) return 0;
    std::string message;
    // Case is ignored and the word must start a word, so "Delete SUCCESS" counts as success.
    if (webcloud::StringMember(reply, "msg", message) && webcloud::HoldsWord(message, "success")) return 1;
    LogAlert("iDelete操作结果失败 filepath:", 1416);
    return NotDone(SaysFailed(reply, "msg", "success"));
}

int CWebCloud::iRename(CSyncBase* checkpoint, SyncOperationSlot* operation, const std::string& item,
                       const std::string& newName) {
    if (LoginCookie().empty()) return 0;
    const std::optional<std::string> reference = UrlReference(item);
    if (!reference) return 0;
    // The body holds only the new name; the item itself is named by the reference in the URL.
    const std::string body = JsonObject([&](JsonWriter& w) { Member(w, "prop_cm_name", newName); });
    rapidjson::Document reply;
    const int result =
        PostJson({&renameClient_, "/file/change/" + *reference, body, kAcceptJson, 1500}, checkpoint, operation, reply);
    if (result < 0) {
        LogAlert("发送请求失败 filepath:", 1486);
        return 0;
    }
    if (result == 0) return 0;
    std::string message;
    if (webcloud::StringMember(reply, "msg", message) && webcloud::HoldsWord(message, "Successfully")) {
        // Cleared so that, after a rename, resultNodeRef_ no longer holds the node of an earlier
        // copy or move.
        resultNodeRef_.clear();
        return 1;
    }
    LogAlert("目录文件重命名失败 filepath:", 1523);
    // A msg present without "Successfully" is a failure; a missing msg leaves the outcome unknown.
    return NotDone(SaysFailed(reply, "msg", "Successfully"));
}
