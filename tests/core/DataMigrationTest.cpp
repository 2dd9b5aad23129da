// The migration in a temporary home: old folders under the local and roaming data folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/DataMigration.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::WriteFileBytes;

class DataMigrationTest : public test::TempHomeTest {
protected:
    std::string OldLocal() const { return home.DataHome() + "/Gravelcrushers"; }
    std::string NewLocal() const { return home.DataHome() + "/Quarrytone"; }
    // The marker lives in the new local folder only, and it covers the roaming folder as well.
    std::string Marker() const { return NewLocal() + "/.migrated"; }
};

// Checks the counts together with the message built from them, and that the run got as far as
// copying.
void ExpectCounts(const MigrationResult& r, int copied, int skipped, int failed) {
    EXPECT_EQ(r.copied, copied);
    EXPECT_EQ(r.skipped, skipped);
    EXPECT_EQ(r.failed, failed);
    EXPECT_TRUE(r.attempted);
    EXPECT_EQ(r.message, "copied " + std::to_string(copied) + ", skipped " + std::to_string(skipped) + ", failed " +
                             std::to_string(failed));
}

TEST_F(DataMigrationTest, WithoutOldDataTheFirstStartOnlyWritesTheMarker) {
    EXPECT_FALSE(DataMigration::HasLegacyFolder());
    // The argument says whether the run is forced; false is what an ordinary start passes.
    MigrationResult r = DataMigration::Run(false);
    EXPECT_EQ(r.message, "no legacy data");
    EXPECT_FALSE(r.attempted);
    EXPECT_EQ(ReadFileBytes(Marker()), "Gravelcrushers -> Quarrytone migration complete\r\n");
    EXPECT_EQ(DataMigration::Run(false).message, "already migrated");

    // Without the marker of the first run, a marker found afterwards could only come from the
    // forced one.
    fs::remove(Marker());
    EXPECT_EQ(DataMigration::Run(true).message, "no legacy data");
    EXPECT_FALSE(fs::exists(Marker())) << "a forced run writes no marker without old data";
}

TEST_F(DataMigrationTest, CopiesMissingFilesAndNeverOverwrites) {
    WriteFileBytes(OldLocal() + "/a.txt", "old a");
    WriteFileBytes(OldLocal() + "/sub/b.txt", "old b");
    WriteFileBytes(NewLocal() + "/sub/b.txt", "new b");
    WriteFileBytes(home.ConfigHome() + "/Gravelcrushers/settings.ini", "roaming");
    EXPECT_TRUE(DataMigration::HasLegacyFolder());

    // Copied are a.txt and the roaming settings.ini; sub/b.txt is skipped because the new folder
    // already has one.
    ExpectCounts(DataMigration::Run(false), 2, 1, 0);
    EXPECT_EQ(ReadFileBytes(NewLocal() + "/a.txt"), "old a");
    EXPECT_EQ(ReadFileBytes(NewLocal() + "/sub/b.txt"), "new b");
    EXPECT_EQ(ReadFileBytes(home.ConfigHome() + "/Quarrytone/settings.ini"), "roaming");
    EXPECT_TRUE(fs::exists(Marker()));
    EXPECT_EQ(DataMigration::Run(false).message, "already migrated");

    // A forced run copies again what went missing and skips the rest.
    fs::remove(NewLocal() + "/a.txt");
    // The marker is still there, but a forced run goes past it: a.txt is copied, sub/b.txt and
    // settings.ini are skipped.
    ExpectCounts(DataMigration::Run(true), 1, 2, 0);
    EXPECT_EQ(ReadFileBytes(NewLocal() + "/a.txt"), "old a");
}

