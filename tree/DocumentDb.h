// The document database tarvel.dat: schema, key allocation, the row writers
// and the queries the panes run. Every function works on a connection its
// caller opened (one per operation, never shared between threads); engine
// failures throw CppSQLite3Exception. Texts are UTF-8 as stored.
#pragma once

#include "foundation/CppSQLite3.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

inline constexpr char16_t kDocumentDbFile[] = u"tarvel.dat";

// Values of M_T_FOLDER.
enum NodeKind { kNodeNone = -1, kNodeFolder = 0, kNodeDocument = 1, kNodeRoot = 2 };
inline constexpr int kRootKey = 1;

struct NodeRow {
    int key = 0;
    int parentKey = 0;
    int kind = kNodeNone;  // 0 folder, 1 document, 2 root
    std::string name;      // UTF-8
    std::string ext;       // UTF-8, no dot; empty for folders
};
// The row at a query's place whose columns are M_T_PID (or the peer table's
// M_T_KEY), M_T_UPID, M_T_FOLDER, M_T_NAME, M_T_BIN_EXT.
NodeRow ReadNodeRow(const CppSQLite3Query& q);

// Name of a new root: "TARVEL" when the debug user name is set, else this
// computer's name (ComputerName).
std::string RootNodeName(std::string_view debugUserName);

// Makes the data folder and the tables tarvel.dat lacks, with the root row
// and the key row, in one transaction. A complete file is left alone.
void CreateSchema(std::string_view debugUserName = {});

// Takes the next node key (the stored last key plus one, written back). Run
// it inside the caller's transaction together with the row it is for.
// Throws when M_KEY holds no key or the keys are used up.
int AllocateNodeKey(CppSQLite3DB& db);

// The store's stamp, kept in tarvel.dat's header (user_version): a random
// value when the store is made, moved on by every change of its documents.
// The index keeps the stamp of the store it holds (tree/IndexSync.h), so a
// store and an index that differ are found. Run these inside a write
// transaction; a store without a stamp (an older file) gets one.
std::uint32_t StoreStamp(CppSQLite3DB& db);
void SetStoreStamp(CppSQLite3DB& db, std::uint32_t stamp);
// The stamp after stamp (never 0).
std::uint32_t NextStamp(std::uint32_t stamp);
// Moves the stamp on; returns the new one.
std::uint32_t AdvanceStoreStamp(CppSQLite3DB& db);

// BEGIN IMMEDIATE for the scope; rolled back unless committed.
class ImmediateTransaction {
public:
    explicit ImmediateTransaction(CppSQLite3DB& db);
    ~ImmediateTransaction();
    ImmediateTransaction(const ImmediateTransaction&) = delete;
    ImmediateTransaction& operator=(const ImmediateTransaction&) = delete;
    void Commit();

private:
    CppSQLite3DB& m_db;
    bool m_open = true;
};

// --- readers ---
NodeRow QueryRoot(CppSQLite3DB& db);                            // kind -1 when there is no root
std::vector<NodeRow> QueryChildren(CppSQLite3DB& db, int key);  // folders before documents, then by key
bool HasChildren(CppSQLite3DB& db, int key);
int QueryNodeKind(CppSQLite3DB& db, int key);  // -1 when no row
std::optional<NodeRow> QueryNode(CppSQLite3DB& db, int key);
// The node's own M_T_PATH ("" for NULL or no row).
std::string QueryNodePath(CppSQLite3DB& db, int key);
// M_T_PATH of a new child of parentKey: the parent's path, "/", its key.
std::string ChildPath(CppSQLite3DB& db, int parentKey);
std::vector<int> QueryChildKeys(CppSQLite3DB& db, int key);

// --- writers ---
// Values of a document row besides its key, parent and path.
struct DocumentRowValues {
    std::string name;         // UTF-8
    std::string description;  // UTF-8
    std::string ext;          // UTF-8, no dot
    int textSize = 0;         // bytes of the UTF-8 text
    std::vector<unsigned char> textBlock;
    int binSize = 0;                                          // file size
    std::optional<std::vector<unsigned char>> contentsBlock;  // nullopt: stored as NULL
};

// One row each, with the key the caller allocated.
void InsertFolderRow(CppSQLite3DB& db, int key, int parentKey, const std::string& name, const std::string& path);
void InsertDocumentRow(CppSQLite3DB& db, int key, int parentKey, const std::string& path, const DocumentRowValues& doc);

