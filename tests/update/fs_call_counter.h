#pragma once
// A counting layer under the platform's file calls, for test programs that link
// fs_call_counter.cpp: every call of the C library that changes the file system (creating, writing,
// flushing, renaming, deleting, attributes, times) is counted while counting is on, and the process
// can be ended abruptly right after the Kth one, as a power cut or a kill would end it. Nothing of
// this is in the product: the test program's own definitions of those calls come first.

#include <string>

namespace zura::test::fscalls {

// The exit code of a process that was ended at its crash point.
inline constexpr int kCrashExitCode = 86;

// Counts from zero; with crashAfter > 0 the process ends with _exit(kCrashExitCode) right after
// that call, with no unwinding, after writing a line that names the call to reportFd (if >= 0).
void StartCounting(long crashAfter = 0, int reportFd = -1);
// Stops counting and returns how many calls were counted.
long StopCounting();
long Counted();

// Makes every rename whose source path ends in suffix fail with the given errno, as a file in use
// or a denied access would, until cleared with an empty suffix.
void FailRenamesFrom(const std::string& suffix, int error);

// Makes the listing of every folder whose path ends in suffix fail with EIO: at once (opendir), or
// in the middle, after its first four entries, "." and ".." among them (readdir). An empty suffix clears it.
enum class ListingFailure { AtOnce, InTheMiddle };
void FailListingsOf(const std::string& suffix, ListingFailure how = ListingFailure::AtOnce);

// Makes every write to a file whose path, as it was opened, contains part fail with ENOSPC, as on
// a full disk. An empty part clears it.
void FailWritesTo(const std::string& part);

// Makes fsync of a file whose path, as it was opened, contains part report EIO, the next times
// times (a negative count: every time), after the data was written: the caller cannot know whether
// it is on the disk. An empty part clears it.
void FailSyncsOf(const std::string& part, int times);

}  // namespace zura::test::fscalls
