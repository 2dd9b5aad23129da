// The Browser tab's folder side: folder keys, listings on a real temporary tree, counts, the
// protected folders, the drive section from a sample mount table, and the tree drawn in the
// interface harness.
#include <gtest/gtest.h>
#include <unistd.h>

#include <imgui.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/EffectiveUser.h"
#include "support/TempHome.h"
#include "support/UiHarness.h"
#include "ui/library/ImGuiLibraryPanel.h"
#include "ui/library/LibraryFolders.h"
#include "ui/library/LibraryHandlers.h"
#include "ui/library/LibraryPanelShared.h"

namespace qrtn {
namespace {

namespace fs = std::filesystem;

TEST(LibraryFolders, FolderKeysKeepCase) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/Music/DnB/", "/Music/DnB"}, {"/", "/"},     {"//", "/"},         {"C:\\Music\\", "C:/Music"},
        {"/MUSIC/a", "/MUSIC/a"},      {"", ""},       {"rel/dir//", "rel/dir"},
    };
    for (const auto& [path, key] : cases) EXPECT_EQ(NormalizeFolderKey(path), key) << path;
}

// A folder whose name holds "\\" keeps it in its key, its label and its children's parent.
TEST(LibraryFolders, BackslashNamesStayNames) {
    test::TempHome home;
    const std::string folder = home.Root() + "/AC\\DC";
    fs::create_directories(folder + "/Live");
    EXPECT_EQ(NormalizeFolderKey(folder + "/"), folder);
    EXPECT_EQ(FavouriteFolderKey(folder), folder);
    EXPECT_EQ(FolderLabel(folder), "AC\\DC");
    EXPECT_EQ(ParentFolder(folder + "/Live"), folder);
    EXPECT_EQ(ParentFolder(folder), home.Root());
    EXPECT_EQ(NormalizeFolderKey(home.Root() + "\\Gone\\"), home.Root() + "/Gone") << "a Windows-written folder";
}

TEST(LibraryFolders, ParentsAndLabels) {
    EXPECT_EQ(ParentFolder("/music/dnb"), "/music");
    EXPECT_EQ(ParentFolder("/music/dnb/"), "/music");
    EXPECT_EQ(ParentFolder("/music"), "/");
    EXPECT_EQ(ParentFolder("music"), "");
    EXPECT_EQ(FolderLabel("/music/dnb"), "dnb");
    EXPECT_EQ(FolderLabel("/music/dnb/"), "/music/dnb/");
    EXPECT_EQ(FolderLabel("/"), "/");
}

TEST(LibraryFolders, ProtectedFolders) {
    const std::vector<std::string> mounts = {"/", "/mnt/data", "/media/ana/MY STICK"};
    const std::string homeFolder = "/home/ana";
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", true},           {"/", true},          {"/home", true},          {"/home/ana", true},
        {"/home/ana/", true}, {"/mnt/data", true},  {"/mnt/data/", true},     {"/media/ana/MY STICK", true},
        {"/usr", true},       {"/proc", true},      {"/home/ana/Music", false}, {"/mnt/data/sets", false},
        {"/home/anna", false}, {"/usr/share/sounds", false},
    };
    for (const auto& [folder, expected] : cases)
        EXPECT_EQ(IsProtectedFolder(folder, mounts, homeFolder), expected) << folder;
}

class FolderListingTest : public test::TempHomeTest {};

TEST_F(FolderListingTest, ListsRealSubfoldersInOrder) {
    const std::string root = home.Root() + "/tree";
    for (const char* name : {"b", "A", "a", "a2", ".hidden", "Zed", "\xff\xfe odd"}) fs::create_directories(root + "/" + name);
    test::WriteFileBytes(root + "/file.wav", "x");
    fs::create_directory_symlink(".", root + "/loop");          // a link loop is never walked
    fs::create_directory_symlink(root + "/b", root + "/link");  // nor a link to a real folder
    EXPECT_EQ(ListSubdirectories(root), (std::vector<std::string>{"A", "a", "a2", "b", "Zed", "\xff\xfe odd"}));
    EXPECT_EQ(ListSubdirectories(root + "/"), ListSubdirectories(root));
    // A name that is not UTF-8 is opened as it is.
    fs::create_directories(root + "/\xff\xfe odd/inner");
    EXPECT_EQ(ListSubdirectories(root + "/\xff\xfe odd"), (std::vector<std::string>{"inner"}));
    EXPECT_TRUE(ListSubdirectories(root + "/missing").empty());
    EXPECT_TRUE(ListSubdirectories("").empty());
    // A folder that cannot be read lists nothing.
    fs::create_directories(root + "/b/inner");
    test::LetEveryoneReach(root, home.Root());
    fs::permissions(root + "/b", fs::perms::none);
    {
        const test::EffectiveUser nobody;
        EXPECT_TRUE(ListSubdirectories(root + "/b").empty());
    }
    fs::permissions(root + "/b", fs::perms::owner_all);
}

