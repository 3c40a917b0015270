/*
 * Builds the reconciliation test world and the helpers around it. AddItems parses the item
 * notation into FileNode trees, GiveReferences fills empty references, and the dump functions turn
 * trees and plans into strings for comparison. World's constructor fills the state, local and
 * server trees, copies the local tree onto the fake disk, and counts folder listings. Each World
 * step then forwards to the Reconciler rc, which works on those same driver, server, tracer and
 * uniform trees.
 */
#include "ReconcileWorld.h"

#include <sstream>

#include "sync/common/FolderDigest.h"
#include "sync/common/unicode.h"

namespace enginetest {

namespace {

// The folder node at `path` ("/a/b"), made on the way.
FileNode* Folder(FileNode& root, const std::string& path) {
    // Recursion ends at an empty path, so each missing ancestor is found or made top-down before
    // its child.
    if (path.empty()) return &root;
    FileNode* parent = Folder(root, ParentPath(path));
    const std::string name = Name(path);
    // An existing child of that name is reused, so several items under one folder share it.
    auto it = parent->FindChild(std::string_view(name));
    if (it != parent->children.end()) return it->get();
    // The leading 0 marks a folder, as the 1 in AddItems marks a file.
    return parent->InsertChild(SyncFileInfo(0, 0, 0, path)).Node();
}

// The root itself is not collected. LinksValid uses these sets to test partner pointers.
void CollectNodes(const FileNode& root, std::set<const FileNode*>& out) {
    for (const auto& child : root.children) {
        out.insert(child.get());
        CollectNodes(*child, out);
    }
}

// Depth-first, giving entries such as "/d/x.txt:a1t2". The tellp check puts a space only between
// entries.
void DumpPlanBelow(const TaskNode& node, const std::string& prefix, std::ostringstream& out) {
    for (const auto& child : node.children) {
        const SyncTaskInfo& r = *child->data;
        const std::string path = prefix + "/" + r.name;
        if (out.tellp() > 0) out << ' ';
        out << path << (r.kind == 0 ? "/" : "") << ":a" << unsigned{r.aspect} << 't' << unsigned{r.task};
        if (r.duty == kDutyMove) out << " move";
        if (r.duty == kDutyCopy) out << " copy";
        DumpPlanBelow(*child, path, out);
    }
}

}  // namespace

void AddItems(FileNode& root, const std::string& spec) {
    std::istringstream in(spec);
    std::string token;
    while (in >> token) {
        const std::size_t eq = token.find('=');
        std::string path = "/" + token.substr(0, eq);
        // A token without '=' is a folder, possibly with "#ref".
        if (eq == std::string::npos) {
            const std::size_t hash = path.find('#');
            // For "d/#r1", the text before '#' is normalized and made a folder, and "r1" becomes
            // its reference.
            FileNode* folder = Folder(root, FakeFs::Norm(path.substr(0, hash)));
            if (hash != std::string::npos) folder->data->nodeRef = path.substr(hash + 1);
            continue;
        }
        std::string content = token.substr(eq + 1);
        std::string nodeRef;
        // "x.txt=ABC#r1" leaves content "ABC" and nodeRef "r1".
        if (const std::size_t hash = content.find('#'); hash != std::string::npos) {
            nodeRef = content.substr(hash + 1);
            content.resize(hash);
        }
        std::string checksum = content;
        // A leading '?' leaves the checksum empty. Content keeps the rest, or "?" alone, so "x=?"
        // has size 1 and "x=?ABC" has size 3.
        if (!content.empty() && content[0] == '?') {
            checksum.clear();
            content = content.size() > 1 ? content.substr(1) : "?";
        }
        FileNode* parent = Folder(root, ParentPath(path));
        SyncFileInfo record(1, 0, content.size(), path);
        record.checksum = checksum;
        record.nodeRef = nodeRef;
        parent->InsertChild(record);
    }
}

void GiveReferences(FileNode& root) {
    for (FileNode* node : root.Preorder()) {
        // Only empty references are filled, so explicit "#r1" references survive. "/D/X.txt"
        // becomes "@/d/x.txt".
        if (node->data->nodeRef.empty()) node->data->nodeRef = "@" + BaseFunc::ToLower(NodePath(node, 2));
    }
}

void World::DropStateReferences() {
    tracer.data->nodeRef.clear();
    for (FileNode* node : tracer.Preorder()) node->data->nodeRef.clear();
}

std::string DumpTree(const FileNode& root) {
    std::ostringstream out;
    // Preorder needs a non-const node; nothing here modifies the tree.
    for (FileNode* node : const_cast<FileNode&>(root).Preorder()) {
        if (out.tellp() > 0) out << ' ';
        out << NodePath(node, 2);
        if (node->data->isFile == 0) {
            out << '/';
        } else {
            out << '=' << node->data->checksum;
        }
    }
    return out.str();
}

std::string DumpPlan(const TaskNode& root) {
    std::ostringstream out;
    DumpPlanBelow(root, std::string(), out);
    return out.str();
}

std::string LocalPath(const std::string& slashPath) {
    std::string out = "\\" + slashPath;
    for (char& c : out) {
        if (c == '/') c = '\\';
    }
    return out;
}

LocalChangeRecord Change(std::uint32_t kind, const std::string& path, std::uint64_t time, const std::string& newPath) {
    LocalChangeRecord record;
    record.kind = kind;
    record.path = LocalPath(path);
    // The key is the lower-cased path; a new path and its key are set only when one is given.
    record.pathKey = BaseFunc::ToLower(record.path);
    if (!newPath.empty()) {
        record.newPath = LocalPath(newPath);
        record.newPathKey = BaseFunc::ToLower(record.newPath);
    }
    record.time = time;
    return record;
}

World::World(const std::string& tracerSpec, const std::string& localSpec, const std::string& serverSpec) {
    // A fixed tag makes conflict backup names predictable, matching the "00AB" in BAK. The
    // destructor resets the source.
    BaseFunc::SetConflictTagSource([] { return static_cast<std::uint16_t>(0xAB); });
    AddItems(tracer, tracerSpec);
    AddItems(driver, localSpec);
    AddItems(server, serverSpec);
    GiveReferences(tracer);
    GiveReferences(server);
    for (FileNode* node : driver.Preorder()) {
        if (node->data->isFile != 0) {
            // Undigested files are written with "?" as content. Hash later reads that back, so
            // "x=?" ends with checksum "?".
            const std::string content = node->data->checksum.empty() ? std::string("?") : node->data->checksum;
            fs.PutFile(fs.root + NodePath(node, 2), content);
        } else {
            fs.PutFolder(fs.root + NodePath(node, 2));
        }
    }
    rc.announce = &announce;
    rc.unknown = &unknown;
    // Wraps ListLocalFolder only to count calls in listCalls.
    rc.listFolder = [this](EngineFs& disk, LocalUnknownSet* skipped, CSyncBase* owner, std::string_view folder,
                           FileNode* parent) {
        ++listCalls;
        return ListLocalFolder(disk, skipped, owner, folder, parent);
    };
}

World::~World() { BaseFunc::SetConflictTagSource({}); }

bool World::Build() { return rc.BuildCycle(&driver, &server, &tracer, &uniform); }

void World::Write(const std::string& path, const std::string& content) { fs.PutFile(fs.root + "/" + path, content); }

void World::Delete(const std::string& path) { fs.Remove(fs.root + "/" + path); }

void World::Unreadable(const std::string& path) {
    fs.PutOther(fs.root + "/" + path);
    // The item goes on disk as neither file nor folder and is also registered as unknown, as the
    // scan would record it.
    unknown.Add("/" + path, UnknownKind::kLinkOrSpecial);
}

void World::Apply(std::vector<LocalChangeRecord> changes, bool sort) {
    LocalChangeBatch list(changes.begin(), changes.end());
    // Sorting is optional so a test can feed changes in its own order.
    if (sort) rc.SortLocalChanges(list, &driver);
    rc.ApplyLocalChange(list, &driver, &uniform);
}

void World::Hash() {
    for (FileNode* node : driver.Preorder()) {
        // Only files with empty checksums are filled from disk; files with checksums keep them.
        if (node->data->isFile != 0 && node->data->checksum.empty()) {
            node->data->checksum = fs.Content(fs.root + NodePath(node, 2));
        }
    }
    rc.RelinkPendingLocal(&uniform);
    rc.KeepHeld(&uniform, &tracer);
    if (rc.conflictPending != 0) {
        ++conflictsSeen;
        rc.RenameConflicts(&uniform);
    }
    // Cleared after the renames so the next step starts with no pending conflict.
    rc.conflictPending = 0;
}

bool World::ServerListing(const std::string& spec) {
    // Emptying waiter first makes each listing replace the previous one rather than add to it.
    waiter.DeleteChildren();
    AddItems(waiter, spec);
    GiveReferences(waiter);
    // On refusal it returns before the hold and renames, leaving conflictPending untouched.
    if (!rc.MergeServerListing(&waiter, &uniform)) return false;
    rc.KeepHeld(&uniform, &tracer);
    if (rc.conflictPending != 0) {
        ++conflictsSeen;
        rc.RenameConflicts(&uniform);
    }
    rc.conflictPending = 0;
    return true;
}

void World::Match() {
    // Folder checksums on both sides are computed first, then duties are cleared and pass 1 runs
    // before pass 2.
    BaseFunc::ComputeFolderChecksum(&driver);
    BaseFunc::ComputeFolderChecksum(&server);
    rc.ClearDuties(&uniform);
    rc.MatchPass(&uniform, 1);
    rc.MatchPass(&uniform, 2);
    refused = rc.RefuseBothWaysMoves(&uniform);
}

TaskNode* World::Node(const std::string& slashPath) {
    // Looks the path up in the uniform tree after converting it to the backslash form.
    return FindNodeByPath(&uniform, 1, LocalPath(slashPath));
}

bool World::LinksValid() const {
    std::set<const FileNode*> local;
    std::set<const FileNode*> remote;
    CollectNodes(driver, local);
    CollectNodes(server, remote);
    for (TaskNode* node : const_cast<TaskNode&>(uniform).Preorder()) {
        const SyncTaskInfo& r = *node->data;
        // A null partner is allowed; a non-null one must be in the collected set of its side.
        if (r.localPartner != nullptr && local.count(r.localPartner) == 0) return false;
        if (r.serverPartner != nullptr && remote.count(r.serverPartner) == 0) return false;
    }
    return true;
}

}  // namespace enginetest
