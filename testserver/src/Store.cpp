/*
 * Keeps an in-memory tree of items for every account: a home folder, a recycle bin and group
 * roots. nodes_ owns each Node by id, while parent and child links are plain pointers between
 * them. Each operation takes the acting account and resolves ids through Find, which hides items
 * whose root that account cannot see. It checks the whole request before it changes anything, then
 * edits the tree and answers with ItemView copies built by View. Path operations walk down from
 * the account's home by folded child names. Sessions are a separate map from token to account.
 */
#include "Store.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "Text.h"

namespace testserver {

// One item of the tree. `named` must always hold exactly the entries of `children`, keyed by
// FoldName of each name; Attach, Unindex and SetName keep the two in step. root, owner, isPublic
// and members are read only from a node with no parent (through RootOf).
struct Store::Node {
    std::string id;
    std::uint64_t dbid = 0;
    bool folder = false;
    std::string name;
    Node* parent = nullptr;
    std::vector<Node*> children;                        // in the order they came in
    std::unordered_multimap<std::string, Node*> named;  // the children by folded name
    BlobPtr blob;
    // Starts at 1 and is raised only when StoreFile gives an existing file new content.
    int version = 1;
    std::int64_t created = 0, modified = 0;
    std::string creator, modifier;
    RootKind root = RootKind::None;
    std::string owner;  // home folder and recycle bin: their account
    bool isPublic = false;
    // Group roots only: the accounts that see a group that is not public.
    std::set<std::string> members;
    std::string origParentId;  // items directly in a recycle bin: the folder they came from
};

// Per-account roots. RecreateHome replaces home and trash with new nodes. A home set aside has
// root kind None, so Visible hides it until BringBackHomeSetAside swaps it back.
struct Store::User {
    std::string password;
    Node* home = nullptr;
    Node* trash = nullptr;
    Node* homeAside = nullptr;  // RecreateHome's `setAside`: no root kind while aside
};

namespace {

Status Fail(int code, std::string message) { return Status{code, std::move(message)}; }

constexpr int kBadRequest = 400;
constexpr int kForbidden = 403;
constexpr int kNotFound = 404;
constexpr int kConflict = 409;

const char* kNoSuchItem = "no such item";

}  // namespace

// The public group is made before any account, so it comes first in groups_. Its creator is
// "admin" because it has no members.
Store::Store(std::filesystem::path blobDir) : blobDir_(std::move(blobDir)), rng_(std::random_device{}()) {
    // One public group that every account sees.
    AddGroup("Public", true, {});
}

Store::~Store() = default;

// Formats two rng_ draws in the hyphenated 8-4-4-4-12 hex layout, with the version digit fixed at
// 4 and the variant bits set. It draws again while nodes_ already has that id. dbid comes from a
// counter, so dbids follow creation order. The node is owned by nodes_ but is not attached to any
// folder; the caller must Attach it or mark it as a root.
Store::Node* Store::NewNode(bool folder, const std::string& name, const std::string& account) {
    auto node = std::make_unique<Node>();
    std::string id;
    do {
        const std::uint64_t a = rng_(), b = rng_();
        char text[40];
        std::snprintf(text, sizeof text, "%08x-%04x-4%03x-%04x-%012llx",
                      static_cast<unsigned>(a >> 32), static_cast<unsigned>((a >> 16) & 0xFFFF),
                      static_cast<unsigned>(a & 0xFFF), static_cast<unsigned>(0x8000 | ((b >> 48) & 0x3FFF)),
                      static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFull));
        id = text;
    } while (nodes_.count(id));
    node->id = id;
    node->dbid = nextDbid_++;
    node->folder = folder;
    node->name = name;
    node->created = node->modified = NowSeconds();
    node->creator = node->modifier = account;
    Node* raw = node.get();
    nodes_.emplace(id, std::move(node));
    return raw;
}

// Climbs the parent links. A node with no parent, such as a root or a home set aside, is its own
// root.
const Store::Node* Store::RootOf(const Node* n) const {
    while (n->parent) n = n->parent;
    return n;
}