TEST(LibraryFolderCounts, CountsOnlyFoldersBelow) {
    ImGuiLibraryPanel panel(nullptr);
    EXPECT_EQ(panel.GetFolderFileCount("/Music"), -1);  // not loaded yet
    panel.SetFolderFileCounts({{"/Music", 2}, {"/Music/DnB", 3}, {"/Music/DnB/Old", 1}, {"/Music2", 5}, {"/Musi", 7}});
    EXPECT_EQ(panel.GetFolderFileCount("/Music"), 6);
    EXPECT_EQ(panel.GetFolderFileCount("/Music/"), 6);
    EXPECT_EQ(panel.GetFolderFileCount("/Music2"), 5);
    EXPECT_EQ(panel.GetFolderFileCount("/Music/DnB"), 4);
    EXPECT_EQ(panel.GetFolderFileCount("/Other"), 0);
    EXPECT_EQ(panel.GetFolderFileCount("/"), 18);
    panel.SetFolderFileCounts({{"/Music", 1}});  // a reload forgets the cached sums
    EXPECT_EQ(panel.GetFolderFileCount("/Music"), 1);
    panel.SetFolderFileCounts({});
    EXPECT_EQ(panel.GetFolderFileCount("/Music"), -1);
}

// The drive section from a sample mount table: home first, then the disks, each label read
// once, and the table read once while nothing changes.
TEST_F(FolderListingTest, DriveSectionFromASampleMountTable) {
    const std::string sys = home.Root() + "/system";
    test::WriteFileBytes(sys + "/proc/self/mountinfo",
                         "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
                         "41 22 0:40 / /mnt/nas rw,relatime shared:41 - nfs4 server:/export rw\n"
                         "43 22 8:33 / /mnt/data rw,relatime shared:43 - ext4 /dev/sdc1 rw\n"
                         "44 22 8:49 / /mnt/plain rw,relatime shared:44 - ext4 /dev/sdd1 rw\n");
    fs::create_directories(sys + "/dev/disk/by-label");
    fs::create_symlink("../../sdc1", sys + "/dev/disk/by-label/Crates");
    LibraryDrives& drives = LibraryDrives::Instance();
    drives.SetSystemRoot(sys);
    const auto roots = drives.Roots();
    ASSERT_GE(roots.size(), 3u);
    EXPECT_EQ(roots[roots.size() - 2], (std::pair<std::string, std::string>{"/mnt/data", "Crates (/mnt/data)"}));
    EXPECT_EQ(roots.back(), (std::pair<std::string, std::string>{"/mnt/plain", "/mnt/plain"}));
    for (const auto& root : roots) EXPECT_NE(root.first, "/mnt/nas");
    for (int i = 0; i < 50; ++i) drives.Roots();
    EXPECT_EQ(drives.Reads(), 1);
    drives.SetSystemRoot({});
}

// The tree in a frame: a favourite over a real folder tree with counts.
class FolderTree : public test::TempHomeTest {
protected:
    void SetUp() override {
        if (!ui.Ready()) GTEST_SKIP() << "no display";
        root = home.Root() + "/Music";
        for (const char* sub : {"DnB/Old", "DnB/New", "Empty/Deep", "House"}) fs::create_directories(root + "/" + sub);
        panel.Open();
        panel.SetFavouriteFolders({root});
        panel.SetFolderFileCounts({{root + "/DnB/Old", 2}, {root + "/DnB/New", 1}, {root + "/House", 4}});
        ui.SetContent([this] { panel.Render(); });
        ui.Frame(2);
    }
    test::UiHarness ui;
    ImGuiLibraryPanel panel{nullptr};
    std::string root;
};