// New node under a folder or the root: key and row in one transaction.
// Throws (nothing stored) when parentKey is no folder or root.
// AddDocumentNode stores no index entry: it moves the stamp on, so the next
// check rebuilds the index with the new document (the intake keeps both).
int AddFolderNode(CppSQLite3DB& db, int parentKey, const std::string& name);
int AddDocumentNode(CppSQLite3DB& db, int parentKey, const DocumentRowValues& doc);

// Rows changed (0 for a key without a row).
int RenameNode(CppSQLite3DB& db, int key, const std::string& name);
int DeleteNodeRow(CppSQLite3DB& db, int key);
// The node and everything below it, children before parents, in one
// transaction; returns every key of the subtree in that order. The stamp
// moves on, so the next check drops the documents from the index too
// (DeleteSubtree in tree/SubtreeDelete.h keeps both in step at once).
std::vector<int> DeleteSubtreeRows(CppSQLite3DB& db, int key);
// The same inside the caller's transaction, the stamp left alone.
std::vector<int> DeleteSubtreeRowsIn(CppSQLite3DB& db, int key);

// --- compressed columns ---
struct StoredBlock {
    bool isNull = true;
    std::vector<unsigned char> bytes;
};

// View: M_T_BINARY, M_T_NAME, M_T_BIN_EXT, M_T_BIN_SIZE.
struct ViewRow {
    StoredBlock contents;
    std::string name;
    std::string ext;
    int binSize = 0;
};
std::optional<ViewRow> QueryViewRow(CppSQLite3DB& db, int key);

// Download: M_T_BINARY, M_T_BIN_SIZE (0 for NULL).
struct DownloadRow {
    StoredBlock contents;
    int binSize = 0;
};
std::optional<DownloadRow> QueryDownloadRow(CppSQLite3DB& db, int key);

// Preview: M_T_PID, M_T_UPID, M_T_FOLDER, M_T_TEXT, M_T_BIN_EXT, M_T_TEXT_SIZE.
struct PreviewRow {
    int key = 0;
    int parentKey = 0;
    int kind = kNodeNone;
    StoredBlock text;
    std::string ext;
    int textSize = 0;
};
std::optional<PreviewRow> QueryPreviewRow(CppSQLite3DB& db, int key);
// The row at a query's place with those columns (M_T_KEY first in the peer table).
PreviewRow ReadPreviewRow(const CppSQLite3Query& q);

// Hover summary: M_T_NAME, M_T_BIN_EXT, M_T_BIN_SIZE, M_T_TEXT, M_T_FOLDER, M_T_TEXT_SIZE.
struct HoverRow {
    std::string name;
    std::string ext;
    int binSize = 0;
    StoredBlock text;
    int kind = kNodeNone;
    int textSize = 0;
};
std::optional<HoverRow> QueryHoverRow(CppSQLite3DB& db, int key);

// Search hits: M_T_PID, M_T_UPID, M_T_FOLDER, M_T_NAME, M_T_PATH, M_T_BIN_EXT,
// M_T_BIN_SIZE for the keys that have rows, in the engine's order.
struct SearchHitRow {
    int key = 0;
    int parentKey = 0;
    int kind = kNodeNone;
    std::string name;
    std::string path;
    std::string ext;
    int binSize = 0;
};
std::vector<SearchHitRow> QuerySearchHitRows(CppSQLite3DB& db, const std::vector<int>& keys);
// The same rows read in two steps, for lists of many hits: a row begins with
// the five columns up to M_T_PATH, while M_T_BIN_EXT and M_T_BIN_SIZE lie
// beyond the stored text, which the engine reaches only through the text's
// overflow pages. Places: key, parent, kind, name and path (ext and size
// left empty). Details: key, kind, ext and size.
std::vector<SearchHitRow> QuerySearchHitPlaces(CppSQLite3DB& db, const std::vector<int>& keys);
std::vector<SearchHitRow> QuerySearchHitDetails(CppSQLite3DB& db, const std::vector<int>& keys);

// Ancestor names: (M_T_PID, M_T_NAME) for the keys that have rows.
std::vector<std::pair<int, std::string>> QueryNodeNames(CppSQLite3DB& db, const std::vector<int>& keys);
