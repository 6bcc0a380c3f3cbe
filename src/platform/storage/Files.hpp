// Small file helpers shared by the stand-ins that keep state on disk.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarvolin::platform {

/// When a replaced file reaches the disk itself (not only the kernel's cache).
enum class FileSync {
  /// Before the write returns: the file is synced, then renamed into place, then its folder is
  /// synced.
  Now,
  /// After the write returns, from the background syncer (syncInBackground): the write costs no
  /// wait for the disk. A reader, in this process or another, and a process killed right after
  /// the write returned still see the new whole content at once; only a crash of the whole
  /// system before the syncer got to it can take the change back, and then file systems that
  /// order a replacing rename after the file's data (ext4's default) keep the old content.
  InBackground,
};

/// Replaces the file with the data so that a reader sees either the old or the new content:
/// writes a temporary file beside it with the mode, renames it over the target and makes both
/// durable as `sync` says. False when any step fails (the old content is then left as it was).
bool writeFileAtomically(const std::filesystem::path& path, std::string_view data,
                         unsigned mode = 0600, FileSync sync = FileSync::Now);

/// Has the background syncer sync the file, then its folder. Several requests for one file or
/// folder that wait together cost one sync each. The syncer's thread starts at the first
/// request; a child that fork() made of a process whose syncer was in use syncs at once, on the
/// requester's thread (such a child must not start threads). Never for a file SQLite has open:
/// closing another descriptor of a file drops every lock the process holds on it.
void syncInBackground(const std::filesystem::path& file);

/// Has the background syncer sync the folder (the names in it), as syncInBackground does.
void syncFolderInBackground(const std::filesystem::path& folder);

/// Makes the names in the folder durable now, on this thread: the renames and removals done so
/// far.
void syncFolderNow(const std::filesystem::path& folder);

/// Returns once every sync requested before the call has been done, and the syncer does nothing
/// but wait for the next.
void waitForBackgroundSyncs();

/// True when the file name is one that writeFileAtomically gives its temporary copies
/// ("<target>.tmp.<process id>.<number>").
bool isTemporaryFileName(const std::string& name);

/// Removes the temporary copies that interrupted writeFileAtomically calls left in the folder
/// (only those of the target file when one is named): copies of processes that have ended and
/// of this one. Call it while this process writes none of those files.
void removeStaleTemporaries(const std::filesystem::path& folder,
                            const std::optional<std::string>& target = std::nullopt);

/// What follows a database file's name in the names of its files: the file itself, then SQLite's
/// files beside it (the write-ahead log, its shared memory, the rollback journal).
inline constexpr const char* kDatabaseSuffixes[] = {"", "-wal", "-shm", "-journal"};
/// SQLite's files beside a database file: those of kDatabaseSuffixes after the file itself.
inline constexpr std::span<const char* const> kJournalSuffixes =
    std::span(kDatabaseSuffixes).subspan(1);

/// Makes sure a database file exists with mode 0600 before SQLite opens it (SQLite gives its
/// -wal and -shm files the database file's mode), and narrows any of those left beside it.
/// Never opens the file: safe while connections of this process hold it. False, with the reason
/// in `problem` ("is a link, which is not followed", say), when something other than a regular
/// file is at the name, or at one of those beside it (irregularDatabaseFile): SQLite is not to
/// open it then. A link is never followed, nor is the mode of what it points to changed.
bool prepareDatabaseFile(const std::filesystem::path& file, std::string* problem = nullptr);

/// The name to hand SQLite for the database file along with SQLITE_OPEN_NOFOLLOW: its folder
/// with every link resolved (SQLite refuses a link anywhere in the name it is given), its own
/// name as it is. So a link at the file's own name is refused, while links among its folders
/// are followed, as everywhere else.
std::filesystem::path noFollowName(const std::filesystem::path& file);

/// Gives the file mode 0600 by its name, without following a link there (a link is left as it
/// is, and false) and without opening it: the locks this process holds on it stay. False when
/// the mode could not be changed (also where /proc is not mounted: glibc goes through it).
bool narrowMode(const std::filesystem::path& file);

/// False only when nothing is at the name: a link counts, whatever it points to, and so does a
/// name that cannot be looked at.
bool nameTaken(const std::filesystem::path& path);

/// Renames the file unless the new name is taken; false with errno set (EEXIST when taken).
bool renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