// Only the root decides. Home and bin belong to their owner; a group is seen when it is public or
// the account is a member. Kind None is seen by nobody, so ids under a home set aside answer 404.
bool Store::Visible(const std::string& account, const Node* n) const {
    const Node* root = RootOf(n);
    switch (root->root) {
        case RootKind::Home:
        case RootKind::Trash:
            return root->owner == account;
        case RootKind::Group:
            return root->isPublic || root->members.count(account) > 0;
        case RootKind::None:
            return false;
    }
    return false;
}

bool Store::InTrash(const Node* n) const { return RootOf(n)->root == RootKind::Trash; }

// An unknown id and an id the account cannot see give the same 404, so a caller cannot tell the
// two apart.
Status Store::Find(const std::string& account, const std::string& id, Node*& out) const {
    auto it = nodes_.find(id);
    if (it == nodes_.end() || !Visible(account, it->second.get())) return Fail(kNotFound, kNoSuchItem);
    out = it->second.get();
    return Status::Ok();
}

// A place for new items. The bin root itself counts as InTrash, so nothing can be created or moved
// straight into the bin here.
Status Store::Writable(const std::string& account, const std::string& id, Node*& folder) const {
    Status s = Find(account, id, folder);
    if (!s.ok()) return s;
    if (!folder->folder) return Fail(kBadRequest, "not a folder");
    if (InTrash(folder)) return Fail(kForbidden, "the recycle bin cannot be changed this way");
    return Status::Ok();
}

// Refuses roots and anything in the bin. Items that are moved, copied, renamed or updated by id
// pass through this check.
Status Store::Movable(const std::string& account, const std::string& id, Node*& item) const {
    Status s = Find(account, id, item);
    if (!s.ok()) return s;
    if (!item->parent) return Fail(kForbidden, "a root folder cannot be changed");
    if (InTrash(item)) return Fail(kForbidden, "items in the recycle bin can only be restored or deleted");
    return Status::Ok();
}

// `except` skips one node, so an item does not clash with its own name during a rename or move.
Store::Node* Store::ChildNamed(const Node* folder, const std::string& name, const Node* except) const {
    // A folder of many items is looked up by name often (seeding, path lookups), so the
    // children are indexed by folded name. Only a recycle bin holds several items of one
    // name; there the first in the folder's order is the one meant.
    const auto [first, last] = folder->named.equal_range(FoldName(name));
    Node* found = nullptr;
    std::size_t matches = 0;
    for (auto it = first; it != last; ++it)
        if (it->second != except) {
            found = it->second;
            ++matches;
        }
    // With several matches the multimap gives no order, so the children vector, in arrival order,
    // picks the earliest one. This costs children times matches, and only when names repeat.
    if (matches > 1) {
        for (Node* child : folder->children)
            for (auto it = first; it != last; ++it)
                if (it->second == child && child != except) return child;
    }
    return found;
}

// Refuses with 409 when any item's folded name is taken in `folder`, or when two of `items` share
// a folded name. With mayStay each item is excused from clashing with itself. Example: moving
// "a.txt" within its own folder passes, but copying it there fails because the original holds the
// name.
Status Store::CheckFreeNames(const Node* folder, const std::vector<Node*>& items, bool mayStay) const {
    std::set<std::string> incoming;
    for (const Node* item : items) {
        if (ChildNamed(folder, item->name, mayStay ? item : nullptr) ||
            !incoming.insert(FoldName(item->name)).second)
            return Fail(kConflict, "an item named \"" + item->name + "\" exists there");
    }
    return Status::Ok();
}

// Checks the target, then each id in order, and stops at the first failure without changing
// anything. The walk from the target up to its root refuses an item that is the target or one of
// its ancestors. Example: moving /A into /A/B walks B, then A, and hits A. A repeated id is not
// removed here; CheckFreeNames then sees its name twice and answers 409.
Status Store::CheckTransfer(const std::string& account, const std::string& targetId,
                            const std::vector<std::string>& ids, Node*& target,
                            std::vector<Node*>& items) const {
    Status s = Writable(account, targetId, target);
    if (!s.ok()) return s;
    for (const std::string& id : ids) {
        Node* item = nullptr;
        s = Movable(account, id, item);
        if (!s.ok()) return s;
        for (const Node* p = target; p; p = p->parent)
            if (p == item) return Fail(kBadRequest, "a folder cannot go into itself");
        items.push_back(item);
    }
    return Status::Ok();
}