TEST_F(DataMigrationTest, AFailureLeavesNoMarkerAndTheNextStartCopiesWhatIsMissing) {
    WriteFileBytes(OldLocal() + "/a.txt", "a");
    WriteFileBytes(OldLocal() + "/blocked/c.txt", "c");
    // The folder "blocked" cannot be created while a file has its name, so c.txt fails while a.txt
    // still goes through.
    WriteFileBytes(NewLocal() + "/blocked", "a file where the old folder's name is");

    ExpectCounts(DataMigration::Run(false), 1, 0, 1);
    EXPECT_FALSE(fs::exists(Marker()));
    EXPECT_FALSE(fs::exists(NewLocal() + "/blocked.qrx-migrate.tmp"));

    fs::remove(NewLocal() + "/blocked");
    // No marker was left, so an ordinary start tries again: c.txt is copied now and a.txt, already
    // delivered, is skipped.
    ExpectCounts(DataMigration::Run(false), 1, 1, 0);
    EXPECT_EQ(ReadFileBytes(NewLocal() + "/blocked/c.txt"), "c");
    EXPECT_TRUE(fs::exists(Marker()));
}

TEST_F(DataMigrationTest, LinksInsideTheOldFolderAreNotFollowed) {
    WriteFileBytes(home.Root() + "/outside/secret.txt", "not ours");
    WriteFileBytes(OldLocal() + "/real.txt", "real");
    fs::create_symlink(home.Root() + "/outside/secret.txt", OldLocal() + "/link.txt");
    fs::create_directory_symlink(home.Root() + "/outside", OldLocal() + "/linked-folder");
    // Following this link would lead back into the same folder without end.
    fs::create_directory_symlink(OldLocal(), OldLocal() + "/loop");

    // The three links appear in none of the counts, not even as skipped.
    ExpectCounts(DataMigration::Run(false), 1, 0, 0);
    EXPECT_EQ(ReadFileBytes(NewLocal() + "/real.txt"), "real");
    // Looks at the entry itself without following it, so even a copied link whose target is
    // missing would be noticed.
    for (const char* name : {"/link.txt", "/linked-folder", "/loop"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(NewLocal() + name))) << name;
}

// Takes the place of the rename step to force the fallback path.
bool FailingRename(const std::string&, const std::string&) { return false; }

TEST_F(DataMigrationTest, AFailedRenameStillDeliversTheFileWithoutATemporary) {
    const std::string source = home.Root() + "/source.bin";
    const std::string target = NewLocal() + "/deep/er/target.bin";
    // The explicit length of 10 carries the zero byte along; a plain C string would end after
    // "bytes". The copy must therefore work on bytes, not text.
    WriteFileBytes(source, std::string("bytes\0more", 10));
    // A stale temporary must neither block the copy nor survive it.
    WriteFileBytes(target + ".qrx-migrate.tmp", "leftover of an earlier run");

    EXPECT_TRUE(DataMigration::CopyFileSafely(source, target, FailingRename));
    EXPECT_EQ(ReadFileBytes(target), std::string("bytes\0more", 10));
    EXPECT_FALSE(fs::exists(target + ".qrx-migrate.tmp"));

    // A missing source reports failure and leaves no temporary behind.
    EXPECT_FALSE(DataMigration::CopyFileSafely(home.Root() + "/missing", NewLocal() + "/m.bin"));
    EXPECT_FALSE(fs::exists(NewLocal() + "/m.bin.qrx-migrate.tmp"));
}

TEST_F(DataMigrationTest, CandidatesAndMarkerPath) {
    const auto candidates = DataMigration::FindCandidateFolders();
    // The order matters, local first and roaming second, because the marker path below is the one
    // in the local folder.
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[0].legacyPath, OldLocal());
    EXPECT_EQ(candidates[0].currentPath, NewLocal());
    EXPECT_EQ(candidates[1].legacyPath, home.ConfigHome() + "/Gravelcrushers");
    EXPECT_EQ(candidates[1].currentPath, home.ConfigHome() + "/Quarrytone");
    EXPECT_EQ(DataMigration::GetMarkerPath(candidates), Marker());
    // Without candidates there is no folder to hold a marker, so the path is empty.
    EXPECT_EQ(DataMigration::GetMarkerPath({}), "");
}

}  // namespace
}  // namespace qrtn
