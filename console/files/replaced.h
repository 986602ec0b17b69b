// The file that a rename is about to replace, kept open until the process
// has ended, so that the rename only moves a name.
//
// Renaming over a file removes its last name, and the file system frees
// its blocks inside the rename: on one that discards freed blocks at once
// (ext4 mounted with discard) that is about a millisecond a megabyte, all
// of it on the run's time, at its very end. Held as a registered file of a
// ring of the kernel's asynchronous I/O (io_uring), the old file is let go
// only when the ring goes, which the kernel does in a worker of its own
// after the process has ended: the new file is in place when the process
// ends, and the old one's blocks are freed a moment later.
//
// Only on the local file systems that free blocks so (network and FUSE
// file systems would give the old file a hidden name while it is open);
// where the kernel offers no such ring, nothing is held and the rename
// frees the file as before.
#pragma once
#include <string>

namespace quarvel {

// Keeps the file at path, if there is one, until after the process ends.
void hold_replaced(const std::string& path);

}  // namespace quarvel