// Appends the child to the end of the folder's children, so it arrives last in the folder's order.
// The child must already be detached, or the old parent keeps listing it.
void Store::Attach(Node* folder, Node* child) {
    child->parent = folder;
    folder->children.push_back(child);
    folder->named.emplace(FoldName(child->name), child);
}

// Removes only this node's entry among the entries of the same folded name. It must run while
// child->name is still the name the node was indexed under.
void Store::Unindex(Node* child) {
    auto& named = child->parent->named;
    const auto [first, last] = named.equal_range(FoldName(child->name));
    for (auto it = first; it != last; ++it)
        if (it->second == child) {
            named.erase(it);
            return;
        }
}

// Does nothing for a root. Otherwise it takes the child out of the sibling list and out of the
// name index, then clears its parent.
void Store::Detach(Node* child) {
    if (!child->parent) return;
    auto& siblings = child->parent->children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), child), siblings.end());
    Unindex(child);
    child->parent = nullptr;
}

void Store::SetName(Node* item, const std::string& name) {
    // The item keeps its place among its siblings; only the index follows the new name.
    if (!item->parent) {
        item->name = name;
        return;
    }
    Unindex(item);
    item->name = name;
    item->parent->named.emplace(FoldName(name), item);
}

// Collects the ids of the whole subtree with an explicit stack before erasing any of them, because
// erasing a node destroys the children vector the walk reads. After this, no pointer into the
// subtree may be used.
void Store::Purge(Node* n) {
    std::vector<std::string> ids;
    std::vector<const Node*> stack{n};
    while (!stack.empty()) {
        const Node* top = stack.back();
        stack.pop_back();
        ids.push_back(top->id);
        for (const Node* child : top->children) stack.push_back(child);
    }
    Detach(n);
    for (const std::string& id : ids) nodes_.erase(id);
}

// Copies the subtree recursively in the source's child order. Each copy gets a new id and dbid,
// version 1, the current times, and the acting account as creator and modifier; it takes over the
// source's blob.
Store::Node* Store::DeepCopy(const Node* source, Node* target, const std::string& account) {
    Node* copy = NewNode(source->folder, source->name, account);
    copy->blob = source->blob;
    Attach(target, copy);
    for (const Node* child : source->children) DeepCopy(child, copy, account);
    return copy;
}

// Records the original parent before Detach clears it, so RestoreItems can put the item back
// there. The item goes to the end of the account's bin, and its modified time is left as it was.
void Store::TrashItem(const std::string& account, Node* n) {
    n->origParentId = n->parent->id;
    Detach(n);
    Attach(users_.at(account)->trash, n);
}

std::string Store::DisplayName(const std::string& account) const { return account; }

// Works on a copy of the children. Folders come first, then names in folded order; the sort is
// stable, so equal folded names keep their arrival order. Example: [b.txt, Docs, a.txt] becomes
// [Docs, a.txt, b.txt].
std::vector<Store::Node*> Store::SortedChildren(const Node* n) const {
    std::vector<Node*> children = n->children;
    std::stable_sort(children.begin(), children.end(), [](const Node* a, const Node* b) {
        if (a->folder != b->folder) return a->folder;
        return FoldName(a->name) < FoldName(b->name);
    });
    return children;
}

