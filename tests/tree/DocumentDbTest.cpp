/*
 * Checks the node store from its first start to the blocks inside its rows. The database tests
 * mostly create the schema, open a connection, add nodes through the tree functions, and then
 * compare what the query functions return with what plain SQL counts in M_TREE and M_KEY. Many
 * expected keys are literal numbers: the root is 1 and M_KEY holds the last key given out, so the
 * order of the Add calls matters. The LzoBlock tests at the end need no database and pin down the
 * compressed form that the rows carry.
 */
#include "tests/tree/TreeTestSupport.h"
#include "tree/LzoBlock.h"

#include <algorithm>
#include <filesystem>
#include <unistd.h>

namespace {

std::string HostName15() {
    // Zero-filled and one byte longer than the size passed on, so the name stays terminated even
    // if gethostname cuts it.
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    return std::string(host).substr(0, 15);  // host names are ASCII here
}

TEST_F(TreeDbTest, FirstStartMakesFolderFileRootAndKeyRow) {
    struct Case {
        const char* debugUser;
        std::string rootName;
    };
    // With no debug user the root is named after the host, cut to 15 bytes; with one it is TARVEL,
    // whatever the user is called.
    const Case cases[] = {{"", HostName15()}, {"tester", "TARVEL"}};
    for (const Case& c : cases) {
        // Each case must begin without a data folder, or the second would find the first one's
        // store and keep its root. The connection below is local to the loop body, so it is gone
        // before the next removal.
        std::filesystem::remove_all(m_dir.file("data"));
        CreateSchema(c.debugUser);
        EXPECT_TRUE(std::filesystem::exists(m_dir.file("data/tarvel.dat")));
        EXPECT_EQ(Scalar("SELECT M_T_PID FROM M_KEY"), 1);
        EXPECT_EQ(Scalar("SELECT count(*) FROM M_TREE"), 1);
        CppSQLite3DB db;
        Open(db);
        const NodeRow root = QueryRoot(db);
        EXPECT_EQ(root.key, 1);
        EXPECT_EQ(root.parentKey, 0);
        EXPECT_EQ(root.kind, kNodeRoot);
        EXPECT_EQ(root.name, c.rootName) << c.debugUser;
        // Every data column of the root is NULL, not empty, and the count of 1 matches the single
        // row found above.
        EXPECT_EQ(Scalar("SELECT count(*) FROM M_TREE WHERE M_T_PATH IS NULL AND M_T_TEXT IS NULL "
                         "AND M_T_BINARY IS NULL"),
                  1);
        // The root used key 1, so the first node added gets 2.
        EXPECT_EQ(AddFolderNode(db, kRootKey, "first"), 2);
    }
}

TEST_F(TreeDbTest, ExistingStoreIsLeftAlone) {
    CreateSchema();
    {
        // The inner block ends this connection before CreateSchema runs again.
        CppSQLite3DB db;
        Open(db);
        RenameNode(db, kRootKey, "mine");
        AddFolderNode(db, kRootKey, "f");
    }
    // Had this call made a new root, the debug user would have named it TARVEL and the key row
    // would be back at 1.
    CreateSchema("tester");
    CppSQLite3DB db;
    Open(db);
    EXPECT_EQ(QueryRoot(db).name, "mine");
    EXPECT_EQ(Scalar("SELECT M_T_PID FROM M_KEY"), 2);
    EXPECT_EQ(Scalar("SELECT count(*) FROM M_TREE"), 2);
}

TEST_F(TreeDbTest, FileWithoutTablesGetsThem) {
    ASSERT_TRUE(EnsureDataDir());
    {
        CppSQLite3DB db;
        Open(db);  // an empty file, as an interrupted first start leaves it
    }
    CreateSchema();
    EXPECT_EQ(Scalar("SELECT M_T_PID FROM M_KEY"), 1);
    // M_T_FOLDER holds the node's kind, not a yes or no, so the root's row carries kNodeRoot.
    EXPECT_EQ(Scalar("SELECT M_T_FOLDER FROM M_TREE WHERE M_T_PID = 1"), kNodeRoot);
}

TEST_F(TreeDbTest, LostKeyTableRestartsAboveTheStoredKeys) {
    CreateSchema();
    {
        CppSQLite3DB db;
        Open(db);
        AddFolderNode(db, kRootKey, "a");
        AddFolderNode(db, kRootKey, "b");
        // Rows 1, 2 and 3 remain while the counter is lost. The rebuilt counter has to go on from
        // 3: starting again at 1 would give the next node key 2, which "a" still holds.
        db.Execute("DROP TABLE M_KEY");
    }
    CreateSchema();
    CppSQLite3DB db;
    Open(db);
    EXPECT_EQ(AddFolderNode(db, kRootKey, "c"), 4);
}

TEST_F(TreeDbTest, KeysCountUpAndAreNeverReused) {
    CreateSchema();
    CppSQLite3DB db;
    Open(db);
    EXPECT_EQ(AddFolderNode(db, kRootKey, "a"), 2);
    EXPECT_EQ(AddFolderNode(db, kRootKey, "b"), 3);
    EXPECT_EQ(AddFolderNode(db, kRootKey, "c"), 4);
    // Removes the highest key on purpose. A key worked out from the largest stored row would be 4
    // again; the counter gives 5.
    DeleteNodeRow(db, 4);
    EXPECT_EQ(AddFolderNode(db, kRootKey, "d"), 5);
    EXPECT_EQ(AllocateNodeKey(db), 6);  // a key whose row never comes stays used
    EXPECT_EQ(AddFolderNode(db, kRootKey, "e"), 7);
}

TEST_F(TreeDbTest, MissingKeyRowIsAnErrorNotKeyZero) {
    CreateSchema();
    CppSQLite3DB db;
    Open(db);
    db.Execute("DELETE FROM M_KEY");
    // Without its row there is nothing to count up, and a key of 0 would pass for the root's
    // parent. Adding a folder fails the same way and must leave no row behind, hence the count of
    // 1.
    EXPECT_THROW(AllocateNodeKey(db), CppSQLite3Exception);
    EXPECT_THROW(AddFolderNode(db, kRootKey, "x"), CppSQLite3Exception);
    EXPECT_EQ(Scalar("SELECT count(*) FROM M_TREE"), 1);
}

TEST_F(TreeDbTest, NewNodesGoOnlyUnderAFolderOrTheRoot) {
    CreateSchema();
    CppSQLite3DB db;
    Open(db);
    DocumentRowValues doc;
    // A document without text still stores a block, the compressed form of zero bytes, so the
    // tests that don't care about text set this.
    doc.textBlock = CompressBlock(nullptr, 0);
    const int docKey = AddDocumentNode(db, kRootKey, doc);
    // Three refusals: a parent that is a document, a parent key with no row, and 0, which the root
    // names as its parent though no such node exists.
    EXPECT_THROW(AddFolderNode(db, docKey, "under a document"), CppSQLite3Exception);
    EXPECT_THROW(AddDocumentNode(db, 99, doc), CppSQLite3Exception);
    EXPECT_THROW(AddFolderNode(db, 0, "under nothing"), CppSQLite3Exception);
    EXPECT_EQ(Scalar("SELECT count(*) FROM M_TREE"), 2);
    EXPECT_EQ(Scalar("SELECT M_T_PID FROM M_KEY"), docKey);  // the refused ones took no key
}

TEST_F(TreeDbTest, AncestorPaths) {
    CreateSchema();
    CppSQLite3DB db;
    Open(db);
    // Moves the counter so that the next node gets 7. The keys in the paths below are then not
    // simply their depth.
    db.Execute("update M_KEY set M_T_PID = 6");
    const int seven = AddFolderNode(db, kRootKey, "seven");
    ASSERT_EQ(seven, 7);
    const int inner = AddFolderNode(db, seven, "inner");
    DocumentRowValues doc;
    doc.textBlock = CompressBlock(nullptr, 0);
    const int deep = AddDocumentNode(db, inner, doc);
    // A path lists the keys of the ancestors from the root down and leaves out the node's own.
    // With inner at 8, deep gives "/1/7/8".
    EXPECT_EQ(QueryNodePath(db, kRootKey), "");
    EXPECT_EQ(QueryNodePath(db, seven), "/1");
    EXPECT_EQ(QueryNodePath(db, inner), "/1/7");
    EXPECT_EQ(QueryNodePath(db, deep), "/1/7/" + std::to_string(inner));
    // An unknown key gives the same empty path as the root, so an empty path alone does not show
    // that a node exists.
    EXPECT_EQ(QueryNodePath(db, 12345), "");
}

TEST_F(TreeDbTest, TextsRoundTripUnchanged) {
    // Quotes and the DELETE text would break a statement built by pasting, percent signs one built
    // with a format string. All must come back byte for byte, the empty name included.
    const std::string names[] = {
        "O'Brien",
        "''",
        "100%",
        "%s%d%n",
        "back\\slash\\",
        "\xE4\xB8\xAD\xE6\x96\x87 caf\xC3\xA9",
        "x'); DELETE FROM M_TREE; --",
        "",
        "\xED\xA0\xBD\xED\xB8\x80",  // a surrogate pair as the converters write it
    };
    CreateSchema();
    CppSQLite3DB db;
    Open(db);
    for (const std::string& name : names) {
        // Each name gets its own folder with one document in it, so QueryChildren must return
        // exactly one row.
        const int folder = AddFolderNode(db, kRootKey, name);
        DocumentRowValues doc;
        doc.name = name;
        doc.description = name;
        doc.ext = name;
        doc.textBlock = CompressBlock(nullptr, 0);
        const int document = AddDocumentNode(db, folder, doc);

        const std::vector<NodeRow> children = QueryChildren(db, folder);
        ASSERT_EQ(children.size(), 1u);
        EXPECT_EQ(children[0].name, name);
        EXPECT_EQ(children[0].ext, name);
        EXPECT_EQ(QueryNode(db, folder)->name, name);
        const auto hits = QuerySearchHitRows(db, {document});
        ASSERT_EQ(hits.size(), 1u);
        EXPECT_EQ(hits[0].name, name);
        EXPECT_EQ(hits[0].ext, name);

        CppSQLite3Query q =
            db.Query(("SELECT M_T_BIN_DESC FROM M_TREE WHERE M_T_PID = " + std::to_string(document)).c_str());
        EXPECT_EQ(std::string(q.ColumnText(0)), name);

        // The added quote sends the update through the same test as the insert; the result is the
        // number of rows changed.
        EXPECT_EQ(RenameNode(db, document, name + "'2"), 1);
        EXPECT_EQ(QueryNodeNames(db, {document})[0].second, name + "'2");
    }
    // The root plus two rows for each of the nine names makes 19. A smaller count would mean that
    // the DELETE among the names had run.
    EXPECT_EQ(Scalar("SELECT count(*) FROM M_TREE"), 1 + 2 * int(std::size(names)));
}

// The result list reads hits in two steps; together they give the one-step row.
TEST_F(TreeDbTest, SearchHitsReadInTwoStepsGiveTheSameRows) {
    CreateSchema();
    CppSQLite3DB db;
    Open(db);
    const int folder = AddFolderNode(db, kRootKey, "folder");
    DocumentRowValues doc;
    doc.name = "name";
    doc.ext = "ext";
    doc.binSize = 1234;
    doc.textBlock = CompressBlock(reinterpret_cast<const unsigned char*>("some text"), 9);
    const int document = AddDocumentNode(db, folder, doc);
    // Keys without a row are skipped, not reported: three keys go in and two rows come out of each
    // query.
    const std::vector<int> keys = {document, folder, 9999};  // 9999 has no row
    const std::vector<SearchHitRow> whole = QuerySearchHitRows(db, keys);
    const std::vector<SearchHitRow> places = QuerySearchHitPlaces(db, keys);
    const std::vector<SearchHitRow> details = QuerySearchHitDetails(db, keys);
    ASSERT_EQ(whole.size(), 2u);
    ASSERT_EQ(places.size(), 2u);
    ASSERT_EQ(details.size(), 2u);
    // Rows are compared by position, so the three queries must agree on their order too. Places
    // carry the parent, name and path, details the extension and size; key and kind are in both.
    for (size_t i = 0; i < whole.size(); ++i) {
        EXPECT_EQ(places[i].key, whole[i].key);
        EXPECT_EQ(places[i].parentKey, whole[i].parentKey);
        EXPECT_EQ(places[i].kind, whole[i].kind);
        EXPECT_EQ(places[i].name, whole[i].name);
        EXPECT_EQ(places[i].path, whole[i].path);
        EXPECT_EQ(details[i].key, whole[i].key);
        EXPECT_EQ(details[i].kind, whole[i].kind);
        EXPECT_EQ(details[i].ext, whole[i].ext);
        EXPECT_EQ(details[i].binSize, whole[i].binSize);
    }
    // Found by key, so this check does not depend on where the document stands in the result.
    const auto at = std::find_if(details.begin(), details.end(), [&](const auto& d) { return d.key == document; });
    ASSERT_NE(at, details.end());
    EXPECT_EQ(at->ext, "ext");
    EXPECT_EQ(at->binSize, 1234);
}

TEST_F(TreeDbTest, RenameOfNoRowChangesNothing) {
    CreateSchema();
    CppSQLite3DB db;
    Open(db);
    // The result counts the rows changed, so a key that matches nothing gives 0 and no exception.
    EXPECT_EQ(RenameNode(db, -3, "peer"), 0);
    EXPECT_EQ(RenameNode(db, 50, "none"), 0);
    EXPECT_EQ(RenameNode(db, kRootKey, "home"), 1);
    EXPECT_EQ(QueryRoot(db).name, "home");
}

TEST_F(TreeDbTest, ChildrenFoldersFirstThenByKeyAndKinds) {
    CreateSchema();
    CppSQLite3DB db;
    Open(db);
    DocumentRowValues doc;
    doc.textBlock = CompressBlock(nullptr, 0);
    doc.ext = "txt";
    // Documents and folders alternate here: d1 is 2, f1 is 3, d2 is 4 and f2 is 5. Key order alone
    // would give 2, 3, 4, 5, but folders first gives 3, 5, 2, 4. The inner folder is missing from
    // the list because only direct children count.
    const int d1 = AddDocumentNode(db, kRootKey, doc);
    const int f1 = AddFolderNode(db, kRootKey, "f1");
    const int d2 = AddDocumentNode(db, kRootKey, doc);
    const int f2 = AddFolderNode(db, kRootKey, "f2");
    const int inner = AddFolderNode(db, f2, "inner");

    std::vector<int> order;
    for (const NodeRow& row : QueryChildren(db, kRootKey)) order.push_back(row.key);
    EXPECT_EQ(order, (std::vector<int>{f1, f2, d1, d2}));
    EXPECT_TRUE(QueryChildren(db, f1).empty());

    EXPECT_TRUE(HasChildren(db, kRootKey));
    EXPECT_TRUE(HasChildren(db, f2));
    EXPECT_FALSE(HasChildren(db, f1));
    EXPECT_FALSE(HasChildren(db, inner));

    EXPECT_EQ(QueryNodeKind(db, kRootKey), kNodeRoot);
    EXPECT_EQ(QueryNodeKind(db, f1), kNodeFolder);
    EXPECT_EQ(QueryNodeKind(db, d1), kNodeDocument);
    // A missing node has a kind of its own, kNodeNone, so callers can ask about any key without an
    // exception.
    EXPECT_EQ(QueryNodeKind(db, 999), kNodeNone);
    EXPECT_EQ(QueryNodeKind(db, 0), kNodeNone);
    EXPECT_FALSE(QueryNode(db, -2).has_value());
}

TEST_F(TreeDbTest, SubtreeDeleteGoesChildrenFirstAndLeavesTheRest) {
    CreateSchema();
    CppSQLite3DB db;
    Open(db);
    DocumentRowValues doc;
    doc.textBlock = CompressBlock(nullptr, 0);
    const int top = AddFolderNode(db, kRootKey, "top");
    const int a = AddFolderNode(db, top, "a");
    const int a1 = AddDocumentNode(db, a, doc);
    const int b = AddDocumentNode(db, top, doc);
    const int keep = AddDocumentNode(db, kRootKey, doc);

    // The returned keys are in deletion order, each node after everything below it: a1 (4), a (3),
    // b (5), top (2).
    EXPECT_EQ(DeleteSubtreeRows(db, top), (std::vector<int>{a1, a, b, top}));
    EXPECT_EQ(QueryNodeKind(db, keep), kNodeDocument);
    EXPECT_EQ(Scalar("SELECT count(*) FROM M_TREE"), 2);
    // Deleting does not turn the counter back: keep is 6, so the next node is 7.
    EXPECT_EQ(AddFolderNode(db, kRootKey, "next"), keep + 1);
}

TEST_F(TreeDbTest, StoredBlocksReadBackThroughEveryQuery) {
    CreateSchema();
    CppSQLite3DB db;
    Open(db);
    const std::string text = "hello \xE4\xB8\xAD";
    // The length is given because the literal would otherwise end at its zero byte. The file thus
    // shows that contents are handled by size and not as a C string.
    const std::string file = std::string("bin\0ary", 7);
    std::string withZero = file;
    // Contents are compressed with one extra zero byte at the end, while binSize keeps the file's
    // own 7. DecompressContents takes the 7 and gives back the file without the extra byte; text
    // is stored without one.
    withZero.push_back('\0');
    DocumentRowValues doc;
    doc.name = "report";
    doc.ext = "txt";
    doc.textSize = int(text.size());
    doc.textBlock = CompressBlock(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    doc.binSize = int(file.size());
    doc.contentsBlock = CompressBlock(reinterpret_cast<const unsigned char*>(withZero.data()), withZero.size());
    const int key = AddDocumentNode(db, kRootKey, doc);

    const auto preview = QueryPreviewRow(db, key);
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->kind, kNodeDocument);
    EXPECT_EQ(preview->ext, "txt");
    std::string back;
    ASSERT_TRUE(DecompressText(preview->text.bytes.data(), preview->text.bytes.size(), preview->textSize, &back));
    EXPECT_EQ(back, text);

    const auto hover = QueryHoverRow(db, key);
    ASSERT_TRUE(hover);
    EXPECT_EQ(hover->name, "report");
    EXPECT_EQ(hover->binSize, 7);
    EXPECT_EQ(hover->textSize, int(text.size()));

    const auto view = QueryViewRow(db, key);
    ASSERT_TRUE(view);
    std::vector<unsigned char> bytes;
    ASSERT_TRUE(DecompressContents(view->contents.bytes.data(), view->contents.bytes.size(), view->binSize, &bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), file);
    EXPECT_EQ(view->name, "report");

    const auto download = QueryDownloadRow(db, key);
    ASSERT_TRUE(download);
    // Both queries return the block still compressed, so the raw bytes can be compared.
    EXPECT_EQ(download->contents.bytes, view->contents.bytes);
    EXPECT_EQ(download->binSize, 7);

    EXPECT_FALSE(QueryViewRow(db, key + 1));
    EXPECT_FALSE(QueryDownloadRow(db, -1));
    EXPECT_FALSE(QueryPreviewRow(db, 0));
}

TEST_F(TreeDbTest, UnreadableFileRowHasNullContents) {
    CreateSchema();
    CppSQLite3DB db;
    Open(db);
    DocumentRowValues doc;
    doc.textBlock = CompressBlock(nullptr, 0);
    // A size but no contentsBlock: the contents column stays NULL. An empty file differs from
    // this, since it does have a block.
    doc.binSize = 10;
    const int key = AddDocumentNode(db, kRootKey, doc);
    const auto view = QueryViewRow(db, key);
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->contents.isNull);
    const auto preview = QueryPreviewRow(db, key);
    EXPECT_FALSE(preview->text.isNull);
    // The empty text is a real block of 3 bytes, not NULL.
    EXPECT_EQ(preview->text.bytes.size(), 3u);
}

