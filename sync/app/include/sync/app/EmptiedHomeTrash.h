#pragma once
// "Move to trash", the answer to the question about a home found empty: the local copies
// of the items the question named go to the desktop's trash as a file manager puts them
// there, one entry per top item: a folder all of whose contents the answer covers goes as
// one entry with its contents; a folder that holds anything else (an item made while the
// question waited) stays, and the covered items inside it go one by one, each again as
// one entry.
//
// Every path is looked at through the rooted file system of the sync folder with the
// identity of the folder the state was made in (EngineFs::SetRoot with the identity): a
// link on the way (the folder or a folder below it replaced by a link to another tree)
// refuses the path, and while the item at the folder's path is not the state's folder
// nothing is touched. Each item is looked at again right before it is handed to the
// trash, by its path as the rooted file system resolved it then.
//
// Called by the main window on its thread after the user's answer.
#include <functional>
#include <string>
#include <vector>

#include "sync/engine/EngineFs.h"

namespace emptiedhome {

struct TrashOutcome {
    std::vector<std::string> moved;    // record paths ('/' separated, beginning with '/')
    std::vector<std::string> refused;  // covered items that could not be looked at safely or moved
};

// `covered`: the paths the answer covers (EmptyHomeGuard::AnswerRemove), '/' separated,
// beginning with '/'. `moveToTrash` takes an absolute disk path and reports its result.
TrashOutcome MoveCoveredToTrash(EngineFs& fs, const std::vector<std::string>& covered,
                                const std::function<bool(const std::string& diskPath)>& moveToTrash);

}  // namespace emptiedhome
