// SPDX-License-Identifier: Apache-2.0
// The per-user key store: modes, regeneration, damage and concurrent starts.

#include "Child.h"

#include <cstdlib>
#include <pwd.h>

#include <unistd.h>

using namespace kestrawin;
using namespace kestrawin::ops;
using namespace kwtest;

class KeyStore : public ScratchTest {};

TEST_F(KeyStore, KeyStoreIsPrivateAndRegeneratedAtEveryStart)
{
    const fs::path folder = dir / "data" / "kestrawin";
    KeyContainer first;
    ASSERT_TRUE(KeyContainer::Acquire(folder, &first).ok());
    EXPECT_TRUE(first.created());
    ASSERT_TRUE(first.RegenerateKeyPairs().ok());
    EXPECT_EQ(Mode(folder), 0700u);
    EXPECT_EQ(Mode(folder / "Kestrawin Container"), 0600u);
    EXPECT_EQ(first.signatureKey().bits(), 1024);
    EXPECT_EQ(first.exchangeKey().bits(), 1024);

    WriteFile(dir / "note", "written after the first start");
    ASSERT_TRUE(EncryptSelectedFile(first, dir / "note", "password").ok());

    KeyContainer second;
    ASSERT_TRUE(KeyContainer::Acquire(folder, &second).ok());
    EXPECT_FALSE(second.created());
    EXPECT_TRUE(second.persisted());
    EXPECT_TRUE(second.signatureKey().SamePublicKey(first.signatureKey())); // it was opened
    ASSERT_TRUE(second.RegenerateKeyPairs().ok());
    EXPECT_FALSE(second.signatureKey().SamePublicKey(first.signatureKey()));
    EXPECT_FALSE(second.exchangeKey().SamePublicKey(first.exchangeKey()));

    // Files written before keep opening: they carry their own public key.
    fs::remove(dir / "note");
    EXPECT_TRUE(DecryptSelectedFile(dir / "note.ksw", "password").ok());
}

TEST_F(KeyStore, DamagedOrUnsavableStoreStillGivesWorkingKeys)
{
    const fs::path folder = dir / "kestrawin";
    fs::create_directories(folder);
    WriteFile(folder / "Kestrawin Container", "-----BEGIN PRIVATE KEY-----\ngarbage");
    KeyContainer keys;
    ASSERT_TRUE(KeyContainer::Acquire(folder, &keys).ok());
    EXPECT_TRUE(keys.wasDamaged());
    ASSERT_TRUE(keys.RegenerateKeyPairs().ok());
    KeyContainer reopened;
    ASSERT_TRUE(KeyContainer::Acquire(folder, &reopened).ok());
    EXPECT_TRUE(reopened.persisted());

    // A store that cannot be saved (here its name is taken by a folder, which
    // fails even for root): the pairs serve this process all the same.
    fs::remove(folder / "Kestrawin Container");
    fs::create_directory(folder / "Kestrawin Container");
    KeyContainer unsaved;
    ASSERT_TRUE(KeyContainer::Acquire(folder, &unsaved).ok());
    EXPECT_FALSE(unsaved.RegenerateKeyPairs().ok());
    EXPECT_FALSE(unsaved.persisted());
    ASSERT_TRUE(unsaved.hasSignatureKey());
    WriteFile(dir / "f", "data");
    EXPECT_TRUE(EncryptSelectedFile(unsaved, dir / "f", "password").ok());
    EXPECT_EQ(Listing(folder),
              std::vector<std::string>{"Kestrawin Container"}); // no temporaries left
}

TEST_F(KeyStore, ConcurrentStartsNeverLeaveADamagedStore)
{
    const fs::path folder = dir / "kestrawin";
    std::vector<pid_t> children;
    for (int i = 0; i < 6; ++i)
        children.push_back(Fork([&folder] {
            bool ok = true;
            for (int round = 0; round < 5; ++round) {
                KeyContainer keys;
                ok = ok && KeyContainer::Acquire(folder, &keys).ok() && !keys.wasDamaged()
                     && keys.RegenerateKeyPairs().ok();
            }
            return ok ? 0 : 1;
        }));
    for (pid_t pid : children) EXPECT_EQ(Wait(pid), 0);
    KeyContainer keys;
    ASSERT_TRUE(KeyContainer::Acquire(folder, &keys).ok());
    EXPECT_TRUE(keys.persisted());
    EXPECT_EQ(Listing(folder), std::vector<std::string>{"Kestrawin Container"});
}

TEST_F(KeyStore, AnExistingOpenKeyFolderIsMadePrivate)
{
    const fs::path folder = dir / "kestrawin";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms(0755));
    KeyContainer keys;
    ASSERT_TRUE(KeyContainer::Acquire(folder, &keys).ok());
    ASSERT_TRUE(keys.RegenerateKeyPairs().ok());
    EXPECT_EQ(Mode(folder), 0700u);
    EXPECT_EQ(Mode(folder / "Kestrawin Container"), 0600u);
}