TEST_F(TreeDbTest, EmptyKeyListsNeedNoQuery) {
    // A query on a closed connection would fail, so each function has to return before it touches
    // the database.
    CppSQLite3DB db;  // not even open
    EXPECT_TRUE(QuerySearchHitRows(db, {}).empty());
    EXPECT_TRUE(QuerySearchHitPlaces(db, {}).empty());
    EXPECT_TRUE(QuerySearchHitDetails(db, {}).empty());
    EXPECT_TRUE(QueryNodeNames(db, {}).empty());
}

TEST(LzoBlock, EmptyInputsGiveTheBlocksOfTheLayout) {
    const std::vector<unsigned char> emptyText = CompressBlock(nullptr, 0);
    EXPECT_EQ(emptyText.size(), 3u);
    std::string text = "x";
    EXPECT_TRUE(DecompressText(emptyText.data(), emptyText.size(), 0, &text));
    EXPECT_EQ(text, "");

    const unsigned char zero = 0;
    // An empty file is the block of its extra zero byte alone. Size 0 therefore reads back as no
    // bytes, while DecompressBlock, asked for 1, shows the zero itself.
    const std::vector<unsigned char> emptyFile = CompressBlock(&zero, 1);
    // Filled beforehand to show that old contents are replaced.
    std::vector<unsigned char> bytes{1, 2};
    EXPECT_TRUE(DecompressContents(emptyFile.data(), emptyFile.size(), 0, &bytes));
    EXPECT_TRUE(bytes.empty());
    std::vector<unsigned char> raw;
    EXPECT_TRUE(DecompressBlock(emptyFile.data(), emptyFile.size(), 1, &raw));
    EXPECT_EQ(raw, std::vector<unsigned char>{0});
}

