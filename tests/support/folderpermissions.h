#pragma once
// Holding the program's threads to the folders' permissions as any user is held, also when
// the tests run as root: a folder of mode 000 is then unreadable to them.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace testsupport {

// While it lives, threads this thread starts (the program's, and theirs) are held to the
// folders' permissions as any user is: the calling thread drops the two capabilities that
// let root read every folder from its effective set, and takes them back at the end.
class FolderPermissionsHold {
public:
    FolderPermissionsHold() {
        if (::syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        held_ = ::syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~FolderPermissionsHold() {
        if (held_) ::syscall(SYS_capset, &header_, saved_);
    }
    FolderPermissionsHold(const FolderPermissionsHold&) = delete;
    FolderPermissionsHold& operator=(const FolderPermissionsHold&) = delete;
    // Whether the permissions hold for this thread (always for a user other than root).
    bool Held() const {
        if (::geteuid() != 0) return true;
        if (!held_) return false;
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct now[2] = {};
        return ::syscall(SYS_capget, &header, now) == 0 &&
               (now[0].effective & ((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH))) == 0;
    }

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2] = {};
    bool held_ = false;
};

}  // namespace testsupport
