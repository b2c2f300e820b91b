#pragma once
// A file system without O_TMPFILE, as FUSE folders (bindfs, sshfs) and some
// network folders are: after refuseUnnamedFiles() every open of this process
// that asks for an unnamed file fails with EOPNOTSUPP, as such a file system
// answers. A seccomp filter; it can't be lifted, so call it only in a forked
// child (ForkedChild.hpp, or fork() for a child the test kills).

namespace testsupport {

/// Installs the filter for the calling process and the threads it starts
/// from now on. Throws std::runtime_error when the system refuses it.
void refuseUnnamedFiles();

} // namespace testsupport
