/*
 * Fills a document database for tests, either by sending real files through StoreDocumentFile or
 * by writing a row directly. The constructor makes the files folder and the schema that the add
 * methods rely on. Each add method returns the key of its new node, and a folder's key serves as
 * the parent in later calls. MakeSearchSample uses them to build a small fixed tree.
 */
#include "tests/views/IntakeStore.h"

#include "foundation/CppSQLite3.h"
#include "foundation/TextHelpers.h"
#include "tree/DocumentDb.h"
#include "tree/DocumentIntake.h"
#include "tree/LzoBlock.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>

IntakeStore::IntakeStore(std::string filesFolder) : m_files(std::move(filesFolder)) {
    // The parameter has been moved from, so the member is used here. A folder that already exists
    // is no error.
    std::filesystem::create_directories(m_files);
    CreateSchema("TARVEL");
}

int IntakeStore::AddFolder(int parentKey, const std::string& name) {
    CppSQLite3DB db;
    db.OpenInDataDir(kDocumentDbFile);
    return AddFolderNode(db, parentKey, name);
}

// Takes the same way in as a user's file. The serial gives the first call <files>/1/main.cpp and
// the next <files>/2/..., and a refusal becomes an exception, so a test stops here instead of
// going on with a useless key.
int IntakeStore::AddDocument(int parentKey, const std::string& fileName, const std::string& bytes) {
    // A folder of its own per file, so equal names never collide.
    const std::string folder = m_files + "/" + std::to_string(++m_serial);
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/" + fileName;
    // Binary mode keeps newlines as they are, so the file's size agrees with the bytes.size()
    // given to the request.
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) throw std::runtime_error("cannot write " + path);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    // Closing writes out what is still buffered; the intake must find the whole file.
    std::fclose(file);

    DocumentIntakeRequest request;
    request.parentKey = parentKey;
    request.path = path;
    SplitDocumentPath(request.path, &request.name, &request.extension);
    request.size = bytes.size();
    const DocumentIntakeResult result = StoreDocumentFile(request);
    if (!result.stored) throw std::runtime_error("intake refused " + fileName + ": " + result.reason);
    return result.key;
}

// Goes round the intake, so a test can choose a name and extension that no file gave, or pass a
// block that does not unpack to the text.
int IntakeStore::AddRawDocument(int parentKey, const std::string& name, const std::string& ext, const std::string& text,
                                const std::string* block) {
    DocumentRowValues doc;
    doc.name = name;
    doc.ext = ext;
    // The size of the unpacked text, also when the caller's own block is stored in place of the
    // compressed one.
    doc.textSize = int(text.size());
    if (block)
        doc.textBlock.assign(block->begin(), block->end());
    else
        doc.textBlock = CompressBlock(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    doc.binSize = int(text.size());
    CppSQLite3DB db;
    db.OpenInDataDir(kDocumentDbFile);
    return AddDocumentNode(db, parentKey, doc);
}

// Returns the key of main.c only. "store" and "word" occur in four of the five documents and not
// in readme.txt, which makes it the one that a search for either must leave out.
int MakeSearchSample(IntakeStore& store) {
    const int projects = store.AddFolder(kRootKey, "Projects");
    const int letters = store.AddFolder(kRootKey, "Letters");
    const int tarvel = store.AddFolder(projects, "Tarvel");
    const int main = store.AddDocument(tarvel, "main.c",
                                       "/* Tarvel: a small document store. */\n"
                                       "#include <stdio.h>\n"
                                       "#include \"count.h\"\n"
                                       "\n"
                                       "static int count_words(const char *text)\n"
                                       "{\n"
                                       "    int words = 0, inside = 0;\n"
                                       "    for (; *text; ++text) {\n"
                                       "        if (*text == ' ' || *text == '\\n') {\n"
                                       "            inside = 0;\n"
                                       "        } else if (!inside) {\n"
                                       "            inside = 1;\n"
                                       "            ++words;\n"
                                       "        }\n"
                                       "    }\n"
                                       "    return words;\n"
                                       "}\n"
                                       "\n"
                                       "int main(void)\n"
                                       "{\n"
                                       "    const char *line = \"search the store for every word\";\n"
                                       "    printf(\"%d words\\n\", count_words(line));\n"
                                       "    return 0;\n"
                                       "}\n");
    store.AddDocument(tarvel, "count.h",
                      "#ifndef COUNT_H\n#define COUNT_H\n/* Helpers shared by main and the store. */\n"
                      "int count_words(const char *text);\n#endif\n");
    store.AddDocument(projects, "notes.txt", "Notes: the store keeps every word of every document.\n");
    store.AddDocument(letters, "letter.txt", "Dear reader, a word about the new store.\n");
    // Sits directly under the root, so the sample also has a document outside the folders.
    store.AddDocument(kRootKey, "readme.txt", "Read me first.\n");
    return main;
}