// The form that takes the bytes gives the same block, at its own size, and
// leaves nothing of the input behind.
TEST(LzoBlock, BlockOfTakenBytesIsTheSameAndKeptAtItsSize) {
    std::vector<unsigned char> bytes(3 << 20);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>((i * 7919) >> (i % 11));
    // Must come before the move below, which takes the input away.
    const std::vector<unsigned char> expected = CompressBlock(bytes.data(), bytes.size());
    const std::vector<unsigned char> block = CompressBlock(std::move(bytes));
    EXPECT_EQ(block, expected);
    EXPECT_EQ(block.capacity(), block.size());
    // Reading the moved vector is intended here: std::move by itself frees nothing, so a capacity
    // of 0 shows that the buffer was really given up.
    EXPECT_EQ(bytes.capacity(), 0u);
}

TEST(LzoBlock, OnlyTheExactStoredSizeIsGood) {
    std::string input(5000, 'a');
    // Every seventh byte becomes a letter that depends on its position, such as 'H' at 7, so the
    // input is neither one long run nor without repeats.
    for (size_t i = 0; i < input.size(); i += 7) input[i] = char('A' + i % 26);
    const auto block = CompressBlock(reinterpret_cast<const unsigned char*>(input.data()), input.size());
    std::vector<unsigned char> out;
    ASSERT_TRUE(DecompressBlock(block.data(), block.size(), input.size(), &out));
    EXPECT_EQ(std::string(out.begin(), out.end()), input);

    struct Case {
        const char* what;
        std::vector<unsigned char> block;
        long long size;
    };
    std::vector<unsigned char> cut(block.begin(), block.end() - 3);
    std::vector<unsigned char> damaged = block;
    damaged[damaged.size() / 2] ^= 0xFF;
    damaged[damaged.size() / 2 + 1] ^= 0x5A;
    // The size must match exactly, one byte either way fails. 1LL << 40 asks for 1 TiB and must be
    // refused, and zero bytes of input are no valid block even for size 0.
    const Case cases[] = {
        {"stored size too small", block, (long long)input.size() - 1},
        {"stored size too large", block, (long long)input.size() + 1},
        {"cut block", cut, (long long)input.size()},
        {"absurd size", block, 1LL << 40},
        {"no block", {}, 0},
    };
    for (const Case& c : cases) {
        // Old bytes in the output must be gone after a failure, so a caller can't take them for a
        // result.
        out.assign(3, 1);
        EXPECT_FALSE(DecompressBlock(c.block.data(), c.block.size(), size_t(c.size), &out)) << c.what;
        EXPECT_TRUE(out.empty()) << c.what;
    }
    std::vector<unsigned char> garbage(64, 0xAB);
    EXPECT_FALSE(DecompressBlock(garbage.data(), garbage.size(), 100, &out));

    std::string text;
    // Stored sizes are signed, and -1 turned into a size_t would be a huge length.
    EXPECT_FALSE(DecompressText(block.data(), block.size(), -1, &text));
    EXPECT_FALSE(DecompressContents(block.data(), block.size(), -1, &out));
    // Fails because contents need their extra zero byte: size 5000 calls for a block of 5001
    // bytes, and this one holds 5000.
    EXPECT_FALSE(DecompressContents(block.data(), block.size(), int(input.size()), &out));
}

}  // namespace
