#pragma once

// A file system that dies in the middle of the engine's work and then forgets what a real
// machine would have lost, so that the journal's promises can be checked at every step.

#include "engine/storage/FileSystem.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace fault {

// Thrown where the process would have died. Deliberately no std::exception, so that no
// handler of the engine mistakes it for an error it can deal with.
struct SimulatedCrash {};

// Wraps the system's file system and counts the steps that change the disk: every write,
// sync, truncation, removal and folder sync. The step chosen to crash at still takes effect
// (a write possibly only in part), then SimulatedCrash is thrown, and so is it from every
// later call but close(), so that nothing more reaches the disk.
//
// All changes made through it are remembered until they are durable: a file's writes and
// truncations until its sync(), a file's creation or removal until the sync of its folder.
// Files that exist before it is installed count as durable. Durability is only simulated:
// syncs never reach the real disk, which keeps thousands of crashes fast.
class CrashingFileSystem : public orvane::engine::FileSystem {
public:
    // How much of the crashing write reaches the file.
    enum class Tear { None, Half, RandomPrefix };
    // What the crash takes away: a killed process loses nothing that was written; a power
    // loss loses every change that was not yet durable; a disk that reorders its writes keeps
    // a random part of them (creations and removals not synced are lost).
    enum class Loss { ProcessKill, PowerLoss, Reordered };

    struct Step {
        enum Kind { Write, Sync, Truncate, Remove, SyncDirectory } kind;
        std::filesystem::path path;
    };

    // Crashes at step `crashAt` (1-based; 0: never).
    explicit CrashingFileSystem(std::uint64_t crashAt = 0, Tear tear = Tear::None, std::uint32_t seed = 1);
    ~CrashingFileSystem() override;

    int open(const std::filesystem::path& path, bool create) override;
    void close(int fd) noexcept override;
    void writeAt(int fd, std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
    void sync(int fd) override;
    void truncate(int fd, std::uint64_t size) override;
    void remove(const std::filesystem::path& path) override;
    void syncDirectory(const std::filesystem::path& directory) override;

    // Makes the folder sync at step `step` (1-based, counted as for crashing) fail with an I/O
    // error, as a disk that fails just then does: nothing of the folder becomes durable.
    void failFolderSyncAt(std::uint64_t step) { failFolderSyncAt_ = step; }

    bool crashed() const { return crashed_; }
    // Every step taken, in order (the crashing one included).
    const std::vector<Step>& steps() const { return steps_; }

    // Makes the disk what the crash leaves of it. Call after the engine let go of the files.
    void settle(Loss loss);

private:
    // The bytes a write or truncation replaced, to be put back if it never became durable.
    struct Undo {
        std::uint64_t offset;
        std::vector<std::uint8_t> bytes; // what was there before, within the old size
        std::uint64_t oldSize;
    };
    struct Tracked {
        std::vector<Undo> undo; // since the last sync, oldest first
    };

    void step(Step::Kind kind, const std::filesystem::path& path);
    void checkAlive() const;
    void crashIfDue();
    const std::filesystem::path& pathOfFd(int fd) const;
    void remember(int fd, std::uint64_t offset, std::uint64_t length);
    void undoFile(const std::filesystem::path& path, bool keepSome);

    std::uint64_t crashAt_;
    Tear tear_;
    std::mt19937 random_;
    bool crashed_ = false;
    std::vector<Step> steps_;
    std::map<int, std::filesystem::path> fds_;
    std::map<std::filesystem::path, Tracked> files_;
    std::set<std::filesystem::path> created_;                              // since their folder's sync
    std::map<std::filesystem::path, std::vector<std::uint8_t>> removed_;   // durable content
    std::uint64_t failFolderSyncAt_ = 0; // 0: never
};

// Runs of consecutive writes to files other than `journal`, as 0-based indices of their first
// and last step. Before its commit a transaction writes its table files only when it spills,
// once per spill; a commit writes them in one run of its own.
struct StepRun {
    std::size_t first, last;
};
std::vector<StepRun> tableWriteRuns(const std::vector<CrashingFileSystem::Step>& steps, const std::filesystem::path& journal);

// Installs a file system for the lifetime of the object.
class Installed {
public:
    explicit Installed(orvane::engine::FileSystem& fs) : previous_(orvane::engine::FileSystem::install(&fs)) {}
    ~Installed() { orvane::engine::FileSystem::install(previous_); }
    Installed(const Installed&) = delete;
    Installed& operator=(const Installed&) = delete;

private:
    orvane::engine::FileSystem* previous_;
};

} // namespace fault