// Builds a snapshot of the node. Size, checksum and blob are set only for a node with content.
ItemView Store::View(const Node* n) const {
    ItemView v;
    v.id = n->id;
    v.dbid = n->dbid;
    v.folder = n->folder;
    v.name = n->name;
    if (n->blob) {
        v.size = n->blob->Size();
        v.checksum = n->blob->Md5();
        v.blob = n->blob;
    }
    v.version = n->version;
    v.created = n->created;
    v.modified = n->modified;
    v.creator = n->creator;
    v.creatorDisplay = DisplayName(n->creator);
    v.modifier = n->modifier;
    v.modifierDisplay = DisplayName(n->modifier);
    if (n->parent) v.parentId = n->parent->id;
    // The path leaves out the root's own name, so home, bin and group items all read alike, for
    // example "/Docs/r.txt". A root itself reads "/".
    std::vector<const Node*> chain;
    for (const Node* p = n; p->parent; p = p->parent) chain.push_back(p);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) v.path += "/" + (*it)->name;
    if (v.path.empty()) v.path = "/";
    const Node* root = RootOf(n);
    v.collaborated = root->root == RootKind::Group;
    if (root->root == RootKind::Trash) {
        v.perms.d = n->parent != nullptr;  // items in the bin can be deleted for good
    } else if (!n->parent) {
        v.perms.ch = v.perms.c = true;  // roots take new items but are not renamed or deleted
    } else {
        v.perms = Perms{true, true, true, true, true};
    }
    return v;
}

// Lists the tree depth first, each folder directly followed by its contents in SortedChildren
// order. The start node itself is not included.
void Store::Walk(const Node* n, std::vector<ItemView>& out) const {
    for (const Node* child : SortedChildren(n)) {
        out.push_back(View(child));
        Walk(child, out);
    }
}

// ---- accounts, groups, sessions --------------------------------------------------------

Status Store::AddUser(const std::string& account, const std::string& password) {
    if (account.empty() || !IsValidUtf8(account)) return Fail(kBadRequest, "invalid account name");
    if (users_.count(account)) return Fail(kConflict, "the account exists");
    // The home and the bin are parentless roots; the kind and owner set on them are what Visible
    // checks.
    auto user = std::make_unique<User>();
    user->password = password;
    user->home = NewNode(true, "MyDocument", account);
    user->home->root = RootKind::Home;
    user->home->owner = account;
    user->trash = NewNode(true, "RecycleBin", account);
    user->trash->root = RootKind::Trash;
    user->trash->owner = account;
    users_.emplace(account, std::move(user));
    // Accounts() answers in this creation order.
    accountOrder_.push_back(account);
    // Every account starts with a collaboration group of its own.
    AddGroup("Team " + account, false, {account});
    return Status::Ok();
}

// usedBytes adds up the sizes of everything under the home only; the bin and groups do not count.
Status Store::Account(const std::string& account, AccountView& out) const {
    auto it = users_.find(account);
    if (it == users_.end()) return Fail(kNotFound, "no such account");
    out.account = account;
    out.displayName = DisplayName(account);
    out.homeId = it->second->home->id;
    out.trashId = it->second->trash->id;
    std::vector<ItemView> items;
    Walk(it->second->home, items);
    out.usedBytes = 0;
    for (const ItemView& item : items) out.usedBytes += item.size;
    return Status::Ok();
}

std::vector<std::string> Store::Accounts() const { return accountOrder_; }

// The group's creator is its first member in set order, or "admin" when it has no members. Groups
// stay in groups_ in creation order, and ClearContents empties them but never removes them.
std::string Store::AddGroup(const std::string& name, bool isPublic, const std::set<std::string>& members) {
    Node* group = NewNode(true, name, members.empty() ? std::string("admin") : *members.begin());
    group->root = RootKind::Group;
    group->isPublic = isPublic;
    group->members = members;
    groups_.push_back(group);
    return group->id;
}

// An empty token means the account is unknown or the password is wrong. Each login adds a token of
// its own, so one account can have several live sessions.
std::string Store::Login(const std::string& account, const std::string& password) {
    auto it = users_.find(account);
    if (it == users_.end() || it->second->password != password) return {};
    // 128 bits from the kernel: a session token must not be guessable from earlier ones.
    std::string token = RandomHex(16);
    sessions_[token] = account;
    return token;
}

// True only when the token was live.
bool Store::Logout(const std::string& token) { return sessions_.erase(token) > 0; }

std::optional<std::string> Store::SessionAccount(const std::string& token) const {
    auto it = sessions_.find(token);
    if (it == sessions_.end()) return std::nullopt;
    return it->second;
}

void Store::ClearSessions() { sessions_.clear(); }

// ---- reads ------------------------------------------------------------------------------

Status Store::ListHome(const std::string& account, std::vector<ItemView>& out) const {
    // The whole home tree, flattened by Walk, not only its top level.
    return Snapshot(account, false, out);
}

