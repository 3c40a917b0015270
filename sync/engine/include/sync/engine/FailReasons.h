#pragma once
// Why a commit item failed, as the failed page shows it. Each reason is a key of the
// program's language table (resources/orvane/language/language.ini, which holds its text
// in every language); a key with "%d" shows the reason's number (an HTTP status, a
// network error code).
#include <cstdint>

#include "sync/engine/EngineContext.h"
#include "sync/net/WinHttpClient.h"

struct FailReason {
    const char* key = nullptr;  // null: nothing known yet
    std::int64_t code = 0;
};

namespace failreason {
// The server's side.
inline constexpr const char* kServerRefused = "服务器拒绝了请求 (HTTP %d)";
inline constexpr const char* kServerCallFailed = "服务器操作失败";
inline constexpr const char* kNoAnswer = "服务器没有及时应答";
inline constexpr const char* kUnreachable = "无法连接服务器";
inline constexpr const char* kCertificate = "服务器证书被拒绝";
inline constexpr const char* kBadReply = "服务器应答无效";
inline constexpr const char* kNetwork = "网络错误 %d";
inline constexpr const char* kNameNotFound = "找不到服务器";
inline constexpr const char* kConnectionBroken = "与服务器的连接中断";
inline constexpr const char* kLoginRefused = "服务器拒绝了登录";
// The local disk.
inline constexpr const char* kDiskFull = "磁盘已满";
inline constexpr const char* kFileWrite = "无法写入本地文件";
inline constexpr const char* kFileRead = "无法读取本地文件";
inline constexpr const char* kPermission = "没有权限";
inline constexpr const char* kReadOnly = "磁盘只读";
inline constexpr const char* kNameTooLong = "名称过长";
inline constexpr const char* kDiskFailed = "本地磁盘操作失败";
inline constexpr const char* kNameRefused = "该名称不能用于本地磁盘";
inline constexpr const char* kLinkOnWay = "路径中有链接或特殊文件";
inline constexpr const char* kLocalChanged = "本地文件已更改且无法另存";
inline constexpr const char* kUnsynced = "文件夹中有从未同步的项目";
// A download's own local steps (the temporary file beside the target, then its rename).
inline constexpr const char* kCannotCreateHere = "无法在本地文件夹中创建文件";
inline constexpr const char* kFolderNotWritable = "没有权限写入本地文件夹";
inline constexpr const char* kCannotReplace = "无法替换本地文件";
inline constexpr const char* kReplaceDenied = "没有权限替换本地文件";
inline constexpr const char* kFileInUse = "本地文件正在使用中";
// The trees.
inline constexpr const char* kNameTaken = "同名项目已存在";
inline constexpr const char* kItemChanged = "项目在同步期间已改变";
inline constexpr const char* kFailed = "操作失败";
// Local items the program cannot synchronise (LocalUnknownSet::NotSynced).
inline constexpr const char* kNameUnsyncable = "名称无法同步";
inline constexpr const char* kPathTooLong = "路径过长，无法同步";
inline constexpr const char* kCaseTwin = "名称仅大小写与另一项目不同";
inline constexpr const char* kFolderUnreadable = "无法读取文件夹";
inline constexpr const char* kSyncFolderUnreadable = "无法读取同步文件夹";
inline constexpr const char* kSyncFolderReplaced = "同步文件夹的位置上是另一个文件夹";
// A server item that does not come down: a local link or special file holds its name
// (unsynced::HeldServerItems).
inline constexpr const char* kLinkInPlace = "本地同名的是链接或特殊文件：删除或重命名它后即可同步";
}  // namespace failreason

// Why a local item of that kind is not synchronised; kFailed for a link or special file,
// which never counts as such.
FailReason UnsyncedItemReason(UnknownKind kind);

// The reason of a failed server call from its status (ServerCallResult::status).
FailReason ServerCallFailReason(std::uint32_t status);
// The reason of a failed download from its status and the errno of its failed local
// step (ServerCallResult::localError): the local causes are told as such, never as a
// server's failure or as a read.
FailReason DownloadFailReason(std::uint32_t status, int localError);
// The reason of a failed disk operation from its errno value (0: unknown).
FailReason DiskFailReason(int error);

// Whether the server could be reached. The server inventory and the commit threads tell
// the main window (WM_SERVER_REACH) when a call found the server unreachable, and the
// inventory when a whole listing was read again.
namespace serverreach {
// The status a refused login reports (the server answered, but not with a session).
inline constexpr std::uint32_t kLoginRefused = httperr::kLoginRefused;
// True when a call with this status (ServerCallResult::status, CWebCloud::LastStatus)
// did not reach a server that works: no connection, no answer in time, a broken
// connection, a refused certificate, a gateway's "unavailable" (502 to 504).
bool IsOutage(std::uint32_t status);
// Why the server cannot be reached, as the tray and the sync-details window tell it.
FailReason Why(std::uint32_t status);
}  // namespace serverreach
