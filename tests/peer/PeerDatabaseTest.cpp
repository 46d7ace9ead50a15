/*
 * Checks the enciphered store of peer rows by writing through its functions and reading back over
 * a separate connection. Users and fetched items share one counter, kept in M_KEY, which goes down
 * by one for each row stored. Storing a user or item again under the same address replaces the old
 * row and uses up a new key. Each test starts from a freshly created file in a temporary data
 * folder.
 */
#include "peer/PeerDatabase.h"

#include "foundation/CppSQLite3.h"
#include "peer/PeerProtocol.h"
#include "tests/support/TempDataDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

class PeerDatabaseTest : public ::testing::Test {
protected:
    // m_dir is a member and so already exists when this runs; the file is created in the temporary
    // folder.
    void SetUp() override { CreatePeerDatabase(); }

    // The condition is pasted into the SQL as it stands, so "1" counts all rows.
    static int CountRows(const std::string& where) {
        CppSQLite3DB db;
        db.OpenInDataDir(u"_net_user.info");
        return db.ExecScalar(("SELECT COUNT(*) FROM M_NET_INFO WHERE " + where).c_str());
    }

    static PeerTreeItem Item(int pid, int upid, const char* name, int32_t ip, int32_t port) {
        PeerTreeItem item;
        item.pid = pid;
        item.upid = upid;
        item.ip = ip;
        item.port = port;
        CopyTextField(item.name, name);
        CopyTextField(item.ext, "noExt");
        return item;
    }

    TempDataDir m_dir;
};

}  // namespace

TEST_F(PeerDatabaseTest, KeysCountDownAcrossUsersAndItems) {
    EXPECT_EQ(StorePeerUser(0x7F000001, 4000, 1, "alpha"), -1);
    PeerTreeItem item = Item(5, 1, "docs", 0x7F000001, 4000);
    // Writes the new key into the item passed in, so the argument must be a variable the caller
    // can read afterwards.
    StorePeerItem(item);
    EXPECT_EQ(item.key, -2);
    EXPECT_EQ(StorePeerUser(0x7F000002, 4001, 1, "beta"), -3);

    CppSQLite3DB db;
    db.OpenInDataDir(u"_net_user.info");
    CppSQLite3Query q = db.Query(
        "SELECT M_T_PID,M_T_IP,M_T_PORT,M_T_UPID,M_T_FOLDER,M_T_NAME,M_T_PATH,M_T_BIN_EXT FROM M_NET_INFO "
        "WHERE M_T_KEY = -3");
    ASSERT_FALSE(q.AtEnd());
    EXPECT_EQ(q.ColumnInt(0), 1);
    EXPECT_EQ(q.ColumnInt(1), 0x7F000002);
    EXPECT_EQ(q.ColumnInt(2), 4001);
    EXPECT_EQ(q.ColumnInt(3), kPeerUserRowParent);
    EXPECT_EQ(q.ColumnInt(4), 0);
    EXPECT_STREQ(q.ColumnText(5), "beta");
    // The path is a slash and the row's own key, so the key has to be known before the row is
    // complete.
    EXPECT_STREQ(q.ColumnText(6), "/-3");
    // A user row has no extension at all, unlike a folder item with its "noExt".
    EXPECT_TRUE(q.ColumnIsNull(7));
    // The counter holds the key given out last, not the next one.
    EXPECT_EQ(db.ExecScalar("SELECT M_T_PID FROM M_KEY"), -3);
}