// parents runs from the root down to the direct parent; children is one level, sorted. Any visible
// id is accepted, items in the bin included.
Status Store::ListNode(const std::string& account, const std::string& id, ItemView& self,
                       std::vector<ItemView>& parents, std::vector<ItemView>& children) const {
    Node* n = nullptr;
    Status s = Find(account, id, n);
    if (!s.ok()) return s;
    self = View(n);
    std::vector<const Node*> chain;
    for (const Node* p = n->parent; p; p = p->parent) chain.push_back(p);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) parents.push_back(View(*it));
    for (const Node* child : SortedChildren(n)) children.push_back(View(child));
    return Status::Ok();
}

// Only groups of the asked kind that the account sees, in creation order.
std::vector<ItemView> Store::ListGroups(const std::string& account, bool isPublic) const {
    std::vector<ItemView> out;
    for (const Node* group : groups_)
        if (group->isPublic == isPublic && Visible(account, group)) out.push_back(View(group));
    return out;
}

// On refusal `out` is left untouched.
Status Store::Item(const std::string& account, const std::string& id, ItemView& out) const {
    Node* n = nullptr;
    Status s = Find(account, id, n);
    if (s.ok()) out = View(n);
    return s;
}

// ---- changes ----------------------------------------------------------------------------

Status Store::CreateFolder(const std::string& account, const std::string& parentId,
                           const std::string& name, ItemView& out) {
    // An existing folder of that name is answered rather than refused, because CreateFolderPath
    // reuses existing levels.
    std::vector<ItemView> levels;
    Status s = CreateFolderPath(account, parentId, {name}, levels);
    if (s.ok()) out = levels.back();
    return s;
}

// Every check comes before the first change, so a refused call leaves nothing behind.
Status Store::CreateFolderPath(const std::string& account, const std::string& parentId,
                               const std::vector<std::string>& names, std::vector<ItemView>& levels) {
    Node* folder = nullptr;
    Status s = Writable(account, parentId, folder);
    if (!s.ok()) return s;
    if (names.empty()) return Fail(kBadRequest, "no folder name");
    for (const std::string& name : names)
        if (!IsValidItemName(name)) return Fail(kBadRequest, "invalid name \"" + name + "\"");
    // Check the levels that exist before anything is created.
    std::size_t existing = 0;
    // Descends while the levels exist and stops at the first missing one. Example: for
    // {"A","B","C"}, where /A is a folder and /A/B is a file, the answer is 409 before anything is
    // made.
    for (Node* n = folder; existing < names.size(); ++existing) {
        n = ChildNamed(n, names[existing]);
        if (!n) break;
        if (!n->folder) return Fail(kConflict, "a file named \"" + names[existing] + "\" exists there");
    }
    // Existing folders match by folded name and keep their stored name, so an existing "docs"
    // serves for "Docs". levels gets one view per name.
    for (const std::string& name : names) {
        Node* next = ChildNamed(folder, name);
        if (!next) {
            next = NewNode(true, name, account);
            Attach(folder, next);
        }
        folder = next;
        levels.push_back(View(folder));
    }
    return Status::Ok();
}

// Copies come after every check and cannot fail, so either all ids are copied, in id order, or
// none are.
Status Store::CopyItems(const std::string& account, const std::string& targetId,
                        const std::vector<std::string>& ids, std::vector<ItemView>& out) {
    Node* target = nullptr;
    std::vector<Node*> items;
    Status s = CheckTransfer(account, targetId, ids, target, items);
    if (!s.ok()) return s;
    // A copy always needs a free name, even in its own folder.
    s = CheckFreeNames(target, items, false);
    if (!s.ok()) return s;
    for (Node* item : items) out.push_back(View(DeepCopy(item, target, account)));
    return Status::Ok();
}

