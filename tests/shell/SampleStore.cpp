/*
 * Fills a document store with a small fixed tree and returns the key of each node under its name.
 * The schema comes first, then parents before their children, since a child's row needs the key
 * its parent was given. Document() prepares the values of a document row from a short text. The
 * search index is brought up to date last, after the database has been closed.
 */
#include "tests/shell/SampleStore.h"

#include "foundation/CppSQLite3.h"
#include "tree/DocumentDb.h"
#include "tree/IndexSync.h"
#include "tree/LzoBlock.h"

namespace {

DocumentRowValues Document(const std::string& name, const std::string& ext, const std::string& text) {
    DocumentRowValues doc;
    doc.name = name;
    doc.ext = ext;
    doc.textSize = int(text.size());
    doc.textBlock = CompressBlock(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    // The contents block carries a closing zero byte that binSize leaves out: for "1;2;3\n" both
    // sizes are 6, while 7 bytes are compressed.
    std::string bytes = text;
    bytes.push_back('\0');
    doc.binSize = int(text.size());
    doc.contentsBlock = CompressBlock(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return doc;
}

}  // namespace

std::map<std::string, int> MakeSampleStore() {
    CreateSchema("TARVEL");
    CppSQLite3DB db;
    db.OpenInDataDir(kDocumentDbFile);
    std::map<std::string, int> keys;
    keys["root"] = kRootKey;
    keys["Letters"] = AddFolderNode(db, kRootKey, "Letters");
    keys["Notes"] = AddFolderNode(db, kRootKey, "Notes");
    keys["Projects"] = AddFolderNode(db, kRootKey, "Projects");
    keys["todo"] = AddDocumentNode(db, kRootKey, Document("todo", "txt", "buy milk\n"));
    keys["report"] = AddDocumentNode(db, kRootKey, Document("report", "pdf", "quarterly report\n"));
    keys["letter"] = AddDocumentNode(db, keys["Letters"], Document("letter", "doc", "Dear reader,\n"));
    keys["budget"] = AddDocumentNode(db, keys["Letters"], Document("budget", "xls", "1;2;3\n"));
    keys["Tarvel"] = AddFolderNode(db, keys["Projects"], "Tarvel");
    keys["plan"] = AddDocumentNode(db, keys["Projects"], Document("plan", "txt", "ship it\n"));
    keys["main"] = AddDocumentNode(db, keys["Tarvel"], Document("main", "cpp", "int main() {}\n"));
    keys["build"] = AddDocumentNode(db, keys["Tarvel"], Document("build", "mak", "all:\n"));
    db.Close();
    BringIndexInStep();  // the rows went in without the index
    return keys;
}
