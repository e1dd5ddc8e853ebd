// The PC's file system as the stick's code uses it: the one port between the rules that keep a
// stick whole and the system calls that carry them out. The rules live in the callers, once: a
// rename never replaces, a written file is flushed before it takes its name, one command holds
// the stick's lock, temporary files are made new and never opened when something is there, and
// no link (on Windows no reparse point: symbolic link or junction) is ever followed below the
// folder a person named. stick_port_posix.cpp and stick_port_windows.cpp are the two sets of
// system calls; nothing else of the program calls them.
//
// Descriptors are ints, -1 on failure with errno set (ENOENT, EEXIST, ELOOP for a link that was
// not followed, ENOTDIR, EACCES, ...), so that every caller says a failure in the same words on
// both systems. Names inside the program are UTF-8 bytes; the Windows side turns them into the
// system's UTF-16 and back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace sim::port {

// ---- What an entry is -------------------------------------------------------------------------

enum class Kind { File, Folder, Link, Fifo, CharacterDevice, BlockDevice, Socket, Other };

struct Status {
    Kind kind = Kind::Other;
    uint64_t size = 0;
    int64_t modifiedSeconds = 0;  // since 1970, UTC
    int64_t modifiedNanoseconds = 0;
    int64_t accessedSeconds = 0;
    int64_t accessedNanoseconds = 0;
    uint64_t device = 0;  // with `inode`, what an entry is whatever its name
    uint64_t inode = 0;
};

// Of an open descriptor; 0, or -1 with errno.
int statusOf(int fd, Status& status);
// Of the entry `name` of the folder open as `folder`, a link taken as itself; 0, or -1 with errno.
int statusAt(int folder, const std::string& name, Status& status);
// Of what stands at a person's path, a link taken as itself; 0, or -1 with errno.
int statusOfPath(const std::filesystem::path& path, Status& status);

// True when a folder stands at the path, readable or not (links followed, as a person means them).
bool isFolder(const std::filesystem::path& path);
// A path's name as the program's UTF-8 (on Windows a path made from UTF-8 bytes does not give
// them back through string()).
std::string utf8Of(const std::filesystem::path& path);

// ---- Opening ----------------------------------------------------------------------------------

// A folder a person named, links on the way followed as the person meant them.
int openFolder(const std::filesystem::path& path);
// A file a person named, for reading; a FIFO or device is opened without waiting on it.
int openFile(const std::filesystem::path& path);
// A character device a person named (a terminal, the null device), for writing as it is.
int openDevice(const std::filesystem::path& path);

enum class OpenAs {
    File,    // for reading; a folder opens too, so that the caller can say what it is
    Folder,  // for listing and as the folder of the calls below; anything else is ENOTDIR
    Entry,   // only to ask what it is
};
// The entry `name` of `folder`, never following a link (ELOOP) and never waiting on a FIFO.
int openAt(int folder, const std::string& name, OpenAs as);
// A new file `name` in `folder`, for writing: made here and now, or EEXIST when anything, a link
// included, has the name.
int createAt(int folder, const std::string& name);
// A second descriptor of the same entry.
int duplicate(int fd);
int close(int fd);

// ---- Reading and writing ----------------------------------------------------------------------

// As many bytes as one call gives, 0 at the end, -1 with errno; EINTR is retried here.
long readSome(int fd, void* buffer, size_t size);
// The same at `offset`, leaving the descriptor's own position alone where the system can.
long readAt(int fd, void* buffer, size_t size, uint64_t offset);
long writeSome(int fd, const void* bytes, size_t size);
// Back to the start of the file; 0, or -1 with errno.
int rewind(int fd);
// The file's bytes (and, for a folder, its entries) on the medium before it returns; 0, or -1
// with errno. A folder's entries on a system that writes them through at each rename count as
// flushed.
int flush(int fd);
// The access and modification times of the open entry (a file written, a folder made), as
// `status` has them; 0, or -1 with errno.
int setTimes(int fd, const Status& status);
// The same for the entry `name` of `folder`, never following a link.
int setTimesAt(int folder, const std::string& name, const Status& status);

// ---- Folders ----------------------------------------------------------------------------------

// Every name in the folder but "." and "..", in the order the folder stores them; `error` is the
// errno when it cannot be read (then the names are what was read).
std::vector<std::string> listNames(int folder, int& error);
int makeFolderAt(int folder, const std::string& name);
int removeFileAt(int folder, const std::string& name);
int removeFolderAt(int folder, const std::string& name);  // an empty one
// Renames without ever replacing what has the new name: 0, or the errno (EEXIST when the name is
// taken; EINVAL when the file system cannot promise not to replace). Written through to the
// medium where the system offers it.
int renameNoReplace(int fromFolder, const std::string& from, int toFolder, const std::string& to);
// Renames, replacing a file of the new name: 0, or the errno. Only for a file the caller made.
int renameReplacing(int folder, const std::string& from, const std::string& to);
// A second name for a file in the same folder; EEXIST when taken. For file systems without the
// no-replace rename; ENOTSUP where there are no such names.
int linkAt(int folder, const std::string& from, const std::string& to);
// Bytes free for this user on the file system of `path`; -1 when unknown.
int64_t freeBytes(const std::filesystem::path& path);

// ---- The stick's lock -------------------------------------------------------------------------

// Takes the lock of the open file `fd` for this process, without waiting: 0, or -1 with errno.
// Released when the descriptor closes or the process ends, however it ends.
int lockExclusive(int fd);
// True when another process holds the lock of the file open as `fd`.
bool lockedByAnother(int fd);

// ---- This process and others ------------------------------------------------------------------

int processId();
// True when no process of that number runs any more.
bool processEnded(int pid);

// The words of the command line as UTF-8: argv as it is on Linux; on Windows, where argv is in
// the ANSI code page, the system's UTF-16 words turned into UTF-8.
std::vector<std::string> commandLineWords(int argc, char** argv);
// Has the console show the program's UTF-8 as such (Windows); nothing on Linux.
void useUtf8Console();

// True when the standard input (0) or error stream (2) is a terminal a person types at.
bool isTerminal(int stream);

}  // namespace sim::port