/// Why a file was not read or written.
enum class FileRefusal {
  None,
  Missing,      // nothing at the name
  CannotRead,   // not permitted, or a read failed
  CannotWrite,  // not permitted, or a write failed
  Link,         // a link, where none is followed
  NotRegular,   // a folder, a FIFO, a device or a socket
  TooLarge,     // more bytes than allowed
};

/// Whether a link at a file's own name is followed (links among its folders always are).
enum class LinkAtName { Follow, Refuse };

/// Opens the file as a regular file only, with open(2)'s access and creation `flags` (a file
/// made gets `mode`): the open never waits (a FIFO without a writer, a device), and with
/// LinkAtName::Refuse never follows a link at its name, nor makes a file where one points. The
/// descriptor (O_NONBLOCK set, which changes nothing for a regular file), or -1 with the reason
/// in `refusal`.
int openRegularFile(const std::filesystem::path& path, int flags, LinkAtName links,
                    FileRefusal& refusal, unsigned mode = 0600);

/// The end of a sentence that begins with the file's name, saying why it was refused: "is a
/// link, which is not followed", "is larger than <mostBytes> bytes"...
std::string refusalText(FileRefusal refusal, std::size_t mostBytes = 0);

/// A name where something other than a regular file is, and what it is.
struct IrregularFile {
  std::filesystem::path path;
  FileRefusal refusal;  // Link or NotRegular
};

/// The first of the database file and its -wal, -shm and -journal files that is something other
/// than a regular file, looked at by name without following a link or opening anything; absent
/// when each is a regular file or missing. SQLite is not to open the database then: a FIFO or a
/// device there would hold its opening up for good, and a link would lead it out of the folder.
std::optional<IrregularFile> irregularDatabaseFile(const std::filesystem::path& file);

/// Appends the data to the end of the file in one write sequence, creating the file with the
/// mode when it is missing (an existing file keeps its mode). Only a regular file takes it: a
/// link at the name is not followed, and a FIFO or a device is never waited on. False, with the
/// reason in `refusal` when given, when any step fails. Callers that append from several
/// threads serialise their calls so whole records stay together.
bool appendToFile(const std::filesystem::path& path, std::string_view data, unsigned mode = 0600,
                  FileRefusal* refusal = nullptr);

/// The whole file, or absent when it cannot be read. Reads whatever the name leads to: only for
/// files the library does not keep itself (the system's, a test's); see readKeptFile.
std::optional<std::string> readFile(const std::filesystem::path& path);

/// The whole file when it is a regular file of at most `mostBytes` bytes (a link to one counts
/// unless `links` refuses it); absent otherwise, with the reason in `refusal` when given.
/// Anything else is never read: a FIFO or a device neither blocks the caller nor streams into
/// memory without end, and a file that grows past the bound while it is read is refused too.
std::optional<std::string> readRegularFile(const std::filesystem::path& path, std::size_t mostBytes,
                                           FileRefusal* refusal = nullptr,
                                           LinkAtName links = LinkAtName::Follow);

/// A file the library keeps at a fixed name in its sandbox (the deployment, a secure item, the
/// vendor id), read as readRegularFile reads it with a link at its name refused. Absent when it
/// is missing or refused; a refusal is said in one console line that names the file, once until
/// the file changes (another kind or file, size, time, mode or link target, or the file read or
/// found missing meanwhile), and the caller goes on as it does when the file is missing.
std::optional<std::string> readKeptFile(const std::filesystem::path& path, std::size_t mostBytes);

/// The console line that says a file the library keeps at a fixed name was refused, "Tarvolin:
/// <path> <why>; <then>", as readKeptFile says its refusals: once until the file at the name
/// changes (or was used meanwhile: forgetRefusal); absent when said already.
std::optional<std::string> refusalToSay(const std::filesystem::path& path, const std::string& why,
                                        std::string_view then);
/// The file at the path was used: a later refusal of it is said again.
void forgetRefusal(const std::filesystem::path& path);

/// Letters, digits, '.', '_' and '-', not empty and not "." or "..": safe as a file name.
bool isSafeFileName(const std::string& name);

/// Creates the folder and its missing parents with mode 0700 (existing folders keep theirs).
bool makeFolders(const std::filesystem::path& path);

}  // namespace tarvolin::platform