TEST_F(KeyStore, TheKeyStoreIsNeverInASharedFolder)
{
    // No HOME, no XDG_DATA_HOME (services, "env -i" scripts): the home folder
    // of the password database, never a shared one.
    const char* home = std::getenv("HOME");
    const char* data = std::getenv("XDG_DATA_HOME");
    const std::string savedHome = home ? home : "";
    const std::string savedData = data ? data : "";
    unsetenv("HOME");
    unsetenv("XDG_DATA_HOME");
    const std::string folder = KeyContainer::DefaultFolder();
    if (home) setenv("HOME", savedHome.c_str(), 1);
    if (data) setenv("XDG_DATA_HOME", savedData.c_str(), 1);
    EXPECT_EQ(folder.rfind("/tmp", 0), std::string::npos) << folder;
    const passwd* pw = getpwuid(geteuid());
    if (pw && pw->pw_dir && pw->pw_dir[0] == '/')
        EXPECT_EQ(folder, std::string(pw->pw_dir) + "/.local/share/kestrawin");
    else
        EXPECT_EQ(folder, "");

    // With no folder at all, the pairs serve from memory.
    KeyContainer keys;
    ASSERT_TRUE(KeyContainer::Acquire("", &keys).ok());
    EXPECT_TRUE(keys.inMemoryOnly());
    EXPECT_FALSE(keys.RegenerateKeyPairs().ok());
    ASSERT_TRUE(keys.hasSignatureKey());
    WriteFile(dir / "f", "data");
    EXPECT_TRUE(EncryptSelectedFile(keys, dir / "f", "password").ok());
}

TEST_F(KeyStore, TheKeyFolderItselfIsNeverALink)
{
    // Even one of the user's own: followed, it would put the keys in the
    // link's target and close that folder to everybody else.
    const fs::path target = dir / "shared";
    fs::create_directories(target);
    fs::permissions(target, fs::perms(0755));
    fs::create_directories(dir / "data");
    fs::create_directory_symlink(target, dir / "data" / "kestrawin");
    KeyContainer keys;
    ASSERT_TRUE(KeyContainer::Acquire(dir / "data" / "kestrawin", &keys).ok());
    EXPECT_TRUE(keys.inMemoryOnly());
    EXPECT_FALSE(keys.RegenerateKeyPairs().ok());
    EXPECT_EQ(Mode(target), 0755u);
    EXPECT_TRUE(Listing(target).empty());
}

TEST_F(KeyStore, AKeyFolderPlantedByAnotherUserIsNotUsed)
{
    uid_t other = 0;
    gid_t otherGroup = 0;
    if (geteuid() != 0 || !UnprivilegedIds(&other, &otherGroup))
        GTEST_SKIP() << "needs root to plant files as another user";
    // Another user's folder, and links to it planted where the store would go:
    // as the store itself, and as a folder on the way.
    const fs::path victim = dir / "victim";
    fs::create_directories(victim);
    fs::permissions(victim, fs::perms(0755));
    const Path share = dir / "share";
    fs::create_directories(share);
    fs::create_directory_symlink(victim, share / "kestrawin");
    ASSERT_EQ(lchown((share / "kestrawin").c_str(), other, otherGroup), 0);
    fs::create_directory_symlink(victim, dir / "planted");
    ASSERT_EQ(lchown((dir / "planted").c_str(), other, otherGroup), 0);
    // A link of theirs to a folder of ours would still redirect the store.
    fs::create_directories(dir / "ours");
    fs::create_directory_symlink(dir / "ours", dir / "planted2");
    ASSERT_EQ(lchown((dir / "planted2").c_str(), other, otherGroup), 0);
    // And a real folder that belongs to the other user.
    fs::create_directories(dir / "theirs");
    ASSERT_EQ(chown((dir / "theirs").c_str(), other, otherGroup), 0);
    ASSERT_EQ(chown(victim.c_str(), other, otherGroup), 0);

    for (const fs::path& folder : {share / "kestrawin", dir / "planted" / "kestrawin",
                                   dir / "theirs", dir / "planted2" / "kestrawin"}) {
        SCOPED_TRACE(folder);
        KeyContainer keys;
        ASSERT_TRUE(KeyContainer::Acquire(folder, &keys).ok());
        EXPECT_TRUE(keys.inMemoryOnly());
        EXPECT_FALSE(keys.RegenerateKeyPairs().ok());
        EXPECT_TRUE(keys.hasSignatureKey());
    }
    EXPECT_EQ(Mode(victim), 0755u);
    EXPECT_TRUE(Listing(victim).empty());
    EXPECT_TRUE(Listing(dir / "theirs").empty());
    EXPECT_TRUE(Listing(dir / "ours").empty());

    // The user's own link on the way is followed (a home on another disk).
    fs::create_directories(dir / "mine");
    fs::create_directory_symlink(dir / "mine", dir / "link");
    KeyContainer keys;
    ASSERT_TRUE(KeyContainer::Acquire(dir / "link" / "kestrawin", &keys).ok());
    EXPECT_FALSE(keys.inMemoryOnly());
    EXPECT_TRUE(keys.RegenerateKeyPairs().ok());
    EXPECT_TRUE(fs::exists(dir / "mine" / "kestrawin" / "Kestrawin Container"));
}