Status Store::MoveItems(const std::string& account, const std::string& targetId,
                        const std::vector<std::string>& ids, std::vector<ItemView>& out) {
    Node* target = nullptr;
    std::vector<Node*> items;
    Status s = CheckTransfer(account, targetId, ids, target, items);
    if (!s.ok()) return s;
    s = CheckFreeNames(target, items, true);
    if (!s.ok()) return s;
    // An item already in the target stays in place and keeps its modified time but is still
    // reported. Moved items go to the end of the target.
    for (Node* item : items) {
        if (item->parent != target) {
            Detach(item);
            Attach(target, item);
            item->modified = NowSeconds();
            item->modifier = account;
        }
        out.push_back(View(item));
    }
    return Status::Ok();
}

// Checks every id before any change and counts a repeated id once.
Status Store::DeleteItems(const std::string& account, const std::vector<std::string>& ids) {
    std::vector<Node*> items;
    std::unordered_set<const Node*> chosen;
    for (const std::string& id : ids) {
        Node* item = nullptr;
        // An item that is gone already is refused with 400, which callers take as done.
        if (!Find(account, id, item).ok()) return Fail(kBadRequest, kNoSuchItem);
        if (!item->parent) return Fail(kForbidden, "a root folder cannot be deleted");
        if (chosen.insert(item).second) items.push_back(item);
    }
    // Skips an item that goes along with a chosen ancestor. Example: deleting folder A together
    // with A/x.txt moves only A to the bin, with x.txt inside it. Items already in the bin are
    // purged; others go to the bin.
    for (Node* item : items) {
        bool underChosen = false;  // goes along with a chosen folder
        for (const Node* p = item->parent; p && !underChosen; p = p->parent) underChosen = chosen.count(p) > 0;
        if (underChosen) continue;
        if (InTrash(item)) {
            Purge(item);
        } else {
            TrashItem(account, item);
        }
    }
    return Status::Ok();
}

// Only direct children of the bin can be restored. Repeated ids are counted once.
Status Store::RestoreItems(const std::string& account, const std::vector<std::string>& ids) {
    const User& user = *users_.at(account);
    std::map<Node*, std::vector<Node*>> byDestination;
    std::vector<std::pair<Node*, Node*>> moves;
    std::unordered_set<const Node*> chosen;
    for (const std::string& id : ids) {
        Node* item = nullptr;
        Status s = Find(account, id, item);
        if (!s.ok()) return s;
        if (item->parent != user.trash) return Fail(kBadRequest, "not in the recycle bin");
        if (!chosen.insert(item).second) continue;
        // The item goes back to its original folder while that folder still exists, is visible and
        // is outside the bin; otherwise it goes to the home. Example: when the folder was deleted
        // after its file, the folder is in the bin, so the file lands in the home.
        Node* destination = user.home;
        auto origin = nodes_.find(item->origParentId);
        if (origin != nodes_.end() && origin->second->folder && Visible(account, origin->second.get()) &&
            !InTrash(origin->second.get()))
            destination = origin->second.get();
        byDestination[destination].push_back(item);
        moves.emplace_back(item, destination);
    }
    // Checks names per destination without self excuse. Two items of one name from the bin, or a
    // clash with an existing child, give 409 before anything moves.
    for (const auto& [destination, items] : byDestination) {
        Status s = CheckFreeNames(destination, items, false);
        if (!s.ok()) return s;
    }
    for (auto& [item, destination] : moves) {
        Detach(item);
        Attach(destination, item);
        item->origParentId.clear();
    }
    return Status::Ok();
}

// A case-only change passes the name check, because the item excuses itself, and SetName indexes
// it again under the same folded key. Renaming an item to its current name changes nothing, not
// even the modified time.
Status Store::Rename(const std::string& account, const std::string& id, const std::string& name,
                     ItemView& out) {
    Node* item = nullptr;
    Status s = Movable(account, id, item);
    if (!s.ok()) return s;
    if (!IsValidItemName(name)) return Fail(kBadRequest, "invalid name");
    if (ChildNamed(item->parent, name, item))
        return Fail(kConflict, "an item named \"" + name + "\" exists there");
    if (item->name != name) {
        SetName(item, name);
        item->modified = NowSeconds();
        item->modifier = account;
    }
    out = View(item);
    return Status::Ok();
}