TEST_F(PeerDatabaseTest, FileIsEnciphered) {
    StorePeerUser(0x7F000001, 4000, 1, "plainly-visible-name");
    std::ifstream in(DataFilePath("_net_user.info"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Without this check an empty or unreadable file would pass the searches below.
    ASSERT_GE(bytes.size(), 1024u);
    EXPECT_EQ(bytes.find("SQLite format"), std::string::npos);
    EXPECT_EQ(bytes.find("plainly-visible-name"), std::string::npos);
    EXPECT_EQ(bytes.find("M_NET_INFO"), std::string::npos);
}

TEST_F(PeerDatabaseTest, SecondLoginFromSameAddressLeavesOneRow) {
    StorePeerUser(0x7F000001, 4000, 1, "alpha");
    // The replaced row's key -1 is not used again.
    EXPECT_EQ(StorePeerUser(0x7F000001, 4000, 1, "alpha"), -2);
    EXPECT_EQ(CountRows("M_T_NAME = 'alpha'"), 1);
    EXPECT_EQ(CountRows("M_T_KEY = -2"), 1);
}

TEST_F(PeerDatabaseTest, FolderFetchedTwiceKeepsOneRowPerChildUnderNewKeys) {
    PeerTreeItem a = Item(2, 1, "a", 0x7F000002, 5000), b = Item(3, 1, "b", 0x7F000002, 5000);
    StorePeerItem(a);
    StorePeerItem(b);
    PeerTreeItem a2 = Item(2, 1, "a", 0x7F000002, 5000), b2 = Item(3, 1, "b", 0x7F000002, 5000);
    StorePeerItem(a2);
    StorePeerItem(b2);
    // 2130706434 is 0x7F000002 in decimal. Four items were stored, but pids 2 and 3 each keep one
    // row.
    EXPECT_EQ(CountRows("M_T_UPID = 1 AND M_T_IP = 2130706434"), 2);
    EXPECT_EQ(CountRows("M_T_KEY IN (-1, -2)"), 0);
    EXPECT_EQ(a2.key, -3);
    EXPECT_EQ(b2.key, -4);
}

TEST_F(PeerDatabaseTest, QuotesAndHighAddressesStoredAsGiven) {
    const int32_t high = static_cast<int32_t>(0xC0A80105u);  // 192.168.1.5: negative
    StorePeerUser(high, 65535, 1, "o'brien");
    PeerTreeItem item = Item(7, 1, "it's", high, 65535);
    StorePeerItem(item);

    CppSQLite3DB db;
    db.OpenInDataDir(u"_net_user.info");
    EXPECT_STREQ(db.Query("SELECT M_T_NAME FROM M_NET_INFO WHERE M_T_KEY = -1").ColumnText(0), "o'brien");
    // The list pane's query for a peer folder's children.
    SqlTextBuffer sql;
    sql.Format(
        "SELECT M_T_KEY,M_T_UPID,M_T_FOLDER,M_T_NAME,M_T_BIN_EXT FROM M_NET_INFO WHERE M_T_UPID = %d"
        " AND M_T_IP=%d AND M_T_PORT=%d",
        1, high, 65535);
    CppSQLite3Query q = db.Query(sql);
    ASSERT_FALSE(q.AtEnd());
    EXPECT_STREQ(q.ColumnText(3), "it's");
    q.Advance();
    EXPECT_TRUE(q.AtEnd());  // the user row is no child of anything

    const auto row = FindPeerRow(-1);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->ip, high);
    EXPECT_EQ(row->port, 65535);
    EXPECT_EQ(row->pid, 1);
    EXPECT_FALSE(FindPeerRow(-9));
}

TEST_F(PeerDatabaseTest, MissingKeyRowIsAnError) {
    {
        CppSQLite3DB db;
        db.OpenInDataDir(u"_net_user.info");
        db.Execute("DELETE FROM M_KEY;");
    }
    EXPECT_THROW(StorePeerUser(1, 1, 1, "x"), CppSQLite3Exception);
    // The failed call leaves no row behind.
    EXPECT_EQ(CountRows("1"), 0);
}

TEST_F(PeerDatabaseTest, CreatedAfreshEachTime) {
    StorePeerUser(1, 1, 1, "x");
    CreatePeerDatabase();
    EXPECT_EQ(CountRows("1"), 0);
    // The counter starts anew with the file, so the key is -1 again and not -2.
    EXPECT_EQ(StorePeerUser(1, 1, 1, "x"), -1);
    DeletePeerDatabase();
    EXPECT_FALSE(std::ifstream(DataFilePath("_net_user.info")).good());
}