TEST_F(FolderTree, ArrowTogglesLabelLoadsAndCollapseForgets) {
    const DrawnText* music = ui.FindText("Music");
    ASSERT_NE(music, nullptr);
    EXPECT_NE(ui.FindText("7"), nullptr);  // the favourite's recursive count
    // The arrow opens without loading the folder.
    ui.Click(ImVec2(music->min.x - 24.0f, (music->min.y + music->max.y) * 0.5f));
    ui.Frame();
    EXPECT_TRUE(panel.browserFolder.empty());
    EXPECT_TRUE(panel.expandedFolders.count(root));
    ASSERT_NE(ui.FindText("DnB"), nullptr);
    EXPECT_NE(ui.FindText("House"), nullptr);
    EXPECT_EQ(ui.FindText("Empty"), nullptr);  // no indexed files below it

    const DrawnText* dnb = ui.FindText("DnB");
    ui.Click(ImVec2(dnb->min.x - 8.0f, (dnb->min.y + dnb->max.y) * 0.5f));
    ui.Frame();
    ASSERT_NE(ui.FindText("Old"), nullptr);
    EXPECT_TRUE(panel.expandedFolders.count(root + "/DnB"));

    ASSERT_TRUE(ui.ClickText("House"));  // the label loads the folder
    EXPECT_EQ(panel.browserFolder, root + "/House");
    ui.Frame();
    ui.Screenshot("library_panel_folder_tree");

    // Collapsing the favourite forgets every open folder below it.
    music = ui.FindText("Music");
    ui.Click(ImVec2(music->min.x - 24.0f, (music->min.y + music->max.y) * 0.5f));
    ui.Frame();
    EXPECT_EQ(panel.expandedFolders.count(root), 0u);
    EXPECT_EQ(panel.expandedFolders.count(root + "/DnB"), 0u);
    EXPECT_EQ(panel.browserFolder, root + "/House");
}

// Counts not loaded (-1) show every subfolder; loaded, only those holding indexed files.
TEST_F(FolderTree, SubfoldersShowUntilCountsArrive) {
    panel.folderCountsLoaded = false;
    panel.expandedFolders = {root};
    panel.expandedDirty = true;
    ui.Frame(2);
    EXPECT_NE(ui.FindText("Empty"), nullptr);
    panel.SetFolderFileCounts({{root + "/House", 4}});
    ui.Frame();
    EXPECT_EQ(ui.FindText("Empty"), nullptr);
    EXPECT_EQ(ui.FindText("DnB"), nullptr);
    EXPECT_NE(ui.FindText("House"), nullptr);
}

// Moving the shown folder to the trash: it leaves the disk for the trash, the pane moves to
// its parent and a sibling with a longer name keeps its files. A protected folder never moves.
TEST_F(FolderTree, TrashingTheShownFolderMovesToItsParent) {
    fs::create_directories(root + "/House2");
    test::WriteFileBytes(root + "/House/a.wav", "a");
    test::WriteFileBytes(root + "/House2/b.wav", "b");
    panel.browserFolder = root + "/House";
    const std::uint64_t generation = LibraryGeneration();
    panel.pendingFolderRemoval = root + "/House";
    ui.Frame(2);
    ui.Screenshot("library_panel_folder_removal");
    ASSERT_TRUE(ui.ClickText("dialog.ok"));
    ui.Frame();
    EXPECT_FALSE(fs::exists(root + "/House"));
    EXPECT_EQ(test::ReadFileBytes(home.DataHome() + "/Trash/files/House/a.wav"), "a");
    EXPECT_EQ(test::ReadFileBytes(root + "/House2/b.wav"), "b");
    EXPECT_EQ(panel.browserFolder, root);
    EXPECT_TRUE(panel.pendingFolderRemoval.empty());
    EXPECT_GT(LibraryGeneration(), generation);
    EXPECT_EQ(panel.libraryGenerationSeen, LibraryGeneration());

    const std::string homeFolder = std::getenv("HOME");
    fs::create_directories(homeFolder);
    panel.pendingFolderRemoval = homeFolder;  // the home folder itself
    ui.Frame(2);
    ASSERT_TRUE(ui.ClickText("dialog.ok"));
    ui.Frame();
    EXPECT_TRUE(fs::exists(homeFolder));
    EXPECT_FALSE(fs::exists(home.DataHome() + "/Trash/files/home"));
}

}  // namespace
}  // namespace qrtn