// With updateId the content of that file is replaced, and parentId and name are ignored. Without
// it the name is looked up in the folder: a new file starts at version 1 at the end of the folder,
// and an existing file keeps its stored name and gets a new version.
Status Store::StoreFile(const std::string& account, const std::string& parentId,
                        const std::string& updateId, const std::string& name, BlobPtr blob,
                        ItemView& out) {
    Node* file = nullptr;
    if (!updateId.empty()) {
        Status s = Movable(account, updateId, file);
        if (!s.ok()) return s;
        if (file->folder) return Fail(kBadRequest, "the item to update is a folder");
    } else {
        Node* folder = nullptr;
        Status s = Writable(account, parentId, folder);
        if (!s.ok()) return s;
        if (!IsValidItemName(name)) return Fail(kBadRequest, "invalid file name");
        file = ChildNamed(folder, name);
        if (file && file->folder) return Fail(kConflict, "a folder named \"" + name + "\" exists there");
        if (!file) {
            file = NewNode(false, name, account);
            file->blob = std::move(blob);
            Attach(folder, file);
            out = View(file);
            return Status::Ok();
        }
    }
    // New content for an existing file: a new version of the same item.
    file->blob = std::move(blob);
    ++file->version;
    file->modified = NowSeconds();
    file->modifier = account;
    out = View(file);
    return Status::Ok();
}

// ---- changes by path --------------------------------------------------------------------

Status Store::ResolvePath(const std::string& account, const std::string& path, Node*& out) const {
    // Paths always start at the account's home, so the bin and groups are never reached this way.
    // A path that splits into no pieces resolves to the home itself.
    auto user = users_.find(account);
    if (user == users_.end()) return Fail(kNotFound, "no such account");
    bool ok = false;
    const std::vector<std::string> pieces = SplitPath(path, ok);
    if (!ok) return Fail(kBadRequest, "invalid path");
    Node* n = user->second->home;
    for (const std::string& piece : pieces) {
        n = ChildNamed(n, piece);
        if (!n) return Fail(kNotFound, "no item at " + path);
    }
    out = n;
    return Status::Ok();
}

// Makes every missing level under the home and answers the deepest one. A path with no pieces
// answers the home.
Status Store::MakeFoldersAt(const std::string& account, const std::string& path, ItemView& out) {
    auto user = users_.find(account);
    if (user == users_.end()) return Fail(kNotFound, "no such account");
    bool ok = false;
    const std::vector<std::string> pieces = SplitPath(path, ok);
    if (!ok) return Fail(kBadRequest, "invalid path");
    if (pieces.empty()) {
        out = View(user->second->home);
        return Status::Ok();
    }
    std::vector<ItemView> levels;
    Status s = CreateFolderPath(account, user->second->home->id, pieces, levels);
    if (s.ok()) out = levels.back();
    return s;
}

Status Store::PutFileAt(const std::string& account, const std::string& path, BlobPtr blob, ItemView& out,
                        std::optional<ItemView>* replaced) {
    // Splits at the last slash. Example: "/a/b/c.txt" makes folders "/a/b" and stores "c.txt"
    // there, while "/c.txt" uses the home. A path without a slash is refused.
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || !IsValidItemName(path.substr(slash + 1)))
        return Fail(kBadRequest, "invalid path");
    ItemView folder;
    Status s = MakeFoldersAt(account, slash == 0 ? "/" : path.substr(0, slash), folder);
    if (!s.ok()) return s;
    // The file the write replaces, as it stands now (the view keeps its content).
    std::optional<ItemView> before;
    Node* old = nullptr;
    // The view is taken before StoreFile changes the node. A folder at the path is left to
    // StoreFile, which answers 409; folders made on the way stay when the store step is refused.
    if (ResolvePath(account, path, old).ok() && !old->folder) before = View(old);
    s = StoreFile(account, folder.id, "", path.substr(slash + 1), std::move(blob), out);
    // Empty when the write was refused or when no file stood at the path.
    if (replaced != nullptr) *replaced = s.ok() ? std::move(before) : std::nullopt;
    return s;
}

// With purge the item and its subtree are gone for good; otherwise it goes to the bin like a
// delete.
Status Store::RemoveAt(const std::string& account, const std::string& path, bool purge) {
    Node* item = nullptr;
    Status s = ResolvePath(account, path, item);
    if (!s.ok()) return s;
    if (!item->parent) return Fail(kForbidden, "the home folder cannot be removed");
    if (purge) {
        Purge(item);
    } else {
        TrashItem(account, item);
    }
    return Status::Ok();
}

// Moves and renames in one step. Example: "/a.txt" to "/Docs/b.txt". The destination folder must
// already exist, because it is resolved, not created.
Status Store::MoveAt(const std::string& account, const std::string& from, const std::string& to) {
    Node* item = nullptr;
    Status s = ResolvePath(account, from, item);
    if (!s.ok()) return s;
    if (!item->parent) return Fail(kForbidden, "the home folder cannot be moved");
    const std::size_t slash = to.find_last_of('/');
    if (slash == std::string::npos) return Fail(kBadRequest, "invalid path");
    Node* folder = nullptr;
    s = ResolvePath(account, slash == 0 ? "/" : to.substr(0, slash), folder);
    if (!s.ok()) return s;
    if (!folder->folder) return Fail(kConflict, "not a folder: " + to.substr(0, slash));
    const std::string name = to.substr(slash + 1);
    if (!IsValidItemName(name)) return Fail(kBadRequest, "invalid name");
    for (const Node* p = folder; p; p = p->parent)
        if (p == item) return Fail(kBadRequest, "a folder cannot go into itself");
    if (ChildNamed(folder, name, item)) return Fail(kConflict, "an item named \"" + name + "\" exists there");
    // Within the same folder the item keeps its place among its siblings. The modified time
    // changes even when the name stays the same.
    if (item->parent != folder) {
        Detach(item);
        Attach(folder, item);
    }
    SetName(item, name);
    item->modified = NowSeconds();
    item->modifier = account;
    return Status::Ok();
}

Status Store::Snapshot(const std::string& account, bool trash, std::vector<ItemView>& out) const {
    auto user = users_.find(account);
    if (user == users_.end()) return Fail(kNotFound, "no such account");
    Walk(trash ? user->second->trash : user->second->home, out);
    return Status::Ok();
}

// For both the home and the bin it makes a new empty root with the old name and kind, so old ids
// stop resolving. The bin is always emptied and its old root erased. With setAside the old home is
// kept whole, hidden with kind None, and any home set aside earlier is purged.
Status Store::RecreateHome(const std::string& account, bool setAside) {
    auto user = users_.find(account);
    if (user == users_.end()) return Fail(kNotFound, "no such account");
    User& u = *user->second;
    for (Node** root : {&u.home, &u.trash}) {
        const RootKind kind = (*root)->root;
        const std::string name = (*root)->name;
        if (setAside && root == &u.home) {
            if (u.homeAside != nullptr) Purge(u.homeAside);
            u.homeAside = *root;
            u.homeAside->root = RootKind::None;
        } else {
            while (!(*root)->children.empty()) Purge((*root)->children.back());
            nodes_.erase((*root)->id);
        }
        *root = NewNode(true, name, account);
        (*root)->root = kind;
        (*root)->owner = account;
    }
    return Status::Ok();
}

// Swaps the two homes, so the home set aside comes back with its ids and the current one becomes
// hidden. A second call swaps them back.
Status Store::BringBackHomeSetAside(const std::string& account) {
    auto user = users_.find(account);
    if (user == users_.end()) return Fail(kNotFound, "no such account");
    User& u = *user->second;
    if (u.homeAside == nullptr) return Fail(kNotFound, "no home is kept aside");
    std::swap(u.home, u.homeAside);
    u.home->root = RootKind::Home;
    u.homeAside->root = RootKind::None;
    return Status::Ok();
}

// Empties every home, bin and group; roots keep their ids, and accounts, groups and sessions stay.
// Homes set aside are purged.
void Store::ClearContents() {
    std::vector<Node*> roots;
    for (auto& [account, user] : users_) {
        roots.push_back(user->home);
        roots.push_back(user->trash);
        if (user->homeAside != nullptr) Purge(user->homeAside);
        user->homeAside = nullptr;
    }
    roots.insert(roots.end(), groups_.begin(), groups_.end());
    for (Node* root : roots)
        while (!root->children.empty()) Purge(root->children.back());
}

}  // namespace testserver
